// The library view's input on generated libraries: the hit test against what the frame drew,
// clicks and double clicks, drags, the wheel, keys, the context menus as text, the name
// prompt and the tag form.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "kwz-ui/src/chrome.h"
#include "kwz-ui/src/lib_ui/draw/paint.h"
#include "kwz-ui/src/lib_ui/draw/tips.h"
#include "kwz-ui/src/lib_ui/input/input.h"
#include "kwz-ui/src/lib_ui/tagform/tagform.h"
#include "kwz-ui/src/text.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/tests/canvas_util.h"
#include "kwz-ui/tests/lib_scene.h"
#include "testkit/shell.h"

namespace kwz::ui {
namespace {

namespace in = core::input;
using core::NamedKey;
using core::UiKey;
using ui::Command;
using ui::PlaybackState;
using ui::UiCommand;
using Commands = std::vector<UiCommand>;

// Each test builds its own scene and changes `view`, `g` and `ui` directly. The commands an event
// returns are only collected and compared, not carried out, so a test that needs their effect,
// such as a player that has come up, must set that state itself.
struct Scene : testing::LibraryScene {
    using LibraryScene::LibraryScene;
    // Sets `rows_key` to 1 for these eight rows. queue_of_tracks swaps the rows after calling this
    // and sets the key to 2, so the two row lists don't share a key.
    void playing() {
        LibraryScene::playing("Song", 8);
        view.has_next = true;
        view.rows_key = 1;
    }
    // Goes straight to the library's handler with the scene's clock. The clock doesn't move here,
    // so two calls in a row happen at the same instant unless the test adds to `now`, which counts
    // microseconds.
    Commands send(const UiEvent& e) { return ui.on_library_event(e, now, view, g.context()); }
    // Returns the press's commands followed by the release's, so a control that acts on both gives
    // two. Only the gap between press and release is added to the clock: a second call right after
    // the first presses at the very moment the first released, which makes a double click. Tests
    // that want separate clicks add to `now` in between.
    Commands click(float x, float y, int64_t gap = 50'000) {
        Commands out = send(in::ButtonDown{in::Button::Left, x, y});
        now += gap;
        for (const UiCommand& c : send(in::ButtonUp{in::Button::Left, x, y})) out.push_back(c);
        return out;
    }
    // Sends the key down alone, with no key up, and leaves the clock as it is. Modifiers are
    // positional, so `{true}` is Shift, `{false, true}` is Ctrl and `{false, false, true}` is Alt.
    Commands key(UiKey k, core::Modifiers mods = {}, bool repeat = false) {
        return send(in::KeyDown{repeat, mods, std::move(k)});
    }
};

std::pair<float, float> centre(const Rect& r) { return {r.x + r.w / 2, r.y + r.h / 2}; }
UiKey chr(char32_t c) { return UiKey::character(c); }
UiKey named(NamedKey k) { return UiKey::named(k); }

// The menu as lines of label | hint | tag byte value | enabled | separator | checked.
std::string menu_text(const std::vector<MenuItem>& m) {
    // Flags are written only where they differ from a plain entry, so an enabled entry without
    // separator, tick or children ends after its command's numbers. The sort menu's first line is
    // "Title |  | 20 0 0 | ticked". The command's `second` is not part of the text, so a test that
    // cares about it must check it apart.
    std::string out;
    for (const MenuItem& e : m) {
        out += e.label + " | " + e.hint + " | " + std::to_string(e.command.tag) + " " + std::to_string(e.command.byte) +
               " " + std::to_string(e.command.value) + (e.enabled ? "" : " | off") + (e.separator ? " | sep" : "") +
               (e.checked ? " | ticked" : "") + (e.children.empty() ? "" : " | >" + std::to_string(e.children.size())) +
               "\n";
    }
    return out;
}

// The values are listed in the order of TagFormField's numbers, because the loop casts the index
// to the field. Tests rely on these positions: 0 is the title, 4 the genre "Rock" and 5 the track
// number "1". Field 3, the album artist, is the one marked as mixed, with empty text.
TagFormRequest song_form() {
    TagFormRequest f;
    f.heading = "Edit tags";
    f.subtitle = "Song \"1\"";
    const char* olds[] = {"Song", "X", "Album", "", "Rock", "1", "10", "", "", "2001"};
    for (uint8_t i = 0; i < 10; ++i) f.fields.push_back({TagFormField(i), olds[i], i == 3});
    f.target_id = 5;
    return f;
}

// A drawn control and the target the hit test must give at the centre of its rectangle.
struct Drawn {
    // `want` is compared with the hit test's answer and `what` only names the control in a failure
    // message. drawn_row's callers also rely on the order in which these are appended.
    HoverTarget want;
    Rect rect;
    std::string what;
};

// Compares top and bottom only, with touching edges counted as inside. A rectangle that sticks out
// sideways still passes, which is enough for lists and menus that scroll up and down.
bool inside(const Rect& r, const Rect& bounds) { return r.y >= bounds.y && r.y + r.h <= bounds.y + bounds.h; }

// The play button's and heart's centres of a row item as the item is drawn in `r`.
void drawn_row(Scene& s, uint64_t n, const Rect& r, std::vector<Drawn>& out) {
    // The positions are worked out here by arithmetic from `r` instead of being asked of the hit
    // test, so the comparison has two independent sides. A change to where a row draws its button
    // or heart needs the same change here.
    const RowLayout& layout = *s.ui.layout;
    const RowItem item = layout.item(n);
    // The offsets below are in unscaled units and are multiplied by `k`, while `r` is already in
    // pixels. A track's play button, 26 units in, is centred 26 pixels from the left edge at scale
    // 1 and 52 at scale 2.
    const float k = s.ui.scale, cy = r.y + r.h / 2;
    // Wraps a point in a 2 by 2 rectangle whose centre is exactly that point, since the callers
    // only use the centre of what they get.
    const auto at = [](float x, float y) { return Rect{x - 1, y - 1, 2, 2}; };
    const std::string name = "row " + std::to_string(n) + " kind " + std::to_string(int(item.kind));
    // A heart is expected only on an item for which this gives a value. In queue_of_tracks only
    // every other row gets a library item, so the queue case covers rows linked to the library and
    // rows that are not.
    const bool resolves = lib_input::lib_row_resolve(s.g.context(), *s.view.queue_rows, item).has_value();
    std::optional<Rect> play, heart;
    Rect body = r;
    switch (item.kind) {
    case ItemKind::Album:
        // The cover is a square as wide as the card, so the caption starts `r.w` below the top.
        // The play button's centre lies 36 units in from the cover's right and lower edges: on a
        // card 180 wide at scale 1 that is 144 across and 144 down.
        body = {r.x, r.y + r.w, r.w, r.h - r.w};  // the caption under the cover
        play = at(r.x + r.w - 36 * k, r.y + r.w - 36 * k);
        break;
    case ItemKind::Video:
        if (layout.video_list) {
            // The thumbnail leaves 8 units above and below and is 16:9. A row 88 high at scale 1
            // gives a height of 72 and a width of 16 * 72 / 9 = 128.
            const float tw = 16 * (r.h - 16 * k) / 9;
            play = Rect{r.x + 12 * k, r.y + 8 * k, tw, r.h - 16 * k};  // the poster thumbnail
            if (resolves) heart = Rect{r.x + r.w - 44 * k, cy - 14 * k, 28 * k, 28 * k};
        } else {
            // The poster takes the card's full width at 16:9, so a card 320 wide has a poster 180
            // high with the play button at 160, 90. What is left below it is the body, whose
            // centre must hit the row and not the button.
            const float ph = r.w * 9 / 16;
            body = {r.x, r.y + ph, r.w, r.h - ph};
            play = at(r.x + r.w / 2, r.y + ph / 2);
            if (resolves) heart = Rect{r.x + r.w - 36 * k, r.y + 8 * k, 28 * k, 28 * k};
        }
        break;
    case ItemKind::Track:
    // Falls through to share the heart with queue entries. The `if (!play)` there keeps the 26
    // units set here, so only a queue entry gets its button at 24.
    case ItemKind::PlaylistEntry: play = at(r.x + 26 * k, cy); [[fallthrough]];
    case ItemKind::QueueEntry:
        if (!play) play = at(r.x + 24 * k, cy);
        if (resolves) heart = Rect{r.x + r.w - 98 * k, cy - 14 * k, 28 * k, 28 * k};
        break;
    // Artists, playlists and the other kinds have neither button nor heart, so their whole
    // rectangle is the body.
    default: break;
    }
    // The body comes first and the play button, if there is one, second.
    // EveryRowTooltipKeepsItsPromises reads `parts[0]` and `parts[1]` on that footing, so the
    // order must stay.
    out.push_back({{14, n}, body, name});
    if (play) out.push_back({{15, n}, *play, name + " play"});
    if (heart) out.push_back({{16, n}, *heart, name + " heart"});
}

// Everything the last frame drew that a pointer can hit, with the target it stands for.
std::vector<Drawn> drawn_controls(Scene& s) {
    // Works from the top layer down and returns as soon as a layer covers the rest: the tag form,
    // then the name prompt, then open menus, then the narrow window's drawer. Controls under a
    // covering layer are left out because a pointer at their centre must hit that layer. The
    // geometry exists only after a draw, so the scene must have been drawn before this is called.
    Ui& ui = s.ui;
    const LibraryGeometry& g = *ui.last_geometry;
    std::vector<Drawn> out;
    const auto add = [&](uint8_t kind, const Rect& r, std::string what, uint64_t first = 0, uint64_t second = 0) {
        out.push_back({{kind, first, second}, r, std::move(what)});
    };
    if (ui.tag_form) {
        // Draws the form once more to get its layout, because the rectangles come back as the
        // result of the call. A read-only form still has boxes, but they take no clicks, so they
        // are not listed.
        const auto l = draw_tag_form(ui, float(ui.width), float(ui.height));
        for (const TagFormButton& b : l->buttons) add(27, b.rect, "form button " + b.label, b.index);
        if (!l->read_only)
            for (size_t i = 0; i < l->boxes.size(); ++i) add(26, l->boxes[i], "form field", i);
        return out;
    }
    if (ui.playlist_prompt) {
        add(28, lib_input::prompt_rects(ui).confirm, "prompt confirm");
        add(29, lib_input::prompt_rects(ui).cancel, "prompt cancel");
        return out;
    }
    // Every open level is listed, with the level as the first number of the target and the row as
    // the second. Rows that reach past the menu's top or bottom edge are skipped, since their
    // centre may lie outside the menu.
    for (size_t level = 0; level < ui.menus.size(); ++level) {
        const OpenMenu& m = ui.menus[level];
        for (size_t i = 0; i < m.row_rects.size(); ++i)
            if (inside(m.row_rects[i], m.rect)) add(25, m.row_rects[i], "menu row", level, i);
    }
    if (!ui.menus.empty()) return out;
    const bool drawer = g.narrow && g.rail.w > 0;  // the drawer and its dim cover everything else
    if (ui.library_page == page::visualizer) {
        for (const Region& r : g.viz_controls) add(23, r.rect, "visualizer control", r.tag);
    } else if (drawer) {
        const float right = g.rail.x + g.rail.w;
        // The area beside the drawer is checked in two pieces, above the player bar and on the bar
        // itself. Both must give the same target, so that the dimmed bar does not react as a bar
        // while the drawer is open.
        add(13, {right, 0, g.width - right, g.bar.y}, "beside the drawer");
        add(13, {right, g.bar.y, g.width - right, g.bar.h}, "the dimmed player bar");
    }
    if (!drawer) {
        for (const Region& r : g.bar_controls) add(20, r.rect, "bar control", r.tag);
        // The seek bar is a target only with a known duration other than zero. `seek_hit` is
        // filled in either way, which is what SeekBarOnlyWithADuration makes use of.
        if (s.view.duration.value_or(0) != 0) add(21, g.seek_hit, "seek bar");
        if (g.volume_hit) add(22, *g.volume_hit, "volume bar");
        if (s.view.state != PlaybackState::Idle) add(19, g.bar_info, "bar title");
    }
    if (ui.library_page == page::visualizer) return out;
    // A rail of zero width stands for no rail at all, as in a narrow window with the drawer
    // closed. Its entries are then not expected.
    if (g.rail.w > 0) {
        for (const Region& r : g.rail_entries) add(1, r.rect, "rail page", r.tag);
        add(2, g.switch_library, "switch to the library", 1);
        add(2, g.switch_player, "switch to the player", 0);
        add(3, g.add_folder, "add folder");
        add(4, g.settings, "settings");
        add(5, g.about, "about");
        for (const FolderRow& f : g.folder_rows) add(6, f.rect, "folder", f.root);
    }
    if (drawer) return out;
    if (g.menu_button) add(12, *g.menu_button, "drawer button");
    if (g.back_button) add(11, *g.back_button, "back");
    // With text in the search box the clear button takes the box's right end. The search target
    // below is then cut off at the button's left edge, so that its centre does not drift towards
    // the button.
    const bool clear = !ui.search_text.empty();
    if (clear) add(8, g.search_clear, "search clear");
    // The search box without its clear button.
    add(7, {g.search.x, g.search.y, clear ? g.search_clear.x - g.search.x : g.search.w, g.search.h}, "search");
    if (g.sort_button) add(9, *g.sort_button, "sort");
    for (const PageButton& b : g.actions) add(18, b.rect, "header button " + b.label, b.action);
    if (g.columns_shown)
        for (const Region& r : g.columns) add(10, r.rect, "column", r.tag);
    // With no detail open the now playing page has its own layout in place of the list, so the
    // rows, header buttons and scroll bar below don't apply and the function returns here. With a
    // detail open, the page is treated as a list like the others.
    if (ui.library_page == page::now_playing && !ui.detail.open()) {
        const NowPlayingLayout l = now_playing_layout(ui.scale, g, s.view);
        for (size_t i = 0; i < l.up_next.size(); ++i) add(24, l.up_next[i], "up next", i);
        for (const PageButton& b : ui.empty_button_regions) add(18, b.rect, "browse albums", b.action);
        if (l.heart) add(20, *l.heart, "now playing heart", region::favourite);
        return out;
    }
    for (const auto* list : {&ui.header_button_regions, &ui.empty_button_regions})
        for (const PageButton& b : *list)
            if (inside(b.rect, g.list)) add(18, b.rect, "page button " + b.label, b.action);
    // The scroll bar's target begins 8 units left of its track and runs to the list's right edge,
    // and it exists only when the content is taller than the list.
    const float band = g.scroll_track.x - 8 * ui.scale;  // the scroll bar takes the rest
    if (ui.layout && ui.layout->content_height > g.list.h) add(17, {band, g.list.y, g.list.x + g.list.w - band, g.list.h}, "scroll bar");
    // Rows cut off by the top or bottom of the list are left out. The centre of such a row, or of
    // its button, may lie under the header or the player bar, where something else is hit.
    for (const auto& [n, r] : ui.row_regions) {
        if (inside(r, g.list)) drawn_row(s, n, r, out);  // not clipped by the list
    }
    return out;
}

// A scene set up for a case: the page, what is open over it and the window.
struct HitCase {
    // `setup` runs before the only draw, so it can change anything the frame depends on. `kinds`
    // guards against an empty pass: the comparison only looks at controls that were drawn, so one
    // that disappeared from the frame would otherwise go unnoticed.
    const char* name;
    uint32_t w, h;
    float scale;
    std::function<void(Scene&)> setup;
    std::vector<uint8_t> kinds;  // kinds the case must show
};

// Each video takes its id from the library's own counter, so it can't collide with a generated
// item. The index is rebuilt after the last one, because the entries were pushed into the vector
// behind its back.
void add_videos(Scene& s) {
    for (uint32_t v = 0; v < 5; ++v) {
        library::VideoEntry video;
        video.id = s.g.library.next_id++;
        video.rel_path = "Clips/extra " + std::to_string(v) + ".mkv";
        video.title = "Extra " + std::to_string(v);
        video.duration = 90 * testing::second;
        s.g.library.videos.push_back(std::move(video));
    }
    s.g.library.rebuild_index();
}

// Copies the rows out, links rows 0, 2, 4 and 6 to library tracks and puts a new list in place of
// the old one. The changed `rows_key` goes with the changed rows.
void queue_of_tracks(Scene& s) {
    s.playing();
    std::vector<ui::QueueRow> rows;
    for (size_t i = 0; i < s.view.queue_rows->size(); ++i) rows.push_back(s.view.queue_rows->row(i));
    for (size_t i = 0; i < rows.size(); i += 2) rows[i].library_item = s.g.library.tracks[i].id;
    s.view.queue_rows = std::make_shared<ui::QueueRowList>(std::move(rows));
    s.view.rows_key = 2;
}

TEST(LibraryHitTest, EveryKindAtTheCentreOfWhatWasDrawn) {
    // The page is shown before the detail is opened, so the detail lies over the page it belongs
    // to. `at(0)` throws on a library with no album or playlist, so the case fails at its setup
    // and not later in the drawing.
    const auto open_first = [](uint32_t kind) {
        return [kind](Scene& s) {
            s.playing();
            const bool playlist = kind == uint32_t(DetailKind::Playlist);
            s.ui.show_page(playlist ? page::playlists : page::albums);
            const uint32_t id = playlist ? s.g.library.playlists.at(0).id : s.g.library.index.albums.at(0).id;
            s.ui.open_detail(kind, id);
        };
    };
    // Returns a setup for a page, by default with something playing. With `playing` false the
    // player stays idle, which is how the idle now playing page comes to show its browse button.
    const auto page_of = [](uint8_t p, bool playing = true) {
        return [p, playing](Scene& s) {
            if (playing) s.playing();
            s.ui.show_page(p);
        };
    };
    const std::vector<HitCase> cases = {
        {"tracks, searched", 1280, 720, 1, [](Scene& s) { s.playing(); s.ui.show_page(page::tracks); s.ui.search_text = "so"; },
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 18, 19, 20, 21, 22}},
        {"tracks at scale 2", 2560, 1440, 2, page_of(page::tracks), {1, 7, 9, 10, 14, 15, 16, 17, 20, 21, 22}},
        {"albums", 1280, 720, 1, page_of(page::albums), {14, 15, 17, 18}},
        {"albums during a scan", 1280, 720, 1,
         [&](Scene& s) { s.g.job = JobStatus{"Scanning", 3, 40}; page_of(page::albums)(s); }, {1, 2, 3, 4, 5}},
        {"album detail", 1280, 720, 1, open_first(uint32_t(DetailKind::Album)), {11, 14, 15, 16, 18}},
        {"playlists", 1280, 720, 1, page_of(page::playlists), {14, 18}},
        {"playlist detail", 1280, 720, 1, open_first(uint32_t(DetailKind::Playlist)), {11, 14, 15, 16, 18}},
        {"video posters", 1280, 720, 1, [&](Scene& s) { add_videos(s); page_of(page::videos)(s); }, {14, 15, 16, 18}},
        {"video list", 1280, 720, 1,
         [&](Scene& s) { add_videos(s); page_of(page::videos)(s); s.ui.video_list = true; }, {14, 15, 16, 18}},
        {"queue", 1280, 720, 1, [](Scene& s) { queue_of_tracks(s); s.ui.show_page(page::queue); }, {14, 15, 16, 18}},
        {"about", 1280, 720, 1, [&](Scene& s) { page_of(page::about)(s); s.ui.scroll = 1e6f; }, {18}},
        {"empty albums", 1280, 720, 1,
         [](Scene& s) { s.g = testing::generate_library(3, 0); s.g.library.videos.clear(); s.g.library.rebuild_index(); },
         {1, 18}},
        {"now playing", 1280, 720, 1, [](Scene& s) { queue_of_tracks(s); s.ui.show_page(page::now_playing); }, {20, 24}},
        {"now playing, idle", 1280, 720, 1, page_of(page::now_playing, false), {18}},
        {"visualizer", 1280, 720, 1, page_of(page::visualizer), {20, 21, 23}},
        {"menu", 1280, 720, 1,
         [](Scene& s) { s.ui.open_menu(lib_input::library_menu(s.view, s.g.context()), 300, 200, std::nullopt); }, {25}},
        {"tag form", 1280, 720, 1, [](Scene& s) { s.ui.open_tag_form(song_form()); }, {26, 27}},
        {"prompt", 1280, 720, 1, [](Scene& s) { s.ui.open_name_prompt({2, 7, 0}); }, {28, 29}},
        {"narrow tracks", 500, 800, 1, [](Scene& s) { s.playing(); s.ui.show_page(page::tracks); },
         {7, 12, 14, 15, 16, 17, 19, 20, 21}},
        {"narrow album detail", 500, 800, 1, open_first(uint32_t(DetailKind::Album)), {11, 12, 14, 15, 18}},
        {"narrow drawer", 500, 800, 1, [](Scene& s) { s.playing(); s.ui.drawer_open = true; }, {1, 2, 3, 4, 5, 6, 13}},
        {"narrow tag form", 400, 800, 1, [](Scene& s) { s.ui.open_tag_form(song_form()); }, {26, 27}},
        {"narrow prompt", 400, 800, 1, [](Scene& s) { s.ui.open_rename_prompt(3, "Old"); }, {28, 29}},
    };
    // Gathers the kinds seen over all cases, while `kinds` in the loop holds those of one case.
    // The first answers whether each target kind is tested anywhere, the second whether a case
    // still shows what it was set up for.
    std::set<uint8_t> seen;
    for (const HitCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s(c.w, c.h, c.scale);
        c.setup(s);
        s.draw();
        std::set<uint8_t> kinds;
        // The centre of each rectangle is asked of the hit test. A smaller control lying over the
        // middle of a larger one would make the larger one fail, which is why drawn_row gives
        // albums and posters the part below the picture as their body.
        for (const Drawn& d : drawn_controls(s)) {
            const auto [x, y] = centre(d.rect);
            const HoverTarget got = s.hit(x, y);
            EXPECT_TRUE(got.eq(d.want) && got.kind == d.want.kind)
                << d.what << " at " << x << "," << y << ": want " << int(d.want.kind) << "/" << d.want.first << " got "
                << int(got.kind) << "/" << got.first;
            kinds.insert(d.want.kind);
        }
        for (const uint8_t k : c.kinds) EXPECT_TRUE(kinds.contains(k)) << "kind " << int(k) << " not drawn";
        seen.insert(kinds.begin(), kinds.end());
    }
    // Kinds run from 1 to 29, and 0 is what the hit test gives where nothing is hit. A new kind
    // needs this bound raised and a case that draws it.
    for (uint8_t k = 1; k <= 29; ++k) EXPECT_TRUE(seen.contains(k)) << "kind " << int(k);
}

// The bar's rectangle is still laid out with a duration of zero, so its centre can be tried. A
// seek there would have no length to take a fraction of, and the hit test must give some other
// target.
TEST(LibraryHitTest, SeekBarOnlyWithADuration) {
    Scene s;
    s.playing();
    s.view.duration = 0;
    s.draw();
    const auto [x, y] = centre(s.ui.last_geometry->seek_hit);
    EXPECT_NE(s.hit(x, y).kind, 21);
}

TEST(LibraryPointer, AboutLinkWordsOpenTheirLinks) {
    Scene s;
    s.view.can_open_links = true;
    s.ui.show_page(page::about);
    s.ui.scroll = 1e6f;
    s.draw();
    for (const uint8_t link : {4, 5}) {
        const auto& drawn = s.ui.header_button_regions;
        // Finds the drawn word by its action number, so the test doesn't depend on where the text
        // wraps. Without the assertion a missing word would mean reading past the end of the list.
        const auto word = std::ranges::find(drawn, link, &PageButton::action);
        ASSERT_NE(word, drawn.end()) << int(link);
        const auto [x, y] = centre(word->rect);
        EXPECT_EQ(s.click(x, y), Commands{library_action::about_link(link)}) << int(link);
    }
}

TEST(LibraryPointer, ClicksNeedOneTargetAndDoubleClicksPlay) {
    Scene s;
    s.ui.show_page(page::tracks);
    s.draw();
    const Rect r = s.region(2);
    const auto [x, y] = centre(r);
    EXPECT_TRUE(s.click(x, y).empty());
    EXPECT_EQ(s.ui.cursor, 2u);
    // The first click ran from 0 to 50 ms, so the next press comes at 450 ms, which is 400 ms
    // after the release. That is too late to be a double click, and the click counts as a new
    // first one.
    s.now += 400'000;
    EXPECT_TRUE(s.click(x, y).empty()) << "400 ms apart only moves the cursor";
    // The click before ended at 500 ms and this one presses at 800. With 300 ms between them they
    // make a pair, although the earlier click was itself too late for the one before it.
    s.now += 300'000;
    const Commands out = s.click(x, y);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].tag, 0);
    EXPECT_EQ(library_action::item(out[0]).kind, 9u);
    EXPECT_EQ(library_action::item(out[0]).id, 2u);
    // Press on a row, release on another row or on the row's play button: nothing.
    const Rect other = s.region(4);
    // A whole second keeps the next press from being taken as the second half of another double
    // click, which would send a play command for a different reason than the one tested.
    s.now += 1'000'000;
    s.send(in::ButtonDown{in::Button::Left, x, y});
    EXPECT_TRUE(s.send(in::ButtonUp{in::Button::Left, other.x + 200, other.y + 10}).empty());
    s.send(in::ButtonDown{in::Button::Left, x, y});
    EXPECT_TRUE(s.send(in::ButtonUp{in::Button::Left, r.x + 20, y}).empty());
}

