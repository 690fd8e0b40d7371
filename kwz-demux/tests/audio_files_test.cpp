// The audio-file readers against the reference tools, on fixtures from real encoders and
// taggers (tests/data/make_fixtures.sh).
#include <gtest/gtest.h>

#include <cmath>

#include "reference.h"

namespace kwz::demux {
namespace {

using namespace testing;

struct FileCase {
    const char* file;
    ContainerKind kind;
    const char* codec;
    uint32_t sample_rate;
    uint16_t channels;
};

const FileCase kFiles[] = {
    {"lame_v23.mp3", ContainerKind::Mp3, "mp3", 24000, 2},  // lame resamples for 64 kbit/s,
    {"lame_v24.mp3", ContainerKind::Mp3, "mp3", 44100, 2},
    {"v1_only.mp3", ContainerKind::Mp3, "mp3", 16000, 2},
    {"tone.mp2", ContainerKind::Mp3, "mp2", 32000, 1},
    {"tone.aac", ContainerKind::Adts, "aac", 44100, 2},
    {"tagged.flac", ContainerKind::Flac, "flac", 44100, 2},
    {"pcm16_info.wav", ContainerKind::Wav, "pcm_s16le", 22050, 2},
    {"float.wav", ContainerKind::Wav, "pcm_f32le", 22050, 1},
    {"extensible.wav", ContainerKind::Wav, "pcm_s16le", 22050, 3},
    {"rf64.wav", ContainerKind::Wav, "pcm_s16le", 22050, 2},
    {"id3chunk.wav", ContainerKind::Wav, "pcm_u8", 22050, 1},
};

class AudioFilesAgainstReference : public ::testing::TestWithParam<FileCase> {
protected:
    void SetUp() override {
        if (!have_tool("/usr/bin/ffprobe")) GTEST_FAIL() << "ffprobe is missing";
    }
};

// The packets cover the same bytes of the file as ffprobe's: each packet is the file's bytes
// at ffprobe's position (ADTS packets without their 7- or 9-byte header), and WAV packets,
// cut differently, cover the same run of sample data.
void expect_same_bytes(const FileCase& c, const std::vector<Packet>& ours, const std::vector<RefPacket>& ref,
                       const std::vector<uint8_t>& file) {
    if (c.kind == ContainerKind::Wav) {
        std::vector<uint8_t> ours_joined, ref_joined;
        for (const auto& p : ours) ours_joined.insert(ours_joined.end(), p.data.begin(), p.data.end());
        for (const auto& r : ref) ref_joined.insert(ref_joined.end(), file.begin() + r.pos, file.begin() + r.pos + r.size);
        EXPECT_EQ(ours_joined, ref_joined);
        return;
    }
    ASSERT_EQ(ours.size(), ref.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        const uint64_t header = ref[i].size - ours[i].data.size();
        if (c.kind == ContainerKind::Adts) EXPECT_TRUE(header == 7 || header == 9) << "packet " << i;
        else EXPECT_EQ(header, 0u) << "packet " << i;
        const auto at = file.begin() + static_cast<ptrdiff_t>(ref[i].pos + header);
        ASSERT_TRUE(std::equal(ours[i].data.begin(), ours[i].data.end(), at)) << "packet " << i;
    }
}

TEST_P(AudioFilesAgainstReference, TracksDurationPacketsAndTagsAgree) {
    const FileCase& c = GetParam();
    const std::string path = data_path(c.file);
    auto demuxer = open_data_file(c.file);
    ASSERT_TRUE(demuxer) << demuxer.error().display();
    EXPECT_EQ(demuxer->kind(), c.kind);
    ASSERT_EQ(demuxer->tracks().size(), 1u);
    const StreamInfo& track = demuxer->tracks()[0];
    EXPECT_EQ(track.codec, c.codec);
    ASSERT_TRUE(track.audio);
    EXPECT_EQ(track.audio->sample_rate, c.sample_rate);
    EXPECT_EQ(track.audio->channels, c.channels);

    auto packets = all_packets(*demuxer);
    ASSERT_TRUE(packets) << packets.error().display();
    const auto ref = ffprobe_packets(path);
    ASSERT_FALSE(ref.empty());
    expect_same_bytes(c, *packets, ref, read_file(path));

    // ffprobe leaves the encoder delay in its times; ours start that far before 0.
    const int64_t shift = c.kind == ContainerKind::Wav ? 0 : packets->front().pts;
    if (c.kind != ContainerKind::Wav) {
        for (size_t i = 0; i < ref.size(); ++i) {
            // ffprobe rounds its times to the microsecond; ours are truncated.
            EXPECT_NEAR(double(packets->at(i).pts - shift), ref[i].pts * 1e6, 1.5) << "packet " << i;
            EXPECT_NEAR(double(packets->at(i).duration), ref[i].duration * 1e6, 1.5) << "packet " << i;
        }
    }
    // The reference duration is what ffprobe's packets span (its container duration is a
    // bitrate estimate for some of these files), less the encoder delay and padding that our
    // MP3 duration leaves out.
    ASSERT_TRUE(demuxer->duration());
    const double span = ref.back().pts + ref.back().duration - ref.front().pts;
    const double trimmed = double(ref.front().skip_samples + ref.back().discard_padding) / c.sample_rate;
    EXPECT_NEAR(double(*demuxer->duration()), (span - trimmed) * 1e6, 1000);
    EXPECT_EQ(track.duration, demuxer->duration());

    if (have_tool("/usr/bin/python3")) {
        auto expected = mutagen_tags(path);
        auto ours = record_fields(demuxer->tags());
        // mutagen does not read RIFF INFO lists: those are checked against the values written.
        if (std::string(c.file) == "pcm16_info.wav")
            expected = {{"title", "Wav Title"}, {"artist", "Wav Artist"}, {"year", "1999"}};
        EXPECT_EQ(ours, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AudioFilesAgainstReference, ::testing::ValuesIn(kFiles),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The LAME header's encoder delay and padding give the same trimming as ffmpeg applies:
// the first packet starts delay + 529 samples before 0, the last drops the padding less 529.
TEST(Mp3Gapless, TrimmingFollowsTheLameHeader) {
    if (!have_tool("/usr/bin/ffprobe")) GTEST_FAIL() << "ffprobe is missing";
    for (const char* file : {"lame_v23.mp3", "lame_v24.mp3"}) {
        auto demuxer = open_data_file(file);
        ASSERT_TRUE(demuxer);
        auto packets = all_packets(*demuxer);
        ASSERT_TRUE(packets);
        const auto ref = ffprobe_packets(data_path(file));
        ASSERT_FALSE(ref.empty());
        const int64_t rate = demuxer->tracks()[0].audio->sample_rate;
        EXPECT_EQ(packets->front().pts, -(ref.front().skip_samples * 1'000'000 / rate)) << file;
        EXPECT_NEAR(double(packets->back().trim_end), ref.back().discard_padding * 1e6 / rate, 1.0) << file;
        for (size_t i = 0; i + 1 < packets->size(); ++i) EXPECT_EQ(packets->at(i).trim_end, 0) << file << " " << i;
    }
}

}  // namespace
}  // namespace kwz::demux
