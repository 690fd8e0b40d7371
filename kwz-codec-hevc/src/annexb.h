#pragma once
// Raw HEVC byte streams (Annex B, as `ffmpeg -f hevc` writes them) turned into what a container
// would hand the decoder: an hvcC record and length-prefixed access units.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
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
// The same in two steps on split units, for a caller that decodes each access unit as it is
// made (`take` may move it out) rather than holding the stream twice.
std::vector<uint8_t> hvcc_record(std::span<const std::span<const uint8_t>> units);
void for_each_access_unit(std::span<const std::span<const uint8_t>> units,
                          const std::function<void(std::vector<uint8_t>&)>& take);

// The per-plane MD5s of an MD5 decoded-picture-hash SEI (x265 hash=1) in a length-prefixed
// access unit, if it carries one. They cover the whole decoded picture, before cropping.
using PlaneHashes = std::array<std::array<uint8_t, 16>, 3>;
std::optional<PlaneHashes> picture_md5(std::span<const uint8_t> access_unit);

}  // namespace kwz::hevc::annexb