// A video's play button starts it and the player comes up between the two clicks of a
// double click: the second lands on the player's picture or bar and does nothing there.
TEST(LibraryPointer, TheSecondClickOfAPairThatBroughtThePlayerUpDoesNothing) {
    Scene s;
    add_videos(s);
    s.ui.show_page(page::videos);
    s.draw();
    const Rect poster = s.region(0);
    // The middle of the 16:9 poster: its height is 9/16 of the width, so half of it is 9/32. On a
    // poster 320 wide that is 90 pixels down, where the play button sits.
    const float x = poster.x + poster.w / 2, y = poster.y + poster.w * 9 / 32;
    ASSERT_EQ(s.hit(x, y).kind, 15);
    // Sends the pair through handle_event instead of the library's own handler, since the library
    // is closed by then and the event has to find its way to the player. `after` is the time
    // between the last release and this press, and the release follows 50 ms later.
    const auto player_click = [&](float px, float py, int64_t after) {
        s.now += after;
        Commands out = s.ui.handle_event(in::ButtonDown{in::Button::Left, px, py}, s.now, s.view);
        s.now += 50'000;
        for (const UiCommand& c : s.ui.handle_event(in::ButtonUp{in::Button::Left, px, py}, s.now, s.view)) out.push_back(c);
        return out;
    };
    // Stands in for the application: the play command from the first click is not carried out
    // here, so the library is closed and the playing state set by hand, without moving the clock.
    const auto bring_player_up = [&] {
        s.ui.set_library_open(false);
        s.playing();
    };

    const Commands first = s.click(x, y);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(library_action::item(first[0]).kind, 9u);
    bring_player_up();
    // The press comes 50 ms after the library click and about 4 pixels from it, so it belongs to
    // that pair and is swallowed. The next click is just as quick and just as near but counts,
    // which shows that one click is dropped and not a stretch of time.
    EXPECT_TRUE(player_click(x + 3, y - 2, 50'000).empty()) << "the pair's second click paused the video";
    EXPECT_EQ(player_click(x, y, 50'000), Commands{UiCommand::of(Command::PlayPause)}) << "a click of its own";

    // Over the player's seek bar the second click does not seek; later, or elsewhere, clicks count.
    s.ui.set_library_open(true);
    // The player's layout is worked out while the library is still open, so the library click
    // below can be placed exactly where the player's seek bar will appear.
    const Rect seek = player_chrome::layout(s.ui, s.view).seek_track;
    const auto [sx, sy] = centre(seek);
    // Keeps the library click that follows from pairing with the player click before it. What that
    // click hits in the library doesn't matter here, only its time and place.
    s.now += 1'000'000;
    s.click(sx, sy);
    bring_player_up();
    EXPECT_TRUE(player_click(sx, sy, 100'000).empty());
    s.ui.set_library_open(true);
    s.click(sx, sy);
    bring_player_up();
    EXPECT_FALSE(player_click(sx, sy, 400'000).empty()) << "400 ms later it is a click of its own";
    s.ui.set_library_open(true);
    s.click(sx, sy);
    bring_player_up();
    EXPECT_FALSE(player_click(sx + 40, sy, 50'000).empty()) << "40 pixels away it is a click of its own";
}

// An entry's id in these rows is its row number plus one, so row 1 holds entry 2. The x of 200
// into the row keeps the press clear of the play button at the left end.
TEST(LibraryPointer, QueueRowDragsMoveByTheRowsPassed) {
    Scene s;
    s.playing();
    s.ui.show_page(page::queue);
    s.draw();
    const Rect from = s.region(1), to = s.region(4);
    s.send(in::ButtonDown{in::Button::Left, from.x + 200, from.y + 10});
    s.send(in::PointerMoved{from.x + 200, to.y + 10});
    const Commands out = s.send(in::ButtonUp{in::Button::Left, from.x + 200, to.y + 10});
    ASSERT_EQ(out.size(), 1u);
    // From row 1 to row 4 is three rows down, so entry 2 moves by 3 and the cursor goes with it to
    // row 4. The drop past the end, checked next, counts to row 7 and gives 7 - 1 = 6.
    EXPECT_EQ(out[0], lib_input::move_entry(2, 3));
    EXPECT_EQ(s.ui.cursor, 4u);
    // Below the last row targets the last row.
    const Rect last = s.region(7);
    s.send(in::ButtonDown{in::Button::Left, from.x + 200, from.y + 10});
    s.send(in::PointerMoved{from.x + 200, last.y + last.h + 20});
    EXPECT_EQ(s.send(in::ButtonUp{in::Button::Left, from.x + 200, last.y + last.h + 20}),
              (Commands{lib_input::move_entry(2, 6)}));
    // Less than 8 pixels is a click; focus loss ends a drag without a command.
    s.send(in::ButtonDown{in::Button::Left, from.x + 200, from.y + 10});
    // Five pixels is under the threshold, so the release is handled as a click: it sends no move
    // and puts the cursor back on row 1.
    s.send(in::PointerMoved{from.x + 200, from.y + 15});
    EXPECT_TRUE(s.send(in::ButtonUp{in::Button::Left, from.x + 200, from.y + 15}).empty());
    EXPECT_EQ(s.ui.cursor, 1u);
    s.send(in::ButtonDown{in::Button::Left, from.x + 200, from.y + 10});
    s.send(in::PointerMoved{from.x + 200, to.y + 10});
    // Losing the focus drops the drag at once, so the release that still arrives afterwards finds
    // nothing to finish and must not move the entry either.
    EXPECT_TRUE(s.send(in::Focus{false}).empty());
    EXPECT_TRUE(s.send(in::ButtonUp{in::Button::Left, from.x + 200, to.y + 10}).empty());
}

TEST(LibraryPointer, SeekAndVolumeDragsSendFractions) {
    // A drag on the seek bar sends a fraction at the press and another at the release, and nothing
    // while it moves. The fraction is measured along `seek_track`, while `seek_hit` decides
    // whether the press lands on the bar, which is why x comes from one and y from the other.
    Scene s;
    s.playing();
    s.draw();
    const LibraryGeometry g = *s.ui.last_geometry;
    const Rect t = g.seek_track;
    const float y = g.seek_hit.y + g.seek_hit.h / 2;
    const Commands down = s.send(in::ButtonDown{in::Button::Left, t.x + t.w / 4, y});
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].command(), Command::SeekToFraction);
    EXPECT_FLOAT_EQ(down[0].fraction(), 0.25f);
    EXPECT_TRUE(s.send(in::PointerMoved{t.x + t.w, y}).empty());
    // The release is a full track's width past the end, which would be a fraction of 2. It is held
    // to 1.
    const Commands up = s.send(in::ButtonUp{in::Button::Left, t.x + t.w * 2, y});
    ASSERT_EQ(up.size(), 1u);
    EXPECT_FLOAT_EQ(up[0].fraction(), 1.0f);
    ASSERT_TRUE(g.volume_hit);
    const Rect v = g.volume_track;
    // The click sends a volume command for the press and one for the release, so two come back and
    // the second holds the final value.
    const Commands vol = s.click(v.x + v.w / 2, g.volume_hit->y + 4);
    ASSERT_EQ(vol.size(), 2u);
    EXPECT_EQ(vol[1].command(), Command::SetVolume);
    EXPECT_FLOAT_EQ(vol[1].fraction(), 0.5f);
}

TEST(LibraryPointer, WheelStepsOverTheSeekBarAndScrollsLists) {
    Scene s;
    s.playing();
    s.draw();
    const Rect seek = s.ui.last_geometry->seek_hit;
    s.send(in::PointerMoved{seek.x + 10, seek.y + 5});
    // Wheel movement adds up until it reaches a step of 40. The first 25 is not enough, the second
    // makes 50, which gives one step back of 5 seconds and leaves 10.
    EXPECT_TRUE(s.send(in::Wheel{0, 25}).empty());
    EXPECT_EQ(s.send(in::Wheel{0, 25}), (Commands{UiCommand::with_ms(Command::SeekBy, -5000)}));
    EXPECT_FLOAT_EQ(s.ui.wheel_accumulator, 10);
    // The 10 left over is used up first: 10 - 90 = -80, which is two full steps forward and no
    // remainder.
    EXPECT_EQ(s.send(in::Wheel{0, -90}), (Commands{UiCommand::with_ms(Command::SeekBy, 5000),
                                                   UiCommand::with_ms(Command::SeekBy, 5000)}));
    // A notch (40 units) scrolls a list by three 48-unit rows, here at scale 2; a touchpad's
    // part of a notch scrolls that part of it.
    Scene big(1280, 1400, 2);
    big.ui.show_page(page::tracks);
    big.draw();
    // The wheel acts on whatever the pointer is over, so the pointer has to be moved onto the list
    // first.
    big.send(in::PointerMoved{900, 600});
    big.send(in::Wheel{0, 40});
    // Three rows of 48 units at scale 2 make 288 pixels. The -10 that follows is a quarter of a
    // notch and takes 72 of them back, leaving 216.
    EXPECT_FLOAT_EQ(big.ui.scroll, 3 * 48 * 2);
    big.send(in::Wheel{0, -10});
    EXPECT_FLOAT_EQ(big.ui.scroll, 3 * 48 * 2 * 0.75f);
}

TEST(LibraryPointer, TheHomeScreensOpenButton) {
    Scene s;
    // With an empty library, the library closed and `home` set, the frame is the home screen, and
    // its buttons are found among `empty_button_regions`. The click 10 pixels left of the button
    // shows that only the button itself reacts.
    s.g = testing::Generated{};
    s.ui.set_library_open(false);
    s.ui.home = true;
    s.draw();
    const auto open = std::ranges::find(s.ui.empty_button_regions, uint8_t(11), &PageButton::action);
    ASSERT_NE(open, s.ui.empty_button_regions.end());
    const auto [x, y] = centre(open->rect);
    EXPECT_EQ(s.click(x, y), (Commands{UiCommand::of(Command::OpenFiles)}));
    EXPECT_TRUE(s.click(open->rect.x - 10, y).empty());
}

TEST(LibraryPointer, AContextMenuOpenTakesTheNextPressOnly) {
    Scene s;
    s.ui.show_page(page::tracks);
    s.draw();
    const auto [x, y] = centre(s.region(1));
    s.send(in::ButtonDown{in::Button::Right, x, y});
    ASSERT_TRUE(s.ui.menu_open());
    EXPECT_EQ(s.ui.menus[0].entries[0].label, "Play");
    // This click is at the height of the same row but outside the menu. It is used up by closing
    // the menu, so it sends nothing to what lies beneath, and the cursor is still on row 1.
    EXPECT_TRUE(s.click(s.ui.last_geometry->list.x + 30, y).empty());
    EXPECT_FALSE(s.ui.menu_open());
    EXPECT_EQ(s.ui.cursor, 1u);
}

// One key press with its starting state and its result. `commands` must match exactly, so an empty
// list means that the key sends nothing to the application, though it may still change the page.
struct KeyCase {
    uint8_t page;
    uint8_t focus;
    UiKey key;
    core::Modifiers mods;
    bool repeat;
    Commands commands;
    uint8_t page_after;
};

TEST(LibraryKeys, Table) {
    const core::Modifiers none, ctrl{false, true}, shift{true}, alt{false, false, true};
    // The table pairs cases that differ in one point. With focus 3 the key 4 goes into the search
    // and opens the search page, while with focus 0 it opens the playlists. A held Right key keeps
    // seeking, but a held M must not switch the mute back and forth, so its repeat sends nothing.
    const KeyCase cases[] = {
        {page::tracks, 3, chr('4'), none, false, {}, page::search},
        {page::tracks, 0, chr('4'), none, false, {}, page::playlists},
        {page::tracks, 3, named(NamedKey::Left), none, false, {}, page::tracks},
        {page::now_playing, 0, named(NamedKey::Enter), none, false, {UiCommand::of(Command::PlayPause)}, page::now_playing},
        {page::now_playing, 0, named(NamedKey::Right), none, true, {UiCommand::with_ms(Command::SeekBy, 5000)}, page::now_playing},
        {page::tracks, 0, chr('m'), none, true, {}, page::tracks},
        {page::tracks, 0, chr('m'), none, false, {UiCommand::of(Command::ToggleMute)}, page::tracks},
        {page::tracks, 0, chr('f'), ctrl, false, {UiCommand::of(Command::FavoriteCurrent)}, page::tracks},
        {page::tracks, 0, UiKey::name("F1"), none, false, {}, page::about},
        {page::tracks, 0, chr('/'), none, false, {}, page::search},
        {page::visualizer, 0, chr('V'), shift, false, {UiCommand{27}}, page::visualizer},
        {page::visualizer, 0, chr('c'), none, false, {UiCommand{24}}, page::visualizer},
        {page::visualizer, 0, named(NamedKey::Left), none, false, {UiCommand{23, uint8_t(-1)}}, page::visualizer},
        {page::tracks, 0, chr('1'), alt, false, {}, page::tracks},
    };
    // Each case gets a fresh scene, so a page change or typed text from one key can't affect the
    // next. The focus is set after show_page, so the case's value is the one in force when the key
    // arrives.
    for (const KeyCase& k : cases) {
        Scene s;
        s.playing();
        s.ui.show_page(k.page);
        s.ui.focus_area = k.focus;
        s.draw();
        EXPECT_EQ(s.key(k.key, k.mods, k.repeat), k.commands) << int(k.page) << " " << int(k.focus);
        EXPECT_EQ(s.ui.library_page, k.page_after) << int(k.page);
    }
}

TEST(LibraryKeys, ListCursorAndRowKeys) {
    Scene s;
    s.playing();
    s.ui.show_page(page::albums);
    s.draw();
    // A reference into the layout of the albums page. It is used only up to the change to the
    // queue page, since another page has another layout.
    const RowLayout& albums = *s.ui.layout;
    // The cursor starts out unset, so the first Down lands on item 0 instead of moving one line
    // on.
    s.key(named(NamedKey::Down));
    EXPECT_EQ(s.ui.cursor, 0u);
    s.key(named(NamedKey::End));
    const uint64_t last = albums.item_count() - 1;
    EXPECT_EQ(s.ui.cursor, last);
    s.key(named(NamedKey::Down));
    EXPECT_EQ(s.ui.cursor, last) << "Down on the last grid line stays";
    s.key(named(NamedKey::Right));
    EXPECT_EQ(s.ui.cursor, last);
    // The last card of the first line, counted from 0: with five cards to a line that is card 4.
    // Right must not run on to card 5 at the start of the next line.
    s.ui.cursor = albums.grid.albums_per_row - 1;
    s.key(named(NamedKey::Right));
    EXPECT_EQ(s.ui.cursor, albums.grid.albums_per_row - 1) << "Right on a line's last card stays";
    // Queue: Alt+Down moves the entry, Delete removes it, Enter plays it.
    s.ui.show_page(page::queue);
    // Row 2 holds entry 3, so Alt+Down sends a move of entry 3 by one and takes the cursor along
    // to row 3. The rows in `view` don't change, because the command is not carried out, so Delete
    // and Enter then act on row 3's entry, which is 4.
    s.ui.cursor = 2;
    EXPECT_EQ(s.key(named(NamedKey::Down), {false, false, true}), (Commands{lib_input::move_entry(3, 1)}));
    EXPECT_EQ(s.ui.cursor, 3u);
    EXPECT_EQ(s.key(UiKey::name("Delete")), (Commands{UiCommand::with_value(Command::RemoveEntry, 4)}));
    EXPECT_EQ(s.key(named(NamedKey::Enter)), (Commands{UiCommand::with_value(Command::PlayEntry, 4)}));
    // Ctrl+F on a track row hearts that track.
    s.ui.show_page(page::tracks);
    s.draw();
    s.ui.cursor = 0;
    const Commands heart = s.key(chr('f'), {false, true});
    ASSERT_EQ(heart.size(), 1u);
    EXPECT_EQ(heart[0].tag, 16);
    EXPECT_EQ(heart[0].value, s.ui.layout->item(0).id);
}

// What the rows' tooltips promise: a click on a track selects it, so that Ctrl+F hearts it
// and E edits its tags; an album card opens on a click, a second click plays nothing.
TEST(LibraryKeys, TheRowTooltipsPromisesHold) {
    Scene s;
    s.playing();
    s.view.can_edit_tags = true;
    s.ui.show_page(page::tracks);
    s.draw();
    const auto [x, y] = centre(s.region(3));
    // The click sends nothing that matters here. It sets the cursor, and both Ctrl+F and E take
    // their track from the cursor, so they must name the track of row 3.
    s.click(x, y);
    const Commands heart = s.key(chr('f'), {false, true});
    ASSERT_EQ(heart.size(), 1u);
    EXPECT_EQ(heart[0].tag, 16);
    EXPECT_EQ(heart[0].value, s.ui.layout->item(3).id);
    EXPECT_EQ(s.key(chr('e')), (Commands{library_action::edit_tags({0, s.ui.layout->item(3).id, 0})}));

    s.ui.show_page(page::albums);
    s.draw();
    // The middle of the whole card lies clear of the play button in the cover's corner, so a
    // single click there opens the album without playing it.
    const auto [ax, ay] = centre(s.region(0));
    EXPECT_TRUE(s.click(ax, ay).empty());
    EXPECT_TRUE(s.ui.detail.open());
}

// Every row kind's tooltip against what the click or key it names does: the words the tooltip
// must hold, then each promise carried out on a drawn row of that kind.
TEST(LibraryKeys, EveryRowTooltipKeepsItsPromises) {
    namespace act = library_action;
    // The promises do two jobs. Each text must appear in the tooltip, and its wording also chooses
    // the check in the loop below: by its beginning for the click promises, by the exact text for
    // the play button and the keys. Anything else is tried as a right click, so a new sort of
    // promise needs a branch of its own.
    struct Case {
        std::string_view name;
        uint8_t page;
        bool playlist_open;
        ItemKind kind;
        std::vector<std::string_view> promises;
    };
    const Case cases[] = {
        {"track", page::tracks, false, ItemKind::Track,
         {"Double-click to play", "Ctrl+F hearts it", "E edits its tags", "right-click for more"}},
        {"queue entry", page::queue, false, ItemKind::QueueEntry, {"Double-click to play it now", "Delete takes it out"}},
        {"playlist entry", page::playlists, true, ItemKind::PlaylistEntry,
         {"Double-click to play from here", "Delete takes it out"}},
        {"album", page::albums, false, ItemKind::Album, {"Click to open", "its play button plays it", "Right-click for more"}},
        {"artist", page::artists, false, ItemKind::Artist, {"Click to see their albums", "Right-click for more"}},
        {"playlist", page::playlists, false, ItemKind::Playlist, {"Click to open it", "right-click to rename"}},
    };
    // One playlist, id 100, of two library tracks.
    const auto open = [](Scene& s, const Case& c) {
        library::Playlist list{"Mixed", {}, 100};
        // Tracks 2 and 4 rather than 0 and 1, so that an entry's position in the playlist differs
        // from the position of its track in the library. The generated playlists are all replaced
        // by this one.
        for (const size_t t : {2u, 4u}) list.entries.push_back({"/m/a/x.mp3", std::nullopt, 61.5, s.g.library.tracks[t].id});
        s.g.library.playlists = {list};
        s.ui.show_page(c.page);
        if (c.playlist_open) s.ui.open_detail(uint32_t(DetailKind::Playlist), 100);
    };
    // Playing from the library and playing a queue entry are different commands, so either counts.
    // `command()` is read only for commands that are not library actions.
    const auto plays = [](const Commands& out) {
        return std::ranges::any_of(out, [](const UiCommand& c) {
            return c.is_library_action() ? c.tag == uint8_t(LibraryAction::PlaySelection) : c.command() == Command::PlayEntry;
        });
    };
    for (const Case& c : cases) {
        // A fresh scene for each promise, the row found again in it.
        const auto scene = [&](std::unique_ptr<Scene>& s, uint64_t& n, Rect& body, std::optional<Rect>& play) {
            // The scene is built anew because carrying out a promise changes it: a click opens a
            // detail or moves the cursor, and a right click leaves a menu open. The results go out
            // through the references.
            s = std::make_unique<Scene>();
            s->playing();
            s->view.can_edit_tags = true;
            open(*s, c);
            s->draw();
            const LibraryGeometry& g = *s->ui.last_geometry;
            // Takes the first row of the wanted kind that lies wholly between the top of the list
            // and the player bar, so that a click on its centre lands on the row. False means that
            // the page shows no such row.
            for (const auto& [item, r] : s->ui.row_regions)
                if (s->ui.layout->item(item).kind == c.kind && r.y >= g.list.y && r.y + r.h < g.bar.y) {
                    n = item;
                    std::vector<Drawn> parts;
                    drawn_row(*s, item, r, parts);
                    body = parts[0].rect;
                    if (parts.size() > 1 && parts[1].want.kind == 15) play = parts[1].rect;
                    return true;
                }
            return false;
        };
        std::unique_ptr<Scene> s;
        uint64_t n = 0;
        Rect body;
        std::optional<Rect> play;
        ASSERT_TRUE(scene(s, n, body, play)) << c.name;
        // The painter is built on this first scene, which the loop below replaces. The tooltip is
        // therefore fetched once before the loop, and the painter is not used after that.
        Painter p{s->ui, s->canvas, s->view, s->inputs, 1};
        const auto tip = library_tip_text(p, {14, n, 0});
        ASSERT_TRUE(tip) << c.name;
        for (const std::string_view promise : c.promises) {
            ASSERT_NE(tip->first.find(promise), std::string::npos) << c.name << ": " << tip->first;
            ASSERT_TRUE(scene(s, n, body, play));
            const uint32_t id = s->ui.layout->item(n).id;
            const auto [x, y] = centre(body);
            if (promise.starts_with("Double-click")) {
                // The two clicks follow each other with no time added between them, so the second
                // presses 50 ms after the first did and completes a double click.
                EXPECT_FALSE(plays(s->click(x, y))) << c.name << ": one click plays nothing";
                const Commands twice = s->click(x, y);
                EXPECT_TRUE(plays(twice)) << c.name;
                // When the tooltip names Enter as its key, the cursor is put on the same row in a
                // fresh scene and the key must send exactly what the double click sent.
                if (tip->second == "Enter") {  // the key hint does the same
                    ASSERT_TRUE(scene(s, n, body, play));
                    s->ui.cursor = n;
                    EXPECT_EQ(s->key(named(NamedKey::Enter)), twice) << c.name;
                }
            } else if (promise.starts_with("Click to")) {
                s->click(x, y);
                EXPECT_TRUE(s->ui.detail.open()) << c.name;
            } else if (promise == "its play button plays it") {
                ASSERT_TRUE(play) << c.name;
                const auto [px, py] = centre(*play);
                EXPECT_TRUE(plays(s->click(px, py))) << c.name;
                // The play button lies on the card, so the click must not also count as one on the
                // card and open the album.
                EXPECT_FALSE(s->ui.detail.open()) << c.name;
            } else if (promise == "Ctrl+F hearts it") {
                s->click(x, y);
                EXPECT_EQ(s->key(chr('f'), {false, true}), (Commands{act::toggle_favorite(id)})) << c.name;
            } else if (promise == "E edits its tags") {
                s->click(x, y);
                EXPECT_EQ(s->key(chr('e')), (Commands{act::edit_tags({0, id, 0})})) << c.name;
            } else if (promise == "Delete takes it out") {
                s->ui.cursor = n;
                const Commands out = s->key(UiKey::name("Delete"));
                // A queue entry is removed by its own id, but a playlist entry by the playlist's
                // id, 100, and its position in the list. The same track may be in a playlist
                // twice, so its id would not say which entry to take.
                const UiCommand want = c.kind == ItemKind::QueueEntry ? UiCommand::with_value(Command::RemoveEntry, id)
                                                                      : act::remove_playlist_entry(100, uint32_t(s->ui.layout->item(n).index));
                EXPECT_EQ(out, Commands{want}) << c.name;
            } else {  // right-click
                s->send(in::ButtonDown{in::Button::Right, x, y});
                // The release of the button that opened the menu must not close it again.
                s->send(in::ButtonUp{in::Button::Right, x, y});
                EXPECT_TRUE(s->ui.menu_open()) << c.name;
            }
        }
    }
}

// The key each rail entry's tooltip names opens the entry's page.
TEST(LibraryKeys, RailTooltipKeysOpenTheirPages) {
    Scene s;
    s.playing();
    s.ui.show_page(page::albums);
    s.draw();
    Painter p{s.ui, s.canvas, s.view, s.inputs, 1};
    for (const Region& entry : s.ui.last_geometry->rail_entries) {
        if (entry.tag == page::visualizer) continue;  // V is the player's key, sent to the application
        const auto tip = library_tip_text(p, {lib_input::hit::rail_page, entry.tag, 0});
        ASSERT_TRUE(tip && !tip->second.empty());
        // Starts on a page other than the one the key should open, because otherwise a key that
        // did nothing would pass for the page already shown.
        s.ui.show_page(entry.tag == page::tracks ? page::albums : page::tracks);
        // With the focus in the search box a digit would be typed there and open the search page,
        // as the key table shows, so the focus is put on the list.
        s.ui.focus_area = uint8_t(LibraryFocus::List);
        const std::string& hint = tip->second;
        // A hint of one character is sent as that character and a longer one as a named key such
        // as F1.
        s.key(hint.size() == 1 ? chr(char32_t(hint[0])) : UiKey::name(hint));
        EXPECT_EQ(s.ui.library_page, entry.tag) << hint;
    }
}

TEST(LibraryKeys, EscapeWithTheDrawerOpenOnlyClosesIt) {
    Scene s(500, 800);
    s.ui.open_detail(uint32_t(DetailKind::Album), s.g.library.index.albums[0].id);
    s.ui.drawer_open = true;
    // Escape closes one layer at a time, the drawer before the album detail under it, so it takes
    // a second press to leave the detail.
    s.key(named(NamedKey::Escape));
    EXPECT_FALSE(s.ui.drawer_open);
    EXPECT_TRUE(s.ui.detail.open());
    s.key(named(NamedKey::Escape));
    EXPECT_FALSE(s.ui.detail.open());
}

TEST(LibraryKeys, PageDownAtScaleTwoScrollsInLayoutUnits) {
    Scene s(1280, 1400, 2);
    s.ui.show_page(page::tracks);
    s.draw();
    s.key(UiKey::name("PageDown"));
    const Rect r = s.ui.layout->rect_of(*s.ui.cursor);
    const LibraryGeometry& g = *s.ui.last_geometry;
    // The list scrolls just far enough to show the cursor's row with 16 below it, and not above
    // the top. A row ending at 1500 in a list 1200 high gives 1500 + 16 - 1200 = 316. The 16 is
    // not multiplied by the scale of 2.
    EXPECT_FLOAT_EQ(s.ui.scroll, std::max(r.y + r.h + 16 - g.list.h, 0.0f));
}

TEST(LibraryMenus, AsText) {
    EXPECT_EQ(menu_text(lib_input::sort_menu(true, 0)),
              "Title |  | 20 0 0 | ticked\nArtist |  | 20 1 0\nAlbum |  | 20 2 0\nLength |  | 20 3 0\n"
              "Year |  | 20 4 0\nRecently added |  | 20 5 0\nMost played |  | 20 6 0\nLast played |  | 20 7 0\n");
    EXPECT_EQ(lib_input::sort_menu(true, 0)[1].command.second, 1) << "others ascending from 0 to 4";
    EXPECT_EQ(lib_input::sort_menu(true, 0)[5].command.second, 0);
    EXPECT_EQ(menu_text(lib_input::folder_menu(1)), "Scan again |  | 5 0 1\nRemove from library |  | 6 0 1\n");
    Scene s;
    s.playing();
    s.ui.show_page(page::queue);
    s.draw();
    Commands out;
    // The context ties the menus to this scene's state and to `out`. Row 1 of the queue is entry
    // 2, which is the value at the end of most of the lines below.
    lib_input::Ctx c(s.ui, s.view, s.g.context(), out);
    EXPECT_EQ(menu_text(lib_input::row_menu(c, 1)),
              "Play | Enter | 54 0 2\nPlay next |  | 13 0 2\nRemove from queue | Delete | 55 0 2\n"
              "Move up | Alt+Up | 56 0 2 | sep\nMove down | Alt+Down | 56 0 2\nClear queue |  | 57 0 0 | sep\n"
              "Save queue as playlist… |  | 2 0 11\n");
    // Twenty playlists: "New playlist…" and the first 14.
    for (uint32_t i = 0; i < 20; ++i) s.g.library.playlists.push_back({"P" + std::to_string(i), {}, 500 + i});
    s.ui.show_page(page::tracks);
    lib_input::Ctx t(s.ui, s.view, s.g.context(), out);
    const auto track = lib_input::row_menu(t, 0);
    const auto add = std::ranges::find(track, "Add to playlist", &MenuItem::label);
    ASSERT_NE(add, track.end());
    EXPECT_EQ(add->children.size(), 15u);
    EXPECT_EQ(add->children[0].label, "New playlist…");
    EXPECT_EQ(library_action::item_extra(add->children[1].command), s.g.library.playlists[0].id);
    // Empty library: scanning and shuffling are off.
    Scene empty;
    empty.g = testing::Generated{};
    const auto general = lib_input::library_menu(empty.view, empty.g.context());
    EXPECT_FALSE(general[2].enabled);
    EXPECT_FALSE(general[4].enabled);
    // These two commands must not be offered anywhere in the library's general menu, so each entry
    // is checked and not only a known position.
    for (const MenuItem& e : general) {
        EXPECT_NE(e.command.command(), Command::ToggleLibrary);
        EXPECT_NE(e.command.command(), Command::ToggleShortcuts);
    }
}

TEST(NamePrompt, EditingRules) {
    Scene s;
    s.draw();
    s.ui.open_name_prompt({2, 7, 0});
    // Typed letters stop at 80, so the last five of the 85 are dropped. The space that follows
    // goes in all the same and makes 81.
    for (int i = 0; i < 85; ++i) s.key(chr('a'));
    EXPECT_EQ(s.ui.playlist_prompt->text.size(), 80u);
    s.key(named(NamedKey::Space));
    EXPECT_EQ(s.ui.playlist_prompt->text.size(), 81u) << "spaces past 80 still go in";
    s.ui.playlist_prompt->text = std::string(75, 'b');
    // With 75 characters in place there is room for five more, so the paste is cut after "01234"
    // and is not refused as a whole.
    s.send(in::Paste{"0123456789\x01"});
    EXPECT_EQ(s.ui.playlist_prompt->text, std::string(75, 'b') + "01234");
    // The spaces around the name are cut off when it is confirmed. The answer also brings back the
    // pending item given when the prompt was opened, which is how the id 7 is found again.
    s.ui.playlist_prompt->text = "  My list  ";
    s.key(named(NamedKey::Enter));
    ASSERT_EQ(s.ui.prompt_answers.size(), 1u);
    const PlaylistPrompt& made = s.ui.prompt_answers[0].prompt;
    EXPECT_FALSE(made.rename);
    EXPECT_EQ(made.text, "My list");
    EXPECT_EQ(made.pending.id, 7u);
    // A rename with a long name keeps it whole and takes no more text; Escape leaves nothing.
    const std::string long_name(90, 'n');
    // The earlier answer is taken out first, because the checks below count the answers and Escape
    // must add none.
    s.ui.prompt_answers.clear();
    s.ui.open_rename_prompt(42, long_name);
    s.send(in::Paste{"more"});
    s.key(chr('x'));
    EXPECT_EQ(s.ui.playlist_prompt->text, long_name);
    s.key(named(NamedKey::Escape));
    EXPECT_FALSE(s.ui.playlist_prompt);
    EXPECT_TRUE(s.ui.prompt_answers.empty());
    // The confirm button by pointer.
    s.ui.open_rename_prompt(42, "Old");
    // The rectangle is worked out from the open prompt's state, so the button can be found and
    // clicked without another draw.
    const auto [x, y] = centre(lib_input::prompt_rects(s.ui).confirm);
    EXPECT_EQ(s.hit(x, y).kind, 28);
    s.click(x, y);
    ASSERT_EQ(s.ui.prompt_answers.size(), 1u);
    EXPECT_TRUE(s.ui.prompt_answers[0].prompt.rename);
    EXPECT_EQ(s.ui.prompt_answers[0].prompt.playlist_id, 42u);
}


TEST(TagForm, TypingAndSaving) {
    Scene s;
    s.ui.open_tag_form(song_form());
    // Refers to the form inside `ui`, so it holds only while that form is open. Enter closes the
    // form, and from then on the test goes through `s.ui.tag_form` again.
    TagForm& f = *s.ui.tag_form;
    f.focused = 5;
    f.values[5].clear();
    // A U"" literal ends in a zero character, which the range loop would also visit, so `if (c)`
    // leaves it out. The number field takes digits only and four at most: the letters are dropped,
    // then the 5 finds no room, leaving "1234".
    for (char32_t c : U"12a3b45") if (c) s.key(chr(c));
    EXPECT_EQ(f.values[5], "1234");
    f.focused = 0;
    f.values[0].clear();
    s.send(in::Paste{std::string(250, 't')});
    EXPECT_EQ(f.values[0].size(), 250u);
    // Puts the title and track number back to what the form opened with, so the spaces around the
    // artist are the only difference left. Enter then closes the form without asking for a save.
    f.values[0] = "Song";
    f.values[5] = "1";
    f.values[1] = " X ";
    s.key(named(NamedKey::Enter));
    EXPECT_FALSE(s.ui.tag_form);
    EXPECT_TRUE(s.ui.tag_saves.empty()) << "spaces alone are no change";
    s.ui.open_tag_form(song_form());
    // Clearing a field that held "Rock" is a real change. It is saved as a field without a value,
    // which is different from leaving the field out of the changes, as the other nine are.
    s.ui.tag_form->values[4].clear();
    tag_form::save(s.ui);
    ASSERT_EQ(s.ui.tag_saves.size(), 1u);
    const TagSaveRequest& edit = s.ui.tag_saves[0];
    EXPECT_EQ(edit.changes, (decltype(edit.changes){{TagFormField::Genre, std::nullopt}}));
    EXPECT_EQ(edit.target_kind, 0u);
    EXPECT_EQ(edit.target_id, 5u);
}

// A text field holds a tag text as long as the library keeps one (64 KB): a pasted title of
// 3,005 characters goes in whole, takes more typing and is saved; a paste past the limit
// keeps what fits, whole characters only, and the form says the field is full.
TEST(TagForm, LongTagTexts) {
    Scene s;
    s.ui.open_tag_form(song_form());
    TagForm& f = *s.ui.tag_form;
    f.values[0].clear();
    s.send(in::Paste{std::string(3005, 't')});
    s.key(chr('x'));
    EXPECT_EQ(f.values[0], std::string(3005, 't') + "x");
    // The note that the field is full must stay off at 3,006 characters, which is far below the
    // limit.
    EXPECT_FALSE(tag_form::field_full(f));
    s.key(named(NamedKey::Enter));
    ASSERT_EQ(s.ui.tag_saves.size(), 1u);
    EXPECT_EQ(s.ui.tag_saves[0].changes,
              (decltype(s.ui.tag_saves[0].changes){{TagFormField::Title, std::string(3005, 't') + "x"}}));

    s.ui.open_tag_form(song_form());
    TagForm& g = *s.ui.tag_form;
    g.focused = 1;
    g.values[1].clear();
    std::string accents;
    // 40,000 characters of two bytes are 80,000 bytes, more than fits. The field takes 65,535
    // bytes, so 32,767 of them go in and make 65,534. The odd byte left over can't hold half a
    // character and stays free.
    for (int i = 0; i < 40'000; ++i) accents += "\u00e9";  // two bytes each
    s.send(in::Paste{accents});
    EXPECT_EQ(g.values[1], accents.substr(0, 65'534));
    EXPECT_TRUE(tag_form::field_full(g));
    // A letter of one byte still fits in the last place and brings the field to 65,535, so the
    // next letter is refused.
    s.key(chr('y'));  // the last byte
    s.key(chr('z'));
    EXPECT_EQ(g.values[1], accents.substr(0, 65'534) + "y");
    // Takes the y away, leaving one byte free. A UTF-8 character can need four, so the field still
    // counts as full although a plain letter would go in.
    s.key(UiKey::name("Backspace"));
    EXPECT_TRUE(tag_form::field_full(g)) << "no room for the longest character";
    g.focused = 0;
    EXPECT_FALSE(tag_form::field_full(g)) << "only the focused field";
}

TEST(TagForm, CoverButtonsFocusAndNarrowLayout) {
    Scene s;
    s.ui.open_tag_form(song_form());
    // Calls the form's click handler directly with the button's target: kind 27 and the button's
    // index. Index 2 asks for a picture to be picked and index 3 is Remove.
    tag_form::click(s.ui, 27, 2);
    EXPECT_TRUE(s.ui.cover_pick_wanted);
    s.ui.tag_form->cover_choice = cover_choice::replace;
    // The first Remove overrides the chosen replacement, and the second goes back to keeping the
    // cover. It doesn't bring the replacement back.
    tag_form::click(s.ui, 27, 3);
    EXPECT_EQ(s.ui.tag_form->cover_choice, cover_choice::remove);
    tag_form::click(s.ui, 27, 3);
    EXPECT_EQ(s.ui.tag_form->cover_choice, cover_choice::keep) << "Remove twice keeps";
    // Shift+Tab on the first field goes round to the last of the ten, number 9, and Tab from there
    // comes back to 0.
    s.key(UiKey::name("Tab"), {true});
    EXPECT_EQ(s.ui.tag_form->focused, 9u);
    s.key(UiKey::name("Tab"));
    EXPECT_EQ(s.ui.tag_form->focused, 0u);
    Scene narrow(400, 800);
    narrow.ui.open_tag_form(song_form());
    const auto l = draw_tag_form(narrow.ui, 400, 800);
    ASSERT_TRUE(l);
    // The form is 32 pixels narrower than the 400 pixel window. The cover buttons, from index 2
    // on, then go without their text, while the buttons before them are not checked for it.
    EXPECT_FLOAT_EQ(l->form.w, 368);
    EXPECT_LT(l->boxes[1].y, l->boxes[2].y) << "one text field per row";
    for (const TagFormButton& b : l->buttons) {
        if (b.index >= 2) {
            EXPECT_TRUE(b.label.empty());
        }
    }
    // A read-only form offers only Close, and its fields take no clicks.
    TagFormRequest ro = song_form();
    // An error for the whole request is what makes the form read-only. The only button left is
    // Close, and a click in a box gives kind 0, which is no target at all.
    ro.root_error = "These files can't be changed.";
    s.ui.open_tag_form(ro);
    const auto rl = draw_tag_form(s.ui, 1280, 720);
    ASSERT_EQ(rl->buttons.size(), 1u);
    EXPECT_EQ(rl->buttons[0].label, "Close");
    const auto [x, y] = centre(rl->boxes[0]);
    EXPECT_EQ(s.hit(x, y).kind, 0);
}

// Has no track or disc number, only the disc total, so that field has no number in front of it
// here. The genre is marked as mixed, with empty text.
TagFormRequest album_form() {
    TagFormRequest f;
    f.heading = "Edit album tags";
    f.subtitle = "Album 0 \u00b7 3 songs";
    const TagFormField fields[] = {TagFormField::Artist, TagFormField::Album, TagFormField::AlbumArtist,
                                   TagFormField::Genre,  TagFormField::Year,  TagFormField::DiscTotal};
    for (const TagFormField field : fields) f.fields.push_back({field, "", field == TagFormField::Genre});
    f.album = true;
    return f;
}

// Every box has a label that names it and fits over it: "of" only right after its number.
TEST(TagForm, LabelsNameEveryBox) {
    const struct {
        const char* name;
        TagFormRequest form;
        uint32_t w, h;
        std::vector<std::string_view> labels;
    } cases[] = {
        {"song", song_form(), 1280, 720,
         {"Title", "Artist", "Album", "Album artist", "Genre", "Track", "of", "Disc", "of", "Year"}},
        {"narrow song", song_form(), 400, 800,
         {"Title", "Artist", "Album", "Album artist", "Genre", "Track", "of", "Disc", "of", "Year"}},
        {"album", album_form(), 1280, 720, {"Artist", "Album", "Album artist", "Genre", "Year", "Disc total"}},
        {"narrow album", album_form(), 400, 800, {"Artist", "Album", "Album artist", "Genre", "Year", "Disc total"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s(c.w, c.h);
        s.ui.open_tag_form(c.form);
        const auto l = draw_tag_form(s.ui, float(c.w), float(c.h));
        ASSERT_TRUE(l);
        ASSERT_EQ(l->boxes.size(), c.labels.size());
        for (size_t i = 0; i < c.labels.size(); ++i) {
            // The label depends on the fields before it, so the whole list is passed with the
            // index. In a song's form the totals follow their numbers and read "of", while in an
            // album's form the disc total stands alone and must say "Disc total".
            const std::string_view label = tag_form::field_label(c.form.fields, i);
            EXPECT_EQ(label, c.labels[i]) << i;
            // Measured in capitals, which are wider than the label as written. The labels have to
            // fit at both window sizes.
            const float width = s.ui.fonts.measure(face_bold, text::to_upper(label), 10.5f, 1.4f);
            EXPECT_LE(width, l->boxes[i].w) << label << " spills past its box";
        }
    }
}

// After Replace the cover box shows the picked picture; the replace mark stands in only for
// a picture without a thumbnail, and Remove forgets it.
TEST(TagForm, ReplaceShowsThePickedPicture) {
    Scene s;
    constexpr uint64_t picked = 0x5eed;
    // An 8 by 8 picture of three bytes per pixel, filled with one green, so that any point of the
    // drawn picture can be compared with the same colour. It is cached under the number that the
    // form's preview refers to.
    library::Thumbnail green{std::vector<uint8_t>(8 * 8 * 3), 8, 8};
    for (size_t i = 0; i < green.rgb.size(); i += 3) green.rgb[i] = 30, green.rgb[i + 1] = 200, green.rgb[i + 2] = 60;
    s.g.library.image_cache.insert(picked, green);
    s.ui.open_tag_form(song_form());
    s.ui.tag_form->cover_choice = cover_choice::replace;
    s.ui.tag_form->cover_name = "front.png";
    s.ui.tag_form->cover_preview = picked;
    s.draw();
    const Rect V = draw_tag_form(s.ui, 1280, 720)->cover;
    const auto [x, y] = centre(V);
    EXPECT_TRUE(near(pixel_at(s.canvas, x, y), Rgba::from_rgba(30, 200, 60))) << pixel_at(s.canvas, x, y).value;
    // A point near the corner as well as the centre, because the picture has to fill the box and
    // not just show in its middle.
    EXPECT_TRUE(near(pixel_at(s.canvas, V.x + 6, V.y + 6), Rgba::from_rgba(30, 200, 60)));
    tag_form::click(s.ui, 27, 3);
    EXPECT_EQ(s.ui.tag_form->cover_preview, 0u);
    // The pixels come from the canvas, so the frame has to be drawn again before Remove can be
    // seen there.
    s.draw();
    EXPECT_FALSE(near(pixel_at(s.canvas, x, y), Rgba::from_rgba(30, 200, 60)));
}

TEST(TagForm, ReportIsOneLineOfJson) {
    Scene s;
    s.ui.open_tag_form(song_form());
    const std::string r = tag_form::report(s.ui);
    EXPECT_EQ(r.find('\n'), std::string::npos);
    EXPECT_TRUE(r.starts_with("{\"title\":\"Edit tags\",\"subtitle\":\"Song \\\"1\\\"\",\"read_only\":null,"
                              "\"cover\":\"Keep\",\"cover_name\":\"\",\"card\":{\"x\":290.0,"))
        << r;
    // Field 3 is the mixed one, and the report must say so: its empty value alone would look the
    // same as a field that is empty in every song.
    EXPECT_NE(r.find("{\"key\":\"album_artist\",\"value\":\"\",\"orig\":\"\",\"mixed\":true,\"focus\":false,"),
              std::string::npos);
    EXPECT_TRUE(r.ends_with("]}"));
}

// The report of a form with every kind of member: quotes, a tab and non-ASCII text, a mixed
// field, the focus, a cover to replace. Compared byte for byte with the line kept in the test
// data, and read back by Python's JSON parser.
TEST(TagForm, ReportMatchesTheFixtureAndParses) {
    Scene s;
    TagFormRequest request = song_form();
    request.heading = "Edit \"Quay\" \u00e9t\u00e9 \U0001f3b5";
    // Set in the request before the form opens, so the tab and backslash belong to the original
    // text. The values changed on the open form below differ from their originals, which lets the
    // report show both.
    request.fields[1].text = "A\tB\\C";
    s.ui.open_tag_form(std::move(request));
    TagForm& f = *s.ui.tag_form;
    f.values[0] = "Low Tide";
    f.values[4].clear();
    f.focused = 4;
    f.cover_choice = cover_choice::replace;
    f.cover_name = "front \"new\".png";
    const std::string r = tag_form::report(s.ui);
    const std::filesystem::path fixture = KWZ_TEST_DATA "/tag_form_report.json";
    // Opened in binary so that line ends are compared as they are stored and not translated.
    std::ifstream in(fixture, std::ios::binary);
    const std::string want((std::istreambuf_iterator<char>(in)), {});
    // The stored file ends in a line break, which the report itself does not have, so one is added
    // for the comparison.
    EXPECT_EQ(r + "\n", want);
    const std::filesystem::path got = std::filesystem::path(::testing::TempDir()) / "tag_form_report.json";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the command below reads it.
    std::ofstream(got, std::ios::binary) << r;
    // Needs `python3` on the path. The error output is joined to the normal output, so a parse
    // error appears in the failure message.
    const testkit::CommandOutput parsed = testkit::run_command("python3 -m json.tool '" + got.string() + "' 2>&1");
    EXPECT_EQ(parsed.status, 0) << parsed.out;
}

}  // namespace
}  // namespace kwz::ui
