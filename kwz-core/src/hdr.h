#pragma once
// Tone mapping of 10-bit BT.2020 pictures with an HDR transfer (PQ or HLG) to 8-bit sRGB
// RGBA for an SDR screen: linear light relative to a 203 cd/m2 reference white, HLG system
// gamma, a soft knee above 0.7, BT.2020 to BT.709 primaries, the sRGB curve.
#include <cstdint>
#include <span>

#include "kwz-core/src/par.h"
#include "kwz-core/src/picture.h"

namespace kwz::core {

// Transfer characteristic 18 selects HLG; every other code selects PQ.
constexpr uint8_t transfer_hlg = 18;

// Writes width x height x 4 bytes of out. The frame must be Yuv420p10 and out large enough;
// anything else is a broken invariant of the caller.
void tone_map_to_rgba(const VideoFrame& frame, uint8_t transfer, std::span<uint8_t> out,
                      ParallelExecutor* executor = par::installed_executor());

}  // namespace kwz::core
