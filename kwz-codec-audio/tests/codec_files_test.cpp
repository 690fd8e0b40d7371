// Decoding whole files made by the ffmpeg command and read by our demuxer, against that
// command's own decode.
#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <random>

#include "kwz-codec-audio/tests/media_tools.h"

namespace kwz::audio {
namespace {

using namespace test;

// A few seconds of a different tone mix per channel, with a little noise.
std::string source(int channels, int rate, int seconds = 2) {
    const std::string left = "0.4*sin(2*PI*440*t)+0.2*sin(2*PI*3150*t)+0.01*(random(0)-0.5)";
    const std::string right = "0.3*sin(2*PI*1250*t)+0.2*sin(2*PI*6000*t)+0.01*(random(1)-0.5)";
    return "-f lavfi -i 'aevalsrc=" + (channels == 1 ? left : left + "|" + right) + ":s=" + std::to_string(rate) +
           ":d=" + std::to_string(seconds) + "' ";
}

Decoded decode_file(const Demuxed& p) {
    auto d = open_audio_decoder(p.stream);
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().display());
    if (!d) return {};
    return decode_all(**d, p.packets);
}

// Puts a finite but impossible rate (1e9 Hz) in place of the 96 kHz of a version-2 sound
// description (a float64, big-endian); the AAC configuration keeps its own 96 kHz.
void damage_description_rate(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto big_endian = [](double value) {
        std::string out(8, '\0');
        for (int i = 0; i < 8; ++i) out[i] = char(std::bit_cast<uint64_t>(value) >> (56 - 8 * i));
        return out;
    };
    const size_t at = bytes.find(big_endian(96000));
    ASSERT_NE(at, std::string::npos) << path;
    bytes.replace(at, 8, big_endian(1e9));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(AudioDecodersSlow, LossyCodecsAgreeWithTheReferenceDecode) {
    TempDir dir;
    const struct {
        const char* name;
        const char* file;
        std::string encode;
        const char* ref_decoder;  // an independent decoder for the reference, where one exists
        uint16_t channels;
        uint32_t rate;
        int64_t contiguous = 0, search = 0;  // for coarse packet times
        bool damaged_rate = false;           // see damage_description_rate
    } cases[] = {
        {"aac in mp4", "a.m4a", source(2, 48000) + "-c:a aac -b:a 192k", "", 2, 48000},
        {"aac adts", "a.aac", source(2, 44100) + "-c:a aac -b:a 192k -f adts", "", 2, 44100},
        {"aac mono", "m.m4a", source(1, 32000) + "-c:a aac -b:a 96k", "", 1, 32000},
        // QuickTime sound descriptions: version 1, and version 2 for a rate above 65535 Hz.
        {"aac in mov", "a.mov", source(2, 44100) + "-c:a aac -b:a 192k -f mov", "", 2, 44100},
        {"aac 96 kHz in mov", "h.mov", source(2, 96000) + "-c:a aac -b:a 256k -f mov", "", 2, 96000},
        {"aac 96 kHz in mov, its description's rate 1e9", "d.mov", source(2, 96000) + "-c:a aac -b:a 256k -f mov", "", 2, 96000,
         0, 0, true},
        {"mp3", "a.mp3", source(2, 44100) + "-c:a libmp3lame -b:a 192k", "", 2, 44100},
        {"mp2", "a.mp2", source(2, 48000) + "-c:a mp2 -b:a 256k", "", 2, 48000},
        {"vorbis ogg", "a.ogg", source(2, 44100) + "-c:a libvorbis -q:a 6", "-c:a libvorbis", 2, 44100},
        {"opus mono ogg", "m.opus", source(1, 48000) + "-c:a libopus -b:a 96k", "-c:a opus", 1, 48000},
        {"opus stereo ogg", "s.opus", source(2, 48000) + "-c:a libopus -b:a 160k", "-c:a opus", 2, 48000},
        // Matroska times are whole milliseconds.
        {"opus mono webm", "m.webm", source(1, 48000) + "-c:a libopus -b:a 96k", "-c:a opus", 1, 48000, 48, 48},
        {"opus stereo webm", "s.webm", source(2, 48000) + "-c:a libopus -b:a 160k", "-c:a opus", 2, 48000, 48, 48},
    };
    for (const auto& c : cases) {
        const std::string path = dir / c.file;
        ffmpeg(c.encode + " '" + path + "'");
        if (c.damaged_rate) damage_description_rate(path);
        const Demuxed p = demux_file(path);
        ASSERT_FALSE(p.packets.empty()) << c.name;
        const Decoded ours = decode_file(p);
        EXPECT_TRUE(ours.errors.empty()) << c.name << ": " << (ours.errors.empty() ? "" : ours.errors[0].display());
        const auto ref = reference_decode(std::string(c.ref_decoder) + " -i '" + path + "'");
        const auto a = compare_with_reference(ours, ref, c.channels, c.rate, c.contiguous, c.search);
        EXPECT_GE(a.compared, c.rate * 19 / 10) << c.name;
        EXPECT_LE(a.max_diff, 1e-3) << c.name;
        EXPECT_GE(a.snr_db, 70) << c.name;
    }
}

// mkvmerge packs several Opus frames into each block, with the lacing kind it picks for the
// frames' sizes or the one it is told; the frames' times follow each other from the first.
TEST(AudioDecodersSlow, OpusInMatroskaAgreesFromTheFirstSampleWhateverTheLacing) {
    TempDir dir;
    const struct {
        const char* name;
        const char* encode;  // libopus options
        const char* mux;     // mkvmerge options
    } cases[] = {
        {"xiph", "-b:a 96k", ""},  // frames of varying sizes: mkvmerge picks Xiph lacing
        {"ebml", "-b:a 96k", "--engage lacing_ebml"},
        {"fixed", "-vbr off -b:a 96k", ""},  // frames of one size: fixed lacing
        {"60 ms frames", "-frame_duration 60 -b:a 96k", ""},
        {"2.5 ms frames", "-frame_duration 2.5 -b:a 128k", ""},
        {"one frame a block", "-b:a 96k", "--disable-lacing"},
    };
    for (const auto& c : cases) {
        const std::string opus = dir / "a.opus", mka = dir / "a.mka";
        ffmpeg(source(2, 48000, 1) + "-c:a libopus " + c.encode + " '" + opus + "'");
        run(std::string("mkvmerge -q ") + c.mux + " -o '" + mka + "' '" + opus + "'");
        const Decoded ours = decode_file(demux_file(mka));
        EXPECT_TRUE(ours.errors.empty()) << c.name;
        const auto ref = reference_decode("-c:a libopus -request_sample_fmt flt -i '" + mka + "'");
        ASSERT_EQ(ref.size(), 2u * 48000) << c.name;
        // Packet times are whole ticks of about 21 microseconds: a block within a frame of
        // where the one before ended follows it.
        const auto a = compare_with_reference(ours, ref, 2, 48000, 1);
        EXPECT_EQ(a.compared, 48000u) << c.name;
        EXPECT_EQ(a.max_diff, 0) << c.name;
    }
}

// Random samples written raw, then muxed without re-quantising.
struct RawSource {
    std::vector<int32_t> values;  // in the format's own integer range
    std::string path;
};

RawSource write_raw(const TempDir& dir, const char* name, int bits, size_t count, uint32_t seed) {
    RawSource raw{{}, dir / name};
    std::mt19937 rng(seed);
    const auto lowest = int32_t(-(int64_t{1} << (bits - 1))), highest = int32_t((int64_t{1} << (bits - 1)) - 1);
    std::uniform_int_distribution<int32_t> d(lowest, highest);
    raw.values.resize(count);
    for (auto& v : raw.values) v = d(rng);
    raw.values[0] = lowest;  // the extremes
    raw.values[1] = highest;
    std::ofstream f(raw.path, std::ios::binary);
    for (int32_t v : raw.values) {
        const auto u = uint32_t(v);
        for (int b = 0; b < bits / 8; ++b) f.put(char(u >> (8 * b)));
    }
    return raw;
}

TEST(AudioDecodersSlow, LosslessCodecsAreBitExact) {
    TempDir dir;
    const auto s16 = write_raw(dir, "s16.raw", 16, 2 * 44100, 1);
    const auto s24 = write_raw(dir, "s24.raw", 24, 3 * 48000, 2);
    const auto s32 = write_raw(dir, "s32.raw", 32, 2 * 22050, 3);
    const std::string in16 = "-f s16le -ar 44100 -ac 2 -i '" + s16.path + "' ";
    const std::string in24 = "-f s24le -ar 48000 -ac 3 -i '" + s24.path + "' ";
    const std::string in32 = "-f s32le -ar 22050 -ac 2 -i '" + s32.path + "' ";
    const struct {
        const char* name;
        const char* file;
        std::string encode;
        const RawSource* raw;
        double scale;
    } cases[] = {
        {"wav s16", "s16.wav", in16 + "-c:a pcm_s16le", &s16, 0x1p-15},
        {"wav s24", "s24.wav", in24 + "-c:a pcm_s24le", &s24, 0x1p-23},
        {"wav s32", "s32.wav", in32 + "-c:a pcm_s32le", &s32, 0x1p-31},
        {"flac 16", "16.flac", in16 + "-c:a flac", &s16, 0x1p-15},
        {"flac 24", "24.flac", in24 + "-c:a flac", &s24, 0x1p-23},
        {"flac 16 in ogg", "16.oga", in16 + "-c:a flac -f ogg", &s16, 0x1p-15},
        {"flac 24 in ogg", "24.oga", in24 + "-c:a flac -f ogg", &s24, 0x1p-23},
        {"flac 16 in mkv", "16.mka", in16 + "-c:a flac", &s16, 0x1p-15},
    };
    for (const auto& c : cases) {
        const std::string path = dir / c.file;
        ffmpeg(c.encode + " '" + path + "'");
        const Demuxed p = demux_file(path);
        const Decoded ours = decode_file(p);
        EXPECT_TRUE(ours.errors.empty()) << c.name;
        std::vector<float> got;
        for (const auto& b : ours.blocks) got.insert(got.end(), b.samples.begin(), b.samples.end());
        ASSERT_EQ(got.size(), c.raw->values.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], float(c.raw->values[i] * c.scale)) << c.name << " sample " << i;
    }
    // The float formats come through the WAV reader as they are.
    for (const char* codec : {"pcm_f32le", "pcm_f64le", "pcm_u8"}) {
        const std::string path = dir / (std::string(codec) + ".wav");
        ffmpeg(source(2, 44100) + "-c:a " + codec + " '" + path + "'");
        const Decoded ours = decode_file(demux_file(path));
        const auto ref = reference_decode("-i '" + path + "'");
        const auto a = compare_with_reference(ours, ref, 2, 44100);
        EXPECT_EQ(a.max_diff, 0) << codec;
        EXPECT_EQ(a.compared, 88200u) << codec;
    }
}

}  // namespace
}  // namespace kwz::audio

