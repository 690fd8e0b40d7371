// The orders by plays and by last play follow each change of the plays by moving the items
// whose figures changed; the result must be the order their key texts give.
#include <gtest/gtest.h>

#include <random>

#include "kwz-library/src/index/model.h"

namespace kwz::library {
namespace {

// Tracks whose titles and lengths repeat, so that the orders fall back on titles and ids and
// many tracks share the length of a played key; a copy of one file in a second root shares its
// key. One title holds a NUL byte when asked, which the key texts use as a separator.
Library tied_library(bool with_nul) {
    Library lib;
    lib.roots = {{"/a", "a"}, {"/b", "b"}};
    const std::string titles[] = {"Same", "same", "Other", "", with_nul ? std::string("Sa\0me", 5) : "Sam"};
    uint32_t id = 1;
    for (int i = 0; i < 40; ++i, id += 1 + i % 3)
        lib.tracks.push_back({.id = id, .rel_path = "F" + std::to_string(i % 4) + "/t" + std::to_string(i) + ".mp3",
                              .title = titles[i % 5], .duration = int64_t(1000 + i % 3) * 1000,
                              .unreadable = i % 13 == 12});
    lib.tracks.push_back({.id = id++, .root = 1, .rel_path = "F0/t0.mp3", .title = "Copy", .duration = 1'000'000});
    for (int i = 0; i < 8; ++i)
        lib.videos.push_back({.id = id++, .rel_path = "V/v" + std::to_string(i) + ".mkv", .title = titles[i % 4],
                              .duration = 2'000'000, .unreadable = i == 5});
    lib.next_id = id;
    lib.rebuild_index();
    return lib;
}

std::vector<uint32_t> by_key_texts(const Library& lib, bool plays, bool videos, bool ascending) {
    std::vector<SortRow> rows;
    const auto add = [&](uint32_t id, std::string_view title) {
        rows.push_back({plays ? play_count_sort_key(lib, id, title) : last_played_sort_key(lib, id, title), id});
    };
    if (videos) {
        for (const VideoEntry& v : lib.videos)
            if (!v.unreadable) add(v.id, v.display_title());
    } else {
        for (const size_t at : lib.index.listing) add(lib.tracks[at].id, lib.tracks[at].display_title());
    }
    return sorted_ids(rows, ascending);
}

void expect_key_text_orders(const Library& lib) {
    for (const bool plays : {true, false})
        for (const bool ascending : {true, false}) {
            const TrackSort track_sort = plays ? TrackSort::Plays : TrackSort::LastPlayed;
            const VideoSort video_sort = plays ? VideoSort::Plays : VideoSort::LastPlayed;
            EXPECT_EQ(lib.sorted_track_ids(track_sort, ascending), by_key_texts(lib, plays, false, ascending))
                << "tracks, " << (plays ? "plays" : "last played") << (ascending ? " ascending" : " descending");
            EXPECT_EQ(lib.sorted_video_ids(video_sort, ascending), by_key_texts(lib, plays, true, ascending))
                << "videos, " << (plays ? "plays" : "last played") << (ascending ? " ascending" : " descending");
        }
}

// Plays of tracks and videos, some at the same time, some before 1970 or older than the
// file's last play, with the history full so that each play lets the oldest go, and now and
// then a play taken out: after each, both orders in both directions.
TEST(PlayOrders, FollowPlaysAsTheirKeyTextsOrder) {
    for (const bool with_nul : {false, true}) {
        SCOPED_TRACE(with_nul ? "a title with a NUL byte" : "plain titles");
        Library lib = tied_library(with_nul);
        std::mt19937 rng(7);
        const auto some_id = [&] {
            const size_t at = rng() % (lib.tracks.size() + lib.videos.size());
            return at < lib.tracks.size() ? lib.tracks[at].id : lib.videos[at - lib.tracks.size()].id;
        };
        // The history nearly full, mostly of plays of files the library does not hold.
        for (uint64_t n = 0; n + 30 < kMaxPlays; ++n)
            lib.plays.push_back({n % 50 == 0 ? *lib.file_key_of(some_id()) : "gone/x.mp3|" + std::to_string(n % 7), n,
                                 int64_t(n % 11), 1000, 0, true});
        lib.next_play_seq = lib.plays.size();
        lib.recount_plays();
        ++lib.change_counter;
        expect_key_text_orders(lib);
        for (int step = 0; step < 80; ++step) {
            if (step % 9 == 8) lib.remove_play(lib.plays[rng() % lib.plays.size()].seq);
            else lib.record_play(some_id(), int64_t(rng() % 8) - 2, 1000, true);
            // Asked for after most changes, after a few at once now and then.
            if (step % 4 != 1) expect_key_text_orders(lib);
        }
        lib.clear_history();
        expect_key_text_orders(lib);
    }
}

// A play moves the kept rows rather than making the order again; a change of the items, or
// more plays than are noted, makes it again.
TEST(PlayOrders, APlayMovesRowsInPlace) {
    Library lib = tied_library(false);
    const std::vector<NumberRow>& rows = lib.derived.track_play_orders[0].rows;
    (void)lib.sorted_track_ids(TrackSort::Plays, true);
    const NumberRow* kept = rows.data();
    lib.record_play(lib.tracks[3].id, 100, 1000, true);
    lib.record_play(lib.tracks[0].id, 101, 1000, true);  // and its copy in the second root
    const std::vector<uint32_t> moved = lib.sorted_track_ids(TrackSort::Plays, false);
    EXPECT_EQ(rows.data(), kept);
    EXPECT_EQ(moved, by_key_texts(lib, true, false, false));
    std::vector<uint32_t> top(moved.begin(), moved.begin() + 3);
    std::ranges::sort(top);
    EXPECT_EQ(top, (std::vector<uint32_t>{lib.tracks[0].id, lib.tracks[3].id, lib.tracks.back().id}));

    lib.apply_tag_edit(lib.tracks[5].id, {.title = "Zz"});
    lib.record_play(lib.tracks[5].id, 102, 1000, true);
    EXPECT_EQ(lib.sorted_track_ids(TrackSort::Plays, true), by_key_texts(lib, true, false, true));
    EXPECT_NE(rows.data(), kept);

    // A play that more recent ones push out of what is noted still counts.
    lib.record_play(lib.tracks[35].id, 103, 1000, true);
    for (int n = 0; n < 600; ++n) lib.record_play(lib.tracks[n % 30].id, 200 + n, 1000, true);
    EXPECT_EQ(lib.sorted_track_ids(TrackSort::Plays, true), by_key_texts(lib, true, false, true));
}

}  // namespace
}  // namespace kwz::library
