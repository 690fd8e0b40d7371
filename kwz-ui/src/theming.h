#pragma once
// The palette every screen draws with: 37 process-wide colour slots, the built-in theme and
// the gradients the screens build from the slots.
#include <array>
#include <cstdint>
#include <optional>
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
// White where it reads on the page colour, else the strong text colour: for light veils,
// tracks and hovered icons on the page or on dark scrims. A light theme's white labels its
// accent buttons and may be as dark as the stage or as light as its own page.
Rgba white_on_page();

// The colours for what is drawn over the visualizer's picture or on the scrims over a video,
// which are dark whatever the theme: a dark theme as it is; a light one on the built-in inks
// and text, its accents made readable there.
Palette stage_palette(const Palette& theme);
// Copies the theme's colours and its stage colours into the process-wide slots (main thread
// only); Palette::apply_globals makes the stage colours from the theme.
void apply_globals(const Palette& theme, const Palette& stage);
// While one that is on lives, color() and gradient() give the stage colours of the applied
// theme (main thread only).
class StageColours {
public:
    explicit StageColours(bool on);
    ~StageColours();
    StageColours(const StageColours&) = delete;
    StageColours& operator=(const StageColours&) = delete;

private:
    const Palette* previous_;
};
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

    // Moves text and accent colours toward white (light_text) or black until they reach
    // their minimum contrast on their own background (text on surfaces on the raised ones
    // too) and on the backdrop glow, tints surfaces that equal the page apart, remakes
    // surfaces and glow left on the other side of the page, and swaps the button label
    // shade when the other reads better on the button fill; repeats until nothing changes,
    // so that a repaired palette passes unchanged; appends one sentence per change to notes
    // (one per slot for a colour moved twice, with its last value).
    static void ensure_readable(Palette& palette, bool light_text, std::vector<std::string>& notes);
    // Whether a palette's page is dark enough for light text.
    static bool wants_light_text(const Palette& palette);
};

namespace theme {

// The 37 (key, colour) pairs in slot order, keys as the theme file writes them.
std::array<std::pair<std::string_view, Rgba>, slot_count> palette_entries(const Palette& palette);

// The "kwz-theme 1" text of a theme, as stored under "settings/theme".
std::string to_text(const Theme& theme);
// Reads a theme text, tolerating hand edits (unknown keys and unreadable colours are
// skipped); none when the header, the name, a readable radius or every colour is missing.
// The result has been through the readability pass.
std::optional<Theme> parse(std::string_view text);
// Stores the colour in the slot the key names and returns true; false for other keys.
bool key_index(Palette& palette, std::string_view key, Rgba color);
// A radius factor limited to 0..2; not a number gives 1.0.
float clamp_radius(float radius);

}  // namespace theme

}  // namespace kwz::ui
