/*
 * Checks PCM decoding sample by sample, and which streams open_audio_decoder accepts or refuses.
 * The PCM tests build a stream description, decode one small packet and compare the floats
 * exactly, which works because the integer formats are scaled by powers of two. The opening tests
 * are tables of stream descriptions, the refusals paired with the expected error kind and text, so
 * they also pin down which check comes first when a stream has more than one fault.
 */
#include <gtest/gtest.h>

#include "kwz-codec-audio/src/decoder.h"
#include "kwz-codec-audio/tests/media_tools.h"

namespace kwz::audio {
namespace {

core::StreamInfo pcm_stream(std::string codec, uint16_t channels, uint32_t rate = 48000) {
    core::StreamInfo s;
    s.kind = core::TrackKind::Audio;
    s.codec = std::move(codec);
    s.audio = core::AudioParams{rate, channels};
    return s;
}

// Decodes a single packet and returns its interleaved samples, checking on the way that time,
// channels and rate pass through unchanged. On failure it records the error and returns an empty
// vector, so a caller's comparison fails too instead of crashing.
std::vector<float> decode_one(const std::string& codec, uint16_t channels, std::vector<uint8_t> bytes) {
    auto d = open_audio_decoder(pcm_stream(codec, channels));
    EXPECT_TRUE(d.has_value()) << codec;
    if (!d) return {};
    EXPECT_TRUE((*d)->decode(test::make_packet(std::move(bytes), 1234)));
    auto block = (*d)->next_block();
    EXPECT_TRUE(block && *block);
    if (!block || !*block) return {};
    EXPECT_EQ((*block)->timestamp, 1234);
    EXPECT_EQ((*block)->channels, channels);
    EXPECT_EQ((*block)->rate, 48000u);
    EXPECT_FALSE(*(*d)->next_block());  // one packet, one block
    return (*block)->samples;
}

TEST(PcmDecoder, ConvertsEveryFormat) {
    // Copies the float in the byte order of the host, so the little-endian cases expect a
    // little-endian machine.
    const auto f32 = [](float v) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    std::vector<uint8_t> f64(8);
    const double d = -0.3;
    std::memcpy(f64.data(), &d, 8);
    // Integers are divided by half their range, so the lowest value gives exactly -1 and the
    // highest falls just short of 1: for u8, (255 - 128) / 128 = 0.9921875. The 24-bit ff ff ff
    // must be sign-extended to -1. The highest s32 value does give 1.0, because a float cannot
    // hold 2147483647 / 2147483648 and rounds up.
    const struct {
        const char* codec;
        std::vector<uint8_t> bytes;
        std::vector<float> want;
    } cases[] = {
        {"pcm_u8", {0x00, 0x80, 0xff}, {-1.0f, 0.0f, 0.9921875f}},
        {"pcm_s16le", {0x00, 0x80, 0xff, 0x7f, 0x01, 0x00}, {-1.0f, 0.999969482421875f, 1.0f / 32768}},
        {"pcm_s24le", {0x00, 0x00, 0x80, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff}, {-1.0f, 8388607.0f / 8388608, -1.0f / 8388608}},
        {"pcm_s32le", {0x00, 0x00, 0x00, 0x80, 0xff, 0xff, 0xff, 0x7f}, {-1.0f, 1.0f}},
        {"pcm_f32le", f32(1.5f), {1.5f}},  // not clamped
        {"pcm_f64le", f64, {float(-0.3)}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_one(c.codec, 1, c.bytes), c.want) << c.codec;
}

TEST(PcmDecoder, TakesWholeFramesOnly) {
    // 10 bytes of stereo 16-bit: 2 frames; the last 2 bytes are ignored.
    EXPECT_EQ(decode_one("pcm_s16le", 2, std::vector<uint8_t>(10, 0)).size(), 4u);
    auto d = open_audio_decoder(pcm_stream("pcm_s16le", 2));
    ASSERT_TRUE(d);
    // Three bytes are less than one 4-byte stereo frame. That is no error, but no block may be
    // queued either, not even an empty one.
    EXPECT_TRUE((*d)->decode(test::make_packet({1, 2, 3})));
    EXPECT_FALSE(*(*d)->next_block());
}

TEST(PcmDecoder, ResetDropsQueuedBlocks) {
    auto d = open_audio_decoder(pcm_stream("pcm_s16le", 1));
    ASSERT_TRUE(d);
    (*d)->reset();
    // Four bytes of mono s16 queue a block of two frames, left unread on purpose so that the reset
    // has something to drop.
    EXPECT_TRUE((*d)->decode(test::make_packet({1, 2, 3, 4})));
    (*d)->reset();
    EXPECT_FALSE(*(*d)->next_block());
}

TEST(OpenAudioDecoder, RefusesWithTheRightError) {
    using K = DecodeError::Kind;
    auto stream = [](std::string codec, std::optional<core::AudioParams> audio, std::vector<uint8_t> priv = {},
                     core::TrackKind kind = core::TrackKind::Audio) {
        core::StreamInfo s;
        s.kind = kind;
        s.codec = std::move(codec);
        s.audio = audio;
        s.codec_private = std::move(priv);
        return s;
    };
    const core::AudioParams stereo{48000, 2};
    // The "fLaC" mark, a 4-byte block header and 34 bytes of STREAMINFO make 42 bytes. In 0x80 the
    // top bit marks the last metadata block and the low seven bits are type 0, STREAMINFO; the
    // variant below has type 4 and is otherwise equal, so only the type check can refuse it.
    std::vector<uint8_t> flac42 = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
    flac42.resize(42);
    std::vector<uint8_t> flac_type4 = flac42;
    flac_type4[4] = 0x04;
    // Padded to 18 bytes, one short of a full OpusHead.
    std::vector<uint8_t> opus18 = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2};
    opus18.resize(18);
    // The MP4 form of the Opus header: no magic, 11 bytes, numbers big-endian (0x01 0x38 is 312).
    // Six channels and a final mapping family of 1 make it multistream. The 10-byte case in the
    // table is one byte too short for this form.
    const std::vector<uint8_t> dops6 = {0, 6, 0x01, 0x38, 0, 0, 0xbb, 0x80, 0, 0, 1};
    // The rows fix the order of the checks. The track kind comes before the codec, and missing
    // audio parameters come before the sample format: pcm_s8 without parameters is invalid data,
    // with them an unsupported codec. Codec names are case-sensitive. A rate of 0 is reported with
    // the channel-count text, hence "PCM with 2 channels".
    const struct {
        core::StreamInfo stream;
        K kind;
        const char* text;
    } cases[] = {
        {stream("pcm_s16le", stereo, {}, core::TrackKind::Video), K::InvalidData, "not an audio stream"},
        {stream("PCM", stereo), K::Unsupported, "audio codec `PCM`"},
        {stream("Opus", stereo), K::Unsupported, "audio codec `Opus`"},
        {stream("AAC", stereo), K::Unsupported, "audio codec `AAC`"},
        {stream("pcm_s8", stereo), K::Unsupported, "audio codec `pcm_s8`"},
        {stream("pcm_s16be", stereo), K::Unsupported, "audio codec `pcm_s16be`"},
        {stream("pcm_", stereo), K::Unsupported, "audio codec `pcm_`"},
        {stream("pcm_s16le", core::AudioParams{48000, 9}), K::Unsupported, "PCM with 9 channels"},
        {stream("pcm_s16le", core::AudioParams{48000, 0}), K::Unsupported, "PCM with 0 channels"},
        {stream("pcm_s16le", core::AudioParams{0, 2}), K::Unsupported, "PCM with 2 channels"},
        {stream("pcm_s16le", std::nullopt), K::InvalidData, "PCM stream without audio parameters"},
        {stream("pcm_s8", std::nullopt), K::InvalidData, "PCM stream without audio parameters"},
        {stream("flac", stereo, std::vector<uint8_t>(flac42.begin(), flac42.end() - 1)), K::InvalidData,
         "FLAC stream without STREAMINFO"},
        {stream("flac", stereo, flac_type4), K::InvalidData, "FLAC stream without STREAMINFO"},
        {stream("opus", stereo, {'O', 'p', 'u', 's'}), K::InvalidData, "bad Opus header"},
        {stream("opus", stereo, opus18), K::InvalidData, "bad Opus header"},
        {stream("opus", stereo, {0, 2, 0, 0, 0, 0, 0, 0, 0, 0}), K::InvalidData, "bad Opus header"},
        {stream("opus", stereo, dops6), K::Unsupported, "Opus multistream / more than 2 channels"},
        {stream("vorbis", stereo, {1, 2, 3}), K::InvalidData, ""},  // the library's text follows "decoder: "
    };
    for (const auto& c : cases) {
        auto d = open_audio_decoder(c.stream);
        ASSERT_FALSE(d.has_value()) << c.stream.codec;
        EXPECT_EQ(d.error().kind, c.kind) << c.stream.codec;
        // An empty expected text stands for a message worded by the library, where only the prefix
        // is compared.
        if (*c.text) EXPECT_EQ(d.error().text, c.text) << c.stream.codec;
        else EXPECT_TRUE(d.error().text.starts_with("decoder: ")) << d.error().text;
    }
}

TEST(OpenAudioDecoder, OpensValidHeaders) {
    auto stream = [](std::string codec, std::vector<uint8_t> priv) {
        core::StreamInfo s;
        s.kind = core::TrackKind::Audio;
        s.codec = std::move(codec);
        s.audio = core::AudioParams{44100, 2};
        s.codec_private = std::move(priv);
        return s;
    };
    // A minimal valid STREAMINFO: block sizes 4096, 44.1 kHz, 2 channels, 16 bits.
    std::vector<uint8_t> flac = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34, 0x10, 0, 0x10, 0, 0, 0, 0, 0, 0, 0,
                                 0x0a, 0xc4, 0x42, 0xf0};
    // The last four bytes written out are bit-packed: 20 bits of rate (0x0ac44 = 44100), three of
    // channels minus one (1) and five of sample bits minus one (15). The resize fills the rest of
    // the 42 bytes with zeros.
    flac.resize(42);
    std::vector<uint8_t> opus_head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, 0x38, 1, 0x80, 0xbb, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> dops = {0, 2, 0x01, 0x38, 0, 0, 0xbb, 0x80, 0xff, 0x00, 0};  // gain -1 dB
    // Both header forms of Opus must open, and the MPEG audio layers must open without any private
    // data.
    for (const auto& s : {stream("flac", flac), stream("opus", opus_head), stream("opus", dops), stream("aac", {0x12, 0x10}),
                          stream("mp3", {}), stream("mp2", {}), stream("mp1", {})}) {
        auto d = open_audio_decoder(s);
        EXPECT_TRUE(d.has_value()) << s.codec << ": " << (d ? "" : d.error().display());
        if (d) {
            (*d)->reset();  // harmless right after opening
            EXPECT_FALSE(*(*d)->next_block());
        }
    }
}

}  // namespace
}  // namespace kwz::audio
