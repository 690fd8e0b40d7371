#pragma once
// What the hardware decoder needs of a stream before its first packet: the parameter sets
// in Annex-B form, the NAL length size of its packets, whether it decodes to 10 bits, and
// what the sequence parameter set says of the pictures.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kwz-core/src/media.h"
#include "kwz-platform-video/src/lib.h"

namespace kwz::platform_video {

struct StreamSetup {
    std::vector<uint8_t> parameter_sets;  // each unit behind 00 00 00 01
    unsigned nal_length_size = 4;
    bool ten_bit = false;
    std::optional<PictureDescription> description;
};

// From the stream's hvcC record: VPS, SPS and PPS units in record order; the first SPS
// describes the pictures.
StreamSetup hevc_setup(const core::StreamInfo& stream);
// From the stream's avcC record: its SPS then PPS units; the first SPS describes the pictures.
StreamSetup h264_setup(const core::StreamInfo& stream);

// The hvcC's general profile number (2 is Main 10), for "hevc" streams with a long enough record.
std::optional<uint8_t> hevc_profile_from_hvcc(const core::StreamInfo& stream);

// The description of an SPS NAL unit (its header included), or none when it does not parse.
std::optional<PictureDescription> describe_hevc_sps(std::span<const uint8_t> nal);
std::optional<PictureDescription> describe_h264_sps(std::span<const uint8_t> nal);

}  // namespace kwz::platform_video
