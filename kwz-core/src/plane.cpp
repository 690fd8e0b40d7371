/*
 * Switches a plane between owned bytes and a shared view; owner_ alone decides which one counts,
 * so resetting it is enough to leave a view.
 */
#include "kwz-core/src/plane.h"

#include <algorithm>

namespace kwz::core {

Plane& Plane::operator=(std::vector<uint8_t> bytes) {
    owner_.reset();
    owned_ = std::move(bytes);
    return *this;
}

Plane Plane::view(const uint8_t* bytes, size_t size, std::shared_ptr<const void> owner) {
    Plane p;
    // With no owner nothing would keep the bytes alive, so they are copied.
    if (!owner) return Plane(bytes, bytes + size);
    p.view_ = bytes;
    p.view_size_ = size;
    p.owner_ = std::move(owner);
    return p;
}

std::vector<uint8_t>& Plane::owned() {
    if (owner_) {
        // Copy first: dropping the owner may free the viewed bytes.
        owned_.assign(view_, view_ + view_size_);
        view_ = nullptr;
        view_size_ = 0;
        owner_.reset();
    }
    return owned_;
}

void Plane::assign(size_t count, uint8_t value) {
    owner_.reset();
    owned_.assign(count, value);
}

void Plane::clear() {
    owner_.reset();
    owned_.clear();
}

bool operator==(const Plane& a, const Plane& b) { return std::ranges::equal(a, b); }

}  // namespace kwz::core
