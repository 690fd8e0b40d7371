/*
 * Pins the byte layout of the library files and what their readers do with damaged input. Golden
 * fixtures are compared in both directions first; later tests save an altered library or edit its
 * bytes by hand, then load the result. A reader returns an error text on a fault: a foreign header
 * leaves the library untouched, while a fault further on still installs the records that could be
 * read. Order matters when loading into one library, since videos are matched to roots and
 * playlist entries to tracks that are already there. The last test applies cuts, flipped bytes and
 * random bytes to each kind of file.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

#include "kwz-library/src/persist/bytes.h"
#include "kwz-library/tests/persist_support.h"

namespace kwz::library {
namespace {

using testing::golden;
using testing::golden_library;
using Bytes = std::vector<uint8_t>;

Bytes text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The library an index file gives; a damaged file fails the test.
Library read_index(std::span<const uint8_t> bytes) {
    Library lib;
    const auto loaded = load_library_index(lib, bytes);
    EXPECT_TRUE(loaded) << loaded.error();
    return lib;
}

// The golden library with only what the index holds, as the index reader builds it.
Library loaded_index() { return read_index(golden("library_index")); }

TEST(LibraryFiles, WritersGiveTheGoldenBytes) {
    Library lib = golden_library();
    // All five flags are raised first so that the check after the saves proves that each writer
    // lowers its own. With the flags left at false that check would pass even if a writer forgot
    // to.
    lib.index_dirty = lib.videos_dirty = lib.playlists_dirty = lib.favorites_dirty = lib.history_dirty = true;
    EXPECT_EQ(save_library_index(lib), golden("library_index"));
    EXPECT_EQ(save_videos(lib), golden("videos"));
    EXPECT_EQ(save_playlists(lib), golden("playlists"));
    EXPECT_EQ(save_favorites(lib), golden("favorites"));
    EXPECT_EQ(save_history(lib), golden("history"));
    EXPECT_FALSE(lib.index_dirty || lib.videos_dirty || lib.playlists_dirty || lib.favorites_dirty || lib.history_dirty);
    // Three bytes per pixel: a picture of 2 by 2 needs exactly these 12 bytes.
    EXPECT_EQ(thumbnail_record({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 2, 2}), golden("thumbnail"));
}

TEST(LibraryFiles, ReadersGiveBackTheRecords) {
    const Library want = golden_library();
    // The index goes first because it brings the roots that load_videos needs and the tracks that
    // load_playlists resolves against. The other readers then add their part to the same library.
    Library lib = loaded_index();
    EXPECT_EQ(lib.next_id, 9u);
    EXPECT_EQ(lib.roots, want.roots);  // present false: never stored
    EXPECT_EQ(lib.tracks, want.tracks);
    EXPECT_EQ(lib.folders, want.folders);
    EXPECT_EQ(lib.index.listing.size(), 1u);  // the index is rebuilt: track 7 is unreadable

    ASSERT_TRUE(load_videos(lib, golden("videos")));
    EXPECT_EQ(lib.videos, want.videos);
    ASSERT_TRUE(load_favorites(lib, golden("favorites")));
    EXPECT_EQ(lib.favorites, want.favorites);
    ASSERT_TRUE(load_history(lib, golden("history")));
    EXPECT_EQ(lib.plays, want.plays);
    EXPECT_EQ(lib.next_play_seq, 3u);
    // The count covers unfinished plays too: of the two plays of this key, the one with seq 0
    // finished and the one with seq 2 did not.
    EXPECT_EQ(lib.play_stats.at("x/1.flac|1000").count, 2u);

    // Resolving needs the tracks: read into a library without them, the entries stay as stored.
    Library bare;
    ASSERT_TRUE(load_playlists(bare, golden("playlists")));
    EXPECT_EQ(bare.playlists, want.playlists);
    EXPECT_EQ(bare.next_playlist_id, 3u);
    // With them, the first entry finds track 3; loading leaves the file clean all the same.
    ASSERT_TRUE(load_playlists(lib, golden("playlists")));
    EXPECT_EQ(lib.playlists[0].track_ids(), std::vector<uint32_t>{3});
    EXPECT_FALSE(lib.index_dirty || lib.videos_dirty || lib.playlists_dirty || lib.favorites_dirty || lib.history_dirty);

    const auto thumb = load_thumbnail(golden("thumbnail"));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 2);
    EXPECT_EQ(thumb->height, 2);
    EXPECT_EQ(thumb->rgb, (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// Loudness fields that version one does not carry must come out unset, while the older fields such
// as the sample rate keep their values. Saving then gives version two bytes, so an old file is
// upgraded by its next save.
TEST(LibraryFiles, VersionOneIndexIsWrittenBackAsVersionTwo) {
    const Library lib = read_index(golden("library_index_v1"));
    const Track& t = lib.tracks.at(0);
    EXPECT_FALSE(t.track_loudness || t.album_loudness || t.loudness_measured || t.measure_failed);
    EXPECT_EQ(t.sample_rate, 44100u);
    // A stored next_id of 0 reads as 1, then is raised past the stored track 3.
    EXPECT_EQ(lib.next_id, 4u);
    // Saving needs a library it may modify, as it lowers the dirty flag, so the constant one is
    // copied.
    Library again = lib;
    EXPECT_EQ(save_library_index(again), golden("library_index_v1_as_v2"));
}

// The counters hand out new ids, so after a load each must lie above every id in use; otherwise a
// new record could share the id of an old one.
TEST(LibraryFiles, CountersFollowTheRules) {
    // next_id: 0 reads 1; a stored value at or below the highest track id is raised.
    Library empty;
    empty.next_id = 0;
    EXPECT_EQ(read_index(save_library_index(empty)).next_id, 1u);
    Library low = golden_library();
    low.next_id = 5;
    // The highest track id in the fixture is 7, so the stored 5 gives way to 8.
    EXPECT_EQ(read_index(save_library_index(low)).next_id, 8u);

    // A kept video with id 900 raises next_id 500 to 901.
    Library lib = golden_library();
    lib.videos = {{.id = 900, .root = 1, .rel_path = "late.mkv"}};
    const Bytes videos = save_videos(lib);
    // The counter is lowered after saving, so the raise to 901 can only come from load_videos
    // looking at the ids it keeps.
    lib.next_id = 500;
    ASSERT_TRUE(load_videos(lib, videos));
    EXPECT_EQ(lib.next_id, 901u);

    // The playlist counter: the stored value or one past the highest id, whichever is larger.
    for (const auto& [stored, ids, want] : {std::tuple{3u, std::vector<uint32_t>{1, 9}, 10u},
                                            std::tuple{12u, std::vector<uint32_t>{1, 9}, 12u},
                                            std::tuple{0u, std::vector<uint32_t>{}, 1u}}) {
        Library p;
        p.next_playlist_id = stored;
        for (const uint32_t id : ids) p.playlists.push_back({"p", {}, id});
        Library read;
        ASSERT_TRUE(load_playlists(read, save_playlists(p)));
        EXPECT_EQ(read.next_playlist_id, want) << stored;
    }
}

TEST(LibraryFiles, HistoryKeepsTheNewestTenThousandPlays) {
    Library lib;
    // Plays get seq 0 to 10,004. The five oldest fall away, so the first one left has seq 5, and
    // the next number still follows the last play: 10,005.
    for (uint64_t i = 0; i < 10'005; ++i) lib.plays.push_back({.key = "k|" + std::to_string(i % 3), .seq = i, .started = int64_t(i)});
    Library read;
    ASSERT_TRUE(load_history(read, save_history(lib)));
    ASSERT_EQ(read.plays.size(), 10'000u);
    EXPECT_EQ(read.plays.front().seq, 5u);
    EXPECT_EQ(read.plays.front().started, 5);
    EXPECT_EQ(read.plays.back().seq, 10'004u);
    EXPECT_EQ(read.next_play_seq, 10'005u);
}

// Start times and durations are stored in narrower form than they have in memory, so a value
// outside the range must settle at the nearest end instead of wrapping round.
TEST(LibraryFiles, StoredValuesAreClampedAndCut) {
    Library lib;
    lib.plays = {{.key = "a", .started = -5}, {.key = "a", .seq = 1, .started = int64_t{1} << 40}};
    lib.playlists = {{"p", {{"a", std::nullopt, 215.9}, {"b", std::nullopt, -3.0},
                            {"c", std::nullopt, std::numeric_limits<double>::quiet_NaN()}, {"d", std::nullopt, 1e12}}, 1}};
    Library read;
    ASSERT_TRUE(load_history(read, save_history(lib)));
    EXPECT_EQ(read.plays[0].started, 0);
    // 1 << 40 is far above the largest unsigned 32-bit number, 4,294,967,295, and stops there.
    EXPECT_EQ(read.plays[1].started, 4'294'967'295);
    ASSERT_TRUE(load_playlists(read, save_playlists(lib)));
    const auto& e = read.playlists[0].entries;
    // Durations lose their fraction, so 215.9 becomes 215. Negative and not-a-number values become
    // 0, and 1e12 stops at 4e9.
    EXPECT_EQ((std::vector{*e[0].duration, *e[1].duration, *e[2].duration, *e[3].duration}),
              (std::vector{215.0, 0.0, 0.0, 4e9}));

    // Texts are cut to 65,535 bytes at the start of a character.
    Bytes out;
    persist::write_short_string(out, std::string(70'000, 'a'));
    EXPECT_EQ(out.size(), 2u + 65'535u);
    out.clear();
    // The last character takes three bytes, making 65,537 in all. A plain cut at 65,535 would
    // leave one stray byte of it, which a reader would refuse as bad UTF-8, so the whole character
    // goes and 65,534 bytes remain.
    persist::write_short_string(out, std::string(65'534, 'a') + "\xe2\x82\xac");
    EXPECT_EQ(out.size(), 2u + 65'534u);
    // The length prefix is two bytes with the low byte first, and it must give the length after
    // the cut, not the length of the text passed in.
    EXPECT_EQ(out[0] | out[1] << 8, 65'534);
}

// A loudness that is not finite reads back as absent, without disturbing its neighbours: the album
// value of the same track, its measured flag and the next track's failure flag all survive.
TEST(LibraryFiles, LoudnessNeedsItsFlagAndAFiniteValue) {
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        Library lib = golden_library();
        lib.tracks[0].track_loudness = bad;
        const Library read = read_index(save_library_index(lib));
        EXPECT_FALSE(read.tracks[0].track_loudness);
        EXPECT_EQ(read.tracks[0].album_loudness, -12.5f);
        EXPECT_TRUE(read.tracks[0].loudness_measured);
        EXPECT_TRUE(read.tracks[1].measure_failed);
    }
}

TEST(LibraryFiles, OddRecordsAreSettled) {
    Library lib = golden_library();
    // A folder picture of a root the file does not have is dropped; of two records with the
    // same key the second is kept; bytes after the last record are ignored.
    Library more = golden_library();
    // The fixture has roots 0 and 1, so a key with root 5 points nowhere. Comparing with the
    // unaltered folders shows that the entry is gone and that the load still succeeds.
    more.folders.emplace(FolderKey{5, "gone"}, FolderEntry{.picture = "p.jpg"});
    Bytes bytes = save_library_index(more);
    bytes.push_back(0xEE);
    EXPECT_EQ(read_index(bytes).folders, lib.folders);

    // Videos: records stored in descending order load ascending; a video of a root that is
    // gone is dropped, also when another video has its id.
    lib.videos = {{.id = 30, .root = 1, .rel_path = "b.mkv"}, {.id = 20, .root = 0, .rel_path = "a.mkv"},
                  {.id = 20, .root = 2, .rel_path = "gone.mkv"}};
    // The third root exists only while the videos are saved. Taking it away again before loading
    // makes gone.mkv a video whose root the library no longer has.
    lib.roots.push_back({"/m/c", "c"});
    const Bytes videos = save_videos(lib);
    lib.roots.pop_back();
    ASSERT_TRUE(load_videos(lib, videos));
    // gone.mkv shares id 20 with a.mkv, yet the load reports no duplicate: the dropped video does
    // not count against the one that is kept.
    ASSERT_EQ(lib.videos.size(), 2u);
    EXPECT_EQ(lib.videos[0].rel_path, "a.mkv");
    EXPECT_EQ(lib.videos[1].rel_path, "b.mkv");

    // Without roots every video is dropped.
    Library rootless;
    ASSERT_TRUE(load_videos(rootless, golden("videos")));
    EXPECT_TRUE(rootless.videos.empty());

    // A favourite stored twice is one favourite.
    Library favs;
    favs.favorites = {"k"};
    Bytes twice = save_favorites(favs);
    // Byte 5 is the low byte of the record count, right after four bytes of magic and one of
    // version. The bytes added below are the second record: length 1, low byte first, then the
    // key.
    twice[5] = 2;
    twice.insert(twice.end(), {1, 0, 'k'});
    ASSERT_TRUE(load_favorites(favs, twice));
    EXPECT_EQ(favs.favorites, (std::set<FileKey>{"k"}));

    // A playlist id stored twice gives the second list a fresh id; neither is lost.
    Library lists;
    // The counter is first raised past the highest stored id, from 2 to 5. The second list with id
    // 4 then takes 5, the list with id 0 takes 6, and the counter ends at 7.
    lists.playlists = {{"a", {}, 4}, {"b", {}, 4}, {"c", {}, 0}};
    lists.next_playlist_id = 2;
    Library read_lists;
    ASSERT_TRUE(load_playlists(read_lists, save_playlists(lists)));
    ASSERT_EQ(read_lists.playlists.size(), 3u);
    EXPECT_EQ(read_lists.playlists[0].id, 4u);
    EXPECT_EQ(read_lists.playlists[1].id, 5u);
    EXPECT_EQ(read_lists.playlists[2].id, 6u);
    EXPECT_EQ(read_lists.next_playlist_id, 7u);

    // Entry flags: any non-zero byte is present.
    Library seven;
    seven.playlists = {{"p", {{"a", "t", 2.0}}, 1}};
    Bytes flagged = save_playlists(seven);
    // The 13 header bytes are magic 4, version 1, next id 4 and list count 4. Then come the list's
    // id 4, its name 2 + 1, the entry count 4 and the entry's path 2 + 1, which puts the flag at
    // byte 27.
    flagged[13 + 4 + 3 + 4 + 3] = 7;  // the title-present byte
    ASSERT_TRUE(load_playlists(seven, flagged));
    EXPECT_EQ(seven.playlists[0].entries[0].title, "t");
}

// A thumbnail gives either a whole picture or nothing, so unlike the library files there is no
// partial result. Bytes after the pixels do no harm, as the first check shows.
TEST(LibraryFiles, ThumbnailRecordsThatHoldNoPicture) {
    const Bytes good = golden("thumbnail");
    Bytes extra = good;
    extra.insert(extra.end(), 5, 0xAA);
    EXPECT_TRUE(load_thumbnail(extra));
    Bytes short_pixels(good.begin(), good.end() - 1);
    Bytes no_width = good;
    // Width sits in bytes 5 and 6 and height in bytes 7 and 8, low byte first. The stored width is
    // 2, so clearing its low byte makes it 0.
    no_width[5] = 0;
    Bytes other_version = good;
    other_version[4] = 2;
    Bytes huge = good;  // 65,535 x 65,535 claims 12 GiB against 12 bytes
    huge[5] = huge[6] = huge[7] = huge[8] = 0xFF;
    // The last case ends after 8 bytes, in the middle of the height.
    for (const Bytes& bad : {short_pixels, no_width, other_version, huge, Bytes(good.begin(), good.begin() + 8)})
        EXPECT_FALSE(load_thumbnail(bad));
    // The key is the number in hexadecimal, padded to 16 digits: 31 is 1f.
    EXPECT_EQ(art_storage_key(31), "library/art/000000000000001f");
}

// Bytes that one reader rejects, and the text it gives.
struct Rejection {
    const char* name;
    Bytes bytes;
    const char* error;
};

// The change is made in memory and then saved. This works for invalid libraries because the writer
// stores the ids and root numbers as they are and leaves it to the reader to object.
Bytes with_tracks(std::function<void(Library&)> change) {
    Library lib = golden_library();
    change(lib);
    return save_library_index(lib);
}

Bytes concat(std::string_view head, const Bytes& tail) {
    Bytes out = text_bytes(head);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

std::vector<uint32_t> track_ids(const Library& lib) {
    std::vector<uint32_t> ids;
    for (const Track& t : lib.tracks) ids.push_back(t.id);
    return ids;
}

// A damaged index gives its fault and keeps every track it could still read; a header that
// is not an index's leaves the library as it was.
TEST(LibraryFiles, DamagedIndexKeepsItsReadableTracks) {
    const Bytes index = golden("library_index");
    Bytes bad_utf8 = index;
    // The offset steps over magic and version 5, next id 4, root count 2, path length 2, the path
    // /m/a 4 and label length 2, landing on byte 19.
    bad_utf8[5 + 4 + 2 + 2 + 4 + 2] = 0xFF;  // the first root's label
    Library three = golden_library();
    three.tracks.push_back({.id = 8, .root = 0, .rel_path = "z.ogg"});
    const auto with_three = [&](std::function<void(Library&)> change) {
        Library lib = three;
        change(lib);
        return save_library_index(lib);
    };
    Bytes huge_count = save_library_index(three);
    // After the 11 header bytes each root takes 9: a length of 2 and a path of 4, then a length of
    // 2 and a label of 1. The track count therefore starts at byte 29.
    const size_t count_at = 5 + 4 + 2 + (2 + 4 + 2 + 1) + (2 + 4 + 2 + 1);
    // This sets the highest byte of the four, turning 3 into 2,130,706,435. The three whole
    // records must still be kept.
    huge_count[count_at + 3] = 0x7F;  // the track count
    // Each row ends with the track ids expected afterwards. A list of 99 means the reader left the
    // library alone, while an empty list means it got past the header, replaced the old tracks and
    // could keep none. Strings with zero bytes inside are given a length, since they would
    // otherwise end at the first zero.
    const std::tuple<const char*, Bytes, const char*, std::vector<uint32_t>> cases[] = {
        {"three bytes", text_bytes("KWZ"), "truncated", {99}},
        {"magic alone", text_bytes("KWZL"), "truncated", {99}},
        {"other magic", text_bytes("KWZV\x02"), "not a library index", {99}},
        {"version 0", text_bytes(std::string("KWZL\0", 5)), "not a library index", {99}},
        {"version 3", text_bytes("KWZL\x03"), "not a library index", {99}},
        {"header and three bytes", text_bytes(std::string("KWZL\x02\x01\x00\x00", 8)), "truncated", {99}},
        {"no root count", text_bytes(std::string("KWZL\x02\x01\x00\x00\x00\x01", 10)), "truncated", {99}},
        {"count before truncation", concat(std::string("KWZL\x02\x01\0\0\0\0\0\x03\0\0\0", 15), Bytes(119, 0)),
         "count too large", {}},
        {"count too large, records whole", huge_count, "count too large", {3, 7, 8}},
        {"not utf-8", bad_utf8, "not utf-8", {}},
        {"ids 7 then 3", with_tracks([](Library& l) { l.tracks[1].id = 3; }), "track ids out of order", {3}},
        {"ids 5 then 5", with_tracks([](Library& l) { l.tracks[0].id = l.tracks[1].id = 5; }), "track ids out of order",
         {5}},
        {"one id out of order", with_three([](Library& l) { l.tracks[0].id = 9; }), "track ids out of order", {7, 8, 9}},
        {"root 2 of two", with_three([](Library& l) { l.tracks[1].root = 2; }), "track in an unknown root", {3, 8}},
        {"cut in a folder record", Bytes(index.begin(), index.end() - 1), "truncated", {3, 7}},
        {"cut in the second track", Bytes(index.begin(), index.begin() + 140), "truncated", {3}},
    };
    for (const auto& [name, bytes, error, kept] : cases) {
        Library lib;
        // Track 99 is a marker: if it is still there, the failed load did not touch the tracks.
        lib.tracks = {{.id = 99}};
        const auto read = load_library_index(lib, bytes);
        ASSERT_FALSE(read) << name;
        EXPECT_EQ(read.error(), error) << name;
        // The order counts as well as the set. Ids stored as 9, 7, 8 give an error, yet all three
        // tracks are kept and come out ascending, as the lookups by id expect.
        EXPECT_EQ(track_ids(lib), kept) << name;
        EXPECT_FALSE(lib.index_dirty) << name;
    }
    // The first track may have any id, 0 included.
    Library zero;
    // The order rule compares a track with the one before it, and the first has none, so id 0 is
    // accepted.
    EXPECT_TRUE(load_library_index(zero, with_tracks([](Library& l) { l.tracks.resize(1), l.tracks[0].id = 0; })));
}

TEST(LibraryFiles, ForeignHeadersLeaveTheLibraryAsItWas) {
    using Load = std::expected<void, std::string> (*)(Library&, std::span<const uint8_t>);
    const std::tuple<const char*, Load, Bytes, const char*> cases[] = {
        {"videos: other magic", load_videos, text_bytes("KWZL\x01"), "not a video index"},
        {"videos: version 2", load_videos, text_bytes("KWZV\x02"), "not a video index"},
        {"videos: no root count", load_videos, text_bytes("KWZV\x01\x01"), "truncated"},
        {"playlists: magic", load_playlists, text_bytes("KWZF\x01"), "not a playlist file"},
        {"playlists: 12 bytes", load_playlists, text_bytes(std::string("KWZP\x01\0\0\0\0\0\0\0", 12)), "truncated"},
        {"favorites: version", load_favorites, text_bytes("KWZF\x02"), "not a favorites file"},
        {"favorites: 8 bytes", load_favorites, text_bytes(std::string("KWZF\x01\0\0\0", 8)), "truncated"},
        {"history: magic", load_history, text_bytes("KWZP\x01"), "not a history file"},
        {"history: 4 bytes", load_history, text_bytes("KWZH"), "truncated"},
    };
    for (const auto& [name, load, bytes, error] : cases) {
        // Starting from a full library makes any early clearing visible. The change counter must
        // stand still too, since nothing was installed.
        Library lib = golden_library();
        const uint64_t changes = lib.change_counter;
        auto result = load(lib, bytes);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), error) << name;
        const Library want = golden_library();
        EXPECT_EQ(lib.videos, want.videos) << name;
        EXPECT_EQ(lib.playlists, want.playlists) << name;
        EXPECT_EQ(lib.favorites, want.favorites) << name;
        EXPECT_EQ(lib.plays, want.plays) << name;
        EXPECT_EQ(lib.change_counter, changes) << name;
    }
}

// Past a sound header, a damaged file gives its fault and installs every record it could
// read: those before a cut, and all but a bad record.
TEST(LibraryFiles, DamagedFilesKeepTheirReadableRecords) {
    Library dup = golden_library();
    // Ids are now 4, 8, 8 and 12. The first video with id 8 stays, again.mkv is refused, and
    // after.mkv shows that reading goes on past the bad record.
    dup.videos.push_back({.id = 8, .root = 0, .rel_path = "again.mkv"});
    dup.videos.push_back({.id = 12, .root = 0, .rel_path = "after.mkv"});
    const Bytes duplicate_videos = save_videos(dup);
    // The file holds one key, k, so 0 is the only valid key number. The first of its two 13-byte
    // plays names key 1 and is dropped; the second names key 0, starts at 5 and is kept.
    const Bytes missing_key =
        text_bytes(std::string("KWZH\x01\x01\0\0\0\x01\0k\x02\0\0\0\x01\0\0\0\0\0\0\0\0\0\0\0\0"
                               "\0\0\0\0\x05\0\0\0\0\0\0\0\0",
                               42));
    Bytes favorites = golden("favorites");
    favorites.pop_back();
    Bytes playlists = golden("playlists");
    // The entry ends in a four-byte duration, of which one byte is left. The entry is lost, but
    // its list stays with no entries, shown as P2:0.
    playlists.resize(playlists.size() - 3);  // into the last entry of the second list
    Bytes history = golden("history");
    // Three plays of 13 bytes need 39 and only 38 are left, so the fault is the count and not a
    // truncation. The first two plays are whole and are kept.
    history.resize(history.size() - 1);
    // Puts what a library holds into one line of text, so a single comparison per case covers all
    // four kinds. Each item ends in a space, so a favourite with an empty key still shows as one
    // space.
    const auto names = [](const Library& l) {
        std::string out;
        for (const auto& v : l.videos) out += v.rel_path + " ";
        for (const auto& p : l.playlists) out += p.name + ":" + std::to_string(p.entries.size()) + " ";
        for (const auto& f : l.favorites) out += f + " ";
        for (const auto& p : l.plays) out += std::to_string(p.started) + " ";
        return out;
    };
    using Load = std::expected<void, std::string> (*)(Library&, std::span<const uint8_t>);
    // A count is checked against the fewest bytes its records could take. An empty playlist needs
    // 10: id 4, name length 2 and entry count 4. Two need 20, so 19 zero bytes are refused, yet
    // the first 10 still give one nameless list.
    const std::tuple<const char*, Load, Bytes, const char*, std::string> cases[] = {
        {"videos: duplicate id", load_videos, duplicate_videos, "duplicate video id", "clip.mp4 v.mkv after.mkv "},
        {"videos: count", load_videos, text_bytes(std::string("KWZV\x01\0\0\x02\0\0\0", 11)), "count too large", ""},
        {"playlists: count", load_playlists, concat(std::string("KWZP\x01\x01\0\0\0\x02\0\0\0", 13), Bytes(19, 0)),
         "count too large", ":0 "},
        {"playlists: duration cut", load_playlists,
         text_bytes(std::string("KWZP\x01\x01\0\0\0\x01\0\0\0\x01\0\0\0\0\0\x01\0\0\0\0\0\0\x01\0\0\0", 30)), "truncated",
         ""},
        {"playlists: cut in an entry", load_playlists, playlists, "truncated", "Mix:2 P2:0 "},
        {"favorites: count", load_favorites, text_bytes(std::string("KWZF\x01\x02\0\0\0\0\0\0", 12)), "count too large", " "},
        {"favorites: not utf-8", load_favorites, text_bytes(std::string("KWZF\x01\x01\0\0\0\x01\0\xC0", 12)), "not utf-8",
         ""},
        {"favorites: cut in the last key", load_favorites, favorites, "truncated", "a/b.mp3|1000 "},
        {"history: play count", load_history, text_bytes(std::string("KWZH\x01\0\0\0\0\x01\0\0\0", 13)), "count too large",
         ""},
        {"history: missing key", load_history, missing_key, "a play names a missing file", "5 "},
        {"history: cut in the last play", load_history, history, "count too large", "100 200 "},
    };
    for (const auto& [name, load, bytes, error, kept] : cases) {
        Library lib;
        // Videos are matched to the library's roots, so without these two every video would be
        // dropped and the expected names would be empty.
        lib.roots = {{"/m/a", "a"}, {"/m/b", "B"}};
        auto result = load(lib, bytes);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), error) << name;
        EXPECT_EQ(names(lib), kept) << name;
        EXPECT_FALSE(lib.videos_dirty || lib.playlists_dirty || lib.favorites_dirty || lib.history_dirty) << name;
    }
}

// One kind of library file: its whole bytes, its reader and how many records a library
// read from it holds.
struct FileKind {
    const char* name;
    Bytes whole;
    std::function<bool(Library&, std::span<const uint8_t>)> load;
    std::function<std::vector<uint8_t>(Library&)> save;
    std::function<size_t(const Library&)> records;
};

std::vector<FileKind> file_kinds() {
    // The readers return a value or an error text; the table needs just success or failure, so the
    // text is dropped here.
    const auto reader = [](auto load) {
        return [load](Library& l, std::span<const uint8_t> b) { return load(l, b).has_value(); };
    };
    return {
        {"index", golden("library_index"), reader(load_library_index), save_library_index,
         [](const Library& l) { return l.tracks.size() + l.folders.size(); }},
        {"videos", golden("videos"), reader(load_videos), save_videos, [](const Library& l) { return l.videos.size(); }},
        {"playlists", golden("playlists"), reader(load_playlists), save_playlists,
         [](const Library& l) {
             size_t n = l.playlists.size();
             for (const Playlist& p : l.playlists) n += p.entries.size();
             return n;
         }},
        {"favorites", golden("favorites"), reader(load_favorites), save_favorites,
         [](const Library& l) { return l.favorites.size(); }},
        {"history", golden("history"), reader(load_history), save_history, [](const Library& l) { return l.plays.size(); }},
    };
}

// The roots equal those of the golden library, so that undamaged videos find theirs. The index
// reader brings its own roots from the file.
Library rooted() {
    Library lib;
    lib.roots = {{"/m/a", "a"}, {"/m/b", "B"}};
    return lib;
}

// What was kept of damaged bytes is itself a sound file of the kind.
void expect_sound(const FileKind& kind, Library& lib, const std::string& what) {
    const Bytes saved = kind.save(lib);
    Library again = rooted();
    EXPECT_TRUE(kind.load(again, saved)) << kind.name << " " << what;
}

// Every cut keeps the records before it, so a longer cut never keeps fewer; every flipped
// byte and random garbage gives a sound library or the reader's error, never a crash.
TEST(LibraryFiles, DamageTableOfEveryFileKind) {
    // A fixed seed repeats the same garbage in each run, so a failing round can be reproduced.
    std::mt19937 rng(60);
    for (const FileKind& kind : file_kinds()) {
        Library full = rooted();
        ASSERT_TRUE(kind.load(full, kind.whole)) << kind.name;
        size_t kept_before = 0;
        for (size_t n = 0; n < kind.whole.size(); ++n) {
            Library lib = rooted();
            // Each cut is shorter than the whole file and must be reported as a fault, even where
            // it falls exactly between two records.
            EXPECT_FALSE(kind.load(lib, std::span(kind.whole).first(n))) << kind.name << " cut at " << n;
            EXPECT_GE(kind.records(lib), kept_before) << kind.name << " cut at " << n;
            kept_before = kind.records(lib);
            expect_sound(kind, lib, "cut");
        }
        // The longest cut lacks just the final byte, and that must cost at least one record.
        // Without this check a reader that kept the broken last record would pass.
        EXPECT_LT(kept_before, kind.records(full)) << kind.name;
        for (size_t i = 0; i < kind.whole.size(); ++i) {
            Bytes flipped = kind.whole;
            // Inverting all eight bits guarantees that the byte differs. The result of the load is
            // ignored, because a flip inside a text or a number can still give a valid file.
            flipped[i] ^= 0xFF;
            Library lib = rooted();
            (void)kind.load(lib, flipped);
            expect_sound(kind, lib, "flip at " + std::to_string(i));
        }
        for (int round = 0; round < 200; ++round) {
            // Even rounds keep the five bytes of magic and version so that the random bytes get
            // past the header check and reach the record parsing. Odd rounds are random from the
            // first byte. Between 0 and 299 random bytes follow.
            Bytes garbage(kind.whole.begin(), kind.whole.begin() + 5);
            if (round % 2) garbage.clear();
            garbage.resize(garbage.size() + rng() % 300);
            for (size_t i = round % 2 ? 0 : 5; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(rng());
            Library lib = rooted();
            (void)kind.load(lib, garbage);
            expect_sound(kind, lib, "garbage " + std::to_string(round));
        }
    }
    // A thumbnail is one record: any damage gives no picture or a whole one.
    const Bytes thumb = golden("thumbnail");
    for (size_t n = 0; n < thumb.size(); ++n) EXPECT_FALSE(load_thumbnail(std::span(thumb).first(n))) << n;
    for (size_t i = 0; i < thumb.size(); ++i) {
        Bytes flipped = thumb;
        flipped[i] ^= 0xFF;
        const auto t = load_thumbnail(flipped);
        // A flip in the pixels just gives another picture, while one in the size must be refused
        // or still match the pixel count. Widening the width first keeps a product such as 65,535
        // x 65,535 from overflowing an int.
        EXPECT_TRUE(!t || t->rgb.size() == size_t{t->width} * t->height * 3) << i;
    }
    for (int round = 0; round < 200; ++round) {
        // Magic and version stay whole here in every round, so the random bytes start with the
        // width and height.
        Bytes garbage(thumb.begin(), thumb.begin() + 5);
        garbage.resize(5 + rng() % 64);
        for (size_t i = 5; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(rng());
        const auto t = load_thumbnail(garbage);
        EXPECT_TRUE(!t || t->rgb.size() == size_t{t->width} * t->height * 3) << round;
    }
}

}  // namespace
}  // namespace kwz::library
