#pragma once
// The application side of themes: the colours in use, previews of imported style sheets and
// the text tests of the theme link import. The reading of style sheets is the UI's.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-ui/src/theming.h"

namespace kwz::app {

class App;

// A style sheet received for an import, with how many links away from the pasted one it was.
struct ThemeSource {
    uint8_t depth = 0;
    std::string text;
};

// A download of the theme import: 0 the pasted link, 1 a sheet it names, 2 one named by that.
struct ThemeFetch {
    std::string address;
    uint8_t depth = 0;
    uint32_t id = 0;
};

// A pasted sheet with nothing but @imports, and its https imports to fetch on a second Preview.
struct RememberedCss {
    std::string text;
    std::vector<std::string> addresses;
};

namespace theme_ui {

// The theme's colours and corner factor into the process-wide slots; none is the built-in.
void show_theme(const std::optional<ui::Theme>& theme);

// Imports the sheets and previews the result at once, or restores the theme in use and says
// why not; the lines under the paste box are replaced either way.
void preview_import(App& app, const std::vector<std::string>& sources, std::string_view name);
// Previews the received sheets, imported ones before those that import them, named after the
// host of the link; the sources are used up.
void finish_fetches(App& app);
// Drops the preview and restores the theme in use; run when the theme page closes.
void leave_theme_page(App& app);

// After trimming: begins with "http://" or "https://", holds no white space and no "{".
bool is_link(std::string_view text);
// Not markup, and holds ":root", "--" or "{".
bool looks_like_css(std::string_view text);

struct PageScan {
    std::vector<std::string> style_blocks;  // the texts between <style ...> and </style
    std::vector<std::string> links;         // href values of stylesheet link elements
};
PageScan scan_page(std::string_view page);
// The address an href names on a page at `base`; none for empty, "data:" and "#" hrefs or a
// base without "://". The href's query and fragment are dropped.
std::optional<std::string> resolve_link(std::string_view base, std::string_view href);

}  // namespace theme_ui
}  // namespace kwz::app
