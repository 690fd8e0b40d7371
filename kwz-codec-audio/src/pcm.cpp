/*
 * Converts raw samples to interleaved floats, carrying nothing over from one packet to the next.
 * Opening looks the codec identifier up in a table that also supplies the byte width by which
 * decode splits a packet into frames. Integer samples are scaled by a power of two so that the
 * lowest value becomes -1, while float samples are not rescaled.
 */
#include "kwz-codec-audio/src/pcm.h"

#include <bit>
#include <cstring>
#include <string_view>

namespace kwz::audio {
namespace {

struct FormatName {
    std::string_view codec;
    PcmFormat format;
    size_t bytes;
};
constexpr FormatName kFormats[] = {
    {"pcm_u8", PcmFormat::U8, 1},    {"pcm_s16le", PcmFormat::S16, 2}, {"pcm_s24le", PcmFormat::S24, 3},
    {"pcm_s32le", PcmFormat::S32, 4}, {"pcm_f32le", PcmFormat::F32, 4}, {"pcm_f64le", PcmFormat::F64, 8},
};

size_t bytes_per_sample(PcmFormat format) {
    for (const auto& f : kFormats)
        if (f.format == format) return f.bytes;
    return 1;
}

template <typename T>
T load_le(const uint8_t* p) {
    T v;
    // Copying avoids a misaligned read, as 24-bit or odd packet offsets need not suit T.
    std::memcpy(&v, p, sizeof v);
    static_assert(std::endian::native == std::endian::little);
    return v;
}

float convert(PcmFormat format, const uint8_t* p) {
    switch (format) {
        // Unsigned with silence at 128: 0 gives -1 and 255 gives 127/128.
        case PcmFormat::U8: return float(int(p[0]) - 128) * 0x1p-7f;
        case PcmFormat::S16: return float(load_le<int16_t>(p)) * 0x1p-15f;
        case PcmFormat::S24: {
            // The bytes fill the top of the word so that the shift back extends the sign: FF FF FF
            // becomes 0xFFFFFF00, then -1.
            const auto v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
            return float(v) * 0x1p-23f;
        }
        case PcmFormat::S32: return float(double(load_le<int32_t>(p)) * 0x1p-31);
        case PcmFormat::F32: return load_le<float>(p);
        case PcmFormat::F64: return float(load_le<double>(p));
    }
    return 0;
}

}  // namespace

std::expected<std::unique_ptr<PcmDecoder>, DecodeError> PcmDecoder::open(const core::StreamInfo& stream) {
    if (!stream.audio) return std::unexpected(DecodeError::invalid("PCM stream without audio parameters"));
    const auto [rate, channels] = *stream.audio;
    // Zero channels would make decode divide by zero.
    if (channels == 0 || channels > 8 || rate == 0)
        return std::unexpected(DecodeError::unsupported("PCM with " + std::to_string(channels) + " channels"));
    for (const auto& f : kFormats)
        if (f.codec == stream.codec) return std::unique_ptr<PcmDecoder>(new PcmDecoder(rate, channels, f.format));
    return std::unexpected(DecodeError::unsupported("audio codec `" + stream.codec + "`"));
}

std::expected<void, DecodeError> PcmDecoder::decode(const core::Packet& packet) {
    const size_t width = bytes_per_sample(format_);
    // Rounds down to whole frames: 10 bytes of 16-bit stereo give 2 frames, and the last 2 bytes
    // are dropped.
    const size_t frames = packet.data.size() / (width * channels_);
    if (frames == 0) return {};
    PcmBlock block{std::vector<float>(frames * channels_), rate_, channels_, packet.pts};
    const uint8_t* p = packet.data.data();
    for (float& s : block.samples) {
        s = convert(format_, p);
        p += width;
    }
    push(std::move(block));
    return {};
}

}  // namespace kwz::audio
