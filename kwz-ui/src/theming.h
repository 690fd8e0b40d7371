#pragma once
// The palette every screen draws with: 37 process-wide colour slots, the built-in theme and
// the gradients the screens build from the slots.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kwz-ui/src/gfx.h"

namespace kwz::ui {

// Slots in theme-file order; the last nine are three gradient triples.
enum class Slot : uint8_t {
    Ink900, Ink850, Ink800, Ink700, Ink600, Ink500,
    Magenta700, Magenta500, Magenta400,
    Cyan600, Cyan500, Cyan400,
    Violet600, Violet500, Violet400,
    Lime500, White, PinkWhite,
    TextStrong, TextBody, TextMuted, TextDim, TextDisabled,
    BorderSubtle, FocusRing, Warning, Danger, BgPage,
    Shimmer0, Shimmer1, Shimmer2,
    ShimmerV0, ShimmerV1, ShimmerV2,
    Night0, Night1, Night2,
};
inline constexpr size_t slot_count = 37;

struct Palette {
    std::array<Rgba, slot_count> colors;

    Rgba operator[](Slot slot) const { return colors[size_t(slot)]; }
    Rgba& operator[](Slot slot) { return colors[size_t(slot)]; }

    static Palette builtin();
    // Copies every colour into the process-wide slots at once (main thread only).
    void apply_globals() const;
};

// The active colour of a slot, read at the moment of drawing.
Rgba color(Slot slot);
// The three gradient triples, named by their first slot.
enum class Gradient : uint8_t {
    Shimmer = uint8_t(Slot::Shimmer0),
    ShimmerV = uint8_t(Slot::ShimmerV0),
    Night = uint8_t(Slot::Night0),
};
// A gradient's three colours as stops at the given positions.
GradientStops gradient(Gradient which, float p0, float p1, float p2);
// The accent fill: `shimmer` at 120 degrees, and the same at alpha factor 0.9.
Paint shimmer_paint();
Paint shimmer_accent();

struct Theme {
    std::string name;
    std::string note;
    std::vector<std::string> notes;  // readability remarks, not saved
    Palette palette;
    float radius = 1.0f;

    static Theme builtin();  // "Glimmerfen"
};

namespace theme {

// The 37 (key, colour) pairs in slot order, keys as the theme file writes them.
std::array<std::pair<std::string_view, Rgba>, slot_count> palette_entries(const Palette& palette);

}  // namespace theme

}  // namespace kwz::ui
