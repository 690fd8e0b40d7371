/*
 * Turns a stream's hvcC or avcC record into what the decoder needs before its first packet. Both
 * set-up functions walk the record's units, append them behind start codes and let the first SPS
 * describe the pictures. The describe functions strip the unit header and the emulation prevention
 * bytes, parse the rest and give sizes and crop in luma samples. A short or broken record raises
 * no error: it leaves defaults, fewer units or no description.
 */
#include "kwz-platform-video/src/stream_setup.h"

#include "kwz-codec-h264/src/decoder/decoder.h"
#include "kwz-codec-h264/src/params/sps.h"
#include "kwz-codec-hevc/src/bits.h"
#include "kwz-codec-hevc/src/ps.h"
#include "kwz-codec-hevc/src/stream.h"
#include "kwz-core/src/decoder_choice.h"

namespace kwz::platform_video {
namespace {

constexpr uint8_t hevc_vps = 32, hevc_sps = 33, hevc_pps = 34;
constexpr uint8_t main10_profile = 2;

void append_unit(std::vector<uint8_t>& out, std::span<const uint8_t> unit) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
}

// Saturates where a plain cast would wrap: a doubled crop offset of 2^32 would become 0 and crop
// nothing, while the largest value leaves an empty window.
uint32_t clamp32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

}  // namespace

std::optional<uint8_t> hevc_profile_from_hvcc(const core::StreamInfo& stream) {
    if (stream.codec != "hevc" || stream.codec_private.size() < 13) return std::nullopt;
    // The low five bits hold the profile number; the bits above them carry other fields and must
    // be masked off.
    return stream.codec_private[1] & 0x1F;
}

std::optional<PictureDescription> describe_hevc_sps(std::span<const uint8_t> nal) {
    if (nal.size() < 2) return std::nullopt;
    std::vector<uint8_t> rbsp;
    std::vector<uint64_t> removed;
    // The HEVC unit header is two bytes long, where the H.264 one below is a single byte.
    hevc::remove_emulation_prevention(nal.subspan(2), rbsp, removed);
    const auto sps = hevc::ps::parse_sps(rbsp);
    if (!sps) return std::nullopt;
    PictureDescription d;
    d.width = sps->pic_width_in_luma_samples;
    d.height = sps->pic_height_in_luma_samples;
    // Taken over without scaling, so the parser has to deliver these offsets in luma samples
    // already.
    d.left = sps->conf_win_left;
    d.right = sps->conf_win_right;
    d.top = sps->conf_win_top;
    d.bottom = sps->conf_win_bottom;
    d.full_range = sps->colour.video_full_range_flag != 0;
    d.transfer = sps->colour.transfer_characteristics;
    d.matrix = sps->colour.matrix_coeffs;
    return d;
}

std::optional<PictureDescription> describe_h264_sps(std::span<const uint8_t> nal) {
    if (nal.empty()) return std::nullopt;
    std::vector<uint8_t> rbsp;
    h264::remove_emulation_prevention(nal.subspan(1), rbsp);
    const auto sps = h264::params::parse_sps(rbsp);
    if (!sps) return std::nullopt;
    // Crop offsets count chroma samples of 4:2:0 (x2) and, for field coding, pairs of rows.
    const bool chroma_units = sps->chroma_format_idc != 0 && !sps->separate_colour_plane_flag;
    const uint64_t unit_x = chroma_units && sps->chroma_format_idc != 3 ? 2 : 1;
    // With 4:2:0 frames, 68 macroblock rows give 1088 lines, and crop_bottom 4 cuts 2 * 4 = 8 to
    // leave 1080. With field coding the unit is 4, so crop_bottom 2 cuts the same 8.
    const uint64_t unit_y = (chroma_units && sps->chroma_format_idc == 1 ? 2 : 1) * (sps->frame_mbs_only_flag ? 1 : 2);
    PictureDescription d;
    d.width = clamp32(16 * uint64_t{sps->pic_width_in_mbs});
    d.height = clamp32(16 * uint64_t{sps->frame_height_in_mbs()});
    if (sps->frame_cropping_flag) {
        d.left = clamp32(unit_x * sps->crop_left);
        d.right = clamp32(unit_x * sps->crop_right);
        d.top = clamp32(unit_y * sps->crop_top);
        d.bottom = clamp32(unit_y * sps->crop_bottom);
    }
    // Without this block the description keeps its defaults: limited range, and 2 for transfer and
    // matrix.
    if (sps->vui) {
        d.full_range = sps->vui->video_full_range_flag;
        d.transfer = sps->vui->transfer_characteristics;
        d.matrix = sps->vui->matrix_coefficients;
    }
    return d;
}

StreamSetup hevc_setup(const core::StreamInfo& stream) {
    const std::vector<uint8_t>& hvcc = stream.codec_private;
    StreamSetup s;
    bool described = false;
    for (const auto& [type, unit] : hevc::hvcc_nal_units(hvcc)) {
        if (type == hevc_sps && !described) {
            s.description = describe_hevc_sps(unit);
            // Set even when parsing failed, so a later SPS never stands in for a broken first one.
            // Later SPS units are still appended below.
            described = true;
        }
        if (type == hevc_vps || type == hevc_sps || type == hevc_pps) append_unit(s.parameter_sets, unit);
    }
    // The low two bits store the length size minus one, so 3 means 4 bytes; a record too short to
    // hold them gets 4.
    s.nal_length_size = hvcc.size() < 22 ? 4 : (hvcc[21] & 3) + 1;
    // An absent profile compares unequal to the number, so short records count as 8-bit.
    s.ten_bit = hevc_profile_from_hvcc(stream) == main10_profile;
    return s;
}

StreamSetup h264_setup(const core::StreamInfo& stream) {
    const std::vector<uint8_t>& avcc = stream.codec_private;
    StreamSetup s;
    if (avcc.size() >= 8) {
        // SPS units from byte 6, then the PPS count and units, each behind a 16-bit length;
        // the walk ends at the first length that runs past the record.
        size_t pos = 6;
        bool first_sps = true;
        auto take_units = [&](size_t count) {
            for (size_t i = 0; i < count; ++i) {
                if (pos + 2 > avcc.size()) return false;
                const size_t len = size_t{avcc[pos]} << 8 | avcc[pos + 1];
                // Subtracting is sound because the check above ensures that two bytes remain at
                // pos. A length equal to what is left still fits.
                if (len > avcc.size() - pos - 2) return false;
                const std::span<const uint8_t> unit(avcc.data() + pos + 2, len);
                if (first_sps) s.description = describe_h264_sps(unit);
                first_sps = false;
                append_unit(s.parameter_sets, unit);
                pos += 2 + len;
            }
            return true;
        };
        // The PPS count is read only if every SPS fitted and a byte remains, since a broken walk
        // leaves pos at no meaningful place.
        if (take_units(avcc[5] & 0x1F) && pos < avcc.size()) {
            const size_t pps_count = avcc[pos++];
            // With an SPS count of zero the flag is still set, and the first PPS would be parsed
            // as an SPS.
            first_sps = false;
            // The result is ignored: units taken before a bad length stay in the parameter sets.
            take_units(pps_count);
        }
    }
    s.nal_length_size = avcc.size() < 5 ? 4 : (avcc[4] & 3) + 1;
    // The bit-depth gate refuses exactly the streams whose avcC names more than 8 bits.
    s.ten_bit = !core::check_h264_bit_depth(stream).has_value();
    return s;
}

}  // namespace kwz::platform_video
