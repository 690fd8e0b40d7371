// The About page's card: logo, name and version, three sections, the links, the buttons,
// the feedback sentence and the licence note. Without a canvas it only lays the buttons out.
#include <algorithm>

#include "kwz-ui/src/lib_ui/draw/paint.h"
#include "kwz-ui/src/text.h"
#include "kwz-ui/src/theming.h"

namespace kwz::ui {
namespace {

struct Section {
    std::string_view title, body;
};

constexpr Section sections[] = {
    {"Kaito Wren",
     "Hi, I'm Kaito Wren. I build small, quiet software that respects your time and your files. Sonderquay started as "
     "a weekend player for my own music folder and grew into the thing I use every day. Before it I made Fenlight, a "
     "reading lamp for the screen that warms your colours at night and keeps your eyes happy. Both are made by one "
     "person, slowly and with care, and both will stay simple, fast and honest about what they do on your machine."},
    {"Sonderquay",
     "Sonderquay plays your music and your videos. It builds a library of the folders you add, with covers, posters, "
     "favourites and playlists, shows subtitles and drives a visualizer. The same program runs in a browser tab, on a "
     "desktop and inside Quillmere. Everything stays on your device: no accounts, no tracking, no cloud, no ads."},
    {"Quillmere",
     "Quillmere is my operating system: a desktop that is a tabbed browser running sandboxed apps side by side. This "
     "player is its built-in Media app, but it does not need Quillmere at all. Come and have a look at what else "
     "lives there on my web site."},
};

using about_links::site;
using about_links::social;
constexpr std::string_view tracker = "code.example/kaitowren/sonderquay/issues";
constexpr std::string_view licence_note = "MIT and Apache-2.0. Made with C++, SDL2, FreeType and a lot of tea.";

// The feedback sentence; link words carry their link index (4 the social account, 5 the tracker).
struct Word {
    // A link of -1 is a plain word. Any other value serves both as the hover identity and as the
    // action of the button region pushed for the word, so it must not repeat the numbers 0 to 3 of
    // the buttons.
    std::string_view text;
    int link = -1;
};
constexpr Word feedback[] = {{"Ideas,"},   {"requests"}, {"and"},       {"problems"}, {"are"},    {"welcome:"},
                             {"write"},    {"to"},       {"me"},        {"on"},       {"Mastodon", 4}, {"or"},
                             {"open"},     {"an"},       {"issue"},     {"on"},       {"Codeberg", 5}};

}  // namespace

// Returns the page's hit regions. With a null p the same walk down the column runs without
// painting and ends at the buttons, so the link words of the feedback sentence have regions only
// in the result of a painting call.
std::vector<PageButton> draw_about_page(Painter* p, Ui& ui, const Rect& row, const ui::ViewModel& view) {
    const float s = ui.scale;
    const float x0 = row.x + 28 * s, y0 = row.y + 28 * s;
    // The column is the row less 28 on both sides, kept between 200 and 680. At scale 1 a row 500
    // wide gives 444 and one 1000 wide gives 680.
    const float W = std::clamp(row.w - 56 * s, 200 * s, 680 * s);
    const bool links = view.can_open_links;
    if (p) {
        draw_logo(*p, {x0, y0, 72 * s, 72 * s});
        p->text(face_bold, 32 * s, x0 + 88 * s, y0 + 26 * s, "Sonderquay", color(Slot::TextStrong), 1, -0.4f * s);
        p->text(face_mono, 12 * s, x0 + 88 * s, y0 + 56 * s, "Version " + view.version + " \u00b7 build " + view.build_id,
                color(Slot::TextDim));
    }
    float y = y0 + 104 * s;
    // Every step of y stays outside the checks of p. If one moved inside, the layout call would
    // place the buttons higher than the painted page shows them.
    for (const Section& sec : sections) {
        if (p) p->text(face_bold, 11 * s, x0, y, text::to_upper(sec.title), color(Slot::Violet400), 1, 1.6f * s);
        y += 24 * s;
        const auto lines = text::wrap_to_width(ui.fonts, s, face_regular, 15, sec.body, W, 64);
        for (const std::string& line : lines) {
            if (p) p->text(face_regular, 15 * s, x0, y, line, color(Slot::TextBody));
            y += 24 * s;
        }
        y += 16 * s;
    }
    // When links cannot be opened, both addresses are printed as plain text and take 52 of height.
    // The two link buttons are then left out below.
    if (!links) {
        if (p) {
            p->text(face_mono, 13 * s, x0, y, site, color(Slot::Cyan400));
            p->text(face_mono, 13 * s, x0, y + 22 * s, social, color(Slot::Cyan400));
        }
        y += 52 * s;
    }
    // The rectangles stay empty here because a position depends on the measured widths of the
    // labels before it.
    std::vector<PageButton> buttons;
    if (links) {
        buttons.push_back({"Quillmere", {}, true, 57, 0});
        buttons.push_back({std::string(social), {}, false, 57, 1});
    }
    buttons.push_back({"Licenses", {}, false, 36, 2});
    buttons.push_back({"Keyboard shortcuts", {}, false, 45, 3});
    float x = x0;
    bool line_start = true;
    for (PageButton& b : buttons) {
        // The 54 beyond the label is the 40 that draw_round_button puts before the text, plus 14
        // after it.
        const float w = ui.fonts.measure(face_medium, b.label, 13 * s, 0) + 54 * s;
        // Only the first button skips this test, so a label wider than the column does not leave
        // an empty row above itself.
        if (!line_start && x + w > x0 + W) {
            x = x0;
            y += 50 * s;
        }
        b.rect = {x, y, w, 40 * s};
        x += w + 10 * s;
        line_start = false;
    }
    // The layout call has to end here, since everything below uses p without checking it.
    if (!p) return buttons;
    for (const PageButton& b : buttons) {
        // Kind 18 with the action number is the identity draw_action_button uses too. Hover and
        // press are matched by it, not by the rectangle.
        const HoverTarget target{18, b.action};
        draw_round_button(*p, b, ui.hover.eq(target), ui.is_pressed(target));
    }
    // The sentence word by word, wrapping at the column's right edge.
    y += 40 * s + 36 * s;
    // The width of one space is found as a difference: if "a a" measures 20 and "a" measures 8,
    // the gap is 4.
    const float space = p->measure(face_regular, 15 * s, "a a") - 2 * p->measure(face_regular, 15 * s, "a");
    x = x0;
    for (const Word& word : feedback) {
        std::string shown(word.text);
        // Without clickable links the address is added in brackets. This comes before the
        // measuring, so the wrapping counts the longer text.
        if (word.link >= 0 && !links) shown += std::string(" (") + std::string(word.link == 4 ? social : tracker) + ")";
        const float w = p->measure(face_regular, 15 * s, shown);
        // The test x > x0 keeps a word wider than the column on the line it starts, instead of
        // moving down again from an empty one.
        if (x > x0 && x + w > x0 + W) {
            x = x0;
            y += 24 * s;
        }
        if (word.link >= 0) {
            const bool hot = ui.hover.eq(HoverTarget{18, uint64_t(word.link)});
            const Rgba c = hot ? white_on_page() : color(Slot::Cyan400);
            p->text(face_regular, 15 * s, x, y, shown, c);
            // The underline is drawn by hand 9 below the line's middle and grows from 1 to 2 thick
            // under the pointer.
            p->canvas.fill_rect({x, y + 9 * s, w, (hot ? 2 : 1) * s}, Paint::solid(c), 1);
            // A link word is a hit target of its own line, drawn as text rather than a button.
            if (links) buttons.push_back({shown, {x, y - 12 * s, w, 24 * s}, false, 0, uint8_t(word.link)});
        } else {
            p->text(face_regular, 15 * s, x, y, shown, color(Slot::TextBody));
        }
        x += w + space;
    }
    p->text(face_regular, 12 * s, x0, y + 24 * s, licence_note, color(Slot::TextDim));
    return buttons;
}

}  // namespace kwz::ui
