#pragma once
// Channel-count conversion of interleaved f32 samples.
#include <cstdint>
#include <span>
#include <vector>

namespace kwz::player {

// A copy when the counts are equal; otherwise every whole input frame is folded to a
// weighted left and right (surround channels at 0.707, the low-frequency channel dropped,
// each side normalised by its weight sum) and written as one sample ((left + right) / 2)
// when `to` is 1, else as left and right. `from` is at least 1.
std::vector<float> remix_channels(std::span<const float> samples, uint64_t from, uint64_t to);

}  // namespace kwz::player
