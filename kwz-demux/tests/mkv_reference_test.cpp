// The Matroska reader against ffprobe on files made by ffmpeg and mkvmerge
// (tests/data/make_fixtures.sh).
#include <gtest/gtest.h>

#include "kwz-demux/src/mkv/ebml.h"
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
    // mkvmerge leaves the Language element out where it is English, the default, and writes the
    // BCP 47 one beside it.
    EXPECT_EQ(demuxer->tracks()[0].language, "en");
    EXPECT_EQ(demuxer->tracks()[1].language, "fr");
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

// A real file as a recorder that stopped may leave it: everything after its last cluster gone
// and that cluster's size stating `extra` bytes more than the file holds. `blocks` gives where
// the cluster's elements start, so that the file can be cut between them too.
struct StoppedRecording {
    std::vector<uint8_t> bytes;
    std::vector<size_t> blocks;
};
StoppedRecording stopped_recording(std::vector<uint8_t> file, uint64_t extra) {
    auto header_at = [&](size_t at) { return ebml::read_element_header(std::span(file).subspan(at)).value().value(); };
    const ebml::ElementHeader ebml_header = header_at(0);
    size_t at = ebml_header.header_len + ebml_header.size;
    at += header_at(at).header_len;  // into the Segment
    size_t cluster = 0;
    while (at < file.size()) {
        const ebml::ElementHeader h = header_at(at);
        if (h.id == 0x1F43B675) cluster = at;
        at += h.header_len + h.size;
    }
    const ebml::ElementHeader h = header_at(cluster);
    StoppedRecording out;
    for (size_t child = cluster + h.header_len; child < cluster + h.header_len + h.size;) {
        out.blocks.push_back(child);
        const ebml::ElementHeader c = header_at(child);
        child += c.header_len + c.size;
    }
    file.resize(cluster + h.header_len + h.size);
    // The size field keeps its width; its first byte holds the width's marker bit.
    const size_t width = h.header_len - 4;
    const uint64_t size = h.size + extra;
    for (size_t i = 0; i < width; ++i) file[cluster + 4 + i] = uint8_t(size >> (8 * (width - 1 - i)));
    file[cluster + 4] |= uint8_t(0x80 >> (width - 1));
    out.bytes = std::move(file);
    return out;
}

// Such a file is whole: its packets all come and then its end, with no word of data missing. A
// file cut between two blocks of that cluster, or inside its last block, still ends in
// UnexpectedEnd.
TEST(MkvReference, ALastClusterStatingMoreThanTheFileHoldsEndsWhereItsDataEnds) {
    for (const char* name : {"h264_opus_srt.mkv", "hevc_aac_ass.mkv", "vp9_vorbis.webm", "av1_opus.webm", "flac.mka",
                             "pcm.mka", "two_audio_chapters.mka"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = read_file(data_path(name));
        auto original = Demuxer::open_for_playback(std::make_unique<MemorySource>(file));
        ASSERT_TRUE(original);
        const size_t packets = all_packets(*original).value().size();
        for (const uint64_t extra : {1, 7, 100}) {
            const StoppedRecording stopped = stopped_recording(file, extra);
            auto whole = Demuxer::open_for_playback(std::make_unique<MemorySource>(stopped.bytes));
            ASSERT_TRUE(whole);
            const auto read = all_packets(*whole);
            EXPECT_EQ(read ? read->size() : 0, packets) << extra << ": " << (read ? "" : read.error().display());
        }
        const StoppedRecording stopped = stopped_recording(file, 7);
        ASSERT_GE(stopped.blocks.size(), 4u);
        const size_t between = stopped.blocks[stopped.blocks.size() / 2];
        for (const size_t cut : {between, stopped.bytes.size() - 1}) {
            const std::vector<uint8_t> bytes(stopped.bytes.begin(), stopped.bytes.begin() + long(cut));
            auto d = Demuxer::open_for_playback(std::make_unique<MemorySource>(bytes));
            ASSERT_TRUE(d);
            const auto read = all_packets(*d);
            EXPECT_EQ(read ? std::nullopt : std::optional(read.error()), DemuxError::unexpected_end()) << cut;
        }
    }
}

}  // namespace
}  // namespace kwz::demux
