/*
 * Turns style-sheet text into a previewed theme and keeps, drops or resets it. Page scanning and
 * link resolving feed the downloads, whose texts gather in the app's theme_sources; finish_fetches
 * puts them in order and passes them to preview_import, which shows the result and writes the
 * notes. Showing a theme changes global drawing state, while active_theme stays as it was until
 * apply_theme. That is why a failed import, or leaving the page with a preview open, has to show
 * active_theme again.
 */
#include "kwz-app/src/theme_ui.h"

#include <algorithm>

#include "kwz-app/src/lib.h"
#include "kwz-core/src/text.h"
#include "kwz-host-desktop/src/storage.h"
#include "kwz-ui/src/gfx.h"
#include "kwz-ui/src/theming/design.h"
#include "kwz-ui/src/theming/words.h"

namespace kwz::app {
namespace theme_ui {
namespace {

constexpr std::string_view too_many_line = "The page names more style sheets than were read; the first ones were used.";

bool starts_with_web_scheme(std::string_view text) {
    return text.starts_with("http://") || text.starts_with("https://");
}

// Compares the first word with the whole text. is_link trims beforehand, so only white space
// inside the text counts.
bool has_white_space(std::string_view text) { return ui::theming::first_word(text).size() != text.size(); }

std::vector<std::string> success_lines(const ui::css::ImportedTheme& imported, bool too_many_sheets) {
    const ui::Theme& t = imported.theme;
    std::vector<std::string> lines;
    lines.push_back("Previewing " + t.name + ": " + std::to_string(imported.found) +
                    " colors found, the rest worked out from them.");
    // The percentage is cut to a whole number: a radius of 0.75 reads as 75%, and exactly 1 adds
    // no line.
    if (t.radius != 1.0f)
        lines.push_back("Corners at " + std::to_string(int64_t(t.radius * 100.0f)) + "% of the usual roundness.");
    // Three notes at most are shown in full and the rest are counted: five notes give three lines
    // and "2 more adjustments".
    for (size_t i = 0; i < std::min<size_t>(t.notes.size(), 3); ++i) lines.push_back(t.notes[i]);
    if (t.notes.size() > 3) lines.push_back(std::to_string(t.notes.size() - 3) + " more adjustments for readability.");
    if (!t.note.empty()) lines.push_back(t.note);
    if (too_many_sheets) lines.emplace_back(too_many_line);
    return lines;
}

// The "href=" value of a link tag (lower-cased copy and original of the same bytes).
std::optional<std::string_view> href_of(std::string_view lower_tag, std::string_view tag) {
    for (size_t at = lower_tag.find("href="); at != std::string_view::npos; at = lower_tag.find("href=", at + 1)) {
        // The match must open the tag's text or follow white space, otherwise the end of
        // "data-href=" would be taken for the link.
        if (at > 0 && std::string_view("\t\n\f\r ").find(lower_tag[at - 1]) == std::string_view::npos) continue;
        // The search runs on the lower-cased copy but the value is cut from the original, because
        // paths can be case-sensitive. Both have the same length, so the offset fits either.
        std::string_view value = tag.substr(at + 5);
        if (!value.empty() && (value[0] == '"' || value[0] == '\'')) {
            const size_t close = value.find(value[0], 1);
            // The closing quote must be of the same kind as the opening one. For "a.css" in quotes
            // it is found at 6, which leaves 5 characters from 1 on; without a closing quote the
            // rest of the tag is taken.
            return value.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        }
        return ui::theming::first_word(value);
    }
    return std::nullopt;
}

// Splits at "/", dropping empty pieces.
std::vector<std::string_view> segments(std::string_view path) {
    return ui::theming::split(path, [](char32_t c) { return c == '/'; });
}

// Cuts at the first "?" or "#", whichever comes first; without either the whole text is returned.
std::string_view before_query(std::string_view text) { return text.substr(0, text.find_first_of("?#")); }

}  // namespace

// No theme means the built-in one. The palette goes into globals and the radius is clamped before
// use, so this affects all drawing and has to be called again to undo a preview.
void show_theme(const std::optional<ui::Theme>& theme) {
    const ui::Theme shown = theme.value_or(ui::Theme::builtin());
    shown.palette.apply_globals();
    ui::set_radius_factor(ui::theme::clamp_radius(shown.radius));
}

void preview_import(App& app, const std::vector<std::string>& sources, std::string_view name) {
    auto imported = ui::css::import_design_system(sources, name);
    app.view_dirty = app.redraw_needed = true;
    if (imported) {
        show_theme(imported->theme);
        // The notes read the imported theme, so they must be made before the next line moves it
        // into the preview.
        app.theme_notes = success_lines(*imported, app.too_many_sheets);
        app.preview_theme = std::move(imported->theme);
        return;
    }
    // A failed import also takes an earlier preview off the screen: the active theme is shown
    // again, and preview_theme is cleared so that it cannot be applied.
    show_theme(app.active_theme);
    app.theme_notes = {imported.error() == ui::css::DesignImportError::NoBaseColors
                           ? "I found tokens, but no page, text or accent colors I can use."
                           : "That has no design tokens in it (no custom properties like --background)."};
    app.preview_theme.reset();
}

void finish_fetches(App& app) {
    // Deeper sheets go first, as CSS places imported rules ahead of the importing sheet's own. The
    // sort is stable, so sheets of equal depth stay in the order they arrived.
    std::stable_sort(app.theme_sources.begin(), app.theme_sources.end(),
                     [](const ThemeSource& a, const ThemeSource& b) { return a.depth > b.depth; });
    std::vector<std::string> texts;
    for (ThemeSource& s : app.theme_sources) texts.push_back(std::move(s.text));
    app.theme_sources.clear();
    // The theme is named after the host in theme_base, the part between "://" and the next slash.
    // The view points into theme_base, which therefore must not change before the import is done.
    std::string_view host;
    if (const size_t scheme = app.theme_base.find("://"); scheme != std::string::npos) {
        host = std::string_view(app.theme_base).substr(scheme + 3);
        host = host.substr(0, host.find('/'));
    }
    preview_import(app, texts, host.empty() ? "Linked theme" : host);
}

void leave_theme_page(App& app) {
    if (app.preview_theme) {
        app.preview_theme.reset();
        show_theme(app.active_theme);
        app.view_dirty = app.redraw_needed = true;
    }
    app.theme_sources.clear();
}

// The whole trimmed text has to be a single word with a web scheme. An address with CSS after it,
// or with a brace in it, is handled as pasted CSS instead.
bool is_link(std::string_view text) {
    text = core::trim_unicode(text);
    return starts_with_web_scheme(text) && !has_white_space(text) && text.find('{') == std::string_view::npos;
}

bool looks_like_css(std::string_view text) {
    const std::string_view trimmed = core::trim_unicode(text);
    // Checked first because a page can hold braces and "--" in its style blocks and would
    // otherwise pass for CSS.
    if (trimmed.starts_with('<')) return false;
    return text.find(":root") != std::string_view::npos || text.find("--") != std::string_view::npos ||
           text.find('{') != std::string_view::npos;
}

PageScan scan_page(std::string_view page) {
    // Tags are searched in a lower-cased copy and the content is cut from the page itself.
    // Lower-casing only ASCII letters keeps every byte in place, so positions are valid in both.
    const std::string lower = core::ascii_lower(page);
    constexpr auto npos = std::string::npos;
    PageScan out;
    for (size_t pos = 0;;) {
        const size_t open = lower.find("<style", pos);
        const size_t body = open == npos ? npos : lower.find('>', open);
        const size_t close = body == npos ? npos : lower.find("</style", body + 1);
        // A missing piece carries npos through the chain, so a tag left open ends the search and
        // its content is not taken.
        if (close == npos) break;
        out.style_blocks.emplace_back(page.substr(body + 1, close - body - 1));
        pos = close;
    }
    for (size_t pos = 0;;) {
        const size_t open = lower.find("<link", pos);
        const size_t end = open == npos ? npos : lower.find('>', open);
        if (end == npos) break;
        const std::string_view lower_tag = std::string_view(lower).substr(open + 5, end - open - 5);
        // The word may stand anywhere in the tag, so the order of the attributes does not matter.
        // Icons and other links without it are passed over.
        if (lower_tag.find("stylesheet") != std::string_view::npos) {
            const auto href = href_of(lower_tag, page.substr(open + 5, end - open - 5));
            if (href && !href->empty()) out.links.emplace_back(*href);
        }
        pos = end + 1;
    }
    return out;
}

// Tries the forms from the most complete to the least: a full address, one that lacks the scheme,
// one from the host's root, then one relative to the base's folder. Empty links, data: links and
// plain fragments name no sheet to download and give none.
std::optional<std::string> resolve_link(std::string_view base, std::string_view raw_href) {
    const std::string_view href = core::trim_unicode(raw_href);
    if (href.empty() || href.starts_with("data:") || href.starts_with('#')) return std::nullopt;
    if (starts_with_web_scheme(href)) return std::string(href);
    const size_t mark = base.find("://");
    if (mark == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = base.substr(0, mark), rest = base.substr(mark + 3);
    const size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    std::string out(scheme);
    out += "://";
    // Must come before the single-slash case, which would match too and take the link's host for a
    // folder.
    if (href.starts_with("//")) return out.append(href.substr(2));
    out.append(host).append("/");
    if (href.starts_with('/')) return out.append(href.substr(1));

    // The query goes first, since a slash inside it would be taken for the end of the folder:
    // "ui/a.css?x=1/2" must give "ui".
    const std::string_view dir_path = before_query(path);
    const size_t last = dir_path.rfind('/');
    std::vector<std::string_view> parts =
        segments(last == std::string_view::npos ? std::string_view() : dir_path.substr(0, last));
    for (std::string_view part : segments(before_query(href))) {
        if (part == ".") continue;
        // With the base path "ui/css/main.css" the folder parts are ui and css; "../base.css"
        // removes css and gives "ui/base.css". Going up past the root has no effect.
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(part);
        }
    }
    for (size_t i = 0; i < parts.size(); ++i) out.append(i ? "/" : "").append(parts[i]);
    return out;
}

}  // namespace theme_ui

void App::apply_theme(host::DesktopHost& host, int64_t now) {
    if (preview_theme) {
        write_record(host, "settings/theme", ui::theme::to_text(*preview_theme));
        theme_notes = {preview_theme->name + " is now your theme."};
        ui.set_status("Theme: " + preview_theme->name, now);
        // The name is read for the notes and the status before this move. A moved-from optional
        // still counts as holding a value, so the reset after it is what ends the preview.
        active_theme = std::move(preview_theme);
        preview_theme.reset();
    }
    build_view(now);
}

// Drops the active theme and the preview together; if only the active one went, the preview could
// still be applied afterwards.
void App::reset_theme(host::DesktopHost& host, int64_t now) {
    theme_ui::show_theme(std::nullopt);
    active_theme.reset();
    preview_theme.reset();
    theme_sources.clear();
    theme_notes = {"Back to Glimmerfen."};
    write_record(host, "settings/theme", std::string_view());
    view_dirty = redraw_needed = true;
    build_view(now);
}

}  // namespace kwz::app
