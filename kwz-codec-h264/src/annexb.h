#pragma once
// Raw H.264 byte streams (Annex B, start codes): split into access units and turned into
// the length-prefixed packets the decoder reads. Used by the tools and tests on raw files.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kwz::h264 {

// NAL units of a byte stream, without their start codes (trailing zero bytes dropped).
std::vector<std::span<const uint8_t>> split_annexb(std::span<const uint8_t> stream);

// Access units, each as one packet of NAL units behind 4-byte big-endian lengths.
std::vector<std::vector<uint8_t>> annexb_access_units(std::span<const uint8_t> stream);
// The same handed to `take` one at a time as they are made (it may move the packet out), so
// a caller that uses each at once never holds the whole stream twice.
void for_each_access_unit(std::span<const uint8_t> stream, const std::function<void(std::vector<uint8_t>&)>& take);

}  // namespace kwz::h264
