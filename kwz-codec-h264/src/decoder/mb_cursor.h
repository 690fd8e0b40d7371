#pragma once
// The state of slice-data decoding of one slice: the current macroblock, its neighbours and
// the per-picture arrays being filled.
#include <cstdint>
#include <memory>
#include <vector>

#include "kwz-codec-h264/src/decoder/mb_recon.h"
#include "kwz-codec-h264/src/decoder/slice.h"
#include "kwz-codec-h264/src/tables.h"

namespace kwz::h264 {

struct CoeffStore {
    core::PagedUninitVector<int16_t> coeffs;  // every element is written as it is appended
    std::vector<uint8_t> pcm;
};

// QP'c of a luma QP plus a chroma offset.
inline int chroma_qp(int v) { return tables::qp_chroma[v < 0 ? 0 : v > 51 ? 51 : v]; }

// The mvd magnitudes of a row of 4x4 blocks or a column of them, per list, block and component.
struct MvdEdge {
    uint8_t v[2][4][2];
};

struct MbCursor {
    Neighbour a, b, c, d;  // left, above, above right, above left
    const std::vector<SliceRef>* ref_list[2] = {nullptr, nullptr};
    const Sps* sps = nullptr;
    const Pps* pps = nullptr;
    const SliceHeader* header = nullptr;
    const DequantTables* dequant = nullptr;
    MotionField* motion = nullptr;
    MbInfo* mbs = nullptr;
    size_t mb_count = 0;
    alignas(16) int16_t coeffs[384] = {};  // dequantised, zero outside the coded blocks
    CoeffStore* store = nullptr;
    MotionSlot* colocated_slot = nullptr;
    std::shared_ptr<const MotionField> colocated;
    uint64_t width_mbs = 0, height_mbs = 0;
    uint64_t mb_x = 0, mb_y = 0, mb_addr = 0;
    // The current macroblock's first 4x4 block (mv_at) and 8x8 block (ref_at) in the
    // picture-wide motion arrays; the defaults match address 0.
    size_t mv_at = 0, ref_at = 0;
    int32_t poc = 0;
    int qp = 0;
    int chroma_qps_for = INT32_MIN;  // the QP chroma_qps belong to (none yet)
    uint8_t chroma_qps[2] = {};
    uint32_t coded_block_mask = 0;
    uint64_t decoded_end = 0;  // one past the last address set
    uint16_t slice_num = 0;
    bool constrained_intra_pred_flag = false;
    bool prev_qp_delta_nonzero = false;
    // Set for each new macroblock until its motion is written in full (see clear_motion).
    bool motion_pending = false;
    uint8_t slice_type = 0;
    // The mvd magnitudes (saturated at 255) that CABAC's mvd contexts read: the current
    // macroblock's per list, 4x4 block (raster) and component, and of the earlier ones only the
    // edges a later one reads: the right column of the last one, the bottom row of the last one
    // of each column (valid where that macroblock has motion vector differences, see
    // finish_mvd). Kept out of the records, which then fill one cache line each.
    alignas(64) uint8_t mvd_abs[2][16][2] = {};
    MvdEdge mvd_left = {};
    std::vector<MvdEdge> mvd_above;  // by macroblock column

    MbInfo& cur() { return mbs[mb_addr]; }
    const MbInfo& at(uint64_t addr) const { return mbs[addr]; }

    void set_address(uint64_t addr);
    // No motion in the lists of `lists` (bit 0 list 0, bit 1 list 1) for the current
    // macroblock; the lists not named must be written by the caller, which also settles
    // the macroblock's motion (no longer pending).
    void clear_motion(int lists = 3);
    // Keeps the current macroblock's mvd edges for its neighbours and clears its magnitudes for
    // the next one: called by every macroblock whose motion is read with differences.
    void finish_mvd();
    void store_qp();
    void flush_coefficients();
    int pred_intra_mode(int x, int y) const;
    // nA / nB: availability and the non-zero count of the block left of (above) the given
    // block; component 0 luma (x, y in 0..3), 1 Cb, 2 Cr (x, y in 0..1).
    std::pair<bool, int> left_total_coeff(int component, int x, int y) const;
    std::pair<bool, int> top_total_coeff(int component, int x, int y) const;
};

// Leaves macroblocks [first, end) as no slice decoded them: blank records, no motion.
void blank_macroblocks(MbInfo* mbs, MotionField& motion, uint64_t first, uint64_t end);

}  // namespace kwz::h264
