/*
 * Turns the custom properties of style sheets into a theme. import_design_system parses the sheets
 * into one StyleSheet and merges its base and dark properties; collect_tokens then resolves the
 * values and sorts them into colours, lengths and fonts under shortened names. Ordered alias lists
 * pick the token for a colour role, the radius and the typeface, and derive_palette fills in a
 * whole palette from the roles found. Resolving references draws on one work budget shared by the
 * whole import.
 */
#include "kwz-ui/src/theming/design.h"

#include <algorithm>

#include "kwz-core/src/text.h"
#include "kwz-ui/src/theming/color.h"
#include "kwz-ui/src/theming/css.h"

namespace kwz::ui::css {
namespace color = theming::color;
namespace {

using Aliases = std::span<const std::string_view>;
// std::less<> lets find() take a string_view alias without building a string. With Rgba this must
// stay the same type that design.h spells out for lookup_role.
template <class T>
using TokenMap = std::map<std::string, T, std::less<>>;

// Aliases are matched against names that token_name has shortened and lowered, so entries are
// lower case and have no leading dashes. Earlier entries win: in a sheet with both "background"
// and "bg-page", the page comes from "bg-page".
constexpr std::string_view page_aliases[] = {"bg-page", "background", "bg", "page", "canvas", "base", "surface-0",
                                             "ink-900", "bg-base", "app-background", "body-bg"};
constexpr std::string_view text_aliases[] = {"text-strong", "foreground", "text", "fg", "text-primary",
                                             "on-background", "color-text", "content", "ink", "body-color"};
constexpr std::string_view accent_aliases[] = {"accent-primary", "primary", "brand", "brand-primary", "accent",
                                               "magenta-500", "primary-500", "color-primary", "main"};
constexpr std::string_view surface_aliases[] = {"bg-surface", "surface", "card", "panel", "ink-800",
                                                "popover", "surface-1", "bg-card", "bg-panel", "bg-secondary"};
// A plain "muted" counts as a raised fill here; the muted text role looks for names such as
// "muted-foreground" instead.
constexpr std::string_view raised_aliases[] = {"bg-surface-raised", "surface-raised", "raised", "elevated", "surface-2",
                                               "ink-700", "bg-elevated", "bg-tertiary", "muted"};
constexpr std::string_view hover_aliases[] = {"bg-surface-hover", "surface-hover", "hover", "ink-600",
                                              "surface-3", "bg-hover", "accent-bg"};
constexpr std::string_view border_aliases[] = {"border-default", "border", "ink-500", "outline",
                                               "divider", "stroke", "input", "border-color"};
constexpr std::string_view body_aliases[] = {"text-body", "card-foreground", "text-default",
                                             "on-surface", "body-text", "text-secondary"};
// "text-secondary" is also in body_aliases, so a sheet that has it, but none of the names listed
// before it in either list, gets the same colour for both roles.
constexpr std::string_view muted_aliases[] = {"text-muted", "muted-foreground", "text-secondary", "subtle",
                                              "text-subtle", "fg-muted", "muted-text", "secondary-text"};
constexpr std::string_view dim_aliases[] = {"text-dim", "text-tertiary", "dim", "fg-dim", "text-quaternary", "caption"};
constexpr std::string_view disabled_aliases[] = {"text-disabled", "disabled", "placeholder", "text-placeholder",
                                                 "fg-disabled"};
constexpr std::string_view secondary_aliases[] = {"accent-secondary", "secondary-accent", "secondary-brand", "cyan-500",
                                                  "info", "secondary-500", "highlight", "link"};
constexpr std::string_view tertiary_aliases[] = {"accent-tertiary", "tertiary", "violet-500",
                                                 "purple-500", "tertiary-500", "accent-3"};
constexpr std::string_view focus_aliases[] = {"focus-ring", "ring", "focus", "outline-color"};
constexpr std::string_view warning_aliases[] = {"warning", "warn", "caution", "amber-500", "yellow-500"};
constexpr std::string_view danger_aliases[] = {"danger", "destructive", "error", "negative", "red-500", "critical"};
constexpr std::string_view success_aliases[] = {"success", "positive", "ok", "green-500", "lime-500"};

// In the order of DesignRole.
constexpr std::array<Aliases, role_count> role_aliases = {
    page_aliases,     text_aliases,      accent_aliases,   surface_aliases, raised_aliases,  hover_aliases,
    border_aliases,   body_aliases,      muted_aliases,    dim_aliases,     disabled_aliases, secondary_aliases,
    tertiary_aliases, focus_aliases,     warning_aliases,  danger_aliases,  success_aliases,
};

constexpr std::string_view radius_aliases[] = {"radius",      "radius-md",   "radius-lg",      "border-radius",
                                               "rounded",     "radius-base", "radius-default", "corner-radius"};
constexpr std::string_view font_aliases[] = {"font-sans", "font-body", "font-family", "font-base", "font-ui",
                                             "font-display"};
constexpr std::string_view generic_families[] = {"serif",  "sans-serif",   "monospace",
                                                 "system-ui", "ui-monospace", "-apple-system"};

// A hostile sheet can chain references that multiply over ten levels; the whole import
// gets this much work, each property at most the per-call budget of VarBudget.
constexpr VarBudget import_budget{size_t(1) << 16, size_t(32) << 20};

// A name is unique within one map but may sit in several, since two properties can shorten to the
// same name and hold values of different kinds.
struct Tokens {
    TokenMap<Rgba> colors;
    TokenMap<float> lengths;
    TokenMap<std::string> fonts;
};

// "--Color-BG-Page" gives "bg-page".
std::string token_name(std::string_view name) {
    while (name.starts_with("--")) name.remove_prefix(2);
    std::string out = core::ascii_lower(name);
    // At most one prefix is removed: "color-c-line" becomes "c-line". The size test keeps a name
    // that is nothing but a prefix from becoming empty.
    for (std::string_view prefix : {"color-", "colour-", "clr-", "c-"}) {
        if (out.starts_with(prefix) && out.size() > prefix.size()) {
            out.erase(0, prefix.size());
            break;
        }
    }
    return out;
}

// Pixels of "0", "<n>px", "<n>rem" or "<n>em" (16 pixels to the em).
std::optional<float> length(std::string_view raw) {
    const std::string_view v = core::trim_unicode(raw);
    if (v == "0") return 0.0f;
    // "rem" has to be tried before "em", because "1.5rem" also ends with "em" and would leave the
    // unreadable number "1.5r". In this order it gives 1.5 * 16 = 24 pixels.
    for (const auto& [unit, scale] : {std::pair<std::string_view, float>{"px", 1.0f}, {"rem", 16.0f}, {"em", 16.0f}}) {
        if (!v.ends_with(unit)) continue;
        const auto n = color::decimal(core::trim_unicode(v.substr(0, v.size() - unit.size())));
        if (!n) return std::nullopt;
        return *n * scale;
    }
    return std::nullopt;
}

// The first family of a font list, without quotes.
std::string family(std::string_view value) {
    // The list is cut at its first comma, then trimmed, unquoted and trimmed again: "'Inter' ,
    // serif" gives "Inter". The result may be empty, which classify checks for.
    std::string_view f = core::trim_unicode(value.substr(0, value.find(',')));
    while (!f.empty() && (f.front() == '"' || f.front() == '\'')) f.remove_prefix(1);
    while (!f.empty() && (f.back() == '"' || f.back() == '\'')) f.remove_suffix(1);
    return std::string(core::trim_unicode(f));
}

// The value decides the kind and the first reading that succeeds wins; the name matters only for
// fonts, whose values could be any text. Thus "font-size" with "14px" is stored as a length, and a
// value that fits no kind is dropped.
void classify(Tokens& tokens, std::string name, const std::string& value) {
    if (auto c = color::parse(value)) {
        tokens.colors.insert_or_assign(std::move(name), *c);
    } else if (auto hsl = color::parse_hsl_triplet(value)) {
        tokens.colors.insert_or_assign(std::move(name), *hsl);
    } else if (auto px = length(value)) {
        tokens.lengths.insert_or_assign(std::move(name), *px);
    } else if (name.starts_with("font") && name.find("size") == std::string::npos &&
               name.find("weight") == std::string::npos) {
        if (std::string f = family(value); !f.empty()) tokens.fonts.insert_or_assign(std::move(name), std::move(f));
    }
}

// Properties arrive in byte order of their full names, and a later one replaces an earlier one of
// the same kind whose shortened name is equal. With colours in both "--bg" and "--color-bg", the
// latter is kept as "bg". Properties that cannot be resolved are left out.
Tokens collect_tokens(const PropertyMap& properties) {
    Tokens tokens;
    VarBudget left = import_budget;
    for (const auto& [name, value] : properties) {
        // A call gets the smaller of the per-call budget and what the import has left. Sixteen
        // calls that use up their 4096 references, or four that use up their 8 MiB, exhaust the
        // import budget.
        VarBudget call{std::min(left.references, VarBudget{}.references), std::min(left.bytes, VarBudget{}.bytes)};
        const VarBudget before = call;
        const auto resolved = resolve_var(value, properties, 0, call);
        // The work is charged before the result is looked at, so failed resolutions count against
        // the import as well.
        left.references -= before.references - call.references;
        left.bytes -= before.bytes - call.bytes;
        if (resolved) classify(tokens, token_name(name), *resolved);
    }
    return tokens;
}

template <class T>
const T* first_present(const TokenMap<T>& map, Aliases aliases) {
    // The outer loop runs over the aliases, so their order decides and not the order of the map.
    // The returned pointer refers into the map and is good only as long as its entry is.
    for (std::string_view alias : aliases)
        if (const auto it = map.find(alias); it != map.end()) return &it->second;
    return nullptr;
}

// The theme's radius is a factor, with 14 pixels as 1.0: a token of 7px gives 0.5 before clamping.
// Without a radius token the factor is 1.0.
float radius_of(const Tokens& tokens) {
    const float* px = first_present(tokens.lengths, radius_aliases);
    return px ? theme::clamp_radius(*px / 14.0f) : 1.0f;
}

// Empty when there is nothing to tell the user: no font token, a generic family, or a name
// containing "Space Grotesk" in any letter case.
std::string typeface_note(const Tokens& tokens) {
    const std::string* f = first_present(tokens.fonts, font_aliases);
    if (!f) return {};
    const std::string lower = core::ascii_lower(*f);
    if (lower.find("space grotesk") != std::string::npos ||
        std::ranges::find(generic_families, lower) != std::end(generic_families))
        return {};
    return "Typeface " + *f + ": Sonderquay keeps its own faces (Space Grotesk and JetBrains Mono); a link cannot bring a font.";
}

}  // namespace

std::optional<Rgba> lookup_role(const TokenMap<Rgba>& colors, Aliases aliases) {
    const Rgba* found = first_present(colors, aliases);
    if (!found) return std::nullopt;
    const Rgba c = *found;
    if (c.a() == 255) return c;
    // Over black the backdrop adds nothing, so scaling by alpha is the whole blend: a channel of
    // 200 at alpha 128 comes to about 100.
    const float k = float(c.a()) / 255.0f;
    const auto flat = [k](uint8_t v) { return color::channel(std::min(float(v) * k, 255.0f)); };
    return Rgba::from_rgba(flat(c.r()), flat(c.g()), flat(c.b()));
}

std::expected<ImportedTheme, DesignImportError> import_design_system(std::span<const std::string> sheets,
                                                                     std::string_view name) {
    StyleSheet sheet;
    // Reading the sheets into one StyleSheet is what lets later sheets override earlier ones.
    // Comments go first because parse_rules expects text without them.
    for (const std::string& text : sheets) parse_rules(sheet, strip_comments(text), SchemeClass::Any, 0);
    if (sheet.base.empty() && sheet.dark.empty() && sheet.light.empty())
        return std::unexpected(DesignImportError::NoTokens);

    // Light-scheme properties are not merged in: a sheet that has nothing else passes the check
    // above but ends in NoBaseColors.
    const Tokens tokens = collect_tokens(merged_properties(sheet, true));
    RoleColors roles;
    for (size_t i = 0; i < role_count; ++i) roles[i] = lookup_role(tokens.colors, role_aliases[i]);
    const auto has = [&](DesignRole r) { return roles[size_t(r)].has_value(); };
    // One of the three is enough, since derive_palette can work out the other two.
    if (!has(DesignRole::Page) && !has(DesignRole::Text) && !has(DesignRole::Accent))
        return std::unexpected(DesignImportError::NoBaseColors);

    ImportedTheme out;
    out.found = size_t(std::ranges::count_if(roles, [](const auto& r) { return r.has_value(); }));
    DerivedPalette derived = derive_palette(roles);
    // Runs before the palette is copied into the theme, so that its adjustments are carried along.
    Theme::ensure_readable(derived.palette, derived.light_text, out.theme.notes);
    out.theme.name = name;
    out.theme.note = typeface_note(tokens);
    out.theme.palette = derived.palette;
    out.theme.radius = radius_of(tokens);
    return out;
}

}  // namespace kwz::ui::css
