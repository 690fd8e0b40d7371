#pragma once
// Reconstruction of one macroblock: prediction plus residual (or I_PCM samples) written
// into the picture's planes.
#include <cstdint>
#include <optional>
#include <vector>

#include "kwz-codec-h264/src/decoder/inter.h"
#include "kwz-codec-h264/src/decoder/recon.h"
#include "kwz-codec-h264/src/transform.h"

namespace kwz::h264 {

struct Neighbour {
    bool available = false;
    uint64_t addr = 0;
};

// State of one reconstruction job over a band of whole macroblock rows; never shared.
struct MbReconContext {
    Neighbour left, top, top_right, top_left;  // filled for intra macroblocks
    std::vector<SliceRef> ref_list0, ref_list1;  // indices into `pictures`
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};  // the band's first byte of each plane
    uint64_t strides[3] = {0, 0, 0};
    uint64_t band_row[3] = {0, 0, 0};  // picture row of each band's first row
    MbInfo* mb_info = nullptr;  // the band's records
    uint64_t first_mb = 0;      // address of mb_info[0]
    const MotionField* motion = nullptr;
    PictureRefs pictures;
    const ReconSlice* slice = nullptr;
    const int16_t* coeffs = nullptr;
    size_t coeff_count = 0;
    const uint8_t* pcm = nullptr;
    size_t pcm_size = 0;
    const int16_t* blocks[30] = {};  // the current macroblock's coded blocks in the store, by mask bit
    uint64_t mb_width = 0, mb_height = 0;
    uint64_t mb_x = 0, mb_y = 0, mb_addr = 0;
    uint32_t coded_block_mask = 0;
    // The kernels, looked up once: each look-up is a call and a guard test.
    const transform::Kernels* transforms = &transform::kernels();
    const inter::Kernels* inter_kernels = &inter::kernels();
    // The three planes' prediction weights of reference pairs met within the slice, by pair
    // (r0 -2: none yet): they cost a division or table look-ups, and a slice's blocks use few
    // pairs, but in turn (list 0, list 1, both), so one remembered pair would keep changing.
    struct WeightMemo {
        int r0 = -2, r1 = -2;
        bool plain = true;  // no plane weighted
        std::optional<PredWeights> weights[3];
    };
    static constexpr int kWeightMemos = 64;
    WeightMemo weight_memo[kWeightMemos];

    // The planes each list entry's blocks read, taken on the entry's first use in the slice (a
    // reference still being decoded elsewhere has its planes once the rows it is read from are
    // waited for): looked up per block they cost about what a still block's copy does. Lists
    // hold at most 32 entries.
    static constexpr int kMaxRefs = 32;
    PictureView ref_planes[2][kMaxRefs];
    uint32_t ref_planes_known[2] = {0, 0};  // bit r: ref_planes[list][r] is filled

    void set_slice(const ReconSlice& s);
    MbInfo& info(uint64_t addr) { return mb_info[addr - first_mb]; }
    uint8_t* sample(int plane, uint64_t x, uint64_t y) { return planes[plane] + (y - band_row[plane]) * strides[plane] + x; }
};

namespace recon {

Result<void> reconstruct_macroblock(MbReconContext& c, uint64_t addr);

// Residual steps of the coded blocks.
void add_residual_4x4(MbReconContext& c, int k, uint64_t x, uint64_t y);
void add_residual_8x8(MbReconContext& c, int k, uint64_t x, uint64_t y);
void add_chroma_residual(MbReconContext& c);

// Inter prediction of the whole current macroblock (sets single_motion when one motion
// covers it).
void predict_inter_macroblock(MbReconContext& c);

// Fills the w4 x h4 4x4 blocks from 4x4 block (bx, by) of the current macroblock grey, as
// planes start: what a damaged macroblock cannot predict must not show whichever earlier
// picture last used the pooled planes, which differs from one decoding mode or run to another.
void fill_grey(MbReconContext& c, int bx, int by, int w4, int h4);

// The reference picture a list entry names, or null when the index is beyond the list.
const ReconPicture* reference(const MbReconContext& c, int list, int r);

}  // namespace recon
}  // namespace kwz::h264