namespace kwz::audio {
namespace {

using namespace test;

std::vector<float> all_samples(const Decoded& d, size_t from_block = 0) {
    std::vector<float> out;
    for (size_t i = from_block; i < d.blocks.size(); ++i)
        out.insert(out.end(), d.blocks[i].samples.begin(), d.blocks[i].samples.end());
    return out;
}

TEST(AudioDecodersSlow, ChainedOggStreamsSwitchFormatAtTheJoin) {
    TempDir dir;
    const struct {
        const char* name;
        std::string first, second;  // encoding of each link
        uint16_t channels[2];
        uint32_t rates[2];
    } cases[] = {
        {"opus mono then stereo", source(1, 48000) + "-c:a libopus", source(2, 48000) + "-c:a libopus", {1, 2},
         {48000, 48000}},
        {"vorbis 44.1 then 48 kHz", source(2, 44100) + "-c:a libvorbis", source(2, 48000) + "-c:a libvorbis", {2, 2},
         {44100, 48000}},
        {"flac stereo then mono", source(2, 44100) + "-c:a flac -f ogg", source(1, 32000) + "-c:a flac -f ogg", {2, 1},
         {44100, 32000}},
    };
    for (const auto& c : cases) {
        const std::string a = dir / "a.ogg", b = dir / "b.ogg", chain = dir / "chain.ogg";
        ffmpeg(c.first + " '" + a + "'");
        ffmpeg(c.second + " '" + b + "'");
        run("cat '" + a + "' '" + b + "' > '" + chain + "'");
        const Demuxed second_link = demux_file(b);
        const Decoded first = decode_file(demux_file(a)), second = decode_file(second_link);
        const Decoded chained = decode_file(demux_file(chain));
        EXPECT_TRUE(chained.errors.empty()) << c.name;

        // The new Opus header's pre-skip is dropped after the join.
        int64_t trimmed = 0;
        if (const auto& head = second_link.stream.codec_private; second_link.stream.codec == "opus")
            trimmed = head.at(10) | head.at(11) << 8;
        EXPECT_EQ(chained.frames(), first.frames() + second.frames() - size_t(trimmed)) << c.name;

        const size_t join = first.blocks.size();
        ASSERT_GT(chained.blocks.size(), join) << c.name;
        for (size_t i = 0; i < chained.blocks.size(); ++i) {
            const int link = i < join ? 0 : 1;
            ASSERT_EQ(chained.blocks[i].channels, c.channels[link]) << c.name << " block " << i;
            ASSERT_EQ(chained.blocks[i].rate, c.rates[link]) << c.name << " block " << i;
        }
        // The second link decodes exactly as it does alone, less the trimmed frames.
        const auto alone = all_samples(second);
        const auto after = all_samples(chained, join);
        ASSERT_EQ(after.size() + size_t(trimmed) * c.channels[1], alone.size()) << c.name;
        EXPECT_TRUE(std::equal(after.begin(), after.end(), alone.begin() + trimmed * c.channels[1])) << c.name;
    }
}

}  // namespace
}  // namespace kwz::audio
