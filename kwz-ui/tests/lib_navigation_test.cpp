// Moving between library pages: the back stack, Search's way back, the Visualizer round trip
// and the track ids a library item stands for.
#include <gtest/gtest.h>

#include "kwz-ui/src/lib_ui/navigation.h"
#include "kwz-ui/src/ui.h"
#include "kwz-ui/tests/lib_fixture.h"

namespace kwz::ui {
namespace {

using ui::PlaybackState;

// googletest builds a new fixture for each test, so Ui state and library changes never carry over.
// ctx() asks the generated library for a context on each call. album() indexes by position with no
// bounds check, and the tests here need at least three albums.
struct Nav : ::testing::Test {
    Ui ui{true};
    testing::Generated g = testing::generate_library(11, 12);
    ui::ViewModel view;
    LibraryContext ctx() const { return g.context(); }
    uint32_t album(size_t i) const { return g.library.index.albums[i].id; }
    void back() { ui.library_back(view, ctx()); }
};

TEST_F(Nav, BackStackUnwindsDetails) {
    ui.show_page(page::albums);
    // Each open stores what was showing before it, so the three entries are no detail, album 0 and
    // album 1, with album 2 open. The first back therefore lands on album 1, the second on album 0
    // and the third on the bare page.
    for (size_t i = 0; i < 3; ++i) ui.open_detail(0, album(i));
    EXPECT_EQ(ui.back_stack.size(), 3u);
    back();
    EXPECT_EQ(ui.detail, DetailRef::of(DetailKind::Album, album(1)));
    back();
    back();
    EXPECT_FALSE(ui.detail.open());
    EXPECT_EQ(ui.library_page, page::albums);
    // Cleared first, so that a true flag afterwards can only come from the back() that finds an
    // empty stack.
    ui.needs_redraw = false;
    back();  // nothing left: only a redraw
    EXPECT_EQ(ui.library_page, page::albums);
    EXPECT_TRUE(ui.needs_redraw);
}

TEST_F(Nav, DetailFromQueueShowsOnAlbumsAndReturns) {
    ui.show_page(page::queue);
    // Opening the detail changes the page as well, so the stored entry has to carry the page.
    // Restoring the detail alone would leave the user on Albums.
    ui.open_detail(0, album(0));
    EXPECT_EQ(ui.library_page, page::albums);
    back();
    EXPECT_EQ(ui.library_page, page::queue);
    EXPECT_FALSE(ui.detail.open());
}

TEST_F(Nav, DetailFromSearchKeepsTheResults) {
    ui.search_text = "song";
    // No page is shown by hand here: search_changed() itself has to bring up the search page.
    ui.search_changed();
    EXPECT_EQ(ui.library_page, page::search);
    ui.open_detail(0, album(0));
    EXPECT_EQ(ui.library_page, page::search);
    back();
    EXPECT_EQ(ui.library_page, page::search);
    EXPECT_EQ(ui.search_text, "song");
}

TEST_F(Nav, SearchReturnsToThePageAndDetailItLeft) {
    ui.show_page(page::tracks);
    ui.open_detail(0, album(2));
    ui.show_page(page::search);
    EXPECT_EQ(ui.focus_area, uint8_t(LibraryFocus::SearchBox));
    back();  // Escape in the empty box
    EXPECT_EQ(ui.library_page, page::tracks);
    EXPECT_EQ(ui.detail, DetailRef::of(DetailKind::Album, album(2)));
    // The way back from Search restores page and detail without leaving an entry behind, even
    // though open_detail() had pushed one before Search was shown.
    EXPECT_TRUE(ui.back_stack.empty());
    ui.show_page(page::search);
    ui.search_text = "x";
    ui.show_page(page::albums);
    // Going to another page drops the query, unlike opening a detail from the results, which keeps
    // it.
    EXPECT_TRUE(ui.search_text.empty());
}

TEST_F(Nav, VisualizerRoundTrips) {
    struct Case {
        const char* name;
        bool library_open;
        uint8_t saved_page;
        PlaybackState state;
        bool has_video, queue_rows;
        bool open_after;
        uint8_t page_after;
    };
    // The saved page decides first, then whether it still has something to show. Now playing while
    // idle falls back to Albums, and so does an empty queue, which also closes the library when a
    // video is there to look at. History stays although nothing plays.
    const Case cases[] = {
        {"closed, video plays", false, page::tracks, PlaybackState::Playing, true, false, false, page::tracks},
        {"closed, idle", false, page::tracks, PlaybackState::Idle, false, false, true, page::albums},
        {"now playing, idle", true, page::now_playing, PlaybackState::Idle, false, false, true, page::albums},
        {"now playing, playing", true, page::now_playing, PlaybackState::Playing, false, false, true, page::now_playing},
        {"queue with rows", true, page::queue, PlaybackState::Playing, true, true, true, page::queue},
        {"empty queue, video", true, page::queue, PlaybackState::Playing, true, false, false, page::albums},
        {"empty queue, audio", true, page::queue, PlaybackState::Playing, false, false, true, page::albums},
        {"history", true, page::history, PlaybackState::Idle, false, false, true, page::history},
    };
    for (const Case& c : cases) {
        // A new Ui for each row, because a snapshot or page left by the row before would change
        // the result.
        Ui u(true);
        u.show_page(c.saved_page);
        u.set_library_open(c.library_open);
        ui::ViewModel v;
        v.state = c.state;
        v.has_video = c.has_video;
        // One default row is enough to make the queue count as filled.
        if (c.queue_rows) v.queue_rows = std::make_shared<ui::QueueRowList>(std::vector<ui::QueueRow>(1));
        u.toggle_visualizer_page(v, ctx());
        EXPECT_EQ(u.library_page, page::visualizer) << c.name;
        // The second toggle leaves again and must use up the snapshot, or a later visit would
        // return to a stale page.
        u.toggle_visualizer_page(v, ctx());
        EXPECT_EQ(u.library_open, c.open_after) << c.name;
        EXPECT_EQ(u.library_page, c.page_after) << c.name;
        EXPECT_FALSE(u.snapshot) << c.name;
    }
}

TEST_F(Nav, LeavingTheVisualizerDropsVanishedDetails) {
    ui.show_page(page::playlists);
    ui.open_detail(2, g.library.playlists.empty() ? 1 : g.library.playlists[0].id);
    ui.open_detail(0, album(0));
    // Opened last, so this missing playlist is the current detail when the Visualizer takes over,
    // while the two before it sit in the back stack.
    ui.open_detail(2, 4242);
    ui.show_page(page::visualizer);
    const auto first = ui.snapshot;
    ui.show_page(page::visualizer);  // already showing: the first snapshot stays
    EXPECT_EQ(ui.snapshot->back_stack.size(), first->back_stack.size());
    view.state = PlaybackState::Playing;
    ui.leave_visualizer(view, ctx());
    EXPECT_EQ(ui.library_page, page::playlists);
    EXPECT_FALSE(ui.detail.open());  // playlist 4242 is gone
    EXPECT_FALSE(ui.cursor);
    for (const BackEntry& e : ui.back_stack) EXPECT_TRUE(ctx().detail_exists(e.detail));
}

TEST_F(Nav, FocusCycle) {
    struct Case {
        uint8_t from;
        bool backwards;
        uint8_t to;
    };
    // Three stops, 0 to 2, wrapping both ways: 0 backwards gives 2, and 2 forwards gives 0. A
    // value of 3 moves on as 0 does, to 1.
    const Case cases[] = {{0, true, 2}, {2, false, 0}, {3, false, 1}, {0, false, 1}, {1, true, 0}};
    for (const Case& c : cases) {
        ui.focus_area = c.from;
        ui.cycle_focus(c.backwards);
        EXPECT_EQ(ui.focus_area, c.to) << int(c.from);
    }
    ui.show_page(page::tracks);
    ui.focus_area = 0;
    ui.cycle_focus(false);
    // Moving the focus on from 0 puts the rail cursor on the open page's own entry. About has no
    // place among those entries and reads as 0.
    EXPECT_EQ(ui.rail_cursor, 4);
    EXPECT_EQ(rail_position(page::about), 0);
    EXPECT_EQ(rail_position(page::visualizer), 10);
}

TEST_F(Nav, ItemTrackIds) {
    const library::Library& lib = g.library;
    const library::Album& a = lib.index.albums[1];
    EXPECT_EQ(library_item_track_ids(ui, {2, a.id, 0}, ctx(), view), a.track_ids);
    EXPECT_TRUE(library_item_track_ids(ui, {2, 0xdead, 0}, ctx(), view).empty());
    EXPECT_TRUE(library_item_track_ids(ui, {0, 0xdead, 0}, ctx(), view).empty());
    EXPECT_TRUE(library_item_track_ids(ui, {42, 1, 0}, ctx(), view).empty());
    // Item kind 6 names no id: it stands for the whole track list in the order the Ui has now,
    // here by length, descending.
    ui.track_sort = 3;
    ui.track_ascending = false;
    EXPECT_EQ(library_item_track_ids(ui, {6, 0, 0}, ctx(), view), lib.sorted_track_ids(library::TrackSort::Length, false));
    EXPECT_TRUE(library_item_track_ids(ui, {10, 0, 0}, ctx(), view).empty());  // no layout cached
}

}  // namespace
}  // namespace kwz::ui
