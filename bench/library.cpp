// The library index on a generated library of 100,000 tracks in 10,000 albums with texts in
// several scripts, 10,000 plays and 500 favorites: the rebuild, each track order, a search per
// keystroke of a query typed letter by letter and the history rows, as times and as ratios to
// sorting the 100,000 search texts, measured in the same run. Times are the best of a few runs
// in processor time of the thread.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <time.h>
#include <vector>

#include "kwz-library/src/index/model.h"

namespace {

using namespace kwz::library;

// Syllables of Latin with accents, Cyrillic, Greek, Japanese and Arabic.
const std::vector<std::vector<std::string>> kSyllables = {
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
        for (unsigned n = 2 + rng() % 3; n > 0; --n) w += script[rng() % script.size()];
        return w;
    }
    std::string phrase(unsigned max_words) {
        std::string p = word();
        for (unsigned n = rng() % max_words; n > 0; --n) p.append(" ").append(word());
        return p;
    }
};

Library generated_library() {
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
        const bool with_album_artist = album % 2 == 0;
        const int year = 1950 + static_cast<int>(words.rng() % 75);
        for (uint16_t n = 1; n <= 10; ++n) {
            Track t;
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
            t.art = album % 7 == 0 ? 0 : album + 1;
            lib.tracks.push_back(std::move(t));
        }
    }
    lib.next_id = id;
    for (uint32_t i = 0; i < 500; ++i) lib.set_favorite(1 + i * 199, true);
    for (int64_t i = 0; i < 10'000; ++i) lib.record_play(1 + static_cast<uint32_t>(words.rng() % 100'000), 1'700'000'000 + i, 1000, false);
    return lib;
}

// The thread's processor time, so that a busy machine's other work counts less.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

template <class F>
double best_ms(F&& f, int runs = 5) {
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        const double start = cpu_ms();
        f();
        best = std::min(best, cpu_ms() - start);
    }
    return best;
}

void report(const char* name, double ms, double reference_ms) {
    std::printf("%-36s %9.2f ms %8.2f x reference\n", name, ms, ms / reference_ms);
}

}  // namespace

int main() {
    Library lib = generated_library();
    lib.rebuild_index();
    const double reference = best_ms([&] {
        std::vector<std::string> texts;
        for (size_t i = 0; i < lib.index.listing.size(); ++i) texts.emplace_back(lib.index.search_texts[i]);
        std::ranges::sort(texts);
    });
    std::printf("reference: sorting %zu search texts   %9.2f ms\n", lib.index.listing.size(), reference);
    std::printf("(%zu albums, %zu artists)\n", lib.index.albums.size(), lib.index.artists.size());

    report("rebuild_index", best_ms([&] { lib.rebuild_index(); }), reference);
    const char* names[] = {"Title", "Artist", "Album", "Length", "Year", "Added", "Plays", "Last played"};
    for (int s = 0; s < 8; ++s) {
        const std::string name = std::string("sorted_track_ids ") + names[s];
        report(name.c_str(), best_ms([&] { (void)lib.sorted_track_ids(static_cast<TrackSort>(s), true); }, 3), reference);
    }

    // A query made of words of one album, typed letter by letter.
    const Track& track = lib.tracks[lib.tracks.size() / 2];
    const std::string query = track.artist + " " + track.album;
    std::vector<double> keystrokes;
    size_t found = 0;
    for (size_t n = 1; n <= query.size(); ++n) {
        if ((query[n - 1] & 0xC0) == 0x80 || (n < query.size() && (query[n] & 0xC0) == 0x80)) continue;
        keystrokes.push_back(best_ms([&] { found = lib.search(query.substr(0, n)).tracks.size(); }, 3));
    }
    std::ranges::sort(keystrokes);
    report("search per keystroke, median", keystrokes[keystrokes.size() / 2], reference);
    report("search per keystroke, slowest", keystrokes.back(), reference);
    std::printf("(%zu keystrokes of \"%s\"; %zu tracks found at the end)\n", keystrokes.size(), query.c_str(), found);
    report("history_rows", best_ms([&] { (void)lib.history_rows(false); }), reference);
}
