// The lists kept between library changes: after each kind of change they equal the same lists
// made afresh from the changed library.
#include <gtest/gtest.h>

#include <functional>

#include "kwz-library/src/index/model.h"
#include "kwz-library/src/key_lengths.h"

namespace kwz::library {
namespace {

// The items are filled in directly, so rebuild_index has to run before the library is used. Tracks
// 1 and 2 share art 7, and one track and one video are unreadable.
Library small_library() {
    Library lib;
    lib.roots = {{"/a", "a"}};
    lib.tracks = {{.id = 1, .rel_path = "B/Two/02.flac", .title = "Zeta", .artist = "Band", .album = "Two",
                   .duration = 5'000'000, .track_no = 2, .year = 1999, .art = 7},
                  {.id = 2, .rel_path = "B/Two/01.flac", .title = "alpha", .artist = "The Band", .album = "Two",
                   .duration = 9'000'000, .track_no = 1, .year = 1999, .art = 7},
                  {.id = 3, .rel_path = "C/One/9.mp3", .artist = "Choir", .album = "One", .duration = 1'000'000,
                   .year = 2010, .art = 9},
                  {.id = 4, .rel_path = "gone.mp3", .duration = 3'000'000, .unreadable = true}};
    lib.videos = {{.id = 5, .rel_path = "F/clip.mkv", .title = "Clip", .duration = 60'000'000, .poster = 11},
                  {.id = 6, .rel_path = "F/bad.mkv", .duration = 10'000'000, .unreadable = true}};
    // One past the highest id used above, 6, so that a new item cannot take an id already in use.
    lib.next_id = 7;
    lib.rebuild_index();
    return lib;
}

// Every kept list, made from the library as it is.
struct Lists {
    std::vector<std::vector<uint32_t>> orders, video_orders;
    std::vector<uint32_t> favorite_tracks, favorite_videos;
    std::vector<uint32_t> found_tracks, found_videos;
    std::vector<std::optional<uint32_t>> play_ids;
    std::vector<uint32_t> play_counts;
    std::vector<uint64_t> play_seqs;
    std::set<ArtKey> art;
    uint64_t tracks = 0, videos = 0;
    int64_t track_time = 0, video_time = 0;
    // Compares every member, so a list added to this struct is checked without further code once
    // the constructor fills it.
    friend bool operator==(const Lists&, const Lists&) = default;

