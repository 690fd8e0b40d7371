#pragma once
// The decoded picture buffer's entries, reference marking and reference list building.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kwz-codec-h264/src/decoder/picture.h"

namespace kwz::h264 {

enum Marking : uint8_t { kUnused = 0, kShortTerm = 1, kLongTerm = 2 };

struct DpbEntry {
    uint64_t width_mbs = 0;
    uint64_t height_mbs = 0;
    int64_t timestamp = 0;
    uint64_t decode_order = 0;
    std::shared_ptr<MotionSlot> motion_slot;
    uint32_t pic_id = 0;
    int32_t poc = 0;
    uint32_t frame_num = 0;
    uint32_t long_term_frame_idx = 0;
    uint8_t marking = kUnused;
    bool needed_for_output = false;
    bool non_existing = false;
};

struct MarkingParams {
    uint32_t max_refs = 1;
    uint32_t frame_num = 0;
    uint32_t max_frame_num = 16;
};

// Each list exactly num_ref_idx_lX_active entries; an entry is a DPB index or missing.
struct RefPicLists {
    std::vector<std::optional<size_t>> list[2];
};

namespace dpb {

// FrameNumWrap of an entry relative to the current frame_num.
int32_t frame_num_wrap(const DpbEntry& e, uint32_t frame_num, uint32_t max_frame_num);

// Decoded reference picture marking for the current (reference) picture; true when
// memory_management_control_operation 5 ran.
bool mark_references(std::vector<DpbEntry>& entries, DpbEntry& current, const DecRefPicMarking* marking, bool idr,
                     const MarkingParams& params, int32_t& max_long_term_frame_idx);

RefPicLists build_ref_lists(const std::vector<DpbEntry>& entries, const SliceHeader& h, uint32_t log2_max_frame_num,
                            int32_t current_poc);

}  // namespace dpb
}  // namespace kwz::h264
