#pragma once
// Raw MPEG audio (layers I to III) and ADTS AAC: frame headers, the VBR header of the first
// MP3 frame, and the ID3 tags around the audio (shared with the FLAC reader).
#include <cstdint>
#include <optional>
#include <span>

#include "kwz-demux/src/io.h"
#include "kwz-demux/src/tags.h"

namespace kwz::demux::framed {

struct FrameHeader {
    uint64_t frame_len = 0;   // the whole frame, header included
    uint64_t header_len = 0;  // bytes the packet leaves out: 0 for MPEG audio, 7 or 9 for ADTS
    uint32_t samples = 0;     // per channel
    uint32_t key = 0;         // the header fields that stay the same through one stream
    friend bool operator==(const FrameHeader&, const FrameHeader&) = default;
};

struct VbrHeader {
    std::optional<uint32_t> frames;         // after the header frame
    std::optional<uint32_t> encoder_delay;  // samples; present together with padding
    std::optional<uint32_t> padding;
    friend bool operator==(const VbrHeader&, const VbrHeader&) = default;
};

// From the first 3 bytes of an MPEG audio header.
uint32_t mpeg_sample_rate(std::span<const uint8_t> header);
uint32_t mpeg_bitrate(std::span<const uint8_t> header);  // bits per second

std::optional<FrameHeader> check_frame_header(std::span<const uint8_t> bytes);
std::optional<FrameHeader> check_adts_header(std::span<const uint8_t> bytes);
// A Xing, Info or VBRI header (with a LAME-style encoder tag) in the first MP3 frame.
std::optional<VbrHeader> parse_vbr_header(std::span<const uint8_t> frame);

// ADTS sampling-frequency index to Hz; 0 above 12.
uint32_t adts_sample_rate(uint32_t index);

// Reads every ID3v2 tag at the start of the source into `tags`; gives the offset after them.
Result<uint64_t> read_leading_id3v2(ByteReader& reader, Tags& tags);
// Reads an ID3v1 trailer when there is one; gives where the audio ends (absent when the
// total length is unknown).
Result<std::optional<uint64_t>> read_id3v1_trailer(ByteReader& reader, Tags& tags);

}  // namespace kwz::demux::framed
