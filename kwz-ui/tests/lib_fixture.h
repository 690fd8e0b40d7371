/*
 * Fills an in-memory library from one random engine, so the same seed and album count give the
 * same data again. Tracks and videos come first, with ids from one shared counter, and are then
 * indexed; favourites, plays and playlist entries follow because they refer to those ids. The
 * result keeps library, queue rows and an optional job together for a test to change between
 * draws.
 */
#pragma once
// Generated libraries for the library-page tests: albums (some of two discs, some of various
// artists), loose tracks, videos, favourites, plays over days, playlists with missing entries
// and queue rows, all from one seed.
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kwz-ui/src/view.h"
#include "kwz-library/src/index/model.h"
#include "kwz-ui/src/lib_ui/state.h"

namespace kwz::ui::testing {

inline constexpr int64_t second = 1'000'000;
inline constexpr int64_t day_secs = 86'400;
inline constexpr int64_t clock_now = 1'790'000'000;  // a fixed "now" in late 2026

struct Generated {
    library::Library library;
    std::vector<ui::QueueRow> queue;
    std::optional<JobStatus> job;  // a scan or other job running
    // The job pointer aims into this object and is null when no job is set, so a context must not
    // outlive its Generated or a reset of the job.
    LibraryContext context() const { return {library, job ? &*job : nullptr}; }
};

inline Generated generate_library(uint32_t seed, size_t albums) {
    std::mt19937 rng(seed);
    // Needs n above 0, since it takes a remainder by n. Adding, dropping or moving a call shifts
    // the values drawn after it.
    const auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    Generated g;
    library::Library& lib = g.library;
    lib.roots = {{"/m/a", "Music"}, {"/m/b", "Films"}};
    lib.roots[0].present = true;
    uint32_t id = 1;
    for (size_t a = 0; a < albums; ++a) {
        const bool two_discs = pick(6) == 0, various = pick(7) == 0;
        const int tracks = 1 + pick(12);
        const std::string album = "Album " + std::to_string(a);
        for (int t = 0; t < tracks; ++t) {
            library::Track track;
            track.id = id++;
            track.rel_path = "Artist " + std::to_string(a % 23) + "/" + album + "/" + std::to_string(t + 1) + ".flac";
            track.title = pick(9) == 0 ? "" : "Song " + std::to_string(track.id);
            track.artist = various ? "Singer " + std::to_string(t) : "Artist " + std::to_string(a % 23);
            track.album_artist = various ? "Various Artists" : "";
            track.album = album;
            track.duration = (20 + pick(400)) * second;
            // Six tracks to a disc: t = 7 becomes track 2 of disc 2. A two-disc album that drew
            // six tracks or fewer has disc 1 alone.
            track.track_no = uint16_t(two_discs ? t % 6 + 1 : t + 1);
            track.disc_no = uint16_t(two_discs ? t / 6 + 1 : 0);
            track.year = pick(3) == 0 ? 0 : 1960 + pick(60);
            lib.tracks.push_back(std::move(track));
        }
    }
    const int videos = pick(8);
    for (int v = 0; v < videos; ++v) {
        library::VideoEntry video;
        video.id = id++;
        video.root = 1;
        video.rel_path = "Clips/clip " + std::to_string(v) + ".mkv";
        video.title = pick(2) == 0 ? "" : "Clip " + std::to_string(v);
        video.duration = (5 + pick(3000)) * second;
        video.width = pick(3) == 0 ? 0 : 1920;
        video.height = video.width ? 1080 : 0;
        video.video_codec = "H.264";
        lib.videos.push_back(std::move(video));
    }
    lib.next_id = id;
    lib.rebuild_index();
    lib.now_secs = clock_now;
    lib.day_offset_secs = 3600;
    // Steps 1 to 5 ids at a time through tracks and videos alike.
    for (uint32_t i = 1; i < id; i += 1 + uint32_t(pick(5))) {
        if (pick(3) == 0) lib.set_favorite(i, true);
        if (pick(2) == 0) lib.record_play(i, clock_now - pick(5) * day_secs - pick(3600), 40'000, true);
    }
    // The bound is drawn anew on every pass, as is that of the entries below, so short lists are
    // likelier; at most 3 playlists of 5 entries result.
    for (uint32_t p = 0; p < uint32_t(pick(4)); ++p) {
        library::Playlist playlist{"List " + std::to_string(p), {}, 100 + p};
        for (int e = 0; e < pick(6); ++e) {
            library::PlaylistEntry entry{"/gone/file " + std::to_string(e) + ".mp3", std::nullopt, 61.5, std::nullopt};
            // The emptiness test must come before the inner pick, which would otherwise divide by
            // zero when albums is 0.
            if (pick(3) != 0 && !lib.tracks.empty()) entry.track = lib.tracks[size_t(pick(int(lib.tracks.size())))].id;
            playlist.entries.push_back(std::move(entry));
        }
        lib.playlists.push_back(std::move(playlist));
    }
    const int queued = pick(9);
    for (int q = 0; q < queued; ++q) {
        ui::QueueRow row;
        row.title = "Queued " + std::to_string(q);
        row.entry_id = uint32_t(q + 1);
        row.duration = 180 * second;
        g.queue.push_back(row);
    }
    return g;
}

}  // namespace kwz::ui::testing
