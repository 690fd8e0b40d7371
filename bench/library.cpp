// The library index on a generated library of 100,000 tracks in 10,000 albums with texts in
// several scripts, 10,000 plays and 500 favorites: the rebuild, each track order, a search per
// keystroke of a query typed letter by letter and the history rows, as times and as ratios to
// sorting the 100,000 search texts, measured in the same run. Orders and history rows are
// kept until the library changes: they are timed as made after a change (a play, or a new
// index, which also makes the orders' sort texts again). Times are the best
// of a few runs in processor time of the thread.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/big_library.h"
#include "bench/timing.h"
#include "kwz-library/src/index/model.h"
#include "kwz-library/src/scan/scan.h"

namespace {

using namespace kwz::library;

double cpu_ms() { return bench::thread_cpu_us() / 1e3; }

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
    Library lib = bench::generated_library(500, 0);
    lib.rebuild_index();
    const double reference = best_ms([&] {
        std::vector<std::string> texts;
        for (size_t i = 0; i < lib.index.listing.size(); ++i) texts.emplace_back(lib.index.search_texts[i]);
        std::ranges::sort(texts);
    });
    std::printf("reference: sorting %zu search texts   %9.2f ms\n", lib.index.listing.size(), reference);
    std::printf("(%zu albums, %zu artists)\n", lib.index.albums.size(), lib.index.artists.size());

    report("rebuild_index", best_ms([&] { lib.rebuild_index(); }), reference);
    // Each order after a play (the index kept) and after an index rebuild (its sort texts
    // made again), without the rebuild itself.
    const char* names[] = {"Title", "Artist", "Album", "Length", "Year", "Added", "Plays", "Last played"};
    for (const bool rebuilt : {false, true}) {
        for (int s = 0; s < 8; ++s) {
            double best = 1e30;
            for (int run = 0; run < 3; ++run) {
                if (rebuilt) lib.rebuild_index();
                else lib.record_play(lib.tracks[size_t(run) * 7].id, 1'800'000'000 + run, 1000, false);
                const double start = cpu_ms();
                (void)lib.sorted_track_ids(static_cast<TrackSort>(s), true);
                best = std::min(best, cpu_ms() - start);
            }
            const std::string name = std::string("sort ") + names[s] + (rebuilt ? ", new index" : ", after a play");
            report(name.c_str(), best, reference);
        }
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
    report("history_rows", best_ms([&] {
               ++lib.change_counter;
               (void)lib.history_rows(false);
           }), reference);
    merge_new_root(lib, reference);
}
