#pragma once
// RIFF WAVE and its 64-bit forms RF64 and BW64, holding PCM or IEEE float samples.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "kwz-demux/src/error.h"

namespace kwz::demux::wav {

struct PcmCodec {
    std::string codec;
    uint32_t bytes_per_sample = 0;
};

// The codec of a format tag (for 0xFFFE, `extensible` is the "fmt " chunk from offset 16
// when the chunk held at least 40 bytes) and its container bits per sample.
Result<PcmCodec> pcm_codec_name(uint16_t format_tag, uint16_t bits, std::optional<std::span<const uint8_t>> extensible);

// An INFO text: up to the first 0x00, as UTF-8 with replacement, trimmed; none when empty.
std::optional<std::string> info_text(std::span<const uint8_t> bytes);

}  // namespace kwz::demux::wav
