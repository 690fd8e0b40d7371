#include "kwz-ui/src/theming.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>

#include "kwz-core/src/text.h"
#include "kwz-ui/src/theming/color.h"

namespace kwz::ui {
namespace {

namespace colors = theming::color;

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
// What is drawn over the visualizer's picture reads these; see StageColours.
Palette g_stage{defaults};
const Palette* g_active = &g_palette;

// One row of the readability pass: the slot that may change, the slot it is drawn on.
struct ReadabilityCheck {
    Slot foreground, background;
    std::string_view label;
    float minimum;
};

constexpr ReadabilityCheck checks[] = {
    {Slot::TextStrong, Slot::Ink900, "text on the page", 4.5f},
    {Slot::TextBody, Slot::Ink800, "body text on surfaces", 4.5f},
    {Slot::TextMuted, Slot::Ink800, "secondary text", 4.5f},
    {Slot::TextDim, Slot::Ink800, "dim text", 3.0f},
    {Slot::TextDisabled, Slot::Ink800, "disabled text", 2.0f},
    {Slot::Magenta500, Slot::Ink900, "the main accent", 3.0f},
    {Slot::Cyan500, Slot::Ink800, "the second accent", 3.0f},
    {Slot::Violet400, Slot::Ink800, "the third accent", 3.0f},
    {Slot::FocusRing, Slot::Ink900, "the focus ring", 3.0f},
    // Times, hovered titles and warnings are text too.
    {Slot::Cyan400, Slot::Ink900, "the light second accent", 3.0f},
    {Slot::Warning, Slot::Ink800, "warnings", 3.0f},
};

// The backdrop glow the library's pages draw their text on, besides the page and surfaces.
constexpr Slot backdrop[] = {Slot::Night0, Slot::Night1, Slot::Night2};

// The lowest contrast of the colour with any of the backgrounds.
float worst_ratio(Rgba fg, std::span<const Rgba> backgrounds) {
    float worst = 21;
    for (const Rgba bg : backgrounds) worst = std::min(worst, colors::contrast_ratio(fg, bg));
    return worst;
}

// The first of ten steps from the colour toward the target that reaches the minimum on every
// background; else the default colour when it does, else the target itself.
Rgba readable(Rgba fg, std::span<const Rgba> backgrounds, Rgba fallback, bool light_text, float minimum) {
    const Rgba target = light_text ? Rgba::from_rgb_hex(0xffffff) : Rgba::from_rgb_hex(0x000000);
    for (int k = 1; k <= 10; ++k) {
        const Rgba candidate = colors::mix(fg, target, float(k) * 0.1f);
        if (worst_ratio(candidate, backgrounds) >= minimum) return candidate;
    }
    return worst_ratio(fallback, backgrounds) >= minimum ? fallback : target;
}

// What a row's text is drawn on: its own background and the backdrop glow; text on surfaces
// also lies on the raised ones (selected rows, fields, the audio badge).
std::array<Rgba, 5> under_row(const Palette& p, const ReadabilityCheck& check) {
    const Slot raised = check.background == Slot::Ink800 ? Slot::Ink700 : check.background;
    return {p[check.background], p[raised], p[backdrop[0]], p[backdrop[1]], p[backdrop[2]]};
}

bool dark(Rgba c) { return colors::to_oklab(c) < 0.55f; }

// Adds a note in place of an earlier one that begins with `key` (a later round's word on the
// same change), so that each change is told once, with its last colour.
void add_note(std::vector<std::string>& notes, std::string_view key, std::string text) {
    const auto same = std::ranges::find_if(notes, [&](const std::string& note) { return note.starts_with(key); });
    if (same != notes.end()) *same = std::move(text);
    else notes.push_back(std::move(text));
}

void add_note(std::vector<std::string>& notes, std::string_view text) { add_note(notes, text, std::string(text)); }

// Inks left on the other side of the page from it (a light page over the built-in dark
// surfaces and glow, as a theme file naming only a few colours gives) leave no text colour
// readable on both; they are made again from the page and text, as the design import makes
// them.
void match_inks(Palette& p, std::vector<std::string>& notes) {
    const Rgba page = p[Slot::Ink900], text = p[Slot::TextStrong];
    const bool dark_page = dark(page);
    bool changed = false;
    const auto match = [&](Slot slot, Rgba made) {
        if (dark(p[slot]) == dark_page) return;
        p[slot] = made;
        changed = true;
    };
    match(Slot::Ink800, colors::mix(page, text, 0.05f));
    match(Slot::Ink850, colors::mix(page, p[Slot::Ink800], 0.5f));
    match(Slot::Ink700, colors::mix(page, text, 0.09f));
    match(Slot::Ink600, colors::mix(page, text, 0.14f));
    match(Slot::Ink500, colors::mix(page, text, 0.2f));
    match(Slot::BgPage, page);
    match(Slot::Night0, colors::mix(page, p[Slot::Violet500], 0.22f));
    match(Slot::Night1, p[Slot::Ink800]);
    match(Slot::Night2, page);
    if (changed) add_note(notes, "Surfaces and the background glow were made from the page color so text stays readable on them.");
}

void tint_surfaces(Palette& p, std::vector<std::string>& notes) {
    if (p[Slot::Ink800] != p[Slot::Ink900]) return;
    const Rgba page = p[Slot::Ink900];
    p[Slot::Ink800] = colors::mix(page, p[Slot::TextStrong], 0.05f);
    p[Slot::Ink700] = colors::mix(page, p[Slot::TextStrong], 0.09f);
    add_note(notes, "The page and surface colors were the same, so surfaces were tinted apart.");
}

void swap_button_labels(Palette& p, bool light_text, std::vector<std::string>& notes) {
    // Labels and the play glyph are centred on buttons filled with the shimmer, so they sit
    // on its middle colour as much as on the accent; when no shade reads on both, the one
    // that reads on the middle wins.
    const Rgba centre = p[Slot::Shimmer1];
    const Rgba under[] = {p[Slot::Magenta500], centre};
    const float current = worst_ratio(p[Slot::White], under);
    if (current >= 3.0f) return;
    const Rgba candidate = light_text ? Rgba::from_rgba(12, 12, 16) : Rgba::from_rgb_hex(0xffffff);
    const bool reads_on_centre = colors::contrast_ratio(candidate, centre) >= 3.0f &&
                                 colors::contrast_ratio(p[Slot::White], centre) < 3.0f;
    if (worst_ratio(candidate, under) <= current && !reads_on_centre) return;
    p[Slot::White] = candidate;
    add_note(notes, "Button labels switched to the opposite shade for contrast on the main accent.");
}

std::string single_line(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

// A gradient key's index: an optional "+", then decimal digits (leading zeros allowed)
// whose value is 0, 1 or 2.
std::optional<size_t> gradient_index(std::string_view digits) {
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const size_t nonzero = digits.find_first_not_of('0');
    if (nonzero == std::string_view::npos) return 0;
    if (nonzero + 1 != digits.size() || digits[nonzero] > '2') return std::nullopt;
    return size_t(digits[nonzero] - '0');
}

std::optional<size_t> slot_of(std::string_view key) {
    for (size_t i = 0; i < size_t(Slot::Shimmer0); ++i)
        if (key == keys[i]) return i;
    constexpr std::pair<std::string_view, Slot> gradients[] = {
        {"shimmer", Slot::Shimmer0}, {"shimmer_v", Slot::ShimmerV0}, {"night", Slot::Night0}};
    for (const auto& [name, first] : gradients) {
        if (!key.starts_with(name)) continue;
        if (const auto index = gradient_index(key.substr(name.size()))) return size_t(first) + *index;
    }
    return std::nullopt;
}

void readability_round(Palette& p, bool light_text, std::vector<std::string>& notes) {
    tint_surfaces(p, notes);
    match_inks(p, notes);
    const Palette defaults = Palette::builtin();
    for (const auto& check : checks) {
        const Rgba fg = p[check.foreground];
        const auto under = under_row(p, check);
        if (worst_ratio(fg, under) >= check.minimum) continue;
        const Rgba fixed = readable(fg, under, defaults[check.foreground], light_text, check.minimum);
        p[check.foreground] = fixed;
        const std::string changed = "Adjusted " + std::string(check.label) + " to ";
        add_note(notes, changed, changed + colors::to_text(fixed) + " so it stays readable.");
    }
    swap_button_labels(p, light_text, notes);
}

}  // namespace

Palette Palette::builtin() { return Palette{defaults}; }

void Palette::apply_globals() const { ui::apply_globals(*this, stage_palette(*this)); }

void apply_globals(const Palette& theme, const Palette& stage) {
    g_palette = theme;
    g_stage = stage;
}

Palette stage_palette(const Palette& theme) {
    if (Theme::wants_light_text(theme)) return theme;
    // The picture lies on black whatever the theme, lit by glows: a light theme's inks and
    // text would vanish on it, so the stage takes the built-in inks and text, made for it,
    // and keeps only the theme's accents that read there as well as the built-in ones.
    Palette stage = theme;
    constexpr Slot built_in[] = {Slot::Ink900,       Slot::Ink850,   Slot::Ink800,   Slot::Ink700,
                                 Slot::Ink600,       Slot::Ink500,   Slot::PinkWhite, Slot::TextStrong,
                                 Slot::TextBody,     Slot::TextMuted, Slot::TextDim,  Slot::TextDisabled,
                                 Slot::BorderSubtle, Slot::BgPage,   Slot::Night0,   Slot::Night1, Slot::Night2};
    for (const Slot slot : built_in) stage[slot] = defaults[size_t(slot)];
    for (const auto& check : checks) {
        const auto under = under_row(stage, check);
        const Rgba built = defaults[size_t(check.foreground)];
        if (worst_ratio(stage[check.foreground], under) < std::max(check.minimum, worst_ratio(built, under)))
            stage[check.foreground] = built;
    }
    std::vector<std::string> unshown;
    swap_button_labels(stage, true, unshown);
    return stage;
}

StageColours::StageColours(bool on) : previous_(g_active) {
    if (on) g_active = &g_stage;
}

StageColours::~StageColours() { g_active = previous_; }

Rgba color(Slot slot) { return (*g_active)[slot]; }

Rgba white_on_page() { return colors::readable_on(color(Slot::Ink900), color(Slot::White), color(Slot::TextStrong)); }

GradientStops gradient(Gradient which, float p0, float p1, float p2) {
    const auto i = size_t(which);
    const Palette& p = *g_active;
    return GradientStops{{{{p0, p.colors[i]}, {p1, p.colors[i + 1]}, {p2, p.colors[i + 2]}}}};
}

Paint shimmer_paint() { return Paint::angled(gradient(Gradient::Shimmer, 0, 0.5f, 1), 120); }

Paint shimmer_accent() { return Paint::angled_alpha(gradient(Gradient::Shimmer, 0, 0.5f, 1), 120, 0.9f); }

Theme Theme::builtin() { return Theme{"Glimmerfen", "", {}, Palette::builtin(), 1.0f}; }

bool Theme::wants_light_text(const Palette& palette) { return colors::to_oklab(palette[Slot::Ink900]) < 0.55f; }

void Theme::ensure_readable(Palette& p, bool light_text, std::vector<std::string>& notes) {
    // One round's repairs can call for more: surfaces remade from a text colour that a row then
    // moves may equal the page, or no longer carry the text. Rounds run until one changes
    // nothing, so that a repaired palette, written and read again, comes back as it was.
    constexpr int kMaxRounds = 8;
    for (int round = 0; round < kMaxRounds; ++round) {
        const Palette before = p;
        readability_round(p, light_text, notes);
        if (p.colors == before.colors) return;
    }
}

namespace theme {

std::array<std::pair<std::string_view, Rgba>, slot_count> palette_entries(const Palette& palette) {
    std::array<std::pair<std::string_view, Rgba>, slot_count> out;
    for (size_t i = 0; i < slot_count; ++i) out[i] = {keys[i], palette.colors[i]};
    return out;
}

float clamp_radius(float radius) { return std::isnan(radius) ? 1.0f : std::clamp(radius, 0.0f, 2.0f); }

std::string to_text(const Theme& theme) {
    char radius[32];
    const auto end = std::to_chars(radius, radius + sizeof radius, clamp_radius(theme.radius),
                                   std::chars_format::fixed, 3).ptr;
    std::string out = "kwz-theme 1\nname=" + single_line(theme.name) + "\nradius=" + std::string(radius, end) +
                      "\nnote=" + single_line(theme.note) + "\n";
    for (const auto& [key, value] : palette_entries(theme.palette)) {
        out += key;
        out += '=';
        out += colors::to_text(value);
        out += '\n';
    }
    return out;
}

bool key_index(Palette& palette, std::string_view key, Rgba value) {
    const auto slot = slot_of(key);
    if (slot) palette.colors[*slot] = value;
    return slot.has_value();
}

std::optional<Theme> parse(std::string_view text) {
    std::vector<std::string_view> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    if (lines.empty() || core::trim_unicode(lines[0]) != "kwz-theme 1") return std::nullopt;
    Theme theme{"", "", {}, Palette::builtin(), 1.0f};
    bool has_color = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        const size_t eq = lines[i].find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = core::trim_unicode(lines[i].substr(0, eq)), value = lines[i].substr(eq + 1);
        // A lone carriage return inside the line is written back as a space, so it is read as one.
        if (key == "name") {
            theme.name = single_line(core::trim_unicode(value));
        } else if (key == "note") {
            theme.note = single_line(core::trim_unicode(value));
        } else if (key == "radius") {
            const auto radius = core::parse_decimal(core::trim_unicode(value));
            if (!radius) return std::nullopt;
            theme.radius = clamp_radius(float(*radius));
        } else if (const auto c = colors::parse(value)) {
            has_color |= key_index(theme.palette, key, *c);
        }
    }
    if (!has_color || theme.name.empty()) return std::nullopt;
    Theme::ensure_readable(theme.palette, Theme::wants_light_text(theme.palette), theme.notes);
    return theme;
}

}  // namespace theme

}  // namespace kwz::ui
