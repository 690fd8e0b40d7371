/*
 * Checks Opus decoding with packets that libopus encodes on the spot, so the expected frame counts
 * follow from the encoder's frame size. A header builder feeds a stream description, which opens a
 * decoder; tone packets then go in through decode(), and blocks come out of next_block() until it
 * gives an empty optional. The ChainedDecoder cases send an OpusHead as an ordinary packet: a good
 * one replaces the decoder, and that packet's duration, not the header's own pre-skip field, says
 * how much output to cut.
 */
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <numbers>

#include "kwz-codec-audio/src/chain.h"
#include "kwz-codec-audio/tests/media_tools.h"

namespace kwz::audio {
namespace {

using test::make_packet;

// Gives a 19-byte OpusHead, numbers little-endian: 0x38 0x01 is a pre-skip of 312 frames and 0x80
// 0xbb 0 0 is 48000 Hz. The gain is in 1/256 dB, so 1536 becomes the bytes 0x00 0x06. The last
// byte, at index 18, is the channel mapping family.
std::vector<uint8_t> opus_head(uint8_t channels, int16_t gain = 0) {
    std::vector<uint8_t> h = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, channels, 0x38, 0x01, 0x80, 0xbb, 0, 0};
    h.push_back(uint8_t(gain & 0xff));
    h.push_back(uint8_t(uint16_t(gain) >> 8));
    h.push_back(0);
    return h;
}

core::StreamInfo opus_stream(uint8_t channels, int16_t gain = 0) {
    core::StreamInfo s;
    s.kind = core::TrackKind::Audio;
    s.codec = "opus";
    s.audio = core::AudioParams{48000, channels};
    // This header also carries 312 frames of pre-skip, yet the tests expect full first blocks: a
    // header given at opening cuts nothing.
    s.codec_private = opus_head(channels, gain);
    return s;
}

// Opus packets of a 440 Hz tone, `frame` samples each.
std::vector<std::vector<uint8_t>> encode_tone(int channels, int frame, int count) {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, channels, OPUS_APPLICATION_AUDIO, &err);
    std::vector<std::vector<uint8_t>> packets;
    std::vector<float> pcm(size_t(frame) * channels);
    for (int p = 0; p < count; ++p) {
        // The sample index p * frame + i runs on from packet to packet, so the tone has no phase
        // jump at a packet border. Each channel gets the same value.
        for (int i = 0; i < frame; ++i)
            for (int c = 0; c < channels; ++c)
                pcm[size_t(i) * channels + c] =
                    0.3f * float(std::sin(2 * std::numbers::pi * 440 * double(p * frame + i) / 48000));
        std::vector<uint8_t> out(1500);
        const int n = opus_encode_float(enc, pcm.data(), frame, out.data(), opus_int32(out.size()));
        // A negative result is an encoder error; it becomes an empty packet here, since a negative
        // size cannot be passed to resize.
        out.resize(size_t(std::max(n, 0)));
        packets.push_back(std::move(out));
    }
    opus_encoder_destroy(enc);
    return packets;
}

std::unique_ptr<AudioDecoder> open(const core::StreamInfo& s) {
    auto d = open_audio_decoder(s);
    EXPECT_TRUE(d.has_value());
    return d ? std::move(*d) : nullptr;
}

// 480 frames at 48 kHz are 10 ms. The empty packet must give a block of that same length, stamped
// with its own time of 2000 instead of one carried on from the packet before.
TEST(OpusDecoder, DecodesPacketsAndConcealsLostOnesForTheLastDuration) {
    auto d = open(opus_stream(2));
    std::vector<core::Packet> packets;
    for (auto& p : encode_tone(2, 480, 3)) packets.push_back(make_packet(std::move(p), 1000));
    packets.push_back(make_packet({}, 2000));  // lost: conceal 10 ms, like the packet before
    const auto out = test::decode_all(*d, packets);
    ASSERT_TRUE(out.errors.empty());
    ASSERT_EQ(out.blocks.size(), 4u);
    for (const auto& b : out.blocks) {
        EXPECT_EQ(b.rate, 48000u);
        EXPECT_EQ(b.channels, 2);
        EXPECT_EQ(b.samples.size(), 480u * 2);
    }
    EXPECT_EQ(out.blocks.back().timestamp, 2000);

    // With nothing decoded yet, a lost packet conceals 20 ms.
    auto fresh = open(opus_stream(1));
    const auto lost = test::decode_all(*fresh, {make_packet({})});
    ASSERT_EQ(lost.blocks.size(), 1u);
    EXPECT_EQ(lost.blocks[0].samples.size(), 960u);
}

TEST(OpusDecoder, MalformedPacketIsAnErrorAndDecodingGoesOn) {
    auto d = open(opus_stream(1));
    auto good = encode_tone(1, 960, 1)[0];
    // Code 3 (arbitrary frame count) with a count of 0.
    const auto out = test::decode_all(*d, {make_packet({0x03, 0x00}), make_packet(good)});
    // decode_all notes the error and goes on with the next packet, so one error and one full block
    // show that the bad packet left the decoder usable.
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0], DecodeError::invalid("opus: malformed Opus packet"));
    ASSERT_EQ(out.blocks.size(), 1u);
    EXPECT_EQ(out.blocks[0].samples.size(), 960u);
}

