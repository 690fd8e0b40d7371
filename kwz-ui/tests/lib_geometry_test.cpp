// Where the library view's parts sit: the width breakpoints, the rail and its folders, the
// header's search, actions and sort button, the player bar, and the Now playing page.
#include <gtest/gtest.h>

#include "kwz-ui/src/chrome.h"
#include "kwz-ui/src/lib_ui/draw/paint.h"
#include "kwz-ui/src/ui.h"
#include "kwz-ui/tests/lib_fixture.h"

namespace kwz::ui {
namespace {

// Each test sets the window size, page or focus on a Ui, lays the library view out from it and
// checks the resulting rectangles and flags, mostly one pixel either side of a threshold. Within
// one test the Ui and the library persist between layouts, so an open drawer, a focused search box
// or added folders carry over into the next layout until reset. GoogleTest builds a fresh fixture
// for each test, so nothing leaks from one to another. The Now playing test fills in a geometry by
// hand instead, and the text and button tests at the end call their helpers without the fixture.
struct Geo : ::testing::Test {
    Ui ui{true};
    library::Library lib;
    // The size goes into the Ui before the layout is computed from it. The geometry is returned by
    // value, so a test can hold several sizes side by side. A null job means no scan is running.
    LibraryGeometry at(uint32_t w, uint32_t h = 720, bool loaded = true, const JobStatus* job = nullptr) {
        ui.set_size(w, h, 1);
        return LibraryGeometry::compute(ui, true, loaded, LibraryContext{lib, job});
    }
    bool has_control(const LibraryGeometry& g, uint8_t kind) {
        return std::ranges::any_of(g.bar_controls, [&](const Region& r) { return r.tag == kind; });
    }
};

TEST_F(Geo, WidthBreakpoints) {
    ui.library_page = page::albums;
    // The pairs straddle both breakpoints: 599 is narrow with no rail, 600 to 859 gets the 76 wide
    // icon rail, and 860 gets the full 236.
    const LibraryGeometry narrow = at(599), wide = at(600), compact = at(859), full = at(860);
    EXPECT_TRUE(narrow.narrow);
    EXPECT_EQ(narrow.rail.w, 0);
    EXPECT_EQ(narrow.bar.h, 152);
    EXPECT_EQ(narrow.inset, 16);
    EXPECT_TRUE(narrow.menu_button);
    EXPECT_FALSE(wide.narrow);
    EXPECT_EQ(wide.rail.w, 76);
    EXPECT_EQ(compact.rail.w, 76);
    EXPECT_TRUE(compact.compact);
    EXPECT_EQ(full.rail.w, 236);
    EXPECT_EQ(full.inset, 28);
    EXPECT_EQ(full.rail_entries.size(), 11u);
    EXPECT_EQ(full.rail_entries[10].tag, page::visualizer);
}

TEST_F(Geo, DrawerClosesForGoodOnAWideFrame) {
    ui.drawer_open = true;
    EXPECT_GT(at(500).rail.w, 0);
    // Called only for its side effect: a layout at 900 clears drawer_open, so going back to 500
    // afterwards finds no rail.
    at(900);
    EXPECT_FALSE(ui.drawer_open);
    EXPECT_EQ(at(500).rail.w, 0);
}

TEST_F(Geo, VisualizerPageCoversTheWindow) {
    ui.library_page = page::visualizer;
    const LibraryGeometry g = at(1280);
    EXPECT_EQ(g.list.y, 0);
    EXPECT_EQ(g.list.h, 720);
    EXPECT_EQ(g.viz_controls.size(), 6u);
    // The bar starts at 624 while the list runs on to 720, so here the bar lies over the picture's
    // lowest 96 instead of shortening it.
    EXPECT_EQ(g.bar.y, 720 - 96);
    EXPECT_TRUE(g.rail_entries.empty());
}

TEST_F(Geo, ShortWindowNeverGoesNegative) {
    // A height of 60 is less than the bar alone takes, so plain subtraction would give negative
    // heights; they stop at 0.
    const LibraryGeometry g = at(1000, 60);
    EXPECT_EQ(g.list.h, 0);
    EXPECT_EQ(g.scroll_track.h, 0);
}

TEST_F(Geo, FolderSection) {
    for (int i = 0; i < 5; ++i) lib.roots.push_back({"/r" + std::to_string(i), "R" + std::to_string(i)});
    const LibraryGeometry tall = at(1280, 1400);
    EXPECT_EQ(tall.folder_rows.size(), 5u);
    EXPECT_EQ(tall.more_folders, 0u);
    const LibraryGeometry low = at(1280, 720);
    EXPECT_LT(low.folder_rows.size(), 5u);
    EXPECT_EQ(low.more_folders, 5 - low.folder_rows.size());
    const LibraryGeometry lower = at(1280, 560);
    // This height may leave no folder row at all, and then the hidden count is left open. Once a
    // row shows, shown and hidden rows must add up to all five.
    EXPECT_EQ(lower.folder_rows.size() + lower.more_folders, lower.folder_rows.empty() ? lower.more_folders : 5u);
    // The compact rail shows its folders as icons.
    const LibraryGeometry compact = at(700, 720);
    EXPECT_FALSE(compact.folder_rows.empty());
    EXPECT_EQ(compact.folder_rows.size() + compact.more_folders, 5u);
}

// A rail too short for its entries, a folder and "Add folder" lays them out at their smallest
// and scrolls them above Settings and About; one that fits does not.
TEST_F(Geo, AShortRailScrollsInsteadOfLosingItsParts) {
    lib.roots.push_back({"/m", "Music"});
    lib.roots.push_back({"/v", "Videos"});
    ui.library_page = page::albums;
    EXPECT_EQ(at(1280, 720).rail_scroll_max, 0);
    // 800 wide gives the icon rail and 1280 the full one, so both kinds are tried at heights too
    // short for them.
    for (const auto& [w, h] : {std::pair{800u, 360u}, {1280u, 500u}, {1280u, 360u}}) {
        const LibraryGeometry g = at(w, h);
        EXPECT_GT(g.rail_scroll_max, 0) << w << "x" << h;
        EXPECT_EQ(g.folder_rows.size(), 1u);
        EXPECT_EQ(g.more_folders, 1u);
        EXPECT_GT(g.add_folder.w, 0);
        const Rect last = g.rail_entries.back().rect;
        EXPECT_EQ(last.h, 22);
        EXPECT_EQ(g.about.y + 44, g.rail.h) << "About stays at the bottom";
        // With a fold at 300 and a maximum scroll of 50, the button would end at 342 unscrolled
        // and at 292 fully scrolled, leaving 8 free above the fold. The tolerance absorbs float
        // rounding.
        EXPECT_NEAR(g.add_folder.y + g.add_folder.h + 8, g.rail_fold + g.rail_scroll_max, 0.01)
            << "Add folder ends what scrolls";
    }
}

// A short icon rail keeps all eleven entries in sight above Settings and About, in shorter
// entries with smaller icons; only "Add folder" and the folders below them scroll.
TEST_F(Geo, AShortIconRailShowsEveryEntry) {
    ui.library_page = page::albums;
    // The cases keep a pointer to this job, so it has to outlive them.
    const JobStatus job{"big", 1392, 2000};
    const struct {
        uint32_t w, h;
        size_t roots;
        const JobStatus* job;
    } cases[] = {{800, 500, 0, nullptr}, {800, 500, 2, nullptr}, {800, 500, 2, &job}, {700, 520, 5, nullptr}};
    for (const auto& c : cases) {
        // The library is shared by all the cases, so without clearing it the folders of earlier
        // cases would add up and the last check in the loop would fail.
        lib.roots.clear();
        for (size_t i = 0; i < c.roots; ++i) lib.roots.push_back({"/r" + std::to_string(i), "R" + std::to_string(i)});
        const LibraryGeometry g = at(c.w, c.h, true, c.job);
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + ", " + std::to_string(c.roots) + " roots";
        // A failed ASSERT leaves the whole test, not just this case, so the text names the size
        // and folder count that broke.
        ASSERT_TRUE(g.compact) << what;
        ASSERT_EQ(g.rail_entries.size(), 11u) << what;
        for (const auto& e : g.rail_entries) {
            EXPECT_GE(e.rect.y, 0) << what;
            EXPECT_LE(e.rect.y + e.rect.h, g.rail_fold + 0.01f) << what << ": entry " << int(e.tag) << " under the fold";
            EXPECT_GE(rail_icon_size(e.rect.h, 1), 12) << what;
        }
        EXPECT_GT(g.rail_scroll_max, 0) << what;
        EXPECT_GT(g.add_folder.w, 0) << what;
        EXPECT_NEAR(g.add_folder.y + g.add_folder.h + 8, g.rail_fold + g.rail_scroll_max, 0.01) << what;
        EXPECT_EQ(g.folder_rows.size() + g.more_folders, c.roots) << what;
    }
    // A rail with room keeps entries of 22 and more.
    EXPECT_GE(at(800, 720).rail_entries.back().rect.h, 22);
}

// A running scan's line ("big 1392 / 2000", its cap height about 8 s above a baseline 28 s
// over "Add folder") never meets the FOLDERS heading or a folder row, whatever the room.
TEST_F(Geo, TheJobLineStaysClearOfTheFolders) {
    lib.roots.push_back({"/big", "big"});
    const JobStatus job{"big", 1392, 2000};
    EXPECT_FALSE(at(1280, 500, true, &job).folder_rows.empty()) << "a short rail scrolls, its folder kept";
    for (const uint32_t h : {500u, 560u, 720u, 1080u}) {
        const LibraryGeometry g = at(1280, h, true, &job);
        const float job_top = g.add_folder.y - 36;
        // y grows downwards, so the heading, with 3 to spare below its baseline, must end strictly
        // above the line's top. A folder row may touch it.
        EXPECT_LT(folders_heading_baseline(g, 1, true) + 3, job_top) << h;
        // The section may have no rows at some heights, and back() on an empty list is undefined.
        if (!g.folder_rows.empty()) {
            EXPECT_LE(g.folder_rows.back().rect.y + g.folder_rows.back().rect.h, job_top) << h;
        }
    }
}

TEST_F(Geo, HeaderSearchAndActions) {
    ui.library_page = page::playlists;
    // The window is the 76 rail plus the content, so this leaves 619 for the header, one short of
    // the 620 at which the search box opens out.
    const LibraryGeometry small = at(76 + 619);
    EXPECT_TRUE(small.search_collapsed);
    EXPECT_EQ(small.search.w, 40);
    EXPECT_EQ(small.actions.size(), 2u);
    EXPECT_TRUE(small.actions[0].label.empty());  // icon buttons below 900
    ui.focus_area = uint8_t(LibraryFocus::SearchBox);
    const LibraryGeometry focused = at(76 + 619);
    // A focused search box takes the whole content width less an inset of 28 on each side, 563
    // here, which leaves the actions no room.
    EXPECT_EQ(focused.search.w, 619 - 2 * 28);
    EXPECT_TRUE(focused.actions.empty());
    // Focus persists in the Ui, so it is dropped here to measure the unfocused box at 620.
    ui.focus_area = 0;
    const LibraryGeometry roomy = at(76 + 620);
    EXPECT_FALSE(roomy.search_collapsed);
    EXPECT_EQ(roomy.search.w, 190);
    const LibraryGeometry full = at(1280);
    EXPECT_EQ(full.actions[0].label, "Import");
    EXPECT_EQ(full.actions[1].label, "New playlist");
    // The first action sits furthest right, so index order runs from right to left.
    EXPECT_LT(full.actions[1].rect.x, full.actions[0].rect.x);
}

TEST_F(Geo, SortButtonNeedsRoomBesideTheTitle) {
    ui.library_page = page::tracks;
    EXPECT_TRUE(at(1280).sort_button);
    EXPECT_TRUE(at(1280).columns_shown);
    EXPECT_EQ(at(1280).columns.size(), 4u);
    // 599 has no rail, so the title row gets the full window width and the button still fits; at
    // 400 it gives way.
    EXPECT_TRUE(at(599).sort_button);
    EXPECT_FALSE(at(400).sort_button);
}

TEST_F(Geo, PlayerBar) {
    EXPECT_FALSE(has_control(at(1280, 720, false), region::favourite));
    EXPECT_TRUE(has_control(at(1280, 720, true), region::favourite));
    const LibraryGeometry full = at(1280);
    EXPECT_TRUE(full.volume_hit);
    EXPECT_TRUE(has_control(full, region::shuffle));
    const LibraryGeometry mid = at(700);
    EXPECT_FALSE(has_control(mid, region::shuffle));
    EXPECT_FALSE(mid.volume_hit);
    const LibraryGeometry narrow = at(400);
    EXPECT_EQ(narrow.bar_controls.size(), 8u);  // favourite and the transport row
}

TEST_F(Geo, NowPlayingLayout) {
    ui::ViewModel view;
    view.state = ui::PlaybackState::Playing;
    view.library_item = 3;
    std::vector<ui::QueueRow> rows(5);
    for (uint32_t i = 0; i < 5; ++i) rows[i].entry_id = i + 1;
    // This matches an entry_id, not an index: entry 2 is playing, so 3, 4 and 5 are up next.
    view.current_entry = 2;
    view.queue_rows = std::make_shared<ui::QueueRowList>(std::move(rows));
    LibraryGeometry g;
    g.inset = 28;
    g.list = {0, 0, 1000, 700};
    NowPlayingLayout l = now_playing_layout(1, g, view);
    EXPECT_EQ(l.cover.w, 420);
    ASSERT_EQ(l.up_next.size(), 3u);
    // Three rows on a 46 pitch take 138 and end at the inset, 672. They start at 534, 580 and 626,
    // and the last is 44 high, so it ends at 670.
    EXPECT_EQ(l.up_next.back().y + l.up_next.back().h, 700 - 28 - 2);  // 44 high on a 46 pitch
    EXPECT_TRUE(l.heart);
    g.list.w = 760;
    l = now_playing_layout(1, g, view);
    EXPECT_TRUE(l.up_next.empty());
    EXPECT_EQ(l.cover.y, 12);
    g.list = {0, 0, 1000, 100};
    // The cover does not shrink below 160, even in a list only 100 high.
    EXPECT_EQ(now_playing_layout(1, g, view).cover.w, 160);
    view.library_item.reset();
    EXPECT_FALSE(now_playing_layout(1, g, view).heart);
    view.state = ui::PlaybackState::Idle;
    EXPECT_TRUE(now_playing_layout(1, g, view).empty);
    // The last entry is playing, so nothing follows it.
    view.current_entry = 5;
    EXPECT_TRUE(up_next_entries(view).empty());
}

TEST(LibraryText, Formats) {
    using testing::second;
    // The extra 900'000 is dropped rather than rounded up, so the text stays at 59:59. Hours
    // appear from 3600 seconds on, and zero or negative lengths count as unknown.
    const std::pair<int64_t, std::string> durations[] = {
        {3599 * second + 900'000, "59:59"}, {3600 * second, "1:00:00"}, {0, "-:--"}, {-5, "-:--"}, {61 * second, "1:01"}};
    for (const auto& [us, text] : durations) EXPECT_EQ(format_duration(us), text);
    // Totals never go below one minute, even for 20 seconds or a negative length, and whole hours
    // keep their "0 min".
    const std::pair<int64_t, std::string> totals[] = {
        {20 * second, "1 min"}, {7200 * second, "2 h 0 min"}, {-1, "1 min"}, {3 * 60 * second, "3 min"}};
    for (const auto& [us, text] : totals) EXPECT_EQ(format_total_length(us), text);
    EXPECT_EQ(format_count(1, "album", "albums"), "1 album");
    EXPECT_EQ(format_count(0, "album", "albums"), "0 albums");
    // A playlist's, an album's and a page's count with its length: nothing long has no length.
    const std::tuple<uint64_t, int64_t, std::string> counted[] = {
        {0, 0, "0 tracks"}, {3, 0, "3 tracks"}, {1, 20 * second, "1 track \u00b7 1 min"},
        {2, 7200 * second, "2 tracks \u00b7 2 h 0 min"}};
    for (const auto& [n, us, text] : counted) EXPECT_EQ(count_and_length(n, "track", "tracks", us), text);
    EXPECT_EQ(video_info_line({.video_codec = "H.264", .width = 1920, .height = 1080}), "1920x1080 \u00b7 H.264");
    // Without a height there is no size to show, and the line stays empty.
    EXPECT_EQ(video_info_line({.width = 1920}), "");
}

TEST(LibraryButtons, EmptyStateAndDetailActions) {
    Ui ui(true);
    ui.library_open = true;
    auto b = empty_state_buttons(ui, {0, 0, 800, 300});
    EXPECT_EQ(b[0].label, "Add folder");
    EXPECT_TRUE(b[0].primary);
    EXPECT_EQ(b[1].label, "Open files");
    ui.library_open = false;
    ui.home = true;
    b = empty_state_buttons(ui, {0, 0, 800, 300});
    EXPECT_EQ(b[0].label, "Open a video");
    EXPECT_EQ(b[1].label, "Add folder");
    EXPECT_EQ(page_actions(ui, {0, 0, 300, 252}, 2).size(), 1u);  // Play stays even when it does not fit
    // At 3000 wide nothing is dropped for lack of room, so the 7 here and the 4 below differ by
    // the last argument alone.
    EXPECT_EQ(page_actions(ui, {0, 0, 3000, 252}, 2).size(), 7u);
    EXPECT_EQ(page_actions(ui, {0, 0, 3000, 252}, 0).size(), 4u);
}

}  // namespace
}  // namespace kwz::ui
