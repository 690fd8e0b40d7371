#pragma once
// The length of an Opus packet, read from its table-of-contents byte without decoding it.
#include <cstdint>
#include <span>

namespace kwz::demux {

// Samples at 48 kHz that the packet decodes to; 0 for an empty packet and for a packet of
// several frames whose frame count byte is missing.
int64_t opus_packet_samples(std::span<const uint8_t> packet);

}  // namespace kwz::demux
