// The Matroska reader against ffprobe on files made by ffmpeg and mkvmerge
// (tests/data/make_fixtures.sh).
#include <gtest/gtest.h>

#include "reference.h"

namespace kwz::demux {
namespace {

using namespace testing;

TEST(MkvReference, TracksAndPacketsMatchFfprobe) {
    if (!have_ffprobe()) GTEST_FAIL() << "ffprobe is missing";
    struct Case {
        const char* file;
        size_t tracks;
    };
    // ffprobe's dts are its own guesses for B-frames, and its durations come from the codecs
    // where the container gives none; our times are the container's. Opus codec delays are
    // rounded to whole ticks by ffmpeg.
    const Comparison how{.per_track = false, .durations = true, .dts = false, .pts_slack = 999};
    for (const Case& c : {Case{"h264_opus_srt.mkv", 3}, Case{"hevc_aac_ass.mkv", 3}, Case{"vp9_vorbis.webm", 2},
                          Case{"vp9_vorbis_live.webm", 2}, Case{"av1_opus.webm", 2}, Case{"flac.mka", 1},
                          Case{"pcm.mka", 1}, Case{"two_audio_chapters.mka", 2}}) {
        const auto ref = ffprobe(data_path(c.file));
        ASSERT_TRUE(ref) << c.file;
        auto demuxer = open_data_file(c.file);
        ASSERT_TRUE(demuxer) << c.file << ": " << demuxer.error().display();
        const auto tracks = expect_same_streams(*ref, *demuxer, c.file);
        EXPECT_EQ(tracks.size(), c.tracks) << c.file;
        expect_same_packets(ref->packets, our_packets(*demuxer), tracks, how, c.file);
    }
}

TEST(MkvReference, TracksTagsChaptersAndCover) {
    auto demuxer = open_data_file("two_audio_chapters.mka");
    ASSERT_TRUE(demuxer);
    ASSERT_EQ(demuxer->tracks().size(), 2u);
    EXPECT_EQ(demuxer->tracks()[0].language, std::nullopt);  // "eng" is the default, left out by mkvmerge
    EXPECT_EQ(demuxer->tracks()[1].language, "fre");
    const Tags& t = demuxer->tags();
    EXPECT_EQ(t.title, "Album Title");
    EXPECT_EQ(t.artist, "Sonder");
    EXPECT_EQ(t.album, "From the track");
    EXPECT_EQ(t.track_loudness, -11.5f);
    EXPECT_EQ(t.album_loudness, -24.0f);
    ASSERT_TRUE(t.cover);
    EXPECT_EQ(t.cover->mime, "image/png");
    // The first edition only; the nested atom is a chapter of its own.
    EXPECT_EQ(demuxer->chapters(), (std::vector<Chapter>{{"First", 0}, {"Second", 1'000'000}, {"Nested", 1'500'000}}));
}

TEST(MkvReference, CodecDelayAndSubtitles) {
    auto demuxer = open_data_file("h264_opus_srt.mkv");
    ASSERT_TRUE(demuxer);
    const auto& tracks = demuxer->tracks();
    EXPECT_EQ(tracks[0].video, (core::VideoSize{64, 48}));
    EXPECT_EQ(tracks[1].audio, (core::AudioParams{48000, 1}));
    EXPECT_EQ(tracks[2].codec, "subrip");
    std::optional<int64_t> first_opus;
    std::vector<std::pair<int64_t, int64_t>> cues;
    for (;;) {
        auto p = demuxer->next_packet();
        ASSERT_TRUE(p);
        if (!*p) break;
        if ((*p)->track_id == 2 && !first_opus) first_opus = (*p)->pts;
        if ((*p)->track_id == 3) cues.emplace_back((*p)->pts, (*p)->duration);
    }
    // The Opus CodecDelay of 6.5 ms comes before time 0; ffmpeg wrote the other tracks 7 ms
    // late (its pre-skip rounded to whole milliseconds).
    EXPECT_EQ(first_opus, -6500);
    EXPECT_EQ(cues, (std::vector<std::pair<int64_t, int64_t>>{{207'000, 700'000}, {1'007'000, 800'000}}));
}

TEST(MkvReference, SeekAndWindowOnARealFile) {
    auto demuxer = open_data_file("h264_opus_srt.mkv");
    ASSERT_TRUE(demuxer);
    std::vector<int64_t> keys;
    for (const auto& p : our_packets(*demuxer))
        if (p.track_id == 1 && p.key) keys.push_back(*p.pts);
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(demuxer->seek(keys[1] + 10'000), keys[1]);
    auto first = demuxer->next_packet();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->pts, keys[1]);
    const uint32_t subs[] = {3};
    const auto window = demuxer->read_track_window(subs, 0, 900'000).value();
    ASSERT_EQ(window.size(), 1u);
    EXPECT_EQ(window[0].data, std::vector<uint8_t>({'H', 'e', 'l', 'l', 'o'}));
}

}  // namespace
}  // namespace kwz::demux
