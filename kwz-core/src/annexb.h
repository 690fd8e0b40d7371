#pragma once
// Raw H.264 and HEVC byte streams (Annex B): the NAL units between start codes, and access
// units packed as the length-prefixed packets a container hands the decoders.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kwz::core::annexb {

// NAL units between start codes (00 00 01, or 00 00 00 01), trailing zero bytes removed.
// Bytes before the first start code are not a unit.
std::vector<std::span<const uint8_t>> split(std::span<const uint8_t> bytes);

// The units, each behind its 4-byte big-endian length, in one packet of exactly their size.
std::vector<uint8_t> pack(std::span<const std::span<const uint8_t>> units);

// What a unit is to the grouping into access units: `starts` a new one when it follows a
// slice (a delimiter, parameter set, SEI, or a picture's first slice), is a `slice`, or is
// left out (`skip`).
struct UnitRole {
    bool starts = false;
    bool slice = false;
    bool skip = false;
};

// Groups the units into access units as `role` says and hands each to `take` packed (it may
// move the packet out). The packet is made once its access unit is whole, in one allocation
// of its size: growing it unit by unit copied a high-rate picture's bytes again.
void for_each_access_unit(std::span<const std::span<const uint8_t>> units,
                          const std::function<UnitRole(std::span<const uint8_t>)>& role,
                          const std::function<void(std::vector<uint8_t>&)>& take);

}  // namespace kwz::core::annexb
