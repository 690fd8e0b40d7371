// The page row layout: generated libraries on every page and detail, across list widths,
// scales and both video views, must hit each item at its own centre, nothing in card gaps
// or beside the inset, and stack rows without gaps; plus the rows each page is made of.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "kwz-ui/src/lib_ui/draw/paint.h"
#include "kwz-ui/src/lib_ui/rows/layout.h"
#include "kwz-ui/src/ui.h"
#include "kwz-ui/tests/lib_fixture.h"

namespace kwz::ui {
namespace {

using testing::Generated;
using testing::generate_library;

// Lays out pages from a LayoutKey and a library held in memory, then puts the result to geometric
// or textual checks. The geometric check walks rows and items and turns each rectangle back into
// an item; the textual one flattens the rows into strings, so that a whole page compares in one
// expression. Tests that fill or edit the track and video vectors by hand call rebuild_index
// before they lay out. One test asks a Ui for its layouts instead and compares their keys to tell
// whether a page was made again. Keys hold width and scale as whole numbers cut towards zero, so a
// scale of 1.25 becomes 125.
LayoutKey key_for(uint8_t page_number, DetailRef detail, float width, float scale, bool video_list, std::string search = {}) {
    LayoutKey key;
    key.page = page_number;
    key.detail = detail;
    key.list_width = uint32_t(width);
    key.scale_percent = uint32_t(scale * 100);
    key.video_list = video_list;
    key.search_text = std::move(search);
    return key;
}

// The queue is copied into a fresh shared list on each call, so layouts built from one Generated
// do not share queue rows.
RowLayout build(const Generated& g, const LayoutKey& key, float inset) {
    return RowLayout::build(key, inset, g.context(), std::make_shared<ui::QueueRowList>(g.queue));
}

// Everything the pointer relies on, checked for one layout.
void check_layout(const RowLayout& l, const std::string& where) {
    // Running bottom edge: each row must start where the one before it ended, and the first at 0.
    float y = 0;
    for (uint64_t n = 0; n < l.row_count(); ++n) {
        const LayoutRow r = l.row(n);
        ASSERT_NEAR(r.y, y, 0.01f) << where;
        y = r.bottom();
    }
    // The scrollable height has to end exactly at the last row's bottom; a layout with no rows
    // would need a height of 0.
    ASSERT_NEAR(l.content_height, y, 0.01f) << where;
    for (uint64_t i = 0; i < l.item_count(); ++i) {
        const Rect r = l.rect_of(i);
        // Round trip between the two lookups: rect_of goes from item to place and item_at from
        // place to item, so a disagreement between them fails here even if each looks sensible
        // alone.
        ASSERT_EQ(l.item_at(r.x + r.w / 2, r.y + r.h / 2), std::optional<uint64_t>(i)) << where << " item " << i;
        const RowItem item = l.item(i);
        const LayoutRow row = l.row(item.row);
        // get_if gives null when the row is not a line of items, and the check below tests that
        // before it reads the range. The range is half open and the column counts from its start:
        // in a line with first 8 and end 12, item 10 must have column 2 and item 12 belongs to a
        // later line.
        const auto* line = std::get_if<row::Items>(&row.content);
        ASSERT_TRUE(line && i >= line->first && i < line->end && i - line->first == item.column) << where << " item " << i;
        // For these two kinds the item's index points into l.ids, so the bound is asserted before
        // the id is read.
        if (item.kind == ItemKind::Track || item.kind == ItemKind::Video) {
            ASSERT_LT(item.index, l.ids.size()) << where;
            ASSERT_EQ(l.ids[item.index], item.id) << where;
        }
        // Albums are cards whatever the view, videos only when they are not shown as a list. Other
        // items skip the gap probes below.
        const bool card = item.kind == ItemKind::Album || (item.kind == ItemKind::Video && !l.video_list);
        if (!card) continue;
        const float mid = r.y + r.h / 2;
        // Three points just off the card: one unit left of the inset, half a gap past the right
        // edge, and one unit under the bottom. For the last card of a line the second point lies
        // beyond the card with no neighbour, and must still hit nothing.
        ASSERT_FALSE(l.item_at(l.grid.inset - 1, mid)) << where << " left of the inset, item " << i;
        ASSERT_FALSE(l.item_at(r.x + r.w + l.grid.gap / 2, mid)) << where << " gap after item " << i;
        ASSERT_FALSE(l.item_at(r.x + r.w / 2, r.y + r.h + 1)) << where << " under item " << i;
    }
}

TEST(LibraryLayout, GeneratedLibrariesHitEveryItemAtItsCentre) {
    // 599 and 600 sit on either side of the point where the inset changes at scale 1.
    const float widths[] = {180, 250, 480, 599, 600, 761, 1024, 1300, 1920};
    const float scales[] = {0.5f, 1, 1.25f, 2};
    for (const auto& [seed, albums] : std::vector<std::pair<uint32_t, size_t>>{{1, 0}, {2, 3}, {3, 40}, {4, 300}}) {
        const Generated g = generate_library(seed, albums);
        const library::Library& lib = g.library;
        // Starts with one default DetailRef, which stands for the page with no detail open. The
        // entries after it are added only if the library has such an item, since front and back
        // need a non-empty list.
        std::vector<DetailRef> details{{}};
        if (!lib.index.albums.empty()) details.push_back(DetailRef::of(DetailKind::Album, lib.index.albums.back().id));
        if (!lib.index.artists.empty()) details.push_back(DetailRef::of(DetailKind::Artist, lib.index.artists.front().id));
        if (!g.library.playlists.empty()) details.push_back(DetailRef::of(DetailKind::Playlist, g.library.playlists.front().id));
        // Added whatever the library holds, so the library made with 0 albums is also laid out
        // with an album detail open.
        details.push_back(DetailRef::of(DetailKind::Album, 0xdead));
        for (const float width : widths) {
            for (const float s : scales) {
                if (albums == 300 && s != 1) continue;  // the big library once per width is plenty
                // The limit grows with the scale: at scale 2 it is 1200, so a width of 1024 gets
                // an inset of 32 and 1300 gets 56.
                const float inset = (width < 600 * s ? 16 : 28) * s;
                for (const bool video_list : {false, true}) {
                    // Relies on page numbers running from 0 up to about; a page numbered after it
                    // would not be covered until this bound moves.
                    for (uint8_t p = 0; p <= page::about; ++p) {
                        // Details are tried on the albums page alone, and other pages run once
                        // with the default. The conditional makes a temporary vector, which the
                        // range-for keeps alive for the whole loop.
                        for (const DetailRef& d : p == page::albums ? details : std::vector<DetailRef>{{}}) {
                            const std::string where = "seed " + std::to_string(seed) + " page " + std::to_string(p) +
                                                      " width " + std::to_string(width) + " scale " + std::to_string(s);
                            // The query "1" goes into every key, so the search page is laid out
                            // with something to look for instead of its blank prompt.
                            check_layout(build(g, key_for(p, d, width, s, video_list, "1"), inset), where);
                            // A failed ASSERT only leaves check_layout, not its caller. Without
                            // this return the loops would go on and report the same fault for many
                            // more combinations.
                            if (::testing::Test::HasFatalFailure()) return;
                        }
                    }
                }
            }
        }
    }
}

TEST(LibraryLayout, SearchMixesCardsAndPosters) {
    Generated g = generate_library(7, 60);
    // Gives the query videos to match through their paths. The path has a capital A and the query
    // below is lower case.
    for (int v = 0; v < 6; ++v)
        g.library.videos.push_back({.id = 5000 + uint32_t(v), .rel_path = "x/Album clip " + std::to_string(v) + ".mp4"});
    // The videos were added behind the index's back, so it has to be rebuilt before the layout
    // reads the library.
    g.library.rebuild_index();
    // video_list is false, so check_layout also probes the gaps around the video cards, not just
    // around the albums.
    const RowLayout l = build(g, key_for(page::search, {}, 1200, 1, false, "album"), 28);
    const auto any_kind = [&](ItemKind kind) {
        for (uint64_t n = 0; n < l.item_count(); ++n)
            if (l.item(n).kind == kind) return true;
        return false;
    };
    EXPECT_TRUE(any_kind(ItemKind::Album));
    EXPECT_TRUE(any_kind(ItemKind::Video));
    check_layout(l, "search");
}

// One string per row, in order. Headings and messages hold indexes into l.texts and give their
// text, a message only its title. Other rows give a fixed tag, and whatever is not recognised
// falls through to "[items]", so a new row type needs its own branch here. A line of many items
// still counts as one entry.
std::vector<std::string> row_texts(const RowLayout& l) {
    std::vector<std::string> out;
    for (uint64_t n = 0; n < l.row_count(); ++n) {
        const LayoutRow r = l.row(n);
        if (const auto* h = std::get_if<row::Heading>(&r.content)) out.push_back(l.texts[h->text]);
        else if (const auto* m = std::get_if<row::Message>(&r.content)) out.push_back(l.texts[m->title]);
        else if (std::holds_alternative<row::DetailHeader>(r.content)) out.push_back("[header]");
        else if (std::holds_alternative<row::Spacer>(r.content)) out.push_back("[spacer]");
        else if (std::holds_alternative<row::AboutCard>(r.content)) out.push_back("[about]");
        else out.push_back("[items]");
    }
    return out;
}

TEST(LibraryLayout, PagesAndTheirRows) {
    library::Library lib;
    // The id doubles as the track number, so tracks of one disc have distinct numbers that rise
    // with the id.
    const auto track = [](uint32_t id, std::string album, uint16_t disc, std::string artist = "A") {
        return library::Track{.id = id, .rel_path = "f/" + std::to_string(id) + ".mp3", .title = "t", .artist = artist,
                              .album_artist = "", .album = album, .duration = testing::second, .track_no = uint16_t(id),
                              .disc_no = disc};
    };
    // Album "Two" spans two discs, with two tracks on the first and one on the second; "One" has a
    // single track with disc number 0.
    lib.tracks = {track(1, "Two", 1), track(2, "Two", 1), track(3, "Two", 2), track(4, "One", 0)};
    lib.next_id = 5;
    lib.rebuild_index();
    // A playlist with no entries and id 9, looked up by that id below; id 8 is left unused.
    lib.playlists = {{"P", {}, 9}};
    const LibraryContext ctx{lib};
    const library::Library empty;
    const LibraryContext none{empty};
    // Width, scale, inset and the empty queue are the same for every case, so the expected rows
    // differ only by library, page, detail and query.
    const auto rows = [&](const LibraryContext& c, uint8_t p, DetailRef d = {}, std::string q = {}) {
        return row_texts(RowLayout::build(key_for(p, d, 900, 1, false, std::move(q)), 28, c, ui::QueueRows::none()));
    };
    using V = std::vector<std::string>;
    // Album ids are found through a track known to be on the album, so the test does not depend on
    // how ids are given out. The optional is dereferenced unchecked, which needs the track to be
    // indexed.
    const uint32_t two = lib.index.albums[*lib.index.album_position_of(1)].id;
    const uint32_t one = lib.index.albums[*lib.index.album_position_of(4)].id;
    // Tracks are list rows, one item to a line: disc 1 gives two "[items]" and disc 2 gives one.
    EXPECT_EQ(rows(ctx, page::albums, DetailRef::of(DetailKind::Album, two)),
              (V{"[header]", "Disc 1", "[items]", "[items]", "Disc 2", "[items]", "[spacer]"}));
    // With only one disc there is no disc heading between the header and the tracks.
    EXPECT_EQ(rows(ctx, page::albums, DetailRef::of(DetailKind::Album, one)), (V{"[header]", "[items]", "[spacer]"}));
    // A detail whose id matches nothing gets a message in place of the header, worded for its
    // kind.
    EXPECT_EQ(rows(ctx, page::albums, DetailRef::of(DetailKind::Album, 77)), (V{"That album is gone.", "[spacer]"}));
    EXPECT_EQ(rows(ctx, page::albums, DetailRef::of(DetailKind::Artist, 77)), (V{"That artist is gone.", "[spacer]"}));
    EXPECT_EQ(rows(ctx, page::albums, DetailRef::of(DetailKind::Playlist, 9)),
              (V{"[header]", "This playlist is empty.", "[spacer]"}));
    EXPECT_EQ(rows(ctx, page::albums, DetailRef::of(DetailKind::Playlist, 8)), (V{"That playlist is gone.", "[spacer]"}));
    EXPECT_EQ(rows(none, page::albums), (V{"Your music goes here.", "[spacer]"}));
    // Only the number of rows is checked here, two for each page of an empty library, not their
    // wording.
    for (const uint8_t p : {page::artists, page::tracks, page::playlists, page::queue})
        EXPECT_EQ(rows(none, p).size(), 2u) << int(p);
    // A query of blanks counts as no query and gets the prompt, while "zzzz" is a real search
    // without results.
    EXPECT_EQ(rows(ctx, page::search, {}, "  \t"), (V{"Search your library.", "[spacer]"}));
    EXPECT_EQ(rows(ctx, page::search, {}, "zzzz"), (V{"Nothing found.", "[spacer]"}));
    EXPECT_EQ(rows(none, page::videos), (V{"Your videos go here.", "[spacer]"}));
    EXPECT_EQ(rows(none, page::favorites), (V{"Nothing hearted yet.", "[spacer]"}));
    EXPECT_EQ(rows(none, page::history), (V{"Nothing played yet.", "[spacer]"}));
    EXPECT_EQ(rows(none, page::now_playing), (V{"[spacer]"}));
    EXPECT_EQ(rows(none, page::about), (V{"[about]", "[spacer]"}));
    // With player_empty set, the albums page gives way to the drop prompt although this library
    // has tracks.
    LayoutKey home = key_for(page::albums, {}, 900, 1, false);
    home.player_empty = true;
    EXPECT_EQ(row_texts(RowLayout::build(home, 28, ctx, ui::QueueRows::none())), (V{"Drop a video here", "[spacer]"}));
}

TEST(LibraryLayout, HistoryHeadingsAndDays) {
    library::Library lib;
    lib.tracks = {{.id = 1, .rel_path = "a.mp3", .duration = testing::second}};
    lib.videos = {{.id = 2, .rel_path = "v.mp4", .duration = testing::second}, {.id = 3, .rel_path = "w.mp4", .duration = 2}};
    lib.next_id = 4;
    lib.rebuild_index();
    lib.now_secs = testing::clock_now;
    // Three plays: a song a minute ago, a video two days ago and a video at time 0. The last has
    // no usable date and yields the "Earlier" heading; the counts become 1 play, in the singular,
    // and 2 plays.
    lib.record_play(1, testing::clock_now - 60, 40'000, true);
    lib.record_play(2, testing::clock_now - 2 * testing::day_secs, 40'000, true);
    lib.record_play(3, 0, 40'000, true);
    const RowLayout l =
        RowLayout::build(key_for(page::history, {}, 900, 1, false), 28, LibraryContext{lib}, ui::QueueRows::none());
    const std::vector<std::string> texts = row_texts(l);
    EXPECT_EQ(texts.front(), "Music (1 play)");
    EXPECT_NE(std::ranges::find(texts, "Videos (2 plays)"), texts.end());
    EXPECT_NE(std::ranges::find(texts, "Earlier"), texts.end());
    EXPECT_TRUE(l.video_list);  // video plays are list rows whatever the view
    for (uint64_t n = 0; n < l.item_count(); ++n) EXPECT_TRUE(l.history_of(n)) << n;

    // The history page's lists refilled for the Tracks page keep nothing of it.
    const LayoutKey tracks = key_for(page::tracks, {}, 900, 1, false);
    // The same key is built twice, once from nothing and once into a copy of the history layout.
    // That layout has history entries and video_list set, so a field the refill forgets to reset
    // shows up as a difference.
    const RowLayout fresh = RowLayout::build(tracks, 28, LibraryContext{lib}, ui::QueueRows::none());
    const RowLayout refilled = RowLayout::build(tracks, 28, LibraryContext{lib}, ui::QueueRows::none(), RowLayout(l));
    EXPECT_EQ(row_texts(refilled), row_texts(fresh));
    EXPECT_EQ(refilled.ids, fresh.ids);
    EXPECT_EQ(refilled.item_count(), fresh.item_count());
    EXPECT_TRUE(refilled.history.empty());
    EXPECT_FALSE(refilled.video_list);
    EXPECT_EQ(refilled.content_height, fresh.content_height);
}

// History's header counts the plays the page lists: once a song's folder has left the library
// its plays are not listed, and not counted over the page's "Nothing played yet." either.
TEST(LibraryLayout, HistoryCountsThePlaysItLists) {
    library::Library lib;
    lib.tracks = {{.id = 1, .rel_path = "a.mp3", .duration = testing::second},
                  {.id = 2, .rel_path = "b.mp3", .duration = testing::second}};
    lib.videos = {{.id = 3, .rel_path = "v.mp4", .duration = testing::second}};
    lib.next_id = 4;
    lib.rebuild_index();
    // Track 1 is played twice, track 2 once and video 3 once, which makes 3 song plays and 1 video
    // play.
    for (const uint32_t id : {1, 1, 2, 3}) lib.record_play(id, testing::clock_now, 40'000, true);
    Ui ui(true);
    ui.show_page(page::history);
    Canvas canvas(1280, 720);
    const ui::ViewModel view;
    // Each call makes a new layout and context, so it sees the library as it is at that moment.
    // Joining the header's subtitle to the first row puts both counts in one string, where they
    // must agree.
    const auto header_over_first_row = [&] {
        const RowLayout l = RowLayout::build(key_for(page::history, {}, 900, 1, false), 28, LibraryContext{lib}, ui::QueueRows::none());
        const FrameInputs in{LibraryContext{lib}};
        const Painter p{ui, canvas, view, in, 1};
        return page_header_titles(p).subtitle + " over " + row_texts(l).front();
    };
    EXPECT_EQ(header_over_first_row(), "3 song plays \u00b7 1 video play over Music (3 plays)");
    // Only the track is removed, not its recorded play: the song count must drop from 3 to 2
    // because the play no longer has an item to show.
    std::erase_if(lib.tracks, [](const library::Track& t) { return t.id == 2; });
    lib.rebuild_index();
    EXPECT_EQ(header_over_first_row(), "2 song plays \u00b7 1 video play over Music (2 plays)");
    lib.tracks.clear();
    lib.videos.clear();
    lib.rebuild_index();
    EXPECT_EQ(header_over_first_row(), "0 song plays \u00b7 0 video plays over Nothing played yet.");
}

// A page is laid out again after exactly the changes it shows: a play for History and the play
// orders, a heart for Favorites, a playlist for Playlists, the items for every page; a page
// the change leaves alone keeps its layout (100,000 Tracks rows are not made again per play).
TEST(LibraryLayout, PagesLaidOutAgainAfterTheChangesTheyShow) {
    Generated g = generate_library(5, 30);
    library::Library& lib = g.library;
    lib.rebuild_index();
    // The fourth track is used by the play, heart and tag changes, so the generated library needs
    // at least four tracks.
    const uint32_t track = lib.tracks[3].id;
    struct Change {
        const char* name;
        std::function<void()> apply;
        std::vector<std::pair<uint8_t, uint8_t>> shown;  // (page, track sort) laid out again
    };
    // The sort is part of each pair, and pairs are compared whole in the search below, so pages
    // without a track sort carry by_title here and in the expected lists alike.
    const uint8_t by_title = 0, by_plays = uint8_t(library::TrackSort::Plays);
    const std::vector<std::pair<uint8_t, uint8_t>> pages = {
        {page::tracks, by_title}, {page::tracks, by_plays}, {page::history, by_title}, {page::favorites, by_title},
        {page::playlists, by_title}, {page::albums, by_title}};
    // Changes run in this order on one library and add up. The heart is toggled from its current
    // state, so it is a real change whatever the generator set.
    const Change changes[] = {
        {"play", [&] { lib.record_play(track, testing::clock_now, 40'000, true); },
         {{page::tracks, by_plays}, {page::history, by_title}}},
        {"heart", [&] { lib.set_favorite(track, !lib.is_favorite(track)); }, {{page::favorites, by_title}}},
        {"playlist", [&] { lib.create_playlist("New"); }, {{page::playlists, by_title}}},
        {"tag edit", [&] { lib.apply_tag_edit(track, {.title = "Renamed"}); }, pages},
    };
    Ui ui{true};
    ui.set_size(1280, 720, 1);
    const ViewModel view;
    // Switches the Ui to the page and sort before asking for the layout, so the Ui is left on the
    // last one asked for. The context and geometry are taken anew each time, after any change to
    // the library.
    const auto layout_of = [&](std::pair<uint8_t, uint8_t> shown) {
        ui.library_page = shown.first;
        ui.track_sort = shown.second;
        const LibraryContext ctx = g.context();
        const LibraryGeometry geometry = LibraryGeometry::compute(ui, true, true, ctx);
        return ui.page_layout(geometry, ctx, view);
    };
    for (const Change& change : changes) {
        // Layouts of all the pages are collected before the change is applied; interleaving the
        // two would compare a page with its own changed state.
        std::vector<RowLayout> before;
        for (const auto& shown : pages) before.push_back(layout_of(shown));
        change.apply();
        for (size_t p = 0; p < pages.size(); ++p) {
            const RowLayout after = layout_of(pages[p]);
            const bool laid_out = std::ranges::find(change.shown, pages[p]) != change.shown.end();
            // The comparison works both ways: a page that should have been made again but kept its
            // key fails, and so does one made again for nothing.
            EXPECT_EQ(after.key != before[p].key, laid_out) << change.name << ", page " << int(pages[p].first);
            // What a layout kept shows is what a new one would.
            const RowLayout fresh = RowLayout::build(after.key, after.grid.inset, g.context(), QueueRows::none());
            EXPECT_EQ(after.ids, fresh.ids) << change.name << ", page " << int(pages[p].first);
            EXPECT_EQ(row_texts(after), row_texts(fresh)) << change.name << ", page " << int(pages[p].first);
        }
    }
}

TEST(LibraryLayout, DayLabels) {
    struct Case {
        int64_t play, now;
        int32_t offset;
        std::string label;
    };
    const int64_t midnight = 1'788'393'600;  // 2026-09-03 00:00 UTC
    // Labels follow calendar days in local time, not elapsed hours: two moments 20 seconds apart
    // across midnight give "Yesterday". In the case with offset -3 hours, now is 23:00 on 2
    // September local time and the play 30 hours earlier is 17:00 on 1 September, so "Yesterday";
    // counted in UTC the two would be two dates apart. A zero on either side gives "Earlier".
    const Case cases[] = {
        {midnight + 10, midnight + 3600, 0, "Today"},
        {midnight + 3600 * 30, midnight + 10, 0, "Today"},  // the future
        {midnight - 10, midnight + 10, 0, "Yesterday"},
        {midnight + 3600 * 2 - 30 * 3600, midnight + 3600 * 2, -3 * 3600, "Yesterday"},
        {midnight - 2 * 86400, midnight, 0, "1 Sep 2026"},
        {0, midnight, 0, "Earlier"},
        {midnight, 0, 0, "Earlier"},
    };
    for (const Case& c : cases) EXPECT_EQ(history_day_label(c.play, c.now, c.offset), c.label) << c.play;
}

TEST(LibraryLayout, GridMeasures) {
    // The inset comes off both sides, leaving 250. Two cards of 120 would leave only 10 between
    // them, so a single card at the least width is expected.
    const GridMeasures narrow = GridMeasures::of(250 + 32, 16, 1);
    EXPECT_EQ(narrow.album_width, 120);
    EXPECT_EQ(narrow.albums_per_row, 1u);
    const GridMeasures wide = GridMeasures::of(1000, 28, 1);
    EXPECT_GE(wide.album_width, 120);
    EXPECT_LE(wide.album_width, 232);
    // At scale 1 the card is 54 taller than it is wide: a width of 200 would give a height of 254.
    EXPECT_EQ(wide.album_height, wide.album_width + 54);
}

TEST(LibraryLayout, VisibleRows) {
    const Generated g = generate_library(5, 30);
    const RowLayout l = build(g, key_for(page::tracks, {}, 900, 1, false), 28);
    // Enough rows that the window below cannot cover the whole page, so both ends are really
    // tested.
    ASSERT_GT(l.row_count(), 10u);
    // The range is half open. With rows of 48, the window from 100 to 300 takes in row 2 (96 to
    // 144) through row 6 (288 to 336), giving first 2 and end 7.
    const auto [first, end] = l.visible_rows(100, 300);
    EXPECT_GT(l.row(first).bottom(), 100);
    // The test for 0 comes first so that first - 1 cannot wrap round; the check on end below
    // guards the row past the last in the same way.
    EXPECT_TRUE(first == 0 || l.row(first - 1).bottom() <= 100);
    EXPECT_LT(l.row(end - 1).y, 300);
    EXPECT_TRUE(end == l.row_count() || l.row(end).y >= 300);
    const RowLayout none =
        RowLayout::build(key_for(page::now_playing, {}, 900, 1, false), 28, g.context(), ui::QueueRows::none());
    // This page has just its spacer, so the range stops at the row count however far the window
    // reaches.
    EXPECT_EQ(none.visible_rows(0, 500), (std::pair<size_t, size_t>{0, 1}));
}

// Ids run from 1 to n without holes, and next_id is left one past the last.
library::Library numbered_tracks(size_t n) {
    library::Library lib;
    lib.tracks.reserve(n);
    for (uint32_t id = 1; id <= n; ++id)
        lib.tracks.push_back({.id = id, .rel_path = "m/" + std::to_string(id) + ".mp3", .title = "Song " + std::to_string(id),
                              .duration = testing::second});
    lib.next_id = uint32_t(n + 1);
    lib.rebuild_index();
    return lib;
}

// Long lists are placed by arithmetic: at every length, scale and scroll position the rows
// drawn, the item under a point, its rectangle and its id are those of its place in the
// list, one row apart from its neighbours, and the page is made of a few runs however long.
TEST(LibraryLayout, LongListsLandOnTheirItems) {
    for (const size_t n : {size_t{1}, size_t{7}, size_t{1'000}, size_t{100'000}}) {
        const library::Library lib = numbered_tracks(n);
        std::vector<ui::QueueRow> queue(n);
        // Entry ids start at 1000, so a layout that returned the place in the list instead of the
        // id would fail.
        for (size_t i = 0; i < n; ++i) queue[i].entry_id = uint32_t(1000 + i);
        const auto entries = std::make_shared<ui::QueueRowList>(std::move(queue));
        // The expected order comes from the library, since titles such as "Song 10" and "Song 9"
        // need not sort in id order. The keys below leave the sort at its default, which has to be
        // this same order.
        const std::vector<uint32_t> sorted = lib.sorted_track_ids(library::TrackSort::Title, true);
        struct Page {
            uint8_t number;
            // Height of one row at scale 1; it is multiplied by the scale in use.
            float row_height;
            std::function<uint32_t(size_t)> id_at;
        };
        const Page pages[] = {{page::tracks, 48, [&](size_t k) { return sorted[k]; }},
                              {page::queue, 58, [](size_t k) { return uint32_t(1000 + k); }}};
        for (const Page& p : pages) {
            for (const float s : {1.0f, 1.25f, 2.0f}) {
                const RowLayout l = RowLayout::build(key_for(p.number, {}, 900, s, false), 28, LibraryContext{lib}, entries);
                const std::string where = "page " + std::to_string(p.number) + " n " + std::to_string(n) + " scale " +
                                          std::to_string(s);
                ASSERT_EQ(l.item_count(), n) << where;
                EXPECT_LE(l.runs.size(), 2u) << where;
                const float h = p.row_height * s;
                // The rows plus a closing spacer of 24 at scale 1: 1,000 tracks make 48,024.
                EXPECT_NEAR(l.content_height, float(n) * h + 24 * s, 1) << where;
                // Top, middle and end of the scroll range. A list shorter than the window of 1000
                // has no range, and the max keeps its position at 0 instead of below it.
                for (const double at : {0.0, 0.5, 1.0}) {
                    const float top = float(at * std::max(double(l.content_height) - 1000, 0.0));
                    const auto [first, end] = l.visible_rows(top, top + 1000);
                    ASSERT_LT(first, end) << where;
                    for (size_t r = first; r < end; ++r) {
                        const LayoutRow row = l.row(r);
                        const auto* items = std::get_if<row::Items>(&row.content);
                        // The closing spacer can be inside the window and holds no item to check.
                        if (!items) continue;
                        const uint64_t k = items->first;
                        // One item to a row and nothing above the first, so row number and item
                        // number are the same.
                        ASSERT_EQ(k, r) << where;
                        ASSERT_NEAR(row.y, float(k) * h, 0.5f) << where;
                        ASSERT_EQ(l.item_at(450, row.y + h / 2), std::optional<uint64_t>(k)) << where;
                        ASSERT_EQ(l.item_at(450, row.y + h - 2), std::optional<uint64_t>(k)) << where;  // float steps are 1 at 9.6M
                        const RowItem item = l.item(k);
                        ASSERT_EQ(item.id, p.id_at(k)) << where << " item " << k;
                        ASSERT_EQ(item.row, r) << where;
                        ASSERT_NEAR(l.rect_of(k).y, row.y, 0.01f) << where;
                    }
                }
                // Just under the last row, inside the spacer: seven tracks at scale 1 end at 336,
                // the point is at 338 and the spacer runs to 360.
                EXPECT_EQ(l.item_at(450, float(n) * h + 2 * s), std::nullopt) << where << " the closing spacer";
            }
        }
    }
}

}  // namespace
}  // namespace kwz::ui
