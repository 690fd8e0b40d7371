#pragma once
// Covers and posters as last drawn at their tiles' sizes, so that a page drawn again with its
// tiles in place copies them rather than scaling each again. The pictures and their copies
// stay within a budget of bytes, those drawn longest ago let go first.
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "kwz-library/src/thumbs/image_cache.h"
#include "kwz-ui/src/gfx.h"

namespace kwz::ui {

class ScaledCovers {
public:
    static constexpr size_t default_budget = 32u << 20;
    explicit ScaledCovers(size_t budget = default_budget) : budget_(budget) {}

    // The copy to draw this picture through. It stays valid until the next call.
    ScaledCopy& copy_for(const std::shared_ptr<const library::DrawableThumbnail>& picture);
    // The bytes the pictures held and their copies take.
    size_t bytes() const;

private:
    struct Kept {
        // Held so that no other picture comes to have its address while it is a key.
        std::shared_ptr<const library::DrawableThumbnail> picture;
        ScaledCopy copy;
        uint64_t used = 0;
    };
    static size_t held(const Kept& kept);
    void trim(const Kept& keep);

    std::unordered_map<const library::DrawableThumbnail*, Kept> kept_;
    uint64_t clock_ = 0;
    size_t budget_;
};

}  // namespace kwz::ui
