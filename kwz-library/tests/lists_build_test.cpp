// Lists made on a thread after the items change: until they land the lists made before stand,
// a newer change wins over an older build, and what lands equals the lists a frame makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "kwz-library/src/index/model.h"

namespace kwz::library {
namespace {

Library played_library() {
    Library lib;
    lib.roots = {{"/a", "a"}};
    lib.tracks = {{.id = 1, .rel_path = "B/Two/02.flac", .title = "Zeta", .duration = 5'000'000},
                  {.id = 2, .rel_path = "B/Two/01.flac", .title = "alpha", .duration = 9'000'000},
                  {.id = 3, .rel_path = "C/One/9.mp3", .duration = 1'000'000},
                  {.id = 4, .rel_path = "gone.mp3", .duration = 3'000'000, .unreadable = true}};
    lib.videos = {{.id = 5, .rel_path = "F/clip.mkv", .mtime = 20, .title = "Clip", .duration = 60'000'000},
                  {.id = 6, .rel_path = "F/drum.mp4", .mtime = 10, .title = "Drum", .duration = 30'000'000}};
    lib.next_id = 7;
    lib.rebuild_index();
    for (const uint32_t id : {1, 3, 5, 3, 2}) lib.record_play(id, 1'700'000'000 + id, 40'000, true);
    return lib;
}

using RowFacts = std::vector<std::tuple<uint64_t, std::optional<uint32_t>, uint32_t>>;  // seq, id, count

RowFacts rows_of(const Library& lib) {
    RowFacts facts;
    for (const bool videos : {false, true})
        for (const HistoryRow& row : lib.history_rows(videos)) facts.emplace_back(row.seq, row.id, row.play_count);
    return facts;
}

RowFacts made_afresh(const Library& lib) {
    Library afresh = lib;
    afresh.derived = {};
    return rows_of(afresh);
}

void remove_track(Library& lib, uint32_t id) {
    std::erase_if(lib.tracks, [id](const Track& t) { return t.id == id; });
    lib.rebuild_index();
}

TEST(ListsOffTheFrame, LandedRowsEqualThoseMadeOnTheFrame) {
    struct Change {
        const char* name;
        std::function<void(Library&)> apply;
        bool off_the_frame;  // the items changed
    };
    const Change changes[] = {
        {"tag edit", [](Library& l) { l.apply_tag_edit(1, {.title = "Aardvark"}); }, true},
        {"item removed", [](Library& l) { remove_track(l, 3); }, true},
        {"item added under a played key", [](Library& l) {
             l.tracks.push_back({.id = l.next_id++, .rel_path = "C/One/9.mp3", .duration = 1'000'400});
             l.rebuild_index();
         }, true},
        {"item made unreadable", [](Library& l) {
             l.tracks[0].unreadable = true;
             l.rebuild_index();
         }, true},
        {"play", [](Library& l) { l.record_play(2, 1'700'000'100, 40'000, true); }, false},
        {"heart", [](Library& l) { l.set_favorite(1, true); }, false},
        {"play removed", [](Library& l) { l.remove_play(l.plays.front().seq); }, false},
    };
    Library lib = played_library();
    for (const Change& change : changes) {
        const RowFacts before = rows_of(lib);
        change.apply(lib);
        lib.start_lists_build();
        EXPECT_EQ(lib.lists_build.running(), change.off_the_frame) << change.name;
        if (change.off_the_frame) {
            EXPECT_EQ(rows_of(lib), before) << change.name;
        }
        EXPECT_EQ(lib.take_built_lists(true), change.off_the_frame) << change.name;
        EXPECT_EQ(rows_of(lib), made_afresh(lib)) << change.name;
    }
}

TEST(ListsOffTheFrame, NewerChangeDuringABuildWins) {
    Library lib = played_library();
    (void)rows_of(lib);
    lib.apply_tag_edit(2, {.title = "Beta"});
    lib.start_lists_build();
    remove_track(lib, 1);
    lib.start_lists_build();  // the build of the older items still runs
    lib.record_play(3, 1'700'000'200, 40'000, true);
    EXPECT_FALSE(lib.take_built_lists(true));
    // Rows made on the frame after a build was dropped, then rows made on a thread again.
    EXPECT_EQ(rows_of(lib), made_afresh(lib));
    EXPECT_EQ(lib.history_rows(false).back().id, std::nullopt);  // the oldest play, of the track removed
    remove_track(lib, 2);
    lib.start_lists_build();
    EXPECT_TRUE(lib.take_built_lists(true));
    EXPECT_EQ(rows_of(lib), made_afresh(lib));
}

// The thread is kept for the next builds: a library let go while one runs waits for it, and a
// library moved away from one makes its lists on a thread of its own.
TEST(ListsOffTheFrame, LibraryLetGoOrMovedWhileABuildRuns) {
    {
        Library gone = played_library();
        (void)rows_of(gone);
        gone.apply_tag_edit(1, {.title = "Aardvark"});
        gone.start_lists_build();
        ASSERT_TRUE(gone.lists_build.running());
    }
    Library lib = played_library();
    (void)rows_of(lib);
    lib.apply_tag_edit(1, {.title = "Aardvark"});
    lib.start_lists_build();
    Library moved = std::move(lib);
    EXPECT_FALSE(moved.lists_build.running());
    moved.start_lists_build();
    ASSERT_TRUE(moved.take_built_lists(true));
    EXPECT_EQ(rows_of(moved), made_afresh(moved));
}

// A page drawn after the items changed starts the rows on a thread and reads the rows before
// meanwhile: an item gone is not found.
TEST(ListsOffTheFrame, RowsBeforeNameItemsGoneOnlyAsMissing) {
    Library lib = played_library();
    lib.lists_on_thread = true;
    (void)rows_of(lib);
    const uint64_t landings = lib.data_generation();
    remove_track(lib, 3);
    EXPECT_FALSE(lib.lists_build.running());
    const RowFacts before = rows_of(lib);
    EXPECT_TRUE(lib.lists_build.running());
    for (const HistoryRow& row : lib.history_rows(false)) {
        ASSERT_TRUE(row.id);
        EXPECT_EQ(lib.track(*row.id) == nullptr, *row.id == 3);
    }
    const uint64_t items = lib.items_generation();
    ASSERT_TRUE(lib.take_built_lists(true));
    // Landing lays the pages out again and makes nothing from the items again.
    EXPECT_GT(lib.data_generation(), landings);
    EXPECT_EQ(lib.items_generation(), items);
    for (const HistoryRow& row : lib.history_rows(false)) EXPECT_NE(row.id, 3u);
    EXPECT_NE(rows_of(lib), before);
    EXPECT_EQ(rows_of(lib), made_afresh(lib));
}

// Every list the pages read: History rows, the ascending Tracks and Videos orders the items
// alone decide, the favourites and a search.
struct AllLists {
    RowFacts history;
    std::vector<std::vector<uint32_t>> orders, video_orders;
    std::vector<uint32_t> favorite_tracks, favorite_videos;
    std::vector<uint32_t> found_tracks, found_videos;
    std::vector<size_t> found_albums;
    std::pair<uint64_t, int64_t> listed;  // the Tracks header's count and length
    friend bool operator==(const AllLists&, const AllLists&) = default;
};

AllLists all_lists(const Library& lib) {
    AllLists all{rows_of(lib), {}, {}, lib.favorite_tracks(), lib.favorite_videos(), {}, {}, {}, {}};
    for (int sort = 0; sort < int(TrackSort::Plays); ++sort) all.orders.push_back(lib.sorted_track_ids(TrackSort(sort), true));
    for (int sort = 0; sort < int(VideoSort::Plays); ++sort)
        all.video_orders.push_back(lib.sorted_video_ids(VideoSort(sort), true));
    const SearchResults found = lib.search("o");
    all.found_tracks = found.tracks;
    all.found_videos = found.videos;
    all.found_albums = found.albums;
    const ListedTotal listed = lib.listed_tracks();
    all.listed = {listed.count, listed.duration};
    return all;
}

AllLists all_made_afresh(const Library& lib) {
    Library afresh = lib;
    afresh.derived = {};
    afresh.lists_on_thread = false;
    return all_lists(afresh);
}

TEST(ListsOffTheFrame, EveryListStandsUntilTheThreadsLandAsTheFrameMakesThem) {
    struct Change {
        const char* name;
        std::function<void(Library&)> apply;
        bool all_off_the_frame;  // else the index is new, and the orders by artist and album wait for its ranks
    };
    const Change changes[] = {
        {"video retitled", [](Library& l) { l.videos[0].title = "Overture"; ++l.change_counter; }, true},
        {"video lengthened", [](Library& l) { l.videos[1].duration = 90'000'000; ++l.change_counter; }, true},
        // Named by its file now, after the other by title.
        {"video's title cleared", [](Library& l) {
             l.videos[0].title.clear();
             l.videos[1].title = "Bolero";
             ++l.change_counter;
         }, true},
        {"heart", [](Library& l) { l.set_favorite(2, true); }, true},
        {"heart on a video", [](Library& l) { l.set_favorite(5, false); }, true},
        {"heart of the last key taken off", [](Library& l) { l.set_favorite(1, false); }, true},
        {"change of unknown kind", [](Library& l) { ++l.change_counter; }, true},
        // The plays copied for the build before are brought up rather than copied again.
        {"play, then a change", [](Library& l) { l.record_play(3, 1'700'000'300, 40'000, true); ++l.change_counter; }, true},
        {"play removed, then a change", [](Library& l) { l.remove_play(l.plays[1].seq); ++l.change_counter; }, true},
        {"oldest plays let go, then a change", [](Library& l) {
             for (size_t n = l.plays.size(); n <= kMaxPlays; ++n) l.record_play(uint32_t(n % 3 + 1), int64_t(n), 40'000, true);
             ++l.change_counter;
         }, true},
        // The copy keeps the plays let go in front until enough of them are, then drops them.
        {"play at the full history, then a change", [](Library& l) { l.record_play(2, 5, 40'000, true); ++l.change_counter; }, true},
        {"another, then a change", [](Library& l) { l.record_play(5, 6, 40'000, true); ++l.change_counter; }, true},
        {"favourites loaded, as many as before", [](Library& l) {
             l.set_favorites({*l.file_key_of(3), *l.file_key_of(6)});
             ++l.change_counter;
         }, true},
        {"tag edit", [](Library& l) { l.apply_tag_edit(3, {.title = "Bolero", .year = 1928}); }, false},
        {"item removed", [](Library& l) { remove_track(l, 1); }, false},
    };
    Library lib = played_library();
    lib.tracks.push_back({.id = lib.next_id++, .rel_path = "D/zulu.ogg", .duration = 2'000'000});
    lib.rebuild_index();
    lib.set_favorite(1, true);
    lib.set_favorite(lib.tracks.back().id, true);  // untitled: by its file name, after "Zeta"
    lib.set_favorite(5, true);
    lib.lists_on_thread = true;
    for (const Change& change : changes) {
        const AllLists before = all_lists(lib);
        change.apply(lib);
        if (change.all_off_the_frame) {
            EXPECT_EQ(all_lists(lib), before) << change.name;
            EXPECT_TRUE(lib.lists_build.running()) << change.name;
        }
        lib.start_lists_build();
        EXPECT_TRUE(lib.take_built_lists(true)) << change.name;
        if (!change.all_off_the_frame) {
            // The artist and album ranks are made with the first of those orders made on the
            // frame; the other one is made on the thread from them and lands next.
            (void)all_lists(lib);
            lib.take_built_lists(true);
        }
        EXPECT_EQ(all_lists(lib), all_made_afresh(lib)) << change.name;
        EXPECT_FALSE(lib.lists_build.running()) << change.name;  // nothing left outdated
    }
}

// After the library's load every list a page may open on but the search is made on a thread,
// and what lands is what a frame would make: a page first opened later makes none of them.
TEST(ListsOffTheFrame, FirstListsMadeAfterTheLoad) {
    Library lib = played_library();
    lib.set_favorite(2, true);
    lib.lists_on_thread = true;
    lib.start_first_lists_build();
    ASSERT_TRUE(lib.take_built_lists(true));
    const DerivedLists& d = lib.derived;
    const uint64_t items = lib.items_generation();
    for (const TrackSort sort : {TrackSort::Title, TrackSort::Length, TrackSort::Year, TrackSort::Added})
        EXPECT_EQ(d.track_orders[size_t(sort)].made_at(), items) << int(sort);
    for (const auto& order : d.video_orders) EXPECT_EQ(order.made_at(), items);
    EXPECT_EQ(d.plays[0].items_generation, items);
    EXPECT_EQ(d.favorite_tracks.made_at(), lib.favorites_generation());
    EXPECT_EQ(d.listed_tracks.made_at(), items);
    EXPECT_EQ(d.search.generation, kNotMade);
    EXPECT_EQ(all_lists(lib), all_made_afresh(lib));
}

// The thread reads the tracks as their index saw them: a change of the tracks shows in the
// lists once their index is built, as the program builds one after every such change.
TEST(ListsOffTheFrame, ListsFollowTheTracksTheIndexSaw) {
    Library lib = played_library();
    lib.set_favorite(2, true);
    lib.lists_on_thread = true;
    const Library indexed = lib;
    (void)all_lists(lib);
    lib.tracks[1].unreadable = true;
    ++lib.change_counter;
    (void)all_lists(lib);
    ASSERT_TRUE(lib.take_built_lists(true));
    EXPECT_EQ(all_lists(lib), all_made_afresh(indexed));
    lib.rebuild_index();
    (void)all_lists(lib);
    ASSERT_TRUE(lib.take_built_lists(true));
    EXPECT_EQ(all_lists(lib), all_made_afresh(lib));
    EXPECT_NE(all_lists(lib), all_made_afresh(indexed));
}

// A build over the index the last one read goes on from the rows it made: plays since, a play
// taken out and then an item removed (a new index) all land as a frame makes them.
TEST(ListsOffTheFrame, BuildOverTheSameIndexGoesOnFromTheLast) {
    Library lib = played_library();
    (void)rows_of(lib);
    const std::function<void(Library&)> steps[] = {
        [](Library&) {},
        [](Library& l) {
            l.record_play(2, 1'700'000'300, 40'000, true);
            l.record_play(5, 1'700'000'301, 40'000, true);
        },
        [](Library& l) { l.remove_play(l.plays.front().seq); },
        [](Library& l) { remove_track(l, 3); },
        [](Library& l) { l.record_play(1, 1'700'000'302, 40'000, true); },
    };
    for (size_t step = 0; step < std::size(steps); ++step) {
        steps[step](lib);
        ++lib.change_counter;
        lib.start_lists_build();
        ASSERT_TRUE(lib.take_built_lists(true)) << step;
        EXPECT_EQ(rows_of(lib), made_afresh(lib)) << step;
    }
    EXPECT_EQ(std::ranges::count(rows_of(lib), std::optional<uint32_t>{3}, [](const auto& r) { return std::get<1>(r); }),
              0);
}

// A library assigned over makes its lists from its own items, not from the copies kept for the
// one before, which may be at the same generations.
TEST(ListsOffTheFrame, LibraryAssignedOverMakesItsOwnLists) {
    Library lib = played_library();
    lib.lists_on_thread = true;
    lib.start_first_lists_build();
    ASSERT_TRUE(lib.take_built_lists(true));
    Library other = played_library();
    other.videos[0].title = "Overture";
    ASSERT_EQ(other.items_generation(), lib.items_generation());
    lib = other;
    lib.start_first_lists_build();
    ASSERT_TRUE(lib.take_built_lists(true));
    EXPECT_EQ(all_lists(lib), all_made_afresh(lib));
}

// A change while the lists are being made drops them, and the newer items' lists land next.
TEST(ListsOffTheFrame, NewerChangeDropsTheOtherLists) {
    Library lib = played_library();
    lib.set_favorite(2, true);
    lib.lists_on_thread = true;
    (void)all_lists(lib);
    lib.videos[0].title = "Overture";
    ++lib.change_counter;
    (void)lib.favorite_tracks();
    ASSERT_TRUE(lib.lists_build.running());
    lib.tracks[1].title = "Omega";  // a change of every list, the index kept
    ++lib.change_counter;
    EXPECT_FALSE(lib.take_built_lists(true));
    (void)all_lists(lib);
    EXPECT_TRUE(lib.take_built_lists(true));
    EXPECT_EQ(all_lists(lib), all_made_afresh(lib));
}

}  // namespace
}  // namespace kwz::library
