#include "kwz-ui/src/lib_ui/scaled_covers.h"

namespace kwz::ui {

ScaledCopy& ScaledCovers::copy_for(const std::shared_ptr<const library::DrawableThumbnail>& picture) {
    Kept& kept = kept_[picture.get()];
    kept.used = ++clock_;
    if (!kept.picture) {
        kept.picture = picture;
        trim(kept);
    }
    return kept.copy;
}

size_t ScaledCovers::held(const Kept& kept) { return kept.picture->pixels.capacity() + kept.copy.pixels.capacity(); }

size_t ScaledCovers::bytes() const {
    size_t total = 0;
    for (const auto& [key, kept] : kept_) total += held(kept);
    return total;
}

// Each picture's copy grows only when it is drawn, so a new picture is the time to look at the
// total; the one about to be drawn stays.
void ScaledCovers::trim(const Kept& keep) {
    size_t total = bytes();
    while (total > budget_ && kept_.size() > 1) {
        auto oldest = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (&it->second != &keep && (oldest == kept_.end() || it->second.used < oldest->second.used)) oldest = it;
        total -= held(oldest->second);
        kept_.erase(oldest);
    }
}

}  // namespace kwz::ui
