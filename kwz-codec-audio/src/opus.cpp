/*
 * Turns Opus packets into interleaved float blocks at 48 kHz. Opening reads the channel count and
 * output gain from the stream header and builds a libopus state with them. Each packet then runs
 * through that state into a scratch buffer, which is cut to the frames produced and queued. The
 * state carries history from one packet to the next, so packets must come in stream order, with a
 * reset after a jump.
 */
#include "kwz-codec-audio/src/opus.h"

#include <opus/opus.h>

#include <cstring>

namespace kwz::audio {
namespace {

constexpr int kMaxFrames = 5760;  // 120 ms at 48 kHz, the longest Opus packet
constexpr int kDefaultConceal = 960;  // 20 ms, when no packet has been decoded yet

}  // namespace

std::string opus_create_error_text(int code) {
    switch (code) {
        case OPUS_BAD_ARG: return "invalid argument to Opus decoder constructor";
        case OPUS_INTERNAL_ERROR: return "Opus decoder internal initialization error";
        default: return "unknown Opus error code: " + std::to_string(code);
    }
}

std::string opus_decode_error_text(int code) {
    switch (code) {
        case OPUS_BAD_ARG: return "invalid argument to Opus decode";
        case OPUS_BUFFER_TOO_SMALL: return "output buffer too small for decoded frame";
        case OPUS_INTERNAL_ERROR: return "Opus decoder internal error";
        case OPUS_INVALID_PACKET: return "malformed Opus packet";
        default: return "unknown Opus error code: " + std::to_string(code);
    }
}

void OpusDecoder::StateFree::operator()(::OpusDecoder* d) const { opus_decoder_destroy(d); }

std::expected<OpusDecoder::State, DecodeError> OpusDecoder::create(int channels, int32_t gain) {
    int err = OPUS_OK;
    State state(opus_decoder_create(48000, channels, &err));
    if (err != OPUS_OK || !state) return std::unexpected(DecodeError::invalid("opus: " + opus_create_error_text(err)));
    // A new state starts without gain, so setting it here covers both open and reset.
    if (gain != 0) opus_decoder_ctl(state.get(), OPUS_SET_GAIN(gain));
    return state;
}

std::expected<std::unique_ptr<OpusDecoder>, DecodeError> OpusDecoder::open(std::span<const uint8_t> h) {
    const auto bad = std::unexpected(DecodeError::invalid("bad Opus header"));
    // The comparison below reads eight bytes, so shorter input is refused first.
    if (h.size() < 8) return bad;
    int channels = 0, family = 0;
    int32_t gain = 0;
    if (std::memcmp(h.data(), "OpusHead", 8) == 0) {
        if (h.size() < 19) return bad;
        channels = h[9];
        // The narrowing to int16_t restores the sign: bytes 00 FF give 0xFF00, which becomes -256,
        // or -1 dB.
        gain = int16_t(uint16_t(h[16] | h[17] << 8));
        family = h[18];
    } else {  // an MP4 'dOps' payload, big-endian
        // This form has no magic, and 11 bytes are enough for the last field read, h[10].
        if (h.size() < 11) return bad;
        channels = h[1];
        gain = int16_t(uint16_t(h[8] << 8 | h[9]));
        family = h[10];
    }
    if (family != 0 || (channels != 1 && channels != 2))
        return std::unexpected(DecodeError::unsupported("Opus multistream / more than 2 channels"));
    auto state = create(channels, gain);
    if (!state) return std::unexpected(state.error());
    return std::unique_ptr<OpusDecoder>(new OpusDecoder(std::move(*state), gain, channels == 2));
}

std::expected<void, DecodeError> OpusDecoder::decode(const core::Packet& packet) {
    // Room for the longest packet, 5760 * 2 = 11520 floats in stereo, since the real length is
    // known only after decoding.
    std::vector<float> samples(size_t(kMaxFrames) * channels(), 0.0f);
    int frames = 0;
    if (packet.data.empty()) {
        // A lost packet: conceal as much as the last packet lasted, not the longest possible.
        int32_t last = 0;
        // The value stays 0 before the first decoded packet, which selects the 20 ms default
        // below.
        opus_decoder_ctl(state_.get(), OPUS_GET_LAST_PACKET_DURATION(&last));
        frames = opus_decode_float(state_.get(), nullptr, 0, samples.data(), last > 0 ? last : kDefaultConceal, 0);
    } else {
        frames = opus_decode_float(state_.get(), packet.data.data(), opus_int32(packet.data.size()), samples.data(),
                                   kMaxFrames, 0);
    }
    if (frames < 0) return std::unexpected(DecodeError::invalid("opus: " + opus_decode_error_text(frames)));
    if (frames == 0) return {};
    // libopus counts frames per channel, so 960 stereo frames keep 1920 floats.
    samples.resize(size_t(frames) * channels());
    push({std::move(samples), 48000, uint16_t(channels()), packet.pts});
    return {};
}

void OpusDecoder::reset() {
    // Blocks still queued belong to the old position and must not come out after the jump.
    clear_queue();
    if (auto fresh = create(channels(), gain_)) state_ = std::move(*fresh);
}

}  // namespace kwz::audio
