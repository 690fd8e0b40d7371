/*
 * Checks the library's track orders, title ranks and word search against answers found in a
 * plainer way. The orders are compared with lists written by hand, or with sorted_ids over key
 * texts that order_key builds; sorted_ids is itself held against a standard sort. The libraries
 * built here get their tracks and a next_id above the highest id first, then rebuild_index, and
 * only then their plays. Tracks changed in place need rebuild_index again before an order is asked
 * for. Expected lists are compared element by element, so the order of ties and of search results
 * counts as well.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>

#include "kwz-library/src/index/derived.h"
#include "kwz-library/src/index/model.h"
#include "kwz-library/src/index/text_keys.h"
#include "kwz-library/tests/fixture.h"

namespace kwz::library {
namespace {

using testing::kSecond;

// Seven readable tracks made to tie on one field and differ on the next. Ids 1, 2, 10 and 11 share
// a title because their order as text, 1, 10, 11, 2, is not their order as numbers.
Library sortable_library() {
    Library lib;
    lib.roots = {{"/m", "m"}};
    auto add = [&](Track t) {
        t.rel_path = "t" + std::to_string(t.id) + ".mp3";
        lib.tracks.push_back(std::move(t));
    };
    add({.id = 1, .title = "Same", .artist = "Zed", .album = "B", .duration = 300 * kSecond, .track_no = 2, .year = 2000});
    add({.id = 2, .title = "Same", .artist = "the Ants", .album = "A", .duration = 100 * kSecond, .track_no = 1, .disc_no = 1});
    add({.id = 10, .title = "Same", .duration = 100 * kSecond, .year = 1999});
    add({.id = 11, .title = "Same", .artist = "Ants", .album = "A", .duration = 200 * kSecond, .track_no = 2, .disc_no = 1, .year = 2000});
    add({.id = 12, .title = "10", .artist = "Zed", .album = "B", .duration = 50 * kSecond, .track_no = 1, .year = -5});
    add({.id = 13, .title = "2", .artist = "Zed", .album = "B", .duration = 50 * kSecond, .track_no = 3, .year = 2000});
    add({.id = 14, .artist = "Zed", .album = "b", .duration = 400 * kSecond});
    // By its title this track would come before "Same", yet it stands in none of the expected
    // orders: unreadable tracks are left out.
    add({.id = 15, .title = "Aaa", .unreadable = true});
    // Index 6 is the seventh track added, id 14. Its path changes before the index is built, since
    // the path is what names a track without a title.
    lib.tracks[6].rel_path = "dir/b.mp3";  // untitled: sorted as "b"
    lib.next_id = 16;
    lib.rebuild_index();
    // Id 11 has three plays, the latest at 700, and id 2 a single one at 900. So id 2 comes before
    // id 11 by number of plays but after it by last play.
    for (const int64_t started : {500, 300, 700}) lib.record_play(11, started, 1000, true);
    lib.record_play(2, 900, 1000, false);
    // A play that started at 0 counts as a play, yet leaves id 14 among the never played tracks in
    // the LastPlayed order, where its title decides its place.
    lib.record_play(14, 0, 1000, false);
    return lib;
}

TEST(TrackSort, EveryOrderBothWays) {
    const Library lib = sortable_library();
    struct Case {
        TrackSort sort;
        std::vector<uint32_t> ascending;
    };
    // Some places worth knowing: title "2" comes before "10" because numbers in texts go by value.
    // "the Ants" and "Ants" tie as artists, so track numbers 1 and 2 put id 2 before id 11. Id 10
    // has no artist and sorts as "Unknown Artist", between Ants and Zed. Albums "B" and "b" count
    // as one.
    const Case cases[] = {
        {TrackSort::Title, {13, 12, 14, 1, 10, 11, 2}},  // equal titles by the decimal text of their ids
        {TrackSort::Artist, {2, 11, 10, 14, 12, 1, 13}},
        {TrackSort::Album, {2, 11, 14, 12, 1, 13, 10}},
        {TrackSort::Length, {12, 13, 10, 2, 11, 1, 14}},
        {TrackSort::Year, {12, 14, 2, 10, 13, 1, 11}},  // undated (and negative) first
        {TrackSort::Added, {1, 2, 10, 11, 12, 13, 14}},
        {TrackSort::Plays, {13, 12, 1, 10, 14, 2, 11}},
        {TrackSort::LastPlayed, {13, 12, 14, 1, 10, 11, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.sort));
        EXPECT_EQ(lib.sorted_track_ids(c.sort, true), c.ascending);
        std::vector<uint32_t> descending = c.ascending;
        std::ranges::reverse(descending);  // ties included
        EXPECT_EQ(lib.sorted_track_ids(c.sort, false), descending);
    }
}

// The key texts of the track orders, made field by field as the orders are defined.
std::string order_key(const Library& lib, const Track& t, TrackSort sort) {
    using namespace std::string_literals;
    const std::string title = title_key(t.display_title());
    const std::string artist = name_sort_key(t.artist.empty() ? "Unknown Artist" : t.artist);
    const std::string album = natural_key(normalize_key(t.album.empty() ? "Unknown Album" : t.album));
    // Padded to five digits, numbers sort as text the way they do by value: 00002 comes before
    // 00010, though "2" comes after "10". Five digits hold any 16-bit number.
    std::string numbers;
    append_padded(numbers, t.disc_no, 5);
    append_padded(numbers, t.track_no, 5);
    std::string key;
    switch (sort) {
    // The s suffix keeps the NUL; a plain "\0" literal would be read as an empty text and add
    // nothing. A NUL between fields puts a shorter text before a longer one that begins with it,
    // whatever the next field holds.
    case TrackSort::Title: return title + "\0"s + std::to_string(t.id);
    case TrackSort::Artist: return artist + "\0"s + album + "\0"s + numbers + "\0"s + title;
    case TrackSort::Album: return album + "\0"s + artist + "\0"s + numbers + "\0"s + title;
    case TrackSort::Length:
        // The negative length is raised to 0 before the cast, since -5 as an unsigned number would
        // be huge and sort last. Twenty digits hold any 64-bit value.
        append_padded(key, uint64_t(std::max<int64_t>(t.duration, 0)), 20);
        return key + "\0"s + std::to_string(t.id);
    case TrackSort::Year:
        append_padded(key, uint64_t(std::max(t.year, 0)), 6);
        return key + "\0"s + title;
    case TrackSort::Added: append_padded(key, t.id, 10); return key;
    case TrackSort::Plays: return play_count_sort_key(lib, t.id, t.display_title());
    case TrackSort::LastPlayed: return last_played_sort_key(lib, t.id, t.display_title());
    }
    return key;
}

// Random tracks whose texts share long beginnings, differ in case and accents, hold numbers
// and sometimes a NUL byte; years past six digits, negative lengths, ids of unequal length;
// enough of them for the sorts kept for long lists.
Library tricky_library(uint32_t seed, bool with_nul) {
    using namespace std::string_literals;
    // The seed fixes the tracks, so a failure reported with its seed can be repeated.
    std::mt19937 rng(seed);
    const std::vector<std::string> words = {"Same prefix long enough ", "same prefix long enough", "Émile", "emile",
                                            "the Band", "Band", "track 7", "track 007", "track 10", "ΣΟΦΙΑ", "σοφια",
                                            "", "a", "A\0b"s, "zz"};
    auto word = [&] {
        std::string w = words[rng() % words.size()];
        // Without NULs the word "A\0b" becomes "Ab", so both kinds of library are drawn from the
        // same list.
        if (!with_nul) std::erase(w, '\0');
        return w;
    };
    Library lib;
    lib.roots = {{"/m", "m"}};
    uint32_t id = 1;
    for (int i = 0; i < 700; ++i) {
        // Ids rise by 1 to 7, so an id says nothing about a track's position, and by the 700th
        // track they have grown from one digit to at least three.
        id += 1 + rng() % 7;
        // Only 40 different lengths for 700 tracks, so many tie and the rest of the key has to
        // decide.
        const int64_t ms = 1000 + int64_t(rng() % 40);
        lib.tracks.push_back({.id = id, .rel_path = "D" + std::to_string(rng() % 5) + "/f" + std::to_string(i) + ".mp3",
                              .title = word() + word(), .artist = word(), .album = word(),
                              .duration = rng() % 9 == 0 ? -5 : ms * 1000, .track_no = uint16_t(rng() % 4),
                              .disc_no = uint16_t(rng() % 3), .year = std::array{0, -3, 1999, 2001, 1234567, 300000, 99}[rng() % 7],
                              .unreadable = rng() % 23 == 0});
    }
    lib.next_id = id + 1;
    lib.rebuild_index();
    // With 200 plays at least 500 tracks stay unplayed. Start times run from -2 to 47, so zero and
    // negative ones occur; the cast comes before the subtraction because 0 - 2 would wrap in
    // unsigned numbers.
    for (int64_t p = 0; p < 200; ++p) lib.record_play(lib.tracks[rng() % lib.tracks.size()].id, int64_t(rng() % 50) - 2, 1000, false);
    return lib;
}

TEST(TrackSort, OrdersFollowTheirKeyTexts) {
    for (const bool with_nul : {false, true}) {
        for (const uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << (with_nul ? " with NUL bytes" : ""));
            Library lib = tricky_library(seed, with_nul);
            // The orders are gone through by their number, so this bound has to grow if TrackSort
            // gets another value.
            for (int sort = 0; sort < 8; ++sort) {
                std::vector<SortRow> rows;
                // The listing holds positions in lib.tracks, not ids. Taking rows from it keeps
                // the expected list to the tracks that the orders cover.
                for (const size_t at : lib.index.listing) rows.push_back({order_key(lib, lib.tracks[at], TrackSort(sort)), lib.tracks[at].id});
                EXPECT_EQ(lib.sorted_track_ids(TrackSort(sort), true), sorted_ids(rows, true)) << "order " << sort;
            }
            // A retag moves the track in every order once the index is built again.
            lib.apply_tag_edit(lib.tracks[5].id, {.title = "AAA first", .artist = "AAA", .album = "AAA", .year = 1});
            // The rows are made anew because order_key reads the tracks as they are now; keys from
            // before the edit would expect the old order.
            std::vector<SortRow> rows;
            for (const size_t at : lib.index.listing) rows.push_back({order_key(lib, lib.tracks[at], TrackSort::Artist), lib.tracks[at].id});
            EXPECT_EQ(lib.sorted_track_ids(TrackSort::Artist, true), sorted_ids(rows, true));
            // Orders made again after more plays, a changed length and a new index reuse none
            // of the earlier figures that no longer hold.
            lib.record_play(lib.tracks[7].id, 60, 1000, true);
            // Gives two tracks the same length, and the next line moves a third by one
            // millisecond. Both are written straight into the tracks, so the index has to be built
            // again before the orders are compared.
            lib.tracks[9].duration = lib.tracks[7].duration;
            lib.tracks[11].duration += 1000;
            lib.rebuild_index();
            for (const TrackSort sort : {TrackSort::Plays, TrackSort::LastPlayed, TrackSort::Year, TrackSort::Album}) {
                rows.clear();
                for (const size_t at : lib.index.listing) rows.push_back({order_key(lib, lib.tracks[at], sort), lib.tracks[at].id});
                EXPECT_EQ(lib.sorted_track_ids(sort, true), sorted_ids(rows, true)) << "order " << int(sort);
            }
        }
    }
}

// Ranks of many titles that agree on their first 8, 16 and 24 bytes, so that the runs of equal
// beginnings are themselves long: equal keys share a rank, and ranks follow the keys' bytes.
TEST(TitleRanks, FollowTheKeysThroughLongCommonBeginnings) {
    using namespace std::string_literals;
    const std::vector<std::string> ends = {"", "a", "A", "b", "track 7", "track 007", "track 10", "é", "E\u0301",
                                           "a\0"s, "a\0\0"s, "zzzzzzzzzzzzzzzzz", "zzzzzzzzzzzzzzzz"};
    for (const bool with_nul : {false, true}) {
        Library lib;
        lib.roots = {{"/m", "m"}};
        for (uint32_t id = 1; id <= 1'500; ++id) {
            // There are 13 ends, and 7 shares no factor with 13, so each run of 13 ids goes
            // through all of them. With " x" on every third id, 39 combinations are spread over
            // 1,500 tracks, which gives each about 38 times.
            std::string end = ends[(id * 7) % ends.size()];
            if (!with_nul) std::erase(end, '\0');
            lib.tracks.push_back({.id = id, .rel_path = "f" + std::to_string(id) + ".mp3",
                                  .title = "Same prefix long enough " + end + (id % 3 == 0 ? " x" : "")});
        }
        lib.rebuild_index();
        std::vector<std::string> keys;
        for (const size_t at : lib.index.listing) keys.push_back(title_key(lib.tracks[at].display_title()));
        // A key's expected rank is its position among the sorted distinct keys: for keys p, p, q
        // the ranks are 0, 0, 1.
        std::vector<std::string> distinct = keys;
        std::ranges::sort(distinct);
        distinct.erase(std::ranges::unique(distinct).begin(), distinct.end());
        const KeyRanks ranks = title_ranks(lib.index);
        ASSERT_EQ(ranks.ranks.size(), keys.size());
        // Ranks stand in the order of the listing, as the keys do, so both are read at the same i.
        for (size_t i = 0; i < keys.size(); ++i)
            EXPECT_EQ(ranks.ranks[i], std::ranges::lower_bound(distinct, keys[i]) - distinct.begin()) << i;
        // The ranks are right in both rounds, but they may call themselves exact only when no key
        // holds a NUL.
        EXPECT_EQ(ranks.exact, !with_nul);
    }
}

// Runs `work` on a thread with a stack of 1 MiB and waits for it.
void on_small_stack(const std::function<void()>& work) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // One mebibyte is also the length of the common text in the test below, so a sort that went
    // one call deeper for each equal byte would run out of stack.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 1 << 20), 0);
    pthread_t thread;
    // A lambda without captures turns into the plain function pointer that pthread_create takes,
    // so the work travels through the void pointer instead.
    const auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // The const_cast is there only because the argument is a plain void pointer; the lambda casts
    // it back to const, so the work is not changed.
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
    // The thread uses `work` and what it captured by reference, so this function must not return
    // before the thread has ended.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Keys of a mebibyte that differ only in their last byte are ordered on a small stack: how
// deep the sort goes does not grow with how far keys agree.
TEST(TrackSort, KeysAgreeingOverAMebibyteOnASmallStack) {
    const std::string same(1 << 20, 'k');
    Library lib;
    lib.roots = {{"/m", "m"}};
    lib.tracks = {
        {.id = 1, .rel_path = "1.mp3", .title = same + "b", .artist = same + "y", .album = same + "c"},
        {.id = 2, .rel_path = "2.mp3", .title = same + "a", .artist = same + "z", .album = same + "a"},
        {.id = 3, .rel_path = "3.mp3", .title = same + "b", .artist = same + "y", .album = same + "b"},
    };
    lib.next_id = 4;
    std::vector<std::vector<uint32_t>> orders;
    // The index is built on the small stack too, so that both steps are held to the same bound.
    // The orders are read only after the thread has been joined.
    on_small_stack([&] {
        lib.rebuild_index();
        for (const TrackSort sort : {TrackSort::Title, TrackSort::Artist, TrackSort::Album})
            orders.push_back(lib.sorted_track_ids(sort, true));
    });
    // By title id 2 ends in "a", while 1 and 3 tie and go by id. By artist 1 and 3 tie on "y", and
    // their albums, ending in "c" and "b", put 3 first. By album the last bytes a, b, c give 2, 3,
    // 1.
    EXPECT_EQ(orders, (std::vector<std::vector<uint32_t>>{{2, 1, 3}, {3, 1, 2}, {2, 3, 1}}));
}

TEST(SortRows, KeysByteByByteThenIds) {
    using namespace std::string_literals;
    // Keys around the eight bytes compared first: ends, NULs and bytes over 0x7f.
    const std::vector<std::string> keys = {"",          "a",          "a\0"s,       "a\0b"s,     "\xff",
                                           "\x80" "abc",   "abcdefgh",   "abcdefghi",  "abcdefgh\0"s, "abcdefg",
                                           "abcdefgh\xff", "abcdefgg\x01", "0000000000", "00000000001", "abcdefgh"};
    std::vector<SortRow> rows;
    // Each round takes all 15 keys once, from a different start, because 7 and 15 share no factor.
    // Ids run from 100 down to 96 over and over, so equal keys do not arrive in the order of their
    // ids.
    for (uint32_t round = 0; round < 3; ++round)
        for (size_t i = 0; i < keys.size(); ++i) rows.push_back({keys[(i * 7 + round) % keys.size()], uint32_t(100 - rows.size() % 5)});
    std::vector<SortRow> expected = rows;
    // std::string compares its bytes as unsigned values, so "\xff" comes after the letters, and a
    // text comes before a longer one that begins with it.
    std::ranges::sort(expected, [](const SortRow& a, const SortRow& b) { return std::tie(a.key, a.id) < std::tie(b.key, b.id); });
    std::vector<uint32_t> ids;
    for (const SortRow& row : expected) ids.push_back(row.id);
    EXPECT_EQ(sorted_ids(rows, true), ids);
    std::ranges::reverse(ids);
    EXPECT_EQ(sorted_ids(rows, false), ids);
}

TEST(LibrarySearch, MatchesEveryWordInAnyOrder) {
    const Library lib = testing::fixture_library();
    struct Case {
        std::string_view query;
        std::vector<uint32_t> tracks;
        std::vector<size_t> albums, artists;
        std::vector<uint32_t> videos;
    };
    // Every word has to be found in the same entry: "émile" alone finds artist 2, albums 5 and 6
    // and track 12, but with "live" added only album 6 and its four tracks are left. A query of
    // nothing but blanks, the wide one U+3000 among them, finds nothing rather than everything.
    const Case cases[] = {
        {"tra\u00edn", {1, 2}, {7}, {}, {}},  // accented query, unaccented text
        {"TRAIN coltrane", {1, 2}, {7}, {}, {}},
        {"\u00c9MILE", {8, 9, 10, 11, 12}, {5, 6}, {2}, {}},  // accented capital
        {"E\u0301mile  live", {8, 9, 10, 11}, {6}, {}, {}},
        {"unknown artist", {15}, {9}, {5}, {}},
        {"holiday", {}, {}, {}, {19}},  // a video by its folder
        {"beach clip", {}, {}, {}, {19}},
        {"loose", {}, {}, {}, {}},  // a track is not found by its folder
        {"movie", {}, {}, {}, {20}},
        {"   \u3000\t", {}, {}, {}, {}},
        {"", {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const SearchResults r = lib.search(c.query);
        EXPECT_EQ(r.tracks, c.tracks);
        EXPECT_EQ(r.albums, c.albums);
        EXPECT_EQ(r.artists, c.artists);
        EXPECT_EQ(r.videos, c.videos);
    }
}

TEST(LibrarySearch, GreekCyrillicAndLatinAccentsDoNotMatter) {
    Library lib;
    lib.roots = {{"/m", "m"}};
    const char* titles[] = {"θάλασσα", "Ёлка", "Phở"};
    for (uint32_t id = 1; id <= 3; ++id)
        lib.tracks.push_back({.id = id, .rel_path = "t" + std::to_string(id) + ".flac", .title = titles[id - 1]});
    lib.next_id = 4;
    lib.rebuild_index();
    const std::pair<std::string_view, uint32_t> cases[] = {
        {"θαλασσα", 1},        // unaccented query, accented text
        {"ΘΆΛΑΣΣΑ", 1},        // accented capitals
        {"елка", 2},
        {"pho", 3},
        {"Phở", 3},  // decomposed
    };
    // The braces make a list of one element, so the query must find that track and no other.
    for (const auto& [query, id] : cases) EXPECT_EQ(lib.search(query).tracks, std::vector<uint32_t>{id}) << query;
}

TEST(LibrarySearch, UnreadableVideosAreNotFound) {
    Library lib = testing::fixture_library();
    // The table above finds video 19 by this same word, so an empty answer here comes from the
    // flag. No rebuild_index follows the change, so the search has to heed the flag as it stands.
    lib.videos[0].unreadable = true;
    EXPECT_TRUE(lib.search("holiday").videos.empty());
}

}  // namespace
}  // namespace kwz::library
