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
#include "kwz-library/src/scan/scan.h"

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

// A new root of 20,000 audio files and 20,000 videos merged into the library: the time per
// stored result of the last 2,000 of each kind against the first 2,000 shows whether storing
// a result costs more as the lists grow (1.0: it does not). The first result, which makes the
// scan's path map, is left out.
void merge_new_root(const Library& original, double reference) {
    constexpr size_t kFiles = 20'000, kEdge = 2'000;
    std::vector<ListedFile> files;
    for (size_t i = 0; i < kFiles; ++i) {
        for (const char* ext : {".flac", ".mkv"}) {
            const std::string rel = "Artist " + std::to_string(i % 97) + "/" + std::to_string(i) + ext;
            files.push_back({.abs_path = "/m/new/" + rel, .rel_path = rel, .size = i, .mtime = i});
        }
    }
    const TrackScan track{.title = "t", .codec = "flac", .duration = 1'000'000};
    const VideoScan video{.title = "v", .video_codec = "h264", .duration = 1'000'000};
    double merge = 1e30, audio_ratio = 1e30, video_ratio = 1e30;
    for (int run = 0; run < 3; ++run) {
        Library lib = original;
        double start = cpu_ms();
        const ScanPlan plan = merge_scanned_folder(lib, "/m/new", "new", files);
        merge = std::min(merge, cpu_ms() - start);
        auto edges = [&](const std::vector<ListedFile>& list, auto upsert) {
            double first = 0, last = 0;
            for (size_t i = 0; i < list.size(); ++i) {
                start = cpu_ms();
                upsert(list[i]);
                const double ms = cpu_ms() - start;
                if (i >= 1 && i <= kEdge) first += ms;  // the first one makes the path map
                if (i >= list.size() - kEdge) last += ms;
            }
            return last / first;
        };
        audio_ratio = std::min(audio_ratio, edges(plan.audio, [&](const ListedFile& f) { lib.upsert_scanned_file(plan.root, f, track); }));
        video_ratio = std::min(video_ratio, edges(plan.videos, [&](const ListedFile& f) { lib.upsert_scanned_video(plan.root, f, video); }));
    }
    report("merge_scanned_folder, 40,000 new", merge, reference);
    std::printf("%-36s %9.2f (last 2,000 / first 2,000)\n", "upsert_scanned_file per file", audio_ratio);
    std::printf("%-36s %9.2f (last 2,000 / first 2,000)\n", "upsert_scanned_video per file", video_ratio);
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
    merge_new_root(lib, reference);
}
