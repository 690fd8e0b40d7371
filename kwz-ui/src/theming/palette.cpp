/*
 * Builds a full palette from whichever design roles were found. The page colour is settled first,
 * because its lightness decides whether text is light or dark and which extremes the shades lean
 * towards. Missing fills, text shades and accents are then mixed from page, text and accent, and
 * the results are written over a copy of the built-in palette. The order matters, as later
 * fallbacks use colours worked out before them.
 */
#include "kwz-ui/src/theming/color.h"
#include "kwz-ui/src/theming/design.h"

namespace kwz::ui::css {
namespace color = theming::color;
namespace {

constexpr Rgba hex(uint32_t rgb) { return Rgba::from_rgb_hex(rgb); }

}  // namespace

DerivedPalette derive_palette(const RoleColors& in) {
    using R = DesignRole;
    const auto role = [&](R r) { return in[size_t(r)]; };
    const auto mix = color::mix;

    Rgba page;
    // Without a page colour the text decides: dark text gets a near-white page, and light or
    // absent text a near-black one.
    if (role(R::Page)) page = *role(R::Page);
    else page = role(R::Text) && color::to_oklab(*role(R::Text)) < 0.5f ? hex(0xfafafc) : hex(0x07060d);
    const bool light_text = color::to_oklab(page) < 0.55f;
    const Rgba text_extreme = light_text ? hex(0xffffff) : hex(0x000000);
    const Rgba page_extreme = light_text ? hex(0x000000) : hex(0xffffff);
    const Rgba text = role(R::Text).value_or(text_extreme);

    // The share of the text colour grows from surface to border, so fills stand out step by step
    // from the page on dark and light themes alike.
    const Rgba surface = role(R::Surface).value_or(mix(page, text, 0.05f));
    const Rgba raised = role(R::Raised).value_or(mix(page, text, 0.09f));
    const Rgba hover = role(R::Hover).value_or(mix(page, text, 0.14f));
    const Rgba border = role(R::Border).value_or(mix(page, text, 0.2f));
    // Text shades go the other way, from the text towards the page: the larger the share, the
    // fainter the text.
    const Rgba muted = role(R::Muted).value_or(mix(text, page, 0.3f));
    const Rgba dim = role(R::Dim).value_or(mix(text, page, 0.45f));
    const Rgba disabled = role(R::Disabled).value_or(mix(text, page, 0.62f));
    const Rgba body = role(R::Body).value_or(text);

    const Rgba accent = role(R::Accent).value_or(hex(0xff2bd6));
    const Rgba secondary = role(R::Secondary).value_or(mix(accent, text, 0.35f));
    const Rgba tertiary = role(R::Tertiary).value_or(mix(accent, page, 0.25f));
    const Rgba label = light_text ? hex(0xffffff) : hex(0x0c0c10);

    // Starting from the built-in palette gives slots not assigned below a defined colour.
    DerivedPalette out{Palette::builtin(), light_text};
    Palette& p = out.palette;
    p[Slot::Ink900] = page;
    p[Slot::Ink850] = mix(page, surface, 0.5f);
    p[Slot::Ink800] = surface;
    p[Slot::Ink700] = raised;
    p[Slot::Ink600] = hover;
    p[Slot::Ink500] = border;
    // Shades lean towards the page's extreme and tints towards the text's, so on a light page the
    // 700 step gets lighter and the 400 step darker.
    p[Slot::Magenta700] = mix(accent, page_extreme, 0.4f);
    p[Slot::Magenta500] = accent;
    p[Slot::Magenta400] = mix(accent, text_extreme, 0.28f);
    p[Slot::Cyan600] = mix(secondary, page_extreme, 0.22f);
    p[Slot::Cyan500] = secondary;
    p[Slot::Cyan400] = mix(secondary, text_extreme, 0.28f);
    p[Slot::Violet600] = mix(tertiary, page_extreme, 0.22f);
    p[Slot::Violet500] = tertiary;
    p[Slot::Violet400] = mix(tertiary, text_extreme, 0.28f);
    p[Slot::Lime500] = role(R::Success).value_or(hex(0x4dff5a));
    // Despite its name this slot holds a near-black on light pages.
    p[Slot::White] = label;
    p[Slot::PinkWhite] = body;
    p[Slot::TextStrong] = text;
    p[Slot::TextBody] = body;
    p[Slot::TextMuted] = muted;
    p[Slot::TextDim] = dim;
    p[Slot::TextDisabled] = disabled;
    p[Slot::BorderSubtle] = label.with_alpha(20);
    p[Slot::FocusRing] = role(R::Focus).value_or(secondary);
    p[Slot::Warning] = role(R::Warning).value_or(hex(0xffc24d));
    p[Slot::Danger] = role(R::Danger).value_or(hex(0xff4d6d));
    p[Slot::BgPage] = page;
    p[Slot::Shimmer0] = accent, p[Slot::Shimmer1] = tertiary, p[Slot::Shimmer2] = secondary;
    p[Slot::ShimmerV0] = secondary, p[Slot::ShimmerV1] = tertiary, p[Slot::ShimmerV2] = accent;
    p[Slot::Night0] = mix(page, tertiary, 0.22f), p[Slot::Night1] = surface, p[Slot::Night2] = page;
    return out;
}

}  // namespace kwz::ui::css
