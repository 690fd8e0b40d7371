/*
 * Checks the index that rebuild_index makes from a library's tracks: albums grouped by key,
 * artists gathered from those albums, and the listing, search texts and file names used for
 * lookups. Most tests take the shared fixture library and compare the index with values written
 * out by hand; the others make a few tracks to force colliding ids or odd loudness values. Albums
 * and artists refer to one another by position in the index's vectors, while tracks are named by
 * id, so the tests check both directions. Removing a root and computing album loudness are tested
 * here too, since both depend on the grouping.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kwz-core/src/hash.h"
#include "kwz-library/src/index/model.h"
#include "kwz-library/tests/fixture.h"

namespace kwz::library {
namespace {

using namespace std::string_view_literals;
using testing::fixture_library;
using testing::kSecond;

// One row of the album table. The group key holds NUL characters, so its literals need the sv
// suffix to keep their full length. The artist's name key is separate from the sort key: The Band
// has the name key "the band" but sorts as "band".
struct ExpectedAlbum {
    std::string_view group_key;
    std::string name, artist, artist_name_key, genre;
    uint32_t year;
    uint16_t discs;
    uint64_t art;
    int64_t seconds;
    std::vector<uint32_t> track_ids;
    std::string sort_key;
};

// The order goes by the artist's sort key and then by year, with an unknown year last: Rock of
// 1969 and 1970, then Demos of 2001, 2002 and 0. A group key joins the album name with the album
// artist, with the root number and folder, or, for an unnamed album, with the artist. That is why
// three albums named Demos stay apart.
TEST(LibraryIndex, AlbumsInDisplayOrderWithEveryField) {
    const Library lib = fixture_library();
    const std::vector<ExpectedAlbum> expected = {
        {"rock\0aa:band"sv, "Rock", "Band", "band", "", 1969, 1, 0, 11, {17}, "rock"},
        {"rock\0aa:the band"sv, "Rock", "The Band", "the band", "", 1970, 1, 0, 9, {16}, "rock"},
        {"demos\0dir:0:band/demos"sv, "Demos", "Band", "band", "", 2001, 1, 0, 10, {3}, "demos"},
        {"demos\0dir:0:other/demos"sv, "Demos", "Band", "band", "", 2002, 1, 0, 20, {4}, "demos"},
        {"demos\0dir:2:band/demos"sv, "Demos", "Band", "band", "", 0, 1, 0, 30, {5}, "demos"},
        {"studio\0dir:2:emile/studio"sv, "Studio", "EMILE", "emile", "", 1990, 1, 55, 5, {12}, "studio"},
        {"live\0dir:1:live"sv, "Live", "\u00c9mile", "emile", "Live Rock", 2005, 2, 66, 10, {11, 8, 10, 9}, "live"},
        {"blue train\0aa:john coltrane"sv, "BLUE TRAIN", "John Coltrane", "john coltrane", "Jazz", 1957, 1, 77, 1180,
         {2, 1}, "blue train"},
        {"\0unknown\0solo"sv, "Unknown Album", "Solo", "solo", "", 0, 1, 0, 13, {13, 14}, "unknown album"},
        {"\0unknown\0"sv, "Unknown Album", "Unknown Artist", "unknown artist", "", 0, 1, 0, 8, {15}, "unknown album"},
        {"mix\0dir:1:mixes"sv, "Mix", "Various Artists", "various artists", "", 0, 1, 0, 130, {6, 7}, "mix"},
    };
    ASSERT_EQ(lib.index.albums.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const Album& a = lib.index.albums[i];
        const ExpectedAlbum& e = expected[i];
        EXPECT_EQ(a.id, core::fnv1a32(e.group_key));
        EXPECT_EQ(a.name, e.name);
        EXPECT_EQ(a.artist, e.artist);
        // EMILE and Émile give the same name key and so the same artist id, although each album
        // keeps its own spelling.
        EXPECT_EQ(a.artist_id, core::fnv1a32(e.artist_name_key));
        EXPECT_EQ(a.genre, e.genre);
        EXPECT_EQ(a.year, e.year);
        EXPECT_EQ(a.discs, e.discs);
        EXPECT_EQ(a.art, e.art);
        EXPECT_EQ(a.duration, e.seconds * kSecond);
        // Members stand in album order, not in id order: Live has 11, 8, 10, 9.
        EXPECT_EQ(a.track_ids, e.track_ids);
        EXPECT_EQ(a.sort_key, e.sort_key);
        // The lookup has to return the very element of the vector, not an equal album elsewhere.
        EXPECT_EQ(lib.index.album(a.id), &a);
        for (const uint32_t id : a.track_ids) EXPECT_EQ(lib.index.album_position_of(id), i);
    }
    EXPECT_EQ(lib.index.album_of_track.size(), 17u);  // every listed track, the unreadable one not
    EXPECT_EQ(lib.index.album_position_of(18), std::nullopt);
    EXPECT_EQ(lib.index.album_position_of(0), std::nullopt);
}

// An artist's albums are positions in index.albums, and its track count is the sum over them:
// EMILE has positions 5 and 6 with 1 + 4 tracks. Name and art agree with the earliest album that
// has them, so the art is 55 and not the 66 of Live.
TEST(LibraryIndex, ArtistsComeFromAlbums) {
    const Library lib = fixture_library();
    struct Expected {
        std::string name, sort_key;
        std::vector<size_t> albums;
        uint64_t track_count, art;
    };
    // "The Band" and "Band" share a sort key; their hashes order them.
    const std::vector<Expected> expected = {
        {"The Band", "band", {1}, 1, 0},        {"Band", "band", {0, 2, 3, 4}, 4, 0},
        {"EMILE", "emile", {5, 6}, 5, 55},      {"John Coltrane", "john coltrane", {7}, 2, 77},
        {"Solo", "solo", {8}, 2, 0},            {"Unknown Artist", "unknown artist", {9}, 1, 0},
        {"Various Artists", "various artists", {10}, 2, 0},
    };
    ASSERT_EQ(lib.index.artists.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const Artist& a = lib.index.artists[i];
        EXPECT_EQ(a.name, expected[i].name);
        EXPECT_EQ(a.sort_key, expected[i].sort_key);
        EXPECT_EQ(a.albums, expected[i].albums);
        EXPECT_EQ(a.track_count, expected[i].track_count);
        EXPECT_EQ(a.art, expected[i].art);
        // Calling front() relies on an artist having at least one album, which holds because
        // artists are made from albums.
        EXPECT_EQ(a.id, lib.index.albums[a.albums.front()].artist_id);
        EXPECT_EQ(lib.index.artist(a.id), &a);
    }
}

TEST(LibraryIndex, ListingSearchTextsAndFileNames) {
    const Library lib = fixture_library();
    ASSERT_EQ(lib.index.listing.size(), 17u);
    // The listing holds positions in lib.tracks, not ids: position 16 is track 17.
    EXPECT_EQ(lib.index.listing.back(), 16u);  // track 18 is unreadable
    EXPECT_EQ(lib.index.search_texts[0], "moment's notice john coltrane john coltrane blue train ");
    // The text joins title, artist, album artist and album, with a space after each part. The
    // empty album artist leaves two spaces in a row, whereas a missing artist or album is replaced
    // by its "unknown" name.
    EXPECT_EQ(lib.index.search_texts[2], "a band  demos ");
    EXPECT_EQ(lib.index.search_texts[14], "x unknown artist  unknown album ");
    EXPECT_EQ(lib.index.search_texts[16], "b band band rock ");
    EXPECT_EQ(lib.tracks_named("a.mp3"), (std::vector<uint32_t>{3, 16}));
    EXPECT_EQ(lib.tracks_named("01 blue train.flac"), (std::vector<uint32_t>{2}));
    EXPECT_EQ(lib.tracks_named("01 Blue Train.flac"), (std::vector<uint32_t>{}));  // names come normalized
    EXPECT_EQ(lib.tracks_named("bad.mp3"), (std::vector<uint32_t>{}));
    // The same total as the seconds of the eleven albums in the table above.
    EXPECT_EQ(lib.index.total_duration(lib.tracks), 1426 * kSecond);
}

TEST(LibraryIndex, EmptyOrAllUnreadableStillCounts) {
    Library lib;
    lib.tracks = {{.id = 1, .rel_path = "a.mp3", .title = "A", .album = "X", .unreadable = true}};
    lib.rebuild_index();
    lib.rebuild_index();
    // A rebuild counts as a change even when it lists nothing, so two rebuilds give 2.
    EXPECT_EQ(lib.change_counter, 2u);
    EXPECT_TRUE(lib.index.listing.empty());
    EXPECT_TRUE(lib.index.search_texts.empty() && lib.index.album_texts.empty() && lib.index.artist_texts.empty());
    EXPECT_TRUE(lib.index.albums.empty());
    EXPECT_TRUE(lib.index.artists.empty());
    EXPECT_TRUE(lib.index.album_by_id.empty() && lib.index.artist_by_id.empty());
    EXPECT_TRUE(lib.index.album_of_track.empty() && lib.index.file_name_hashes.empty());
    EXPECT_EQ(lib.index.total_duration(lib.tracks), 0);
    EXPECT_EQ(lib.index.album(0), nullptr);
}

// Pairs found by a birthday search over FNV-1a 32.
TEST(LibraryIndex, CollidingAlbumAndArtistIdsMoveToTheNextFreeValue) {
    // The test means something only while these pairs do collide, so this is checked first.
    ASSERT_EQ(core::fnv1a32("album 122789\0aa:x"sv), core::fnv1a32("album 339192\0aa:x"sv));
    ASSERT_EQ(core::fnv1a32("artist 69378"), core::fnv1a32("artist 143034"));
    const uint32_t album_hash = core::fnv1a32("album 122789\0aa:x"sv);
    const uint32_t artist_hash = core::fnv1a32("artist 69378");
    // Added in either order, the lower group key keeps the hash.
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        Library lib;
        // Tracks 1 and 2 make the two colliding albums, both under the album artist x. Tracks 3
        // and 4 have no album artist, so their own artists become the colliding pair.
        lib.tracks = {{.id = 1, .rel_path = "1.mp3", .artist = "artist 69378", .album_artist = "x", .album = "album 339192"},
                      {.id = 2, .rel_path = "2.mp3", .artist = "artist 143034", .album_artist = "x", .album = "album 122789"},
                      {.id = 3, .rel_path = "3.mp3", .artist = "artist 69378", .album = "A"},
                      {.id = 4, .rel_path = "4.mp3", .artist = "artist 143034", .album = "B"}};
        // Swapping the ids and sorting by id again makes the two tracks of each pair trade places
        // in the vector.
        if (reversed) std::swap(lib.tracks[2].id, lib.tracks[3].id), std::swap(lib.tracks[0].id, lib.tracks[1].id);
        std::ranges::sort(lib.tracks, {}, &Track::id);
        lib.rebuild_index();
        const Album* low = lib.index.album(album_hash);
        const Album* high = lib.index.album(album_hash + 1);
        ASSERT_TRUE(low && high);
        EXPECT_EQ(low->name, "album 122789");
        EXPECT_EQ(high->name, "album 339192");
        // Text order decides here, not the number in the name: "artist 143034" comes before
        // "artist 69378", so it keeps the hash and the other moves to the hash plus one.
        const Artist* a143034 = lib.index.artist(artist_hash);
        const Artist* a69378 = lib.index.artist(artist_hash + 1);
        ASSERT_TRUE(a143034 && a69378);
        EXPECT_EQ(a143034->name, "artist 143034");
        EXPECT_EQ(a69378->name, "artist 69378");
        EXPECT_EQ(lib.index.artists.size(), 3u);  // with "x"
    }
}

TEST(LibraryIndex, RemovingTheFirstOfThreeRootsRenumbers) {
    Library lib = fixture_library();
    const uint64_t counter = lib.change_counter;
    // A root is matched by its exact path. An unknown path or one with a trailing slash changes
    // nothing, not even the counter.
    lib.remove_root("/music/x");
    lib.remove_root("/music/a/");
    EXPECT_EQ(lib.change_counter, counter);
    EXPECT_FALSE(lib.index_dirty);
    EXPECT_EQ(lib.roots.size(), 3u);

    lib.remove_root("/music/a");
    EXPECT_EQ(lib.change_counter, counter + 1);
    EXPECT_TRUE(lib.index_dirty);
    EXPECT_TRUE(lib.videos_dirty);
    ASSERT_EQ(lib.roots.size(), 2u);
    EXPECT_EQ(lib.roots[0].path, "/music/b");
    std::vector<std::pair<uint32_t, uint16_t>> tracks;
    for (const Track& t : lib.tracks) tracks.emplace_back(t.id, t.root);
    // Track ids survive the removal while root numbers above the removed one drop by one: root 1
    // becomes 0 and root 2 becomes 1.
    EXPECT_EQ(tracks, (std::vector<std::pair<uint32_t, uint16_t>>{
                          {2, 0}, {5, 1}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 0}, {12, 1}, {14, 1}, {16, 1}, {17, 1}, {18, 0}}));
    ASSERT_EQ(lib.videos.size(), 1u);
    EXPECT_EQ(lib.videos[0].id, 20u);
    EXPECT_EQ(lib.videos[0].root, 1);
    std::vector<FolderKey> folders;
    for (const auto& [key, entry] : lib.folders) folders.push_back(key);
    EXPECT_EQ(folders, (std::vector<FolderKey>{{0, "Jazz/Blue Train"}, {1, "Emile/Studio"}}));
    // The picture path is relative to its root, so it needs no change when the root is renumbered.
    EXPECT_EQ(lib.folders.at({1, "Emile/Studio"}).picture, "Emile/Studio/cover.jpg");
    // The index follows: Blue Train keeps one member, the Demos of root 2 is now "dir:1".
    EXPECT_EQ(lib.index.album(core::fnv1a32("blue train\0aa:john coltrane"sv))->track_ids, std::vector<uint32_t>{2});
    // The root number is part of a folder album's group key, so such an album gets a new id when
    // its root is renumbered. An album grouped by album artist keeps its id.
    EXPECT_NE(lib.index.album(core::fnv1a32("demos\0dir:1:band/demos"sv)), nullptr);
    // Thirteen tracks are left, and the unreadable track 18 is not listed.
    EXPECT_EQ(lib.index.listing.size(), 12u);

    Library no_videos = fixture_library();
    no_videos.remove_root("/music/b");
    EXPECT_FALSE(no_videos.videos_dirty);
}

TEST(LibraryIndex, LoudnessOfTracksAndAlbums) {
    const Library lib = fixture_library();
    const uint32_t blue_train = core::fnv1a32("blue train\0aa:john coltrane"sv);
    const uint32_t live = core::fnv1a32("live\0dir:1:live"sv);
    const uint32_t mix = core::fnv1a32("mix\0dir:1:mixes"sv);
    // 10·log10((640 s·10^((−10+0.691)/10) + 540 s·10^((−12+0.691)/10)) / 1180 s) − 0.691
    EXPECT_NEAR(*album_loudness(lib, blue_train), -10.803383f, 1e-5);
    EXPECT_EQ(album_loudness(lib, live), -7.0f);  // the first member carrying one, in album order
    EXPECT_EQ(album_loudness(lib, mix), std::nullopt);  // a member without any loudness
    EXPECT_EQ(album_loudness(lib, 12345), std::nullopt);

    struct Case {
        uint32_t id;
        std::optional<float> track, album;
    };
    // Track and album values are independent: track 8 has only the album's, track 6 only its own.
    // A result is empty as a whole when neither is there, as for track 7 below.
    for (const Case& c : {Case{2, -10.0f, lib.index.album(blue_train) ? album_loudness(lib, blue_train) : std::nullopt},
                          Case{8, std::nullopt, -7.0f}, Case{10, -8.0f, -7.0f}, Case{6, -14.0f, std::nullopt}}) {
        SCOPED_TRACE(c.id);
        const auto l = lib.loudness_of(c.id);
        ASSERT_TRUE(l);
        EXPECT_EQ(l->track_lufs, c.track);
        EXPECT_EQ(l->album_lufs, c.album);
        EXPECT_FALSE(l->track_peak || l->album_peak);
    }
    EXPECT_EQ(lib.loudness_of(7), std::nullopt);
    EXPECT_EQ(lib.loudness_of(999), std::nullopt);
    EXPECT_EQ(lib.loudness_of(18), std::nullopt);  // unreadable: no album, no loudness
}

// A value that is not finite is left out of the mean, unlike a missing one, which leaves the album
// without any loudness. One NaN let into the sum would make the whole result NaN.
TEST(LibraryIndex, AlbumLoudnessSkipsValuesThatAreNotFinite) {
    Library lib;
    lib.tracks = {{.id = 1, .rel_path = "a.mp3", .album = "X", .duration = 0, .track_loudness = -20.0f},
                  {.id = 2, .rel_path = "b.mp3", .album = "X", .duration = 5, .track_loudness = NAN}};
    lib.rebuild_index();
    // With a weight of 0 the only usable track would give 0 divided by 0.
    EXPECT_NEAR(*album_loudness(lib, lib.index.albums[0].id), -20.0f, 1e-5);  // weight 1 for a zero duration
    // No rebuild is needed after this change, because album_loudness reads the values from the
    // tracks when it is called. Now neither track has a finite value, so there is no result.
    lib.tracks[0].track_loudness = INFINITY;
    EXPECT_EQ(album_loudness(lib, lib.index.albums[0].id), std::nullopt);
}

}  // namespace
}  // namespace kwz::library
