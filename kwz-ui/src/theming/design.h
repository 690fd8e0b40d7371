#pragma once
// Themes from design systems: the design tokens (custom properties) of style sheets are read
// for seventeen colour roles, a corner radius and a typeface, and a whole palette is worked
// out from the roles found.
#include <array>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kwz-ui/src/theming.h"

namespace kwz::ui::css {

// The colour roles, in lookup order.
enum class DesignRole : uint8_t {
    Page, Text, Accent, Surface, Raised, Hover, Border, Body, Muted, Dim, Disabled,
    Secondary, Tertiary, Focus, Warning, Danger, Success,
};
inline constexpr size_t role_count = 17;
using RoleColors = std::array<std::optional<Rgba>, role_count>;

struct DerivedPalette {
    Palette palette;
    bool light_text = true;  // the page is dark
};

// Every absent role falls back to a colour mixed from the page, text and accent.
DerivedPalette derive_palette(const RoleColors& roles);

struct ImportedTheme {
    Theme theme;  // notes from the readability pass; note is the typeface remark
    size_t found = 0;  // roles present among the tokens, 0..17
};

enum class DesignImportError : uint8_t {
    NoTokens = 0,      // no custom properties at all
    NoBaseColors = 1,  // none of the page, text and accent roles
};

// Token name to colour, with the first alias present deciding; a translucent colour is
// flattened over black.
std::optional<Rgba> lookup_role(const std::map<std::string, Rgba, std::less<>>& colors,
                                std::span<const std::string_view> aliases);

// Reads the sheets in cascade order (later ones override) into a theme of that name.
std::expected<ImportedTheme, DesignImportError> import_design_system(std::span<const std::string> sheets,
                                                                     std::string_view name);

}  // namespace kwz::ui::css
