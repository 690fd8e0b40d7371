#pragma once
// Slice segment data: the CTU loop and the syntax of SAO, coding trees, coding units,
// transform trees and prediction units, decoded straight into the picture.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "kwz-codec-hevc/src/cabac.h"
#include "kwz-codec-hevc/src/sw/pic.h"

namespace kwz::hevc {

namespace sw {
struct Workspace;
class RowFilter;
}

namespace ctu {

// Context states saved at the end of a slice segment for a dependent segment that follows,
// with the QpY of its last coding unit.
struct DependentSliceStore {
    bool stored = false;
    ContextStates states{};
    int32_t qp_y = 0;
};

// Scaling factors m[x][y] in raster order (y * size + x), by sizeId and matrixId; the 32x32
// lists use matrixId 0 (intra) and 1 (inter).
struct ScalingFactors {
    std::array<std::array<uint8_t, 16>, 6> m4;
    std::array<std::array<uint8_t, 64>, 6> m8;
    std::array<std::array<uint8_t, 256>, 6> m16;
    std::array<std::array<uint8_t, 1024>, 2> m32;
    const uint8_t* get(int log2_size, int matrix_id) const;
};

ScalingFactors derive_scaling_factors(const HevcScalingLists& lists);

// What residual coding found in a block.
struct CoeffInfo {
    int max_x = 0, max_y = 0;  // largest column and row holding a non-zero level
    bool transform_skip = false;
};

// Scratch blocks reused for every block of every slice segment.
struct Scratch {
    alignas(32) int16_t coeffs[32 * 32];    // TransCoeffLevel, kept all zero between blocks
    alignas(32) int16_t residual[32 * 32];
    alignas(32) int16_t pred[2][64 * 64];   // 14-bit inter prediction per list
    alignas(32) uint16_t edge_words[80 * 80];  // reference area with clamped coordinates
    alignas(32) int16_t tmp[(64 + 7) * 64]; // first stage of 2-D interpolation

    // The reference area in samples of the picture's type.
    template <class Pixel>
    Pixel* edge() {
        return reinterpret_cast<Pixel*>(edge_words);
    }
};

struct CtuContext {
    const Sps& sps;
    const Pps& pps;
    const SliceSegmentHeader& sh;
    PictureMaps& maps;
    HevcPicture& pic;
    Scratch& scratch;

    std::vector<uint8_t>& data;        // the slice NAL unit, emulation prevention removed
    std::vector<uint64_t>& removed;    // input positions of the removed bytes
    Cabac cabac;
    ContextStates ctx{};

    uint16_t slice_idx = 0;
    uint32_t ctb_x = 0, ctb_y = 0;
    // Whether the CTBs left of, above, above-left of and above-right of this one are available to it.
    bool ctb_left_available = false, ctb_up_available = false, ctb_up_left_available = false,
         ctb_up_right_available = false;
    int bit_depth = 8;
    int slice_qp = 26;
    int qp_y_prev = 26, qp_y = 26, qp_y_pred = 26;
    int qp_y_stored = 0;  // the QpY the coding unit's records were written with
    int cu_qp_delta_val = 0;
    int log2_min_cu_qp_delta_size = 0;
    bool is_cu_qp_delta_coded = false;

    // The coding unit being decoded.
    bool cu_transquant_bypass = false;
    bool pred_mode_intra = false;
    uint8_t part_mode = 0;
    int intra_pred_mode_c = 1;
    int ct_depth = 0;

    // Motion inputs.
    int32_t poc = 0;
    bool no_backward_pred = false;
    int num_ref[2] = {0, 0};
    int32_t ref_poc[2][16] = {};
    uint8_t ref_pos[2][16] = {};  // places in DecodeInput::refs
    bool ref_long_term[2][16] = {};
    const HevcPicture* ref_pic[2][16] = {};
    const HevcPicture* collocated = nullptr;
    bool has_scaling = false;
    const ScalingFactors* scaling = nullptr;

    // Ends a coding unit: its records take the QpY it ends with.
    void store_qp(uint32_t x, uint32_t y, uint32_t size);
};

// The CABAC initialization type of the slice.
int init_type(const SliceSegmentHeader& sh);
// Where subset j + 1 of the segment begins in its unescaped data, or nothing when outside it.
std::optional<uint64_t> entry_point(const CtuContext& c, size_t j);
// The scaling factors the sets ask for, derived into `out`, or null when scaling lists are off.
const ScalingFactors* scaling_factors(const Sps& sps, const Pps& pps, ScalingFactors& out);
// Decoding state at the start of a slice segment whose unescaped data is in the workspace.
CtuContext segment_context(PictureMaps& maps, HevcPicture& pic, const DecodeInput& input, const SliceUnit& unit,
                           uint16_t slice_idx, Scratch& scratch, sw::Workspace& ws, const ScalingFactors* scaling);
// Decodes the CTB at raster address rs (its position set in `c`, its contexts ready) and tells
// the loop filters; returns end_of_slice_segment_flag.
Result<bool> decode_ctu(CtuContext& c, uint32_t rs, sw::RowFilter* rows);
Result<void> decode_slice_segment(PictureMaps& maps, HevcPicture& pic, const DecodeInput& input,
                                  const SliceUnit& unit, uint16_t slice_idx, DependentSliceStore& store,
                                  sw::Workspace& ws);
void parse_sao(CtuContext& c, uint32_t rx, uint32_t ry);
Result<void> coding_quadtree(CtuContext& c, uint32_t x0, uint32_t y0, int log2_size, int depth);
Result<void> transform_tree(CtuContext& c, uint32_t x0, uint32_t y0, uint32_t x_base, uint32_t y_base,
                            int log2_size, int depth, int blk_idx, int max_depth, bool intra_split, bool parent_cbf_cb,
                            bool parent_cbf_cr);
// Decodes one prediction block of an inter CU; returns merge_flag.
Result<bool> prediction_unit(CtuContext& c, uint32_t x_cb, uint32_t y_cb, int n_cb, uint32_t x_pb, uint32_t y_pb,
                             int w, int h, int part_idx, bool skipped);

}  // namespace ctu
}  // namespace kwz::hevc
