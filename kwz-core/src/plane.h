#pragma once
// The bytes of one picture plane: either owned, or a read-only view of a decoder's picture
// buffer that a shared owner keeps alive. A decoder hands out its reconstructed picture as
// views and so skips a copy per picture; any writing access first copies a view into owned
// bytes, so no consumer can change a picture the decoder still predicts from.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kwz::core {

class Plane {
public:
    Plane() = default;
    Plane(std::vector<uint8_t> bytes) : owned_(std::move(bytes)) {}  // NOLINT: a vector is a plane
    Plane(size_t count, uint8_t value) : owned_(count, value) {}
    Plane(const uint8_t* first, const uint8_t* last) : owned_(first, last) {}
    Plane& operator=(std::vector<uint8_t> bytes);

    // `size` bytes at `bytes`, valid while `owner` (or a copy of this plane) lives.
    static Plane view(const uint8_t* bytes, size_t size, std::shared_ptr<const void> owner);
    bool is_view() const { return owner_ != nullptr; }

    const uint8_t* data() const { return owner_ ? view_ : owned_.data(); }
    size_t size() const { return owner_ ? view_size_ : owned_.size(); }
    bool empty() const { return size() == 0; }
    const uint8_t& operator[](size_t i) const { return data()[i]; }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + size(); }
    operator std::span<const uint8_t>() const { return {data(), size()}; }  // NOLINT: read access

    // Writing access: a view becomes an owned copy first.
    uint8_t* data() { return owned().data(); }
    uint8_t& operator[](size_t i) { return owned()[i]; }
    uint8_t* begin() { return data(); }
    uint8_t* end() { return data() + size(); }
    void resize(size_t count) { owned().resize(count); }
    void resize(size_t count, uint8_t value) { owned().resize(count, value); }
    void assign(size_t count, uint8_t value);
    void clear();
    // The owned bytes; a view is copied into them first.
    std::vector<uint8_t>& owned();

    friend bool operator==(const Plane& a, const Plane& b);

private:
    std::vector<uint8_t> owned_;
    const uint8_t* view_ = nullptr;
    size_t view_size_ = 0;
    std::shared_ptr<const void> owner_;  // set only for a view
};

}  // namespace kwz::core