    // Asks the library for each list through its public calls, which both reads what is kept and
    // makes what is missing. Building one of these and throwing it away is therefore enough to
    // fill the kept lists.
    explicit Lists(const Library& lib)
        : favorite_tracks(lib.favorite_tracks()), favorite_videos(lib.favorite_videos()), art(lib.referenced_art()),
          tracks(lib.listed_tracks().count), videos(lib.listed_videos().count),
          track_time(lib.listed_tracks().duration), video_time(lib.listed_videos().duration) {
        // Sort values 0 to 7, each in both directions, give 16 lists. A sort with a higher value
        // is not covered until the bound is raised.
        for (int sort = 0; sort < 8; ++sort)
            for (const bool ascending : {true, false})
                orders.push_back(lib.sorted_track_ids(TrackSort(sort), ascending));
        for (int sort = 0; sort < 5; ++sort)
            for (const bool ascending : {true, false})
                video_orders.push_back(lib.sorted_video_ids(VideoSort(sort), ascending));
        // Twice, the second from what is kept.
        for (const std::string_view query : {"band", "clip", "band"}) {
            // The results of all three searches go end to end into the same vectors. "clip" stands
            // between the two "band" searches, so the repeated query is not simply the latest one.
            const SearchResults found = lib.search(query);
            found_tracks.insert(found_tracks.end(), found.tracks.begin(), found.tracks.end());
            found_videos.insert(found_videos.end(), found.videos.begin(), found.videos.end());
        }
        // Track rows come first, then video rows, in one run; a row that turned up under the wrong
        // kind would change the order and fail the comparison.
        for (const bool videos_wanted : {false, true})
            for (const HistoryRow& row : lib.history_rows(videos_wanted)) {
                play_ids.push_back(row.id);
                play_counts.push_back(row.play_count);
                play_seqs.push_back(row.seq);
            }
    }
};

// All changes act on one library, one after another, so each starts from what the earlier ones
// left and their order matters. After each, the lists of the changed library are compared with
// those of a copy that has nothing kept.
TEST(DerivedLists, FollowEveryKindOfChange) {
    struct Change {
        const char* name;
        std::function<void(Library&)> apply;
    };
    const Change changes[] = {
        {"play", [](Library& l) { l.record_play(3, 1'700'000'000, 40'000, true); }},
        {"video play", [](Library& l) { l.record_play(5, 1'700'000'100, 40'000, true); }},
        {"removed play", [](Library& l) { l.remove_play(l.plays.front().seq); }},
        {"favorite", [](Library& l) { l.set_favorite(2, true); }},
        {"video favorite", [](Library& l) { l.set_favorite(5, true); }},
        {"favorites loaded", [](Library& l) { l.set_favorites({}); }},
        {"tag edit", [](Library& l) { l.apply_tag_edit(1, {.title = "Aardvark", .artist = "Choir", .year = 2020}); }},
        {"poster", [](Library& l) { l.set_video_poster(5, Thumbnail{.rgb = {1, 2, 3}, .width = 1, .height = 1}); }},
        {"index rebuilt", [](Library& l) {
             // Writing to the tracks directly is not noticed by itself; the rebuild that follows
             // is what counts the change.
             l.tracks[2].unreadable = true;
             l.tracks[1].art = 0;
             l.rebuild_index();
         }},
        {"plays up to the limit", [](Library& l) {
             // Three tracks and a video, so both kinds of history rows grow. If 3 plays are held,
             // n starts at 3 and the first new play goes to ids[3], item 5. Filling stops exactly
             // at kMaxPlays, so that the next change is the first to go over the limit.
             const uint32_t ids[] = {1, 2, 3, 5};
             for (int64_t n = int64_t(l.plays.size()); n < int64_t(kMaxPlays); ++n)
                 l.record_play(ids[n % 4], 1'700'001'000 + n, 40'000, true);
         }},
        {"the oldest play let go", [](Library& l) { l.record_play(2, 1'700'100'000, 40'000, true); }},
        {"playlist made", [](Library& l) { l.create_playlist("Road"); }},
        {"history cleared", [](Library& l) { l.clear_history(); }},
    };
    // Two plays and a favourite are there from the start, so the changes that remove or replace
    // them have something to act on.
    Library lib = small_library();
    lib.record_play(1, 1'600'000'000, 40'000, true);
    lib.record_play(2, 1'600'000'100, 40'000, false);
    lib.set_favorite(1, true);
    for (const Change& change : changes) {
        (void)Lists(lib);  // kept from before the change
        change.apply(lib);
        // The copy takes the kept lists along, so they are emptied next. Otherwise a stale list
        // would be compared with its own copy and pass.
        Library afresh = lib;
        afresh.derived = {};
        EXPECT_EQ(Lists(lib), Lists(afresh)) << change.name;
    }
}

// A play or a heart moves the lists made from plays or favourites, and leaves those made from
// the items alone, as a playlist does: a title changed behind the library's back shows only after a counted
// change of the items.
TEST(DerivedLists, PlaysAndFavouritesMakeOnlyTheirListsAgain) {
    Library lib = small_library();
    // These calls also make the library keep the lists; without them the edits below would show at
    // once.
    const std::vector<uint32_t> titles = lib.sorted_track_ids(TrackSort::Title, true);
    const std::vector<uint32_t> by_plays = lib.sorted_track_ids(TrackSort::Plays, true);
    const std::vector<uint32_t> found = lib.search("band").tracks;
    // The new title puts track 1 ahead of "alpha", and the new artist takes it out of the search
    // for "band". Neither edit raises the change counter.
    lib.tracks[0].title = "Aaa";
    lib.tracks[0].artist = "Nobody";
    lib.record_play(3, 1'700'000'000, 40'000, true);
    lib.set_favorite(2, true);
    lib.create_playlist("Later");
    EXPECT_EQ(lib.sorted_track_ids(TrackSort::Title, true), titles);
    EXPECT_EQ(lib.search("band").tracks, found);
    EXPECT_NE(lib.sorted_track_ids(TrackSort::Plays, true), by_plays);
    EXPECT_EQ(lib.favorite_tracks(), (std::vector<uint32_t>{2}));
    // Stops the test here if there is no row, since front() on an empty list is undefined.
    ASSERT_EQ(lib.history_rows(false).size(), 1u);
    EXPECT_EQ(lib.history_rows(false).front().id, 3u);
    // The counted change of the items: only now do the new title and artist reach the lists.
    lib.rebuild_index();
    EXPECT_NE(lib.sorted_track_ids(TrackSort::Title, true), titles);
    EXPECT_NE(lib.search("band").tracks, found);
}

TEST(DerivedLists, ThumbnailsReadBackMakeNothingAgain) {
    Library lib = small_library();
    // Keeps the address rather than a copy, because a list made again with equal rows would still
    // match a copy.
    const std::vector<HistoryRow>* rows = &lib.history_rows(false);
    EXPECT_EQ(lib.referenced_art(), (std::set<ArtKey>{7, 9, 11}));
    const uint64_t generation = lib.data_generation();
    // One step of each counter together must leave the data generation as it was. The change
    // counter raised alone, further down, moves it and brings in art 99.
    ++lib.change_counter;
    ++lib.thumbnail_loads;
    EXPECT_EQ(lib.data_generation(), generation);
    lib.tracks[0].art = 99;  // unnoticed until a change of the data is counted
    EXPECT_FALSE(lib.referenced_art().contains(99));
    EXPECT_EQ(&lib.history_rows(false), rows);
    ++lib.change_counter;
    EXPECT_TRUE(lib.referenced_art().contains(99));
}

// A key's length is the number after its last bar, in milliseconds, while durations are in
// microseconds. The filter may let through an item that does not match, but must never hold back
// one that does.
TEST(KeyLengths, LetThroughEveryItemThatCanHaveAKey) {
    struct Case {
        std::string_view key;
        int64_t duration;
        bool may_hold;
    };
    // Fractions are cut off: 5'000'999 gives 5000 and passes, 4'999'999 gives 4999 and does not.
    // Both -5 and 999 count as 0. A key with no bar, or with anything but plain digits after it,
    // adds no length.
    const Case cases[] = {
        {"a/b.flac|5000", 5'000'000, true},  {"a/b.flac|5000", 5'000'999, true}, {"a/b.flac|5000", 4'999'999, false},
        {"a/b.flac|5000", 5'001'000, false}, {"x|0", -5, true},                   {"x|0", 999, true},
        {"a|b|7", 7'500, true},              {"nobar", 0, false},                 {"x|", 0, false},
        {"x|12a", 12'000, false},            {"x|-3", 0, false},
    };
    for (const Case& c : cases) {
        // A new filter for each case, so lengths added by earlier keys cannot let a duration
        // through.
        KeyLengths lengths;
        lengths.add(c.key);
        EXPECT_EQ(lengths.may_hold(c.duration), c.may_hold) << c.key << " " << c.duration;
        if (c.may_hold) continue;
        // What is let through is all that can match: an item's own key is always let through.
        lengths.add(file_key("a/b.flac", c.duration));
        // Holds file_key and may_hold to the same rounding: if file_key made 5000 out of
        // 4'999'999, the duration would still be refused here.
        EXPECT_TRUE(lengths.may_hold(c.duration)) << c.duration;
    }
}

}  // namespace
}  // namespace kwz::library
