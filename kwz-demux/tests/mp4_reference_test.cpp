// The MP4 reader against ffprobe on files made by ffmpeg (tests/data/make_fixtures.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "reference.h"

namespace kwz::demux {
namespace {

using namespace testing;

// Reads ffmpeg-made files through the demuxer and checks what comes out. The first test runs
// ffprobe on each file and compares streams and packets; the others use values written here or,
// for the cut file, the packets of the whole one. Collecting the packets leaves the demuxer at its
// end, so the later checks for the end of data and for seeking start from there.
TEST(Mp4Reference, TracksAndPacketsMatchFfprobe) {
    // Failing instead of skipping keeps a machine without ffprobe from passing with nothing
    // compared.
    if (!have_ffprobe()) GTEST_FAIL() << "ffprobe is missing";
    struct Case {
        const char* file;
        size_t tracks;
        bool per_track;
        bool durations;  // ffmpeg rewrites the durations of the first and last fragment samples
    };
    for (const Case& c : {Case{"h264_aac.mp4", 2, false, true}, Case{"aac_tags.m4a", 1, false, true},
                          Case{"hevc.mp4", 1, false, true}, Case{"fragmented.mp4", 2, true, false}}) {
        const auto ref = ffprobe(data_path(c.file));
        ASSERT_TRUE(ref) << c.file;
        auto demuxer = open_data_file(c.file);
        ASSERT_TRUE(demuxer) << c.file << ": " << demuxer.error().display();
        const auto compared = expect_same_streams(*ref, *demuxer, c.file);
        // Without this count, a track left out of the comparison would go unnoticed.
        EXPECT_EQ(compared.size(), c.tracks) << c.file;
        for (const auto& [index, stream] : ref->streams) {
            const auto track = std::ranges::find(demuxer->tracks(), stream.id, &StreamInfo::track_id);
            if (compared.contains(stream.id)) {
                // The search may have found nothing, so this relies on compared holding only ids
                // that the demuxer has too.
                EXPECT_EQ(track->time_base, stream.time_base) << c.file;
            }
        }
        expect_same_packets(ref->packets, our_packets(*demuxer), compared, {c.per_track, c.durations}, c.file);
    }
}

TEST(Mp4Reference, SubtitlesAndChaptersBesideAudio) {
    auto demuxer = open_data_file("subs_chapters.mp4");
    ASSERT_TRUE(demuxer) << demuxer.error().display();
    ASSERT_EQ(demuxer->tracks().size(), 3u);  // audio, mov_text, and the chapter text track
    const StreamInfo& subs = demuxer->tracks()[1];
    EXPECT_EQ(subs.codec, "mov_text");
    EXPECT_EQ(subs.kind, TrackKind::Subtitle);
    EXPECT_EQ(subs.language, "eng");
    EXPECT_EQ(demuxer->chapters(), (std::vector<Chapter>{{"Opening", 0}, {"Closing", 1'000'000}}));
    std::vector<std::pair<int64_t, std::string>> cues;
    for (const auto& p : our_packets(*demuxer)) {
        if (p.track_id != subs.track_id) continue;
        cues.emplace_back(*p.pts, p.md5);
    }
    // mov_text samples: a 2-byte empty sample in the gaps, the 16-bit length then the text.
    ASSERT_EQ(cues.size(), 5u);
    // The empty gap samples take the even positions, so 1 and 3 are the two texts.
    EXPECT_EQ(cues[1].first, 200'000);
    // The hash covers the whole sample, so the length prefix 0, 5 must come through with the text.
    EXPECT_EQ(cues[1].second, md5_hex(std::vector<uint8_t>{0, 5, 'H', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(cues[3].first, 1'000'000);
}

TEST(Mp4Reference, MusicFileTags) {
    auto demuxer = open_data_file("aac_tags.m4a");
    ASSERT_TRUE(demuxer);
    const Tags& t = demuxer->tags();
    EXPECT_EQ(t.title, "Song");
    EXPECT_EQ(t.artist, "Artist");
    EXPECT_EQ(t.album, "Album");
    EXPECT_EQ(t.album_artist, "Band");
    EXPECT_EQ(t.genre, "Test");
    EXPECT_EQ(t.year, 2021u);
    EXPECT_EQ(t.track_no, 3u);
    EXPECT_EQ(t.track_total, 12u);
    EXPECT_EQ(t.disc_no, 1u);
    EXPECT_EQ(t.disc_total, 2u);
    EXPECT_TRUE(t.gapless);
    // The test has to stop here without a cover, since the next lines dereference it.
    ASSERT_TRUE(t.cover);
    EXPECT_EQ(t.cover->mime, "image/png");
    EXPECT_EQ(std::vector<uint8_t>(t.cover->data.begin(), t.cover->data.begin() + 4), (std::vector<uint8_t>{0x89, 'P', 'N', 'G'}));
    EXPECT_EQ(demuxer->duration(), 1'500'000);
}

TEST(Mp4Reference, AFragmentedFileCutInsideAMoofEndsCleanly) {
    auto whole = open_data_file("fragmented.mp4");
    auto cut = open_data_file("fragmented_cut.mp4");
    // The error of the cut file is read only when that open failed, because a result holding a
    // value has no error to give.
    ASSERT_TRUE(whole && cut) << (cut ? "" : cut.error().display());
    const auto all = our_packets(*whole);
    const auto prefix = our_packets(*cut);
    ASSERT_GT(prefix.size(), 0u);
    ASSERT_LT(prefix.size(), all.size());
    for (size_t i = 0; i < prefix.size(); ++i) EXPECT_EQ(prefix[i].md5, all[i].md5) << i;
    // The end is a successful result that holds no packet, which is distinct from an error.
    auto again = cut->next_packet();
    EXPECT_TRUE(again && !*again);
}

TEST(Mp4Reference, SeekLandsOnTheLastVideoKeyFrame) {
    // 24 frames a second with a key frame every 12. The fragmented copy has no edit list, so
    // its pictures are presented later by the B-frame delay.
    for (const char* file : {"h264_aac.mp4", "fragmented.mp4"}) {
        auto demuxer = open_data_file(file);
        ASSERT_TRUE(demuxer);
        std::vector<int64_t> keys;
        for (const auto& p : our_packets(*demuxer))
            if (p.track_id == 1 && p.key) keys.push_back(*p.pts);
        // The seeks below use keys up to index 3, so the count must hold first.
        ASSERT_EQ(keys.size(), 4u) << file;
        // Key frames are 0.5 s apart, so 200 ms after the third still belongs to it. A target
        // before the first key moves forward to it, and one at 60 s falls back to the last.
        for (auto [target, landed] : {std::pair{keys[2] + 200'000, keys[2]}, {keys[0] - 1, keys[0]}, {60'000'000, keys[3]}}) {
            EXPECT_EQ(demuxer->seek(target), landed) << file << " " << target;
            std::optional<Packet> video;
            while (!video) {  // audio may come first in the file
                auto packet = demuxer->next_packet();
                ASSERT_TRUE(packet && *packet) << file;
                if ((*packet)->track_id == 1) video = std::move(*packet);
            }
            EXPECT_TRUE(video->key) << file;
            EXPECT_EQ(video->pts, landed) << file;
        }
    }
}

}  // namespace
}  // namespace kwz::demux
