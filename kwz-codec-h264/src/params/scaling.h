#pragma once
// The scaling lists that apply to a picture, resolved from the SPS and PPS matrices.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "kwz-codec-h264/src/params/sps.h"

namespace kwz::h264 {

// Every list in zig-zag scan order. 8x8: Intra Y, Inter Y, Intra Cb, Inter Cb, Intra Cr,
// Inter Cr. 4x4: Intra Y, Intra Cb, Intra Cr, Inter Y, Inter Cb, Inter Cr.
struct ScalingLists {
    std::array<std::array<uint8_t, 64>, 6> list8x8;
    std::array<std::array<uint8_t, 16>, 6> list4x4;
    static ScalingLists flat();
    friend bool operator==(const ScalingLists&, const ScalingLists&) = default;
};

namespace scaling {

ScalingLists resolve_lists(const std::vector<ScalingListEntry>& entries, const ScalingLists* fallback);
ScalingLists effective_lists(const std::optional<std::vector<ScalingListEntry>>& sps_matrix,
                             const std::optional<std::vector<ScalingListEntry>>& pps_matrix);

}  // namespace scaling
}  // namespace kwz::h264
