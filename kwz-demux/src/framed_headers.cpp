/*
 * Decodes the packed bit fields of MPEG audio and ADTS headers, and the frame count, delay and
 * padding stored in a first MP3 frame. All of it is arithmetic on the bytes passed in, with no
 * state between calls. Both header checks refuse reserved values before they give a length; the
 * MPEG check then uses the rate and bitrate lookups, which clamp their indexes to stay inside the
 * tables. The VBR parser tests no sync bits and takes its input as an MPEG frame.
 */
#include "kwz-demux/src/framed.h"

#include <array>
#include <cstring>

namespace kwz::demux::framed {

namespace {

// kbit/s by bitrate index (0 to 14): MPEG-1 layers I, II, III, then the lower sampling
// frequencies' layer I and shared layer II/III tables.
constexpr uint16_t kBitrates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};

constexpr uint32_t kAdtsRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};

// 3 is MPEG-1, 2 is MPEG-2, 0 is MPEG-2.5 and 1 is reserved.
uint32_t version_bits(std::span<const uint8_t> h) { return (h[1] >> 3) & 3; }
uint32_t layer_of(std::span<const uint8_t> h) { return 4 - ((h[1] >> 1) & 3); }
bool single_channel(std::span<const uint8_t> h) { return (h[3] >> 6) == 3; }

bool has_tag(std::span<const uint8_t> bytes, size_t at, const char* tag) {
    return bytes.size() >= at + 4 && std::memcmp(&bytes[at], tag, 4) == 0;
}

}  // namespace

// The lower versions halve or quarter the MPEG-1 rate: index 0 with version bits 2 gives 44100 / 2
// = 22050.
uint32_t mpeg_sample_rate(std::span<const uint8_t> h) {
    static constexpr uint32_t kBase[3] = {44100, 48000, 32000};
    const uint32_t base = kBase[std::min((h[2] >> 2) & 3, 2)];
    const uint32_t version = version_bits(h);
    return version == 3 ? base : version == 2 ? base / 2 : base / 4;
}

uint32_t mpeg_bitrate(std::span<const uint8_t> h) {
    const uint32_t index = std::min(h[2] >> 4, 14);
    const uint32_t layer = layer_of(h);
    const uint32_t table = version_bits(h) == 3 ? layer - 1 : (layer == 1 ? 3 : 4);
    return uint32_t{kBitrates[table][index]} * 1000;
}

std::optional<FrameHeader> check_frame_header(std::span<const uint8_t> b) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] < 0xE0) return std::nullopt;
    // ADTS headers have layer bits 0, so this test also keeps them from passing as MPEG audio.
    if (version_bits(b) == 1 || ((b[1] >> 1) & 3) == 0) return std::nullopt;
    const uint32_t bitrate_index = b[2] >> 4;
    // Index 0 means a free bitrate, from which no frame length can be computed.
    if (bitrate_index == 0 || bitrate_index == 15 || ((b[2] >> 2) & 3) == 3) return std::nullopt;
    const uint32_t layer = layer_of(b);
    const uint32_t padding = (b[2] >> 1) & 1;
    const uint32_t rate = mpeg_sample_rate(b);
    const uint32_t bitrate = mpeg_bitrate(b);
    FrameHeader h;
    if (layer == 1) {
        h.frame_len = (12 * bitrate / rate + padding) * 4;
        h.samples = 384;
    } else if (layer == 2 || version_bits(b) == 3) {
        // MPEG-1 layer III at 128 kbit/s and 44100 Hz: 144 * 128000 / 44100 gives 417, or 418 with
        // padding.
        h.frame_len = 144 * bitrate / rate + padding;
        h.samples = 1152;
    } else {
        h.frame_len = 72 * bitrate / rate + padding;
        h.samples = 576;
    }
    // Bitrate and padding stay out of the key because they may change from frame to frame.
    h.key = ((b[2] >> 2) & 3) | (single_channel(b) ? 0x10 : 0) | version_bits(b) << 8 | layer << 12;
    return h;
}

std::optional<FrameHeader> check_adts_header(std::span<const uint8_t> b) {
    if (b.size() < 7 || b[0] != 0xFF || (b[1] & 0xF6) != 0xF0) return std::nullopt;
    const uint32_t rate_index = (b[2] >> 2) & 15;
    const uint32_t channels = (b[2] & 1) << 2 | b[3] >> 6;
    // The 13-bit length spans three bytes: 0, 0x2E and 0x7F give 46 * 8 + 3 = 371.
    const uint64_t frame_len = uint64_t(b[3] & 3) << 11 | uint64_t{b[4]} << 3 | b[5] >> 5;
    // A clear protection bit means that a 2-byte CRC follows the 7 fixed bytes.
    const uint64_t header_len = (b[1] & 1) ? 7 : 9;
    if (rate_index > 12 || channels == 0 || frame_len <= header_len) return std::nullopt;
    const uint32_t profile = b[2] >> 6;
    const uint32_t id = (b[1] >> 3) & 1;
    return FrameHeader{frame_len, header_len, ((b[6] & 3u) + 1) * 1024,
                       profile | rate_index << 2 | channels << 8 | id << 12};
}

uint32_t adts_sample_rate(uint32_t index) { return index < 13 ? kAdtsRates[index] : 0; }

std::optional<VbrHeader> parse_vbr_header(std::span<const uint8_t> f) {
    const size_t a = f.size();
    if (a <= 7) return std::nullopt;
    const bool mpeg1 = version_bits(f) == 3;
    const size_t side = mpeg1 ? (single_channel(f) ? 17 : 32) : (single_channel(f) ? 9 : 17);
    // The tag sits behind the side information: at 4 + 32 = 36 for MPEG-1 stereo without a CRC.
    const size_t d = 4 + ((f[1] & 1) == 0 ? 2 : 0) + side;
    if (a >= d + 8 && (has_tag(f, d, "Xing") || has_tag(f, d, "Info"))) {
        VbrHeader vbr;
        const uint32_t flags = load_be32(&f[d + 4]);
        if ((flags & 1) && a >= d + 12) vbr.frames = load_be32(&f[d + 8]);
        // Each flag adds its optional field, so the encoder tag moves: with d = 36 and all four
        // flags set, e is 156.
        const size_t e = d + 8 + ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) +
                         ((flags & 8) ? 4 : 0);
        if (a >= e + 24 && (has_tag(f, e, "LAME") || has_tag(f, e, "Lavf") || has_tag(f, e, "Lavc"))) {
            // Two 12-bit values share three bytes: 24 04 50 (hex) gives delay 576 and padding
            // 1104.
            const uint32_t delay = uint32_t{f[e + 21]} << 4 | f[e + 22] >> 4;
            const uint32_t padding = uint32_t(f[e + 22] & 15) << 8 | f[e + 23];
            if (delay <= 2880) {
                vbr.encoder_delay = delay;
                vbr.padding = padding;
            }
        }
        return vbr;
    }
    // Unlike Xing, VBRI has a fixed place, whatever the channel mode.
    if (a > 53 && has_tag(f, 36, "VBRI")) return VbrHeader{load_be32(&f[50]), std::nullopt, std::nullopt};
    return std::nullopt;
}

}  // namespace kwz::demux::framed
