#include <gtest/gtest.h>

#include <algorithm>

#include "kwz-library/src/index/model.h"
#include "kwz-library/tests/fixture.h"

namespace kwz::library {
namespace {

using testing::kSecond;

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
    add({.id = 15, .title = "Aaa", .unreadable = true});
    lib.tracks[6].rel_path = "dir/b.mp3";  // untitled: sorted as "b"
    lib.next_id = 16;
    lib.rebuild_index();
    for (const int64_t started : {500, 300, 700}) lib.record_play(11, started, 1000, true);
    lib.record_play(2, 900, 1000, false);
    lib.record_play(14, 0, 1000, false);
    return lib;
}

TEST(TrackSort, EveryOrderBothWays) {
    const Library lib = sortable_library();
    struct Case {
        TrackSort sort;
        std::vector<uint32_t> ascending;
    };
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

TEST(SortRows, KeysByteByByteThenIds) {
    using namespace std::string_literals;
    // Keys around the eight bytes compared first: ends, NULs and bytes over 0x7f.
    const std::vector<std::string> keys = {"",          "a",          "a\0"s,       "a\0b"s,     "\xff",
                                           "\x80" "abc",   "abcdefgh",   "abcdefghi",  "abcdefgh\0"s, "abcdefg",
                                           "abcdefgh\xff", "abcdefgg\x01", "0000000000", "00000000001", "abcdefgh"};
    std::vector<SortRow> rows;
    for (uint32_t round = 0; round < 3; ++round)
        for (size_t i = 0; i < keys.size(); ++i) rows.push_back({keys[(i * 7 + round) % keys.size()], uint32_t(100 - rows.size() % 5)});
    std::vector<SortRow> expected = rows;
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
    for (const auto& [query, id] : cases) EXPECT_EQ(lib.search(query).tracks, std::vector<uint32_t>{id}) << query;
}

TEST(LibrarySearch, UnreadableVideosAreNotFound) {
    Library lib = testing::fixture_library();
    lib.videos[0].unreadable = true;
    EXPECT_TRUE(lib.search("holiday").videos.empty());
}

}  // namespace
}  // namespace kwz::library
