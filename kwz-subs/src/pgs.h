#pragma once
// Blu-ray presentation graphics (PGS): display sets of palette, object and composition
// segments decoded into placed RGBA pictures.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kwz-subs/src/cue.h"

namespace kwz::subs {

struct CompositionObject {
    bool cropped = false;
    uint32_t crop_x = 0;
    uint32_t crop_y = 0;
    uint32_t crop_width = 0;
    uint32_t crop_height = 0;
    uint32_t x = 0;
    uint32_t y = 0;
    uint16_t object_id = 0;
};

struct PgsObject {
    std::vector<uint8_t> rle;  // run-length data gathered so far
    uint32_t width = 0;
    uint32_t height = 0;
    bool complete = false;  // the last fragment has arrived
};

struct PgsOutcome {
    enum class Kind : uint8_t { Nothing, Clear, Picture };
    Kind kind = Kind::Nothing;
    std::shared_ptr<const SubtitleBitmap> picture;  // set for Picture
};

class PgsDecoder {
public:
    static constexpr size_t max_objects = 64;
    static constexpr size_t max_palettes = 64;
    static constexpr size_t max_composition_objects = 8;
    static constexpr uint32_t max_side = 4096;
    static constexpr size_t max_object_bytes = 4'194'304;  // also the pixel limit per object

    // Feeds one packet of segments; never fails, malformed parts are skipped.
    PgsOutcome push_segment(std::span<const uint8_t> packet);

    // The current display: nothing before any composition, clear without objects.
    PgsOutcome compose() const;

private:
    using PaletteEntry = std::array<uint8_t, 4>;  // Y, Cr, Cb, alpha
    using Palette = std::array<PaletteEntry, 256>;

    void read_palette(std::span<const uint8_t> payload);
    void read_object(std::span<const uint8_t> payload);
    void read_composition(std::span<const uint8_t> payload);
    std::optional<BitmapObject> draw(const CompositionObject& entry, const PgsObject& object,
                                     const Palette& palette) const;

    std::vector<CompositionObject> composition_;  // at most max_composition_objects
    std::map<uint8_t, Palette> palettes_;        // at most max_palettes
    std::map<uint16_t, PgsObject> objects_;      // at most max_objects
    uint32_t video_width_ = 0;
    uint32_t video_height_ = 0;
    bool has_composition_ = false;  // never cleared once set
    uint8_t palette_id_ = 0;
};

}  // namespace kwz::subs
