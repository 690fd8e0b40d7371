/*
 * Turns parsed scaling matrices into twelve complete lists. effective_lists resolves the SPS first
 * and then lets the PPS override it, while resolve_lists fills the slots in ascending order
 * because a missing list may inherit from an earlier one. Without any matrix, each weight is 16.
 */
#include "kwz-codec-h264/src/params/scaling.h"

#include <algorithm>

#include "kwz-codec-h264/src/tables.h"

namespace kwz::h264 {

ScalingLists ScalingLists::flat() {
    ScalingLists s;
    for (auto& l : s.list8x8) l.fill(16);
    for (auto& l : s.list4x4) l.fill(16);
    return s;
}

namespace scaling {
namespace {

// Position i: 0..5 the 4x4 lists, 6..11 the 8x8 lists.
std::span<uint8_t> slot(ScalingLists& s, int i) {
    return i < 6 ? std::span<uint8_t>(s.list4x4[i]) : std::span<uint8_t>(s.list8x8[i - 6]);
}

std::span<const uint8_t> default_list(int i) {
    if (i < 6) return tables::default_4x4[i < 3 ? 0 : 1];
    return tables::default_8x8[(i - 6) % 2];
}

}  // namespace

ScalingLists resolve_lists(const std::vector<ScalingListEntry>& entries, const ScalingLists* fallback) {
    ScalingLists s = ScalingLists::flat();
    for (int i = 0; i < 12; ++i) {
        auto dst = slot(s, i);
        const ScalingListEntry* e = i < static_cast<int>(entries.size()) ? &entries[i] : nullptr;
        // An explicit entry whose length does not match the slot is treated as missing and takes
        // the fallback path.
        if (e && e->kind == ScalingListEntry::Kind::Explicit && e->values.size() == dst.size()) {
            std::ranges::copy(e->values, dst.begin());
        } else if (e && e->kind == ScalingListEntry::Kind::UseDefault) {
            std::ranges::copy(default_list(i), dst.begin());
        } else if (i == 0 || i == 3 || i == 6 || i == 7) {
            // The first intra and inter list of each size has no predecessor, so it takes the
            // fallback set or the standard default.
            if (fallback) {
                ScalingLists copy = *fallback;
                std::ranges::copy(slot(copy, i), dst.begin());
            } else {
                std::ranges::copy(default_list(i), dst.begin());
            }
        } else {
            // 4x4 lists inherit from the previous slot, but 8x8 lists alternate intra and inter,
            // so slot 8 copies 6 and slot 9 copies 7.
            auto src = slot(s, i < 6 ? i - 1 : i - 2);
            std::ranges::copy(src, dst.begin());
        }
    }
    return s;
}

ScalingLists effective_lists(const std::optional<std::vector<ScalingListEntry>>& sps_matrix,
                             const std::optional<std::vector<ScalingListEntry>>& pps_matrix) {
    ScalingLists seq = sps_matrix ? resolve_lists(*sps_matrix, nullptr) : ScalingLists::flat();
    if (!pps_matrix) return seq;
    // A PPS matrix falls back to the SPS lists only if the SPS coded a matrix. Otherwise it falls
    // back to the default lists, not to the flat ones.
    return resolve_lists(*pps_matrix, sps_matrix ? &seq : nullptr);
}

}  // namespace scaling
}  // namespace kwz::h264
