// Videos in the library: probe results, posters and their keys, the orders of the Videos page.
#include <gtest/gtest.h>

#include <algorithm>

#include "kwz-library/src/persist/persist.h"
#include "kwz-library/src/videos/videos.h"
#include "kwz-library/tests/scan_support.h"

namespace kwz::library {
namespace {

using namespace testing;

Thumbnail poster(uint8_t shade) { return {.rgb = std::vector<uint8_t>(4 * 3, shade), .width = 2, .height = 2}; }

TEST(Videos, IdsAreSharedWithTracksAndReprobesClearThePoster) {
    Library lib;
    scan_all(lib, {listed("song.mp3"), listed("film.mkv", 100, 1)});
    ASSERT_EQ(lib.videos.size(), 1u);
    EXPECT_EQ(lib.tracks[0].id, 1u);
    EXPECT_EQ(lib.videos[0].id, 2u);
    EXPECT_EQ(lib.videos[0].title, "film.mkv");
    EXPECT_EQ(lib.videos[0].width, 64u);
    lib.set_video_poster(2, poster(9));
    const ArtKey first = lib.videos[0].poster;
    EXPECT_EQ(first, video_poster_key(0, "film.mkv", 1, 100));
    EXPECT_TRUE(lib.videos_needing_posters().empty());
    const ScanPlan plan = merge_scanned_folder(lib, kRootPath, "Music", std::vector{listed("song.mp3"), listed("film.mkv", 100, 2)});
    ASSERT_EQ(plan.videos.size(), 1u);
    lib.upsert_scanned_video(plan.root, plan.videos[0], clip("new"));
    ASSERT_EQ(lib.videos.size(), 1u);
    const VideoEntry& v = lib.videos[0];
    EXPECT_EQ(v.id, 2u);
    EXPECT_EQ(v.title, "new");
    EXPECT_EQ(v.poster, 0u);
    EXPECT_FALSE(v.poster_failed);
    EXPECT_EQ(lib.scan_counts.updated, 1u);
    EXPECT_EQ(lib.videos_needing_posters(), (std::vector<WorkItem>{{2, std::string(kRootPath) + "/film.mkv"}}));
    lib.set_video_poster(2, poster(9));
    EXPECT_NE(lib.videos[0].poster, first);
}

// A video an older build stored has the length it took from the file's stored times: its
// next scan reads it again though it is unchanged, counts it unchanged, keeps its poster, and
// its favourite and plays follow it to the length it now has; the flag of the new reading is
// stored, so the scan after leaves it alone.
TEST(Videos, AVideoAnOlderBuildStoredIsReadAgainAndKeepsWhatWasRecordedOfIt) {
    Library lib;
    scan_all(lib, {listed("Films/film.mkv")});
    VideoEntry& stored = lib.videos.at(0);
    EXPECT_TRUE(stored.on_item_timeline);
    stored.on_item_timeline = false;
    stored.duration = 3'602'000'000;  // an hour in, as an older build took it
    const uint32_t id = stored.id;
    lib.set_video_poster(id, poster(9));
    const ArtKey kept = lib.videos[0].poster;
    lib.set_favorite(id, true);
    ASSERT_TRUE(lib.record_play(id, 100, 4000, true));
    lib.rebuild_index();

    const ScanPlan plan = merge_scanned_folder(lib, kRootPath, "Music", std::vector{listed("Films/film.mkv")});
    ASSERT_EQ(plan.videos.size(), 1u);
    lib.upsert_scanned_video(plan.root, plan.videos[0], clip("film"));
    const VideoEntry& read = lib.videos.at(0);
    EXPECT_EQ(read.duration, 2'000'000);
    EXPECT_TRUE(read.on_item_timeline);
    EXPECT_EQ(read.poster, kept);
    EXPECT_EQ(lib.scan_counts, (ScanCounts{.unchanged = 1}));
    EXPECT_EQ(lib.favorites, std::set<FileKey>{"films/film.mkv|2000"});
    EXPECT_TRUE(lib.is_favorite(id));
    EXPECT_EQ(lib.play_count(id), 1u);
    EXPECT_EQ(lib.favorite_videos(), std::vector<uint32_t>{id});

    Library loaded;
    loaded.roots = lib.roots;
    ASSERT_TRUE(load_videos(loaded, save_videos(lib)));
    EXPECT_TRUE(loaded.videos.at(0).on_item_timeline);
    EXPECT_TRUE(merge_scanned_folder(loaded, kRootPath, "Music", std::vector{listed("Films/film.mkv")}).videos.empty());
}

TEST(Videos, NewVideosGoLastInIdOrder) {
    Library lib;
    for (int i = 0; i < 5; ++i) {
        const ScanPlan plan = merge_scanned_folder(lib, "/r" + std::to_string(i % 2), "r",
                                                   std::vector{listed("a.mp4"), listed(std::to_string(i) + ".mkv")});
        for (const ListedFile& f : plan.videos) lib.upsert_scanned_video(plan.root, f, clip("x"));
    }
    EXPECT_TRUE(std::ranges::is_sorted(lib.videos, {}, &VideoEntry::id));
    EXPECT_EQ(lib.videos.size(), 4u);  // each root keeps only its latest listing's files
    // A counter behind the stored ids (a damaged file) still keeps the order.
    lib.next_id = 2;
    lib.upsert_scanned_video(0, listed("late.mkv"), clip("late"));
    EXPECT_TRUE(std::ranges::is_sorted(lib.videos, {}, &VideoEntry::id));
}

TEST(Videos, PosterKeys) {
    // FNV-1a over 03 00, "Films/a.mp4", the time and size as little-endian u64, "poster".
    EXPECT_EQ(video_poster_key(3, "Films/a.mp4", 1'700'000'000'000, 123'456), 0x7f9d8667896e6606u);
    const ArtKey key = video_poster_key(0, "a.mp4", 10, 20);
    EXPECT_EQ(video_poster_key(0, "a.mp4", 10, 20), key);
    for (const ArtKey other : {video_poster_key(1, "a.mp4", 10, 20), video_poster_key(0, "a.mp4", 11, 20),
                               video_poster_key(0, "a.mp4", 10, 21), video_poster_key(0, "b.mp4", 10, 20)})
        EXPECT_NE(other, key);
}

TEST(Videos, PostersAndFailuresGoToTheCache) {
    Library lib;
    scan_all(lib, {listed("a.mkv"), listed("b.mkv"), listed("c.mkv")});
    lib.videos[2].abs_path.clear();  // not seen by a listing in this run
    ImageCache& cache = lib.image_cache;
    const uint64_t counter = lib.change_counter;
    lib.videos_dirty = false;
    lib.set_video_poster(1, poster(1));
    const ArtKey key = lib.videos[0].poster;
    EXPECT_EQ(cache.unsaved, std::set<ArtKey>{key});
    EXPECT_EQ(lib.change_counter, counter + 1);
    EXPECT_TRUE(lib.videos_dirty);
    // The same key again replaces the picture; a saved one is not marked unsaved again.
    cache.unsaved.clear();
    lib.set_video_poster(1, poster(2));
    EXPECT_TRUE(cache.unsaved.empty());
    EXPECT_EQ(cache.pictures.at(key).thumbnail.rgb[0], 2);
    EXPECT_EQ(cache.total_bytes, 12u);
    lib.set_video_poster(2, std::nullopt);
    EXPECT_TRUE(lib.videos[1].poster_failed);
    EXPECT_EQ(lib.change_counter, counter + 3);
    lib.set_video_poster(77, poster(3));  // no such video
    EXPECT_EQ(lib.change_counter, counter + 3);
    EXPECT_TRUE(lib.videos_needing_posters().empty());
}

TEST(Videos, UnreadableVideosAreNeitherListedNorOffered) {
    Library lib;
    const ScanPlan plan = merge_scanned_folder(lib, kRootPath, "Music", std::vector{listed("ok.mp4"), listed("bad.mp4")});
    lib.upsert_scanned_video(0, plan.videos[0], clip("ok"));
    lib.upsert_scanned_video(0, plan.videos[1], std::unexpected(demux::DemuxError::unsupported("no video stream")));
    const VideoEntry& bad = lib.videos[1];
    EXPECT_TRUE(bad.unreadable);
    EXPECT_TRUE(bad.title.empty());
    EXPECT_TRUE(bad.video_codec.empty());
    EXPECT_EQ(bad.duration, 0);
    EXPECT_EQ(bad.abs_path, std::string(kRootPath) + "/bad.mp4");
    EXPECT_EQ(lib.scan_counts.unreadable, 1u);
    EXPECT_EQ(lib.videos_needing_posters(), (std::vector<WorkItem>{{1, std::string(kRootPath) + "/ok.mp4"}}));
    for (const auto sort : {VideoSort::Title, VideoSort::Added, VideoSort::Length, VideoSort::Plays, VideoSort::LastPlayed})
        EXPECT_EQ(lib.sorted_video_ids(sort, false), std::vector<uint32_t>{1});
}

TEST(Videos, EveryOrderBothWays) {
    Library lib;
    lib.roots = {{"/v", "v"}};
    auto add = [&](uint32_t id, std::string rel, std::string title, uint64_t mtime, int64_t duration) {
        lib.videos.push_back({.id = id, .rel_path = std::move(rel), .mtime = mtime, .title = std::move(title),
                              .duration = duration});
    };
    add(1, "x/Holiday.mp4", "", 30, 500);
    add(2, "b.mkv", "Beach", 10, 100);
    add(3, "a.mkv", "beach", 20, 100);    // same title up to case: by id
    add(4, "z/.mp4", "", 40, -5);         // sorts under the whole name; negative length as 0
    add(5, "Holidax.webm", "", 1ull << 63, 200);  // a time past the signed range counts as 0
    lib.next_id = 6;
    lib.now_secs = 1'000'000;
    lib.record_play(3, 100, 1000, true);
    lib.record_play(3, 200, 1000, true);
    lib.record_play(1, 300, 1000, true);
    const std::pair<VideoSort, std::vector<uint32_t>> cases[] = {
        {VideoSort::Title, {4, 2, 3, 5, 1}},
        {VideoSort::Added, {5, 2, 3, 1, 4}},
        {VideoSort::Length, {4, 2, 3, 5, 1}},
        {VideoSort::Plays, {4, 2, 5, 1, 3}},
        {VideoSort::LastPlayed, {4, 2, 5, 3, 1}},
    };
    for (const auto& [sort, ascending] : cases) {
        SCOPED_TRACE(static_cast<int>(sort));
        EXPECT_EQ(lib.sorted_video_ids(sort, true), ascending);
        EXPECT_EQ(lib.sorted_video_ids(sort, false), std::vector<uint32_t>(ascending.rbegin(), ascending.rend()));
    }
}

}  // namespace
}  // namespace kwz::library
