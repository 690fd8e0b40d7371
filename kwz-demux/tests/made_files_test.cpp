// Files ffmpeg makes at test time, where the fixture's particular content matters: what the
// quick open of a library scan settles against ffprobe.
#include <gtest/gtest.h>

#include "reference.h"
#include "testkit/loopback_https.h"

namespace kwz::demux {
namespace {

using namespace testing;

// The file ffmpeg makes from the arguments, opened as a library scan opens it.
Result<Demuxer> made_file(const testkit::TempDir& dir, const std::string& name, const std::string& args) {
    const std::string path = (dir.path() / name).string();
    testkit::run("ffmpeg -v error -nostdin -y " + args + " '" + path + "'");
    return Demuxer::open_for_scan(std::make_unique<MemorySource>(read_file(path)));
}

double ffprobe_field(const std::string& path, const std::string& entry) {
    return std::stod(testkit::run("ffprobe -v error -select_streams a:0 -show_entries " + entry +
                                  " -of default=nw=1:nk=1 '" + path + "'"));
}

// Without walking the file, the length comes from the bitrate of its first frames. An
// encoder's first frame is often far smaller than the rest (31 % short on 8 s of noise when
// that frame alone counted).
TEST(MadeFiles, AdtsLengthEstimateWithinTwoPercent) {
    if (!have_tool("/usr/bin/ffprobe")) GTEST_FAIL() << "ffprobe is missing";
    testkit::TempDir dir;
    const std::pair<const char*, const char*> cases[] = {
        {"noise.aac", "-f lavfi -i anoisesrc=d=8:a=0.3"},
        {"tone.aac", "-f lavfi -i sine=f=440:d=8 -ac 2"},
        {"short.aac", "-f lavfi -i anoisesrc=d=1.5:a=0.3 -ar 22050"},
        {"mixed.aac", "-f lavfi -i sine=d=3 -f lavfi -i anoisesrc=d=5 -filter_complex concat=n=2:v=0:a=1"},
    };
    for (const auto& [name, source] : cases) {
        SCOPED_TRACE(name);
        auto demuxer = made_file(dir, name, std::string(source) + " -c:a aac -f adts");
        ASSERT_TRUE(demuxer) << demuxer.error().display();
        ASSERT_TRUE(demuxer->duration());
        const double reference = ffprobe_field((dir.path() / name).string(), "format=duration") * 1e6;
        EXPECT_NEAR(double(*demuxer->duration()), reference, reference * 0.02);
    }
}

// Most writers put 2 in an MP4 sample entry's channel count whatever the stream holds; the
// AAC configuration says how many there are. ffmpeg's MOV writer keeps that configuration in a
// "wave" box of a version-1 sound description, or of a version-2 one (rate as a float64) above
// 65535 Hz.
TEST(MadeFiles, AacInMp4AndMovFromItsConfiguration) {
    if (!have_ffprobe()) GTEST_FAIL() << "ffprobe is missing";
    testkit::TempDir dir;
    const std::pair<const char*, const char*> cases[] = {
        {"mono.m4a", "-af aformat=channel_layouts=mono"},
        {"stereo.m4a", "-af aformat=channel_layouts=stereo"},
        {"5.1.m4a", "-af aformat=channel_layouts=5.1"},
        {"stereo.mov", "-ac 2 -f mov"},
        {"5.1.mov", "-af aformat=channel_layouts=5.1 -f mov"},
        {"96k.mov", "-ar 96000 -ac 2 -f mov"},
    };
    for (const auto& [name, options] : cases) {
        SCOPED_TRACE(name);
        auto demuxer = made_file(dir, name, "-f lavfi -i sine=d=0.5 -c:a aac " + std::string(options));
        ASSERT_TRUE(demuxer) << demuxer.error().display();
        const std::string path = (dir.path() / name).string();
        const auto ref = ffprobe(path);
        ASSERT_TRUE(ref);
        EXPECT_EQ(expect_same_streams(*ref, *demuxer, name).size(), 1u);  // codec "aac" and its configuration
        const StreamInfo& track = demuxer->tracks().at(0);
        ASSERT_TRUE(track.audio);
        EXPECT_EQ(track.audio->channels, ffprobe_field(path, "stream=channels"));
        EXPECT_EQ(track.audio->sample_rate, ffprobe_field(path, "stream=sample_rate"));
    }
}

// A camera's MOV keeps its PCM a frame per sample; read a chunk's frames at a time, the sound
// holds the bytes ffmpeg copies out of it, in packets that follow each other without a gap,
// and a seek puts the sound on the packet playing where the picture lands.
TEST(MadeFiles, CameraMovPcmComesInChunksOfWholeFrames) {
    testkit::TempDir dir;
    const std::pair<const char*, const char*> cases[] = {{"s16le", "sowt"}, {"s24le", "in24"}};
    for (const auto& [format, codec] : cases) {
        SCOPED_TRACE(format);
        const std::string name = std::string(format) + ".mov", path = (dir.path() / name).string();
        auto demuxer = made_file(dir, name,
                                 "-f lavfi -i testsrc2=s=64x36:r=30:d=2 -f lavfi -i sine=d=2:sample_rate=48000 -c:v libx264 "
                                 "-g 15 -pix_fmt yuv420p -c:a pcm_" + std::string(format) + " -ac 2");
        ASSERT_TRUE(demuxer) << demuxer.error().display();
        ASSERT_EQ(demuxer->tracks().size(), 2u);
        const StreamInfo& sound = demuxer->tracks()[1];
        EXPECT_EQ(sound.codec, codec);
        EXPECT_EQ(sound.audio, (core::AudioParams{48000, 2}));
        const size_t frame_bytes = format == std::string("s16le") ? 4 : 6;

        std::vector<uint8_t> bytes;
        int64_t frames = 0;
        size_t packets = 0;
        while (auto packet = demuxer->next_packet()) {
            if (!*packet) break;
            const Packet& p = **packet;
            if (p.track_id != sound.track_id) continue;
            ASSERT_EQ(p.data.size() % frame_bytes, 0u);
            EXPECT_EQ(p.pts, core::ticks_to_micros(sound.time_base, frames));
            frames += int64_t(p.data.size() / frame_bytes);
            bytes.insert(bytes.end(), p.data.begin(), p.data.end());
            ++packets;
        }
        EXPECT_EQ(frames, 96000);
        EXPECT_LT(packets, 200u);
        EXPECT_EQ(md5_hex(bytes), testkit::run("ffmpeg -v error -nostdin -i '" + path + "' -map 0:a -c copy -f " + format +
                                               " - | md5sum | cut -c1-32 | tr -d '\\n'"));

        auto landed = demuxer->seek(1'200'000);
        ASSERT_TRUE(landed);
        EXPECT_EQ(*landed, 1'000'000);
        for (;;) {
            auto packet = demuxer->next_packet();
            ASSERT_TRUE(packet && *packet);
            if ((*packet)->track_id != sound.track_id) continue;
            EXPECT_LE((*packet)->pts, *landed);
            EXPECT_GT((*packet)->pts + (*packet)->duration, *landed);
            break;
        }
    }
}

}  // namespace
}  // namespace kwz::demux
