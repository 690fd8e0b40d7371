#include "kwz-ui/src/theming.h"

namespace kwz::ui {
namespace {

constexpr std::array<std::string_view, slot_count> keys = {
    "ink_900", "ink_850", "ink_800", "ink_700", "ink_600", "ink_500",
    "magenta_700", "magenta_500", "magenta_400",
    "cyan_600", "cyan_500", "cyan_400",
    "violet_600", "violet_500", "violet_400",
    "lime_500", "white", "pink_white",
    "text_strong", "text_body", "text_muted", "text_dim", "text_disabled",
    "border_subtle", "focus_ring", "warning", "danger", "bg_page",
    "shimmer0", "shimmer1", "shimmer2",
    "shimmer_v0", "shimmer_v1", "shimmer_v2",
    "night0", "night1", "night2",
};

constexpr Rgba hex(uint32_t rgb) { return Rgba::from_rgb_hex(rgb); }

constexpr std::array<Rgba, slot_count> defaults = {
    hex(0x07060d), hex(0x0c0a16), hex(0x120c1f), hex(0x1b1230), hex(0x261a42), hex(0x342357),
    hex(0xb3008f), hex(0xff2bd6), hex(0xff5ce0),
    hex(0x00bfe0), hex(0x19e3ff), hex(0x66efff),
    hex(0x7a27e6), hex(0x9d4eff), hex(0xbd83ff),
    hex(0x4dff5a), hex(0xffffff), hex(0xffeffb),
    hex(0xffffff), hex(0xffeffb), hex(0xc9bdda), hex(0x9a8cb0), hex(0x6d6088),
    hex(0xffffff).with_alpha(0x14), hex(0x19e3ff), hex(0xffc24d), hex(0xff4d6d), hex(0x07060d),
    hex(0xff2bd6), hex(0x9d4eff), hex(0x19e3ff),
    hex(0x19e3ff), hex(0x9d4eff), hex(0xff2bd6),
    hex(0x2a0f4a), hex(0x120c1f), hex(0x07060d),
};

Palette g_palette{defaults};

}  // namespace

Palette Palette::builtin() { return Palette{defaults}; }

void Palette::apply_globals() const { g_palette = *this; }

Rgba color(Slot slot) { return g_palette[slot]; }

GradientStops gradient(Gradient which, float p0, float p1, float p2) {
    const auto i = size_t(which);
    return GradientStops{{{{p0, g_palette.colors[i]}, {p1, g_palette.colors[i + 1]}, {p2, g_palette.colors[i + 2]}}}};
}

Paint shimmer_paint() { return Paint::angled(gradient(Gradient::Shimmer, 0, 0.5f, 1), 120); }

Paint shimmer_accent() { return Paint::angled_alpha(gradient(Gradient::Shimmer, 0, 0.5f, 1), 120, 0.9f); }

Theme Theme::builtin() { return Theme{"Glimmerfen", "", {}, Palette::builtin(), 1.0f}; }

namespace theme {

std::array<std::pair<std::string_view, Rgba>, slot_count> palette_entries(const Palette& palette) {
    std::array<std::pair<std::string_view, Rgba>, slot_count> out;
    for (size_t i = 0; i < slot_count; ++i) out[i] = {keys[i], palette.colors[i]};
    return out;
}

}  // namespace theme

}  // namespace kwz::ui
