#pragma once
// A small library over three roots whose tracks cover every grouping rule of the index.
#include "kwz-library/src/index/model.h"

namespace kwz::library::testing {

inline constexpr int64_t kSecond = 1'000'000;

inline Library fixture_library() {
    Library lib;
    lib.roots = {{"/music/a", "a"}, {"/music/b", "b"}, {"/music/c", "c"}};
    lib.tracks = {
        // One album over two roots: same album (up to case and accents) and album artist.
        {.id = 1, .root = 0, .rel_path = "Coltrane/Blue Train/02 Moment's Notice.flac", .title = "Moment's Notice",
         .artist = "John Coltrane", .album_artist = "John Coltrane", .album = "Blue Tra\u00edn",
         .duration = 540 * kSecond, .track_no = 2, .track_loudness = -12.0f},
        {.id = 2, .root = 1, .rel_path = "Jazz/Blue Train/01 Blue Train.flac", .title = "Blue Train",
         .artist = "John Coltrane", .album_artist = "John Coltrane", .album = "BLUE TRAIN", .genre = "Jazz",
         .duration = 640 * kSecond, .track_no = 1, .year = 1957, .art = 77, .track_loudness = -10.0f},
        // No album artist: one album per folder and root.
        {.id = 3, .root = 0, .rel_path = "Band/Demos/a.mp3", .artist = "Band", .album = "Demos", .duration = 10 * kSecond, .year = 2001},
        {.id = 4, .root = 0, .rel_path = "Other/Demos/b.mp3", .artist = "Band", .album = "Demos", .duration = 20 * kSecond, .year = 2002},
        {.id = 5, .root = 2, .rel_path = "Band/Demos/c.mp3", .artist = "Band", .album = "Demos", .duration = 30 * kSecond},
        // Members naming different artists.
        {.id = 6, .root = 1, .rel_path = "Mixes/01 x.ogg", .artist = "Alpha", .album = "Mix", .duration = 60 * kSecond,
         .track_no = 1, .track_loudness = -14.0f},
        {.id = 7, .root = 1, .rel_path = "Mixes/02 y.ogg", .artist = "Beta", .album = "Mix", .duration = 70 * kSecond, .track_no = 2},
        // Artists differing in case and accents only; disc 0 with disc 1, unnumbered last, natural names.
        {.id = 8, .root = 1, .rel_path = "Live/1.mp3", .artist = "emile", .album = "Live", .duration = 1 * kSecond, .art = 66},
        {.id = 9, .root = 1, .rel_path = "Live/10.mp3", .artist = "EMILE", .album = "Live", .genre = "Other",
         .duration = 2 * kSecond, .disc_no = 1, .disc_total = 2, .year = 2005, .album_loudness = -9.5f},
        {.id = 10, .root = 1, .rel_path = "Live/2.mp3", .artist = "Emile", .album = "Live", .genre = "Live Rock",
         .duration = 3 * kSecond, .track_loudness = -8.0f, .album_loudness = -7.0f},
        {.id = 11, .root = 1, .rel_path = "Live/9.mp3", .artist = "\u00c9mile", .album = "Live", .duration = 4 * kSecond,
         .track_no = 3, .disc_no = 1},
        {.id = 12, .root = 2, .rel_path = "Emile/Studio/01.flac", .artist = "EMILE", .album = "Studio",
         .duration = 5 * kSecond, .year = 1990, .art = 55},
        // No album: grouped by album artist, else artist, across folders and roots.
        {.id = 13, .root = 0, .rel_path = "Loose/song.wav", .artist = "Solo", .duration = 6 * kSecond},
        {.id = 14, .root = 2, .rel_path = "Elsewhere/track.wav", .artist = "Someone", .album_artist = "Solo", .duration = 7 * kSecond},
        {.id = 15, .root = 0, .rel_path = "x.mp3", .duration = 8 * kSecond},
        // Names with and without a leading "the".
        {.id = 16, .root = 2, .rel_path = "TB/a.mp3", .artist = "The Band", .album_artist = "The Band", .album = "Rock",
         .duration = 9 * kSecond, .year = 1970},
        {.id = 17, .root = 2, .rel_path = "B/b.mp3", .artist = "Band", .album_artist = "Band", .album = "Rock",
         .duration = 11 * kSecond, .year = 1969},
        {.id = 18, .root = 1, .rel_path = "Broken/bad.mp3", .size = 3, .unreadable = true},
    };
    lib.videos = {
        {.id = 19, .root = 0, .rel_path = "Films/Holiday/clip.mkv", .title = "Beach day", .duration = 90 * kSecond},
        {.id = 20, .root = 2, .rel_path = "movie.mp4", .duration = 100 * kSecond},
    };
    lib.folders = {{{0, "Coltrane/Blue Train"}, {.picture = "Coltrane/Blue Train/cover.jpg"}},
                   {{1, "Jazz/Blue Train"}, {.picture = "Jazz/Blue Train/folder.png"}},
                   {{2, "Emile/Studio"}, {.picture = "Emile/Studio/cover.jpg"}}};
    lib.next_id = 21;
    lib.rebuild_index();
    return lib;
}

}  // namespace kwz::library::testing