TEST(OpusDecoder, AppliesTheHeaderGainAndKeepsItOverReset) {
    const auto packets = encode_tone(1, 960, 10);
    auto level = [&](AudioDecoder& d) {
        double peak = 0;
        for (const auto& p : packets) {
            EXPECT_TRUE(d.decode(make_packet(p)));
            while (auto b = *d.next_block())
                for (float s : b->samples) peak = std::max(peak, double(std::fabs(s)));
        }
        return peak;
    };
    // 6 * 256 asks for +6 dB, a factor of about 2. The tone is encoded at a peak of 0.3, so the
    // louder decode stays near 0.6, below full scale.
    auto plain = open(opus_stream(1)), louder = open(opus_stream(1, 6 * 256));
    const double a = level(*plain), b = level(*louder);
    EXPECT_NEAR(20 * std::log10(b / a), 6.0, 0.05);
    // The same packets run again from a cleared state, so their peak can be held against the first
    // plain run; a gain lost in the reset would show as 0 dB.
    louder->reset();
    EXPECT_NEAR(20 * std::log10(level(*louder) / a), 6.0, 0.05);
}

TEST(ChainedDecoder, NewOpusHeaderRebuildsAndTrimsItsPreSkip) {
    auto d = open(opus_stream(1));
    std::vector<core::Packet> packets;
    for (auto& p : encode_tone(1, 960, 2)) packets.push_back(make_packet(std::move(p), 0));
    packets.push_back(make_packet(opus_head(2), 0, 6500));  // 312 frames of pre-skip
    int64_t pts = 40000;
    for (auto& p : encode_tone(2, 960, 2)) packets.push_back(make_packet(std::move(p), pts)), pts += 20000;
    const auto out = test::decode_all(*d, packets);
    ASSERT_TRUE(out.errors.empty());
    ASSERT_EQ(out.blocks.size(), 4u);
    EXPECT_EQ(out.blocks[1].channels, 1);
    EXPECT_EQ(out.blocks[2].channels, 2);
    // 6500 us * 48 frames per ms = 312 frames, which leaves 648 of 960. The timestamp moves on by
    // the same 6500 us, so the remaining sound keeps its place in time; the block after it is
    // whole again.
    EXPECT_EQ(out.blocks[2].samples.size(), (960u - 312) * 2);
    EXPECT_EQ(out.blocks[2].timestamp, 40000 + 6500);
    EXPECT_EQ(out.blocks[3].samples.size(), 960u * 2);
    EXPECT_EQ(out.blocks[3].timestamp, 60000);
}

TEST(ChainedDecoder, TrimCases) {
    const struct {
        const char* name;
        int64_t duration;        // of the header packet, microseconds
        bool reset_after_first;  // a seek during trimming ends it
        std::vector<size_t> frames;
    } cases[] = {
        {"no pre-skip", 0, false, {960, 960, 960}},
        {"negative duration", -5000, false, {960, 960, 960}},
        {"longer than a block", 30000, false, {480, 960}},
        {"reset ends trimming", 30000, true, {960, 960}},
    };
    // 30000 us are 1440 frames: the first block of 960 vanishes whole and the second loses 480,
    // which leaves {480, 960}. With the reset, the 480 still owed are forgotten and the last two
    // blocks come out whole. A negative duration counts as no trim.
    for (const auto& c : cases) {
        auto d = open(opus_stream(2));
        ASSERT_TRUE(d->decode(make_packet(opus_head(2), 0, c.duration)));
        auto packets = encode_tone(2, 960, 3);
        std::vector<size_t> frames;
        for (size_t i = 0; i < packets.size(); ++i) {
            if (c.reset_after_first && i == 1) d->reset();
            ASSERT_TRUE(d->decode(make_packet(packets[i])));
            while (auto b = *d->next_block()) frames.push_back(b->samples.size() / 2);
        }
        EXPECT_EQ(frames, c.frames) << c.name;
    }
}

TEST(ChainedDecoder, ShortOpusHeadIsForwardedAsAPacket) {
    auto d = open(opus_stream(1));
    auto head = opus_head(2);
    // One byte short of the 19 a full header has, so it must not count as a new header.
    head.resize(18);
    (void)d->decode(make_packet(head));  // whatever the decoder makes of it, no rebuild
    // Empties whatever the short packet produced, so that the block checked below comes from the
    // tone packet. Its single channel shows that the stereo header did not take effect.
    while (*d->next_block()) {
    }
    ASSERT_TRUE(d->decode(make_packet(encode_tone(1, 960, 1)[0])));
    auto block = d->next_block();
    ASSERT_TRUE(block && *block);
    EXPECT_EQ((*block)->channels, 1);
}

TEST(ChainedDecoder, BadNewHeaderKeepsTheOldDecoder) {
    auto d = open(opus_stream(1));
    auto six = opus_head(6);
    // Mapping family 1 with six channels is the multistream layout, which is refused. The mono
    // packet that follows must still decode with the decoder opened first.
    six[18] = 1;
    EXPECT_EQ(d->decode(make_packet(six)).error(), DecodeError::unsupported("Opus multistream / more than 2 channels"));
    ASSERT_TRUE(d->decode(make_packet(encode_tone(1, 960, 1)[0])));
    EXPECT_EQ((*d->next_block())->channels, 1);
}

}  // namespace
}  // namespace kwz::audio
