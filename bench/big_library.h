/*
 * Builds a large music and video library in memory from one seeded random generator, so that each
 * call with the same arguments gives the same content. Syllables are joined into words and words
 * into phrases, which become the artists, genres, albums and titles. Artists and genres are drawn
 * first as pools, and the tracks then pick from them, so names repeat across albums. Favourites
 * and plays come last because they refer to track ids already handed out. All draws share the
 * generator's state, so adding or moving one changes everything generated after it.
 */
#pragma once
// The generated library the library benchmarks share, with texts in several scripts.
#include <random>
#include <string>
#include <vector>

#include "kwz-library/src/index/model.h"

namespace bench {

// Syllables of Latin with accents, Cyrillic, Greek, Japanese and Arabic.
inline const std::vector<std::vector<std::string>> kSyllables = {
    {"ka", "mé", "lo", "rø", "sä", "ti", "na", "vé", "ço", "bu", "Ån", "ße"},
    {"ка", "ми", "ло", "ра", "СЕ", "ту", "на", "во", "жи", "Бу"},
    {"κα", "ΜΕ", "λο", "ρα", "σι", "το", "να", "βο", "ζη", "ΠΥ"},
    {"さ", "く", "ら", "の", "は", "な", "み", "そ", "ら", "か"},
    {"سا", "لم", "نو", "ري", "كا", "مي", "لا", "دو"},
};

struct Words {
    std::mt19937 rng{7};
    std::string word() {
        const auto& script = kSyllables[rng() % kSyllables.size()];
        std::string w;
        // Two to four syllables, all from the one script picked above, so scripts mix between
        // words but not inside one.
        for (unsigned n = 2 + rng() % 3; n > 0; --n) w += script[rng() % script.size()];
        return w;
    }
    // Gives 1 to max_words words; max_words must not be 0, as it is a divisor.
    std::string phrase(unsigned max_words) {
        std::string p = word();
        for (unsigned n = rng() % max_words; n > 0; --n) p.append(" ").append(word());
        return p;
    }
};

// 100,000 tracks in 10,000 albums by 2,000 artists, `videos` videos, 10,000 plays of random
// tracks and `favorites` favourite tracks spread over the list; the index is not built.
inline kwz::library::Library generated_library(uint32_t favorites, uint32_t videos) {
    using namespace kwz::library;
    Library lib;
    lib.roots = {{"/m/a", "a"}, {"/m/b", "b"}, {"/m/c", "c"}};
    Words words;
    std::vector<std::string> artists(2'000), genres(24);
    for (auto& a : artists) a = words.phrase(2);
    for (auto& g : genres) g = words.phrase(1);
    uint32_t id = 1;
    for (int album = 0; album < 10'000; ++album) {
        const std::string& artist = artists[words.rng() % artists.size()];
        const std::string name = words.phrase(3);
        // Odd albums have no album artist, and their fifth track draws its own artist, which will
        // usually differ from the others'.
        const bool with_album_artist = album % 2 == 0;
        const int year = 1950 + static_cast<int>(words.rng() % 75);
        for (uint16_t n = 1; n <= 10; ++n) {
            Track t;
            // Tracks take ids 1 to 100,000 and videos follow on; the favourites and plays below
            // rely on this.
            t.id = id++;
            t.root = static_cast<uint16_t>(album % 3);
            t.title = words.phrase(4);
            t.rel_path.append(artist).append("/").append(name).append("/").append(std::to_string(n));
            t.rel_path.append(" ").append(t.title).append(".flac");
            t.artist = n == 5 && !with_album_artist ? artists[words.rng() % artists.size()] : artist;
            if (with_album_artist) t.album_artist = artist;
            t.album = name;
            t.genre = genres[words.rng() % genres.size()];
            t.duration = 60'000'000 + static_cast<int64_t>(words.rng() % 400'000'000);
            t.track_no = n;
            t.year = year;
            // Every seventh album, from the first, has no cover (0); the others share one art id
            // across their ten tracks, such as 9 for album 8.
            t.art = album % 7 == 0 ? 0 : album + 1;  // embedded covers
            t.has_own_art = t.art != 0;
            lib.tracks.push_back(std::move(t));
        }
    }
    for (uint32_t v = 0; v < videos; ++v) {
        VideoEntry e;
        e.id = id++;
        e.title = words.phrase(3);
        e.rel_path = "Films/" + std::to_string(v) + ".mkv";
        e.video_codec = "h264";
        e.duration = 600'000'000 + static_cast<int64_t>(words.rng() % 6'000'000'000);
        e.width = 1920, e.height = 1080;
        lib.videos.push_back(std::move(e));
    }
    lib.next_id = id;
    // With 1000 favourites the step is 100, marking ids 1, 101, up to 99,901. With 0 the loop
    // body, and so the division, never runs.
    for (uint32_t i = 0; i < favorites; ++i) lib.set_favorite(1 + i * (100'000 / favorites), true);
    for (int64_t i = 0; i < 10'000; ++i) lib.record_play(1 + static_cast<uint32_t>(words.rng() % 100'000), 1'700'000'000 + i, 1000, false);
    return lib;
}

}  // namespace bench
