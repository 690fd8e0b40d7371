/*
 * Checks how a library remembers favourites and plays under a file key, so that they belong to a
 * folder name, file name and length and not to an item id. The first tests pin the text of that
 * key; the others build a small library, mark or play items by id and read the results back. Marks
 * go into a set of keys, plays into a numbered list with a count and a latest start per key kept
 * beside it. Those counts have to follow the list when a play is added, removed or pushed out at
 * the limit.
 */
#include <gtest/gtest.h>
#include <unicode/ucasemap.h>

#include "kwz-core/src/text.h"

#include "kwz-library/src/history.h"
#include "kwz-library/src/index/model.h"

namespace kwz::library {
namespace {

using namespace std::string_literals;

// The length is cut to milliseconds, not rounded: 215'499'999 gives 215499. A file directly in its
// root has an empty folder part, so its key starts with the slash.
TEST(FileKey, FolderFileAndWholeMilliseconds) {
    struct Case {
        std::string_view rel_path;
        int64_t duration;
        std::string_view key;
    };
    // In the Greek case the folder ends in a final sigma, but the sigma before .MP3 stays σ: the
    // dot is passed over in the search for the word's end, and a letter follows it.
    const Case cases[] = {
        {"Music/Pop/Album/01 Song.flac", 215'432'100, "album/01 song.flac|215432"},
        {"Music/Pop/Album/01 Song.flac", 215'499'999, "album/01 song.flac|215499"},
        {"Song.mp3", 61'000'500, "/song.mp3|61000"},
        {"a/b.mp3", -5, "a/b.mp3|0"},
        {"ΟΔΟΣ/ΣΑΣ.MP3", 1000, "οδος/σασ.mp3|1"},  // whole-text lower case: final sigma at a word end
        {"İ/x", 0, "i\u0307/x|0"},                  // lower-cased, not folded
    };
    for (const Case& c : cases) EXPECT_EQ(file_key(c.rel_path, c.duration), c.key) << c.rel_path;
}

// Every character of the planes that hold cased letters, alone and between others, lower-cases
// as ICU lower-cases the whole text.
TEST(FileKey, EveryCharacterLowerCasesAsTheWholeText) {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* map = ucasemap_open("", 0, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    const auto icu_lower = [&](const std::string& text) {
        // Lower-casing can lengthen UTF-8: U+0130 has two bytes and becomes i plus U+0307, three
        // bytes. Three times the input leaves room for that.
        std::string out(text.size() * 3, '\0');
        // ICU functions return at once when handed a failed status, so it is reset before each
        // call.
        status = U_ZERO_ERROR;
        out.resize(size_t(ucasemap_utf8ToLower(map, out.data(), int32_t(out.size()), text.data(), int32_t(text.size()), &status)));
        return out;
    };
    for (uint32_t c = 0x80; c <= 0x1FFFF; ++c) {
        // Surrogates are not characters and have no valid UTF-8 form.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string ch;
        core::append_utf8(ch, c);
        // Context matters for capital sigma: alone or between letters it becomes σ, but after the
        // A at the end of a name it becomes ς.
        for (const std::string& name : {ch, "A" + ch + ch + "b", "A" + ch})
            ASSERT_EQ(file_key("Dir/" + name, 0), "dir/" + icu_lower(name) + "|0") << std::hex << c;
    }
    // The folder name ends in a lead byte without its continuation, which must not swallow the
    // slash after it: the expected key lower-cases the two parts separately.
    const std::string ill_formed[] = {"Ab\xC3", "\xE2\x82Σ\xFF"};
    EXPECT_EQ(file_key(ill_formed[0] + "/" + ill_formed[1], 0), icu_lower(ill_formed[0]) + "/" + icu_lower(ill_formed[1]) + "|0");
    ucasemap_close(map);
}

// Two copies of one file in two roots, a second track, a video and an unreadable track.
Library history_library() {
    // Tracks 1 and 2 share the key album/01.flac|5000, since X and Y lie above the last folder and
    // 5'000'400 is cut to 5000.
    Library lib;
    lib.roots = {{"/a", "a"}, {"/b", "b"}};
    lib.tracks = {{.id = 1, .root = 0, .rel_path = "X/Album/01.flac", .title = "Zeta", .duration = 5'000'000},
                  {.id = 2, .root = 1, .rel_path = "Y/Album/01.flac", .title = "Alpha", .duration = 5'000'400},
                  {.id = 3, .root = 0, .rel_path = "Other.mp3", .title = "Track 7", .duration = 1'000'000},
                  {.id = 5, .root = 1, .rel_path = "gone.mp3", .duration = 9'000'000, .unreadable = true}};
    lib.videos = {{.id = 4, .root = 0, .rel_path = "Films/clip.mkv", .duration = 60'000'000}};
    lib.next_id = 6;
    lib.rebuild_index();
    return lib;
}

TEST(Favorites, MarksSharedByCopiesAndListedByTitle) {
    Library lib = history_library();
    EXPECT_FALSE(lib.is_favorite(1));
    // The result tells the new state, not a number of favourites: 1 for marked, 0 for unmarked and
    // 2 for an id the library does not hold.
    EXPECT_EQ(lib.set_favorite(1, true), 1);
    EXPECT_TRUE(lib.is_favorite(2));  // the same folder name, file name and length
    EXPECT_EQ(lib.favorites, (std::set<FileKey>{"album/01.flac|5000"}));
    EXPECT_EQ(lib.favorite_tracks(), (std::vector<uint32_t>{2, 1}));  // Alpha, Zeta
    EXPECT_EQ(lib.set_favorite(4, true), 1);
    EXPECT_EQ(lib.set_favorite(5, true), 1);  // unreadable items have keys too
    EXPECT_EQ(lib.favorite_videos(), std::vector<uint32_t>{4});
    EXPECT_EQ(lib.favorite_tracks(), (std::vector<uint32_t>{2, 1}));  // but are not listed
    EXPECT_EQ(lib.set_favorite(2, false), 0);
    EXPECT_FALSE(lib.is_favorite(1));
    EXPECT_EQ(lib.set_favorite(99, true), 2);
    EXPECT_FALSE(lib.is_favorite(99));
    EXPECT_EQ(lib.file_key_and_kind(4), (std::pair<FileKey, uint8_t>{"films/clip.mkv|60000", 1}));
    EXPECT_EQ(lib.file_key_of(0), std::nullopt);
}

TEST(History, RecordsCountsAndRows) {
    Library lib = history_library();
    EXPECT_EQ(lib.record_play(1, 100, 4000, true), 0u);
    EXPECT_EQ(lib.record_play(2, 100, 2000, false), 1u);  // the copy counts as the same file
    EXPECT_EQ(lib.record_play(4, 50, 9000, false), 2u);
    EXPECT_EQ(lib.record_play(5, 70, 10, false), 3u);
    // A play of an unknown id is refused and uses up no sequence number, so the next one stays 4.
    EXPECT_EQ(lib.record_play(99, 70, 10, false), std::nullopt);
    EXPECT_EQ(lib.next_play_seq, 4u);
    EXPECT_EQ(lib.play_count(1), 2u);
    EXPECT_EQ(lib.play_count(2), 2u);
    EXPECT_EQ(lib.play_count(3), 0u);
    EXPECT_EQ(lib.last_played(1), 100);  // two plays with the same start
    EXPECT_EQ(lib.last_played(3), std::nullopt);

    const auto rows = lib.history_rows(false);
    // Rows run from the highest sequence number down, not by start time: play 3 started at 70 and
    // still comes before play 1, which started at 100.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].seq, 3u);
    EXPECT_EQ(rows[0].key, "/gone.mp3|9000");
    EXPECT_EQ(rows[0].id, std::nullopt);  // unreadable: no id
    EXPECT_EQ(rows[1].seq, 1u);
    EXPECT_EQ(rows[1].id, 2u);  // the later of two copies
    EXPECT_EQ(rows[1].play_count, 2u);
    EXPECT_EQ(rows[1].listened_ms, 2000u);
    EXPECT_FALSE(rows[1].finished);
    EXPECT_EQ(rows[2].seq, 0u);
    EXPECT_TRUE(rows[2].finished);
    const auto videos = lib.history_rows(true);
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(videos[0].id, 4u);
    EXPECT_EQ(videos[0].kind, 1);

    EXPECT_FALSE(lib.remove_play(42));
    EXPECT_TRUE(lib.remove_play(0));
    EXPECT_EQ(lib.play_count(1), 1u);
    lib.clear_history();
    EXPECT_TRUE(lib.plays.empty() && lib.play_stats.empty());
    // Clearing keeps the counter, so a later play cannot get the number of one that was cleared.
    EXPECT_EQ(lib.next_play_seq, 4u);
}

TEST(History, KeepsTheNewestTenThousandPlays) {
    Library lib = history_library();
    // This play gets number 0 and the loop adds 1 to 9,999, which fills the history exactly. The
    // next play pushes number 0 out, and with it the whole entry of this key.
    lib.record_play(3, 1, 0, false);
    for (int i = 0; i < 9'999; ++i) lib.record_play(1, 10 + i, 0, false);
    EXPECT_EQ(lib.play_count(3), 1u);
    lib.record_play(1, 20'000, 0, false);  // the 10,001st
    EXPECT_EQ(lib.plays.size(), kMaxPlays);
    EXPECT_EQ(lib.plays.front().seq, 1u);
    EXPECT_EQ(lib.play_count(3), 0u);
    EXPECT_FALSE(lib.play_stats.contains("/other.mp3|1000"));
    EXPECT_EQ(lib.play_count(1), 10'000u);
    EXPECT_EQ(lib.last_played(1), 20'000);
}

// The oldest play let go takes itself out of the counts, and the latest time of its key stays
// right when that play was the latest (a clock set back).
TEST(History, PlaysLetGoLeaveTheCountsOfTheRest) {
    Library lib = history_library();
    lib.record_play(3, 50'000, 0, false);  // later than what follows
    lib.record_play(3, 40'000, 0, false);
    for (int i = 0; i < 9'998; ++i) lib.record_play(i % 2 == 0 ? 1 : 2, 10 + i, 0, false);
    for (int more = 0; more < 3; ++more) {
        // The first extra play pushes out the start at 50'000, so the latest start has to fall
        // back to 40'000. The second removes the key's last play, and the third reaches the plays
        // of the two copies.
        lib.record_play(1, 30'000 + more, 0, false);
        Library recounted = lib;
        recounted.recount_plays();
        ASSERT_EQ(lib.play_stats.size(), recounted.play_stats.size()) << more;
        for (const auto& [key, stats] : recounted.play_stats) {
            EXPECT_EQ(lib.play_stats[key].count, stats.count) << key << " after " << more;
            EXPECT_EQ(lib.play_stats[key].last, stats.last) << key << " after " << more;
        }
    }
    EXPECT_EQ(lib.play_count(3), 0u);
}

TEST(History, PlaysAndLastPlayedSortKeys) {
    Library lib = history_library();
    lib.record_play(3, 1'700'000'000, 0, false);
    lib.record_play(3, 1'600'000'000, 0, false);
    // Numbers are padded with zeros so that comparing text orders them by value. The literal is
    // split before the id because \0 followed by more zeros would be read as one longer octal
    // escape; the s suffix covers both parts and keeps the embedded NULs.
    EXPECT_EQ(play_count_sort_key(lib, 3, "Track 7"), "0000000002\0track 000000000007\0"s "0000000003");
    EXPECT_EQ(last_played_sort_key(lib, 3, "Track 7"), "00000000001700000000\0track 000000000007\0"s "0000000003");
    EXPECT_EQ(play_count_sort_key(lib, 1, "Zeta"), "0000000000\0zeta\0"s "0000000001");
    EXPECT_EQ(last_played_sort_key(lib, 1, "Zeta"), "00000000000000000000\0zeta\0"s "0000000001");
    lib.record_play(1, -30, 0, false);  // a start before 1970 counts as never
    EXPECT_TRUE(last_played_sort_key(lib, 1, "Zeta").starts_with("00000000000000000000\0"s));
}

}  // namespace
}  // namespace kwz::library
