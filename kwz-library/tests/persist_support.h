/*
 * Supplies both sides of the persistence tests: golden() turns a commented hex fixture into raw
 * bytes, and golden_library() builds in memory the records those bytes stand for. The two must
 * change together, because the tests compare them in both directions, writing and reading.
 */
#pragma once
// The library the golden files under tests/data/persist describe, and their bytes.
#include <string>
#include <vector>

#include "kwz-library/src/persist/persist.h"
#include "testkit/shell.h"

namespace kwz::library::testing {

// A hand-written fixture: hex with "#" comments, turned into bytes by xxd.
inline std::vector<uint8_t> golden(const std::string& name) {
    const std::string path = std::string(KWZ_TEST_DATA) + "/persist/" + name + ".hex";
    // The comments must go before xxd runs, since digits or letters a to f inside them could be
    // read as data.
    const std::string bytes = testkit::run("sed 's/#.*//' '" + path + "' | xxd -r -p");
    return {bytes.begin(), bytes.end()};
}

inline Library golden_library() {
    Library lib;
    // Tracks and videos draw their ids from one counter, so 9 is one past the highest id here,
    // video 8.
    lib.next_id = 9;
    lib.roots = {{"/m/a", "a"}, {"/m/b", "B"}};
    lib.tracks = {
        {.id = 3, .root = 0, .rel_path = "x/1.flac", .size = 16, .mtime = 32, .title = "T", .artist = "Ar",
         .album = "Al", .codec = "flac", .duration = 1'000'000, .sample_rate = 44100, .channels = 2, .track_no = 1,
         .track_total = 2, .year = 1999, .art = 0x1f, .has_own_art = true, .track_loudness = -14.0f,
         .album_loudness = -12.5f, .loudness_measured = true},
        {.id = 7, .root = 1, .rel_path = "y.mp3", .year = -1, .measure_failed = true, .unreadable = true},
    };
    lib.folders = {
        {{0, "x"}, {.picture = "x/cover.jpg", .size = 5, .mtime = 6, .art = 0x1f, .art_done = true}},
        {{1, ""}, {.picture = "front.png"}},
    };
    lib.videos = {
        {.id = 4, .root = 0, .rel_path = "clip.mp4", .unreadable = true},
        {.id = 8, .root = 1, .rel_path = "v.mkv", .size = 1, .mtime = 2, .title = "V", .video_codec = "h264",
         .duration = 5'000'000, .width = 320, .height = 180, .poster = 0x22, .poster_failed = true},
    };
    lib.next_playlist_id = 3;
    lib.playlists = {
        {"Mix", {{"x/1.flac", "Ar - T", 1.0}, {"/other/z.mp3"}}, 1},
        {"P2", {{"y.ogg", std::nullopt, 215.0}}, 2},
    };
    // The number after the bar is the duration field divided by 1000: track 3 has 1'000'000 and so
    // the key ends in 1000. The plays below use the same keys.
    lib.favorites = {"a/b.mp3|1000", "x/1.flac|1000"};
    lib.plays = {
        {.key = "x/1.flac|1000", .seq = 0, .started = 100, .listened_ms = 2000, .finished = true},
        {.key = "v.mkv|5000", .seq = 1, .started = 200, .listened_ms = 3000, .kind = 1},
        {.key = "x/1.flac|1000", .seq = 2, .started = 300, .listened_ms = 4000},
    };
    lib.next_play_seq = 3;
    return lib;
}

}  // namespace kwz::library::testing
