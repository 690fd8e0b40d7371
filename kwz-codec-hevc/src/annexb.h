#pragma once
// Raw HEVC byte streams (Annex B, as `ffmpeg -f hevc` writes them) turned into what a container
// would hand the decoder: an hvcC record and length-prefixed access units.
#include <cstdint>
#include <span>
#include <vector>

namespace kwz::hevc::annexb {

struct Stream {
    std::vector<uint8_t> hvcc;                        // parameter sets of the first of each kind
    std::vector<std::vector<uint8_t>> access_units;  // NAL units behind 4-byte big-endian lengths
};

// NAL units between start codes, trailing zero bytes removed.
std::vector<std::span<const uint8_t>> split(std::span<const uint8_t> bytes);
Stream to_access_units(std::span<const uint8_t> bytes);

}  // namespace kwz::hevc::annexb
