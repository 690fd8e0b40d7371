// The theme page's Preview: pasted style-sheet text is imported at once; a pasted link, or
// the imports of a sheet that has nothing else, are downloaded by the host and polled once a
// frame, following imports and sheet links two levels deep and at most ten sheets in all.
#include <algorithm>

#include "kwz-app/src/lib.h"
#include "kwz-core/src/text.h"
#include "kwz-ui/src/theming/css.h"

namespace kwz::app {
namespace {

constexpr size_t sheet_budget = 9;  // downloads in flight plus sheets received, before a new one
// Nine downloads and the pasted sheet itself, which is already among the sources, make the ten
// sheets allowed.
constexpr size_t remembered_fetches = 9;
constexpr size_t listed_imports = 3;

std::string plural(size_t n, std::string_view word) {
    return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

// The lines for pasted CSS made of @imports alone; remembers the https ones for a second try.
std::vector<std::string> imports_only_notes(App& app, const std::string& input, const std::vector<std::string>& imports) {
    // Pasted text has no address of its own to resolve a relative import against, so only complete
    // https addresses are kept, each one once. The first line still counts all the imports, so its
    // number can be higher than that of the files offered.
    std::vector<std::string> https;
    for (const std::string& raw : imports) {
        const std::string address(core::trim_unicode(raw));
        if (address.starts_with("https://") && std::ranges::find(https, address) == https.end()) https.push_back(address);
    }
    std::vector<std::string> lines = {"That CSS only imports " + plural(imports.size(), "style sheet") +
                                      " (@import) and has no design tokens of its own, so there is nothing to read yet."};
    if (https.empty()) {
        lines.emplace_back("Paste the link to the design system, or the CSS of the imported files (copy their text from "
                           "the browser).");
        return lines;
    }
    std::string listed;
    for (size_t i = 0; i < std::min(https.size(), listed_imports); ++i) listed += (i ? ", " : "") + https[i];
    lines.push_back("Press Preview again to fetch the " + plural(https.size(), "imported file") + " from the web: " +
                    listed + ".");
    lines.emplace_back("Or paste the link to the design system, or the CSS of the imported files.");
    // The trimmed input is kept along with the addresses, because the next Preview fetches them
    // only if the very same text is pasted. The list is moved here, after its last use in the
    // lines above.
    app.remembered_css = RememberedCss{input, std::move(https)};
    return lines;
}

// The download starts before the address is moved into the list; the other way round the host
// would be handed an emptied string. The id is what theme_fetch_step polls with.
void start_fetch(App& app, host::DesktopHost& host, std::string address, uint8_t depth) {
    const uint32_t id = host.fetches.start(address);
    app.theme_fetches.push_back({std::move(address), depth, id});
}

// The links a received text names, resolved against its address; the text joins the sources.
std::vector<std::string> take_text(App& app, const ThemeFetch& fetch, const std::string& text) {
    // Links are resolved against the address of the text that names them, not against the link
    // first pasted, so an import in a nested sheet is looked up next to that sheet. Links that
    // cannot be resolved are dropped. In a page, every style block becomes a source of its own and
    // counts toward the budget.
    std::vector<std::string> links;
    const auto add_imports = [&](std::string_view sheet) {
        for (const std::string& raw : ui::css::parse_stylesheet(sheet).imports)
            if (auto address = theme_ui::resolve_link(fetch.address, raw)) links.push_back(std::move(*address));
        app.theme_sources.push_back({fetch.depth, std::string(sheet)});
    };
    if (theme_ui::looks_like_css(text)) {
        add_imports(text);
        return links;
    }
    const theme_ui::PageScan page = theme_ui::scan_page(text);
    for (const std::string& block : page.style_blocks) add_imports(block);
    for (const std::string& href : page.links)
        if (auto address = theme_ui::resolve_link(fetch.address, href)) links.push_back(std::move(*address));
    return links;
}

void follow_links(App& app, host::DesktopHost& host, const std::vector<std::string>& links, uint8_t depth) {
    for (const std::string& link : links) {
        // With nine downloads and sheets counted a tenth may still start; at ten the rest of the
        // links are dropped and the flag adds a line to the success notes.
        if (app.theme_fetches.size() + app.theme_sources.size() > sheet_budget) {
            app.too_many_sheets = true;
            return;
        }
        // A sheet named by several others is not requested again while its download is in flight.
        if (std::ranges::find(app.theme_fetches, link, &ThemeFetch::address) != app.theme_fetches.end()) continue;
        start_fetch(app, host, link, depth);
    }
}

}  // namespace

void App::start_theme_preview(host::DesktopHost& host) {
    const std::string input(core::trim_unicode(theme_paste));
    // What an earlier preview left must go first. Downloads still listed would add their sheets to
    // this theme, and a leftover preview_theme would keep theme_fetch_step from finishing.
    preview_theme.reset();
    theme_fetches.clear();
    theme_sources.clear();
    too_many_sheets = false;
    view_dirty = redraw_needed = true;
    if (input.empty()) {
        theme_notes = {"Paste a link or some CSS first."};
        return;
    }
    if (theme_ui::is_link(input)) {
        theme_base = input;
        start_fetch(*this, host, input, 0);
        theme_notes = {"Fetching\u2026"};
        return;
    }
    // The memory is emptied whether or not the text matches, so other CSS pasted in between ends
    // the offer. Empty input and links return above and leave it in place.
    const auto remembered = std::exchange(remembered_css, std::nullopt);
    if (remembered && remembered->text == input) {
        theme_base = remembered->addresses.empty() ? std::string() : remembered->addresses.front();
        // The pasted sheet joins at depth 0, so finish_fetches places it after the sheets it
        // imports. They start at depth 1, where a failed download is only skipped.
        theme_sources = {{0, input}};
        for (size_t i = 0; i < std::min(remembered->addresses.size(), remembered_fetches); ++i)
            start_fetch(*this, host, remembered->addresses[i], 1);
        theme_notes = {"Fetching the imported files\u2026"};
        return;
    }
    // On success preview_theme is set and the work is done. On failure the notes already say why,
    // and they are replaced below only if the text has imports to offer.
    theme_ui::preview_import(*this, {input}, "Pasted theme");
    if (preview_theme) return;
    const std::vector<std::string> imports = ui::css::parse_stylesheet(input).imports;
    if (!imports.empty()) theme_notes = imports_only_notes(*this, input, imports);
}

// Works in two passes: it first sorts the downloads into answered and waiting, then handles the
// answers. Handling one can start new downloads, which would upset a loop still running over
// theme_fetches.
void App::theme_fetch_step(host::DesktopHost& host) {
    std::vector<ThemeFetch> in_flight;
    std::vector<std::pair<ThemeFetch, std::expected<std::string, std::string>>> answered;
    for (ThemeFetch& fetch : theme_fetches) {
        if (auto answer = host.fetches.poll(fetch.id)) answered.emplace_back(std::move(fetch), std::move(*answer));
        else in_flight.push_back(std::move(fetch));
    }
    // Put back before the answers are handled, since follow_links adds to this list and counts it
    // against the budget.
    theme_fetches = std::move(in_flight);
    bool stopped = false;
    for (auto& [fetch, answer] : answered) {
        // A missing import costs only a note. A failure at depth 0 means there is nothing to build
        // on, so it drops all downloads and sources and ends the preview.
        if (!answer && fetch.depth > 0) {
            theme_notes.push_back("Skipped " + fetch.address + ": " + answer.error());
            continue;
        }
        if (!answer) {
            theme_notes = {"Couldn't read that link (" + answer.error() + ").",
                           "Open it in your browser, copy the style sheet's text and paste it here instead."};
            theme_fetches.clear();
            theme_sources.clear();
            stopped = true;
            break;
        }
        const std::vector<std::string> links = take_text(*this, fetch, *answer);
        // A page at depth 0 leads to its sheets at 1 and their imports at 2, and the links of
        // those are not followed. This also ends sheets that import each other in a circle.
        if (fetch.depth < 2) follow_links(*this, host, links, uint8_t(fetch.depth + 1));
    }
    // Every download answered: the sheets are imported, and a page that named none says so
    // rather than leaving "Fetching…" up.
    if (!stopped && !answered.empty() && theme_fetches.empty() && !preview_theme) theme_ui::finish_fetches(*this);
    view_dirty = redraw_needed = true;
}

}  // namespace kwz::app
