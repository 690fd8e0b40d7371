/*
 * Rebuilds one macroblock at a time straight into the picture's planes. reconstruct_macroblock
 * sets the position in the context, then takes the inter, I_PCM or intra path; the helpers read
 * that position, the coded block mask and the block pointers from the same context. set_slice has
 * to run before a slice's first macroblock, because the neighbour tests read the slice through it.
 * Intra prediction reads samples that earlier blocks left in the planes, so blocks go in decoding
 * order, with a block's residual added before the next one is predicted.
 */
#include "kwz-codec-h264/src/decoder/mb_recon.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "kwz-codec-h264/src/decoder/intra.h"

namespace kwz::h264 {

// Keeps a pointer to s, which must outlive the macroblocks rebuilt with it. The remembered weights
// and planes are keyed by list entry, so they are dropped when the lists change.
void MbReconContext::set_slice(const ReconSlice& s) {
    slice = &s;
    for (auto& m : weight_memo) m.r0 = -2;
    ref_planes_known[0] = ref_planes_known[1] = 0;
    ref_list0 = ref_list_to_recon(s.ref_list0, pictures);
    ref_list1 = ref_list_to_recon(s.ref_list1, pictures);
}

namespace recon {
namespace {

// Points the context at the macroblock's coded blocks, stored in the order of their mask bits:
// 16 values for each 4x4 block (bits 0..23), 64 for each 8x8 one (bits 24..29). Blocks beyond
// the store (a broken invariant) add no residual.
void locate_coefficients(MbReconContext& c, const MbInfo& m) {
    uint32_t bits = m.coded_block_mask & 0x3FFFFFFFu;
    c.coded_block_mask = bits;
    // With offset 100 and bits 0, 5 and 24 set, the blocks start at 100, 116 and 132, and the data
    // ends at 196.
    for (size_t at = m.coeff_offset; bits; bits &= bits - 1) {
        const int k = std::countr_zero(bits);
        const size_t next = at + (k < 24 ? 16 : 64);
        if (next > c.coeff_count) {
            // Offsets only grow with the bit number, so once block k does not fit no later one
            // can; only the bits already located stay set.
            c.coded_block_mask &= (1u << k) - 1;
            return;
        }
        c.blocks[k] = c.coeffs + at;
        at = next;
    }
}

// Whether the neighbour macroblock may be used for intra prediction.
bool usable(MbReconContext& c, const Neighbour& n) {
    if (!n.available) return false;
    return !c.slice->constrained_intra_pred_flag || (c.info(n.addr).mb_flags & kMbIntra);
}

// A neighbour counts only within the same slice and not before the band's first record, which
// info() could not index. The position tests come first because address arithmetic alone crosses
// rows: in a picture 10 wide, address 19 has no above-right neighbour, yet 19 - 10 + 1 gives 10,
// the start of its own row.
void set_neighbours(MbReconContext& c) {
    uint64_t a = c.mb_addr, w = c.mb_width;
    uint16_t s = c.info(a).slice_num;
    auto same = [&](uint64_t n) { return n >= c.first_mb && c.info(n).slice_num == s; };
    c.left = {c.mb_x > 0 && same(a - 1), a - 1};
    c.top = {c.mb_y > 0 && same(a - w), a - w};
    c.top_right = {c.mb_y > 0 && c.mb_x + 1 < w && same(a - w + 1), a - w + 1};
    c.top_left = {c.mb_y > 0 && c.mb_x > 0 && same(a - w - 1), a - w - 1};
}

// Gathers the neighbour samples of a block at picture position (x, y) of size n.
intra::Edges gather(MbReconContext& c, int plane, uint64_t x, uint64_t y, int n, int top_n, int avail) {
    return intra::gather(c.sample(plane, x, y), c.strides[plane], n, top_n, avail);
}

// Availability of the above-right samples of 4x4 block (bx, by) inside the macroblock.
bool top_right_4x4(MbReconContext& c, int bx, int by, bool up, bool up_right) {
    if (by == 0) return bx < 3 ? up : up_right;
    // Below the top row, the samples right of column 3 belong to the next macroblock, which is not
    // decoded yet.
    if (bx == 3) return false;
    static constexpr int kIdx[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};
    // The table holds decoding order, so the block above right is usable only if its number is
    // lower. Block (0, 1) is number 2 and sees number 1; block (1, 1) is number 3 and cannot use
    // number 4.
    return kIdx[by - 1][bx + 1] < kIdx[by][bx];
    (void)c;
}

Result<void> intra_4x4(MbReconContext& c, const MbInfo& m, uint64_t x0, uint64_t y0) {
    bool left = usable(c, c.left), up = usable(c, c.top), ur = usable(c, c.top_right), ul = usable(c, c.top_left);
    for (int i = 0; i < 16; ++i) {
        // Turns decoding order into a block position: i = 6 gives bx = 2, by = 1.
        int bx = (i & 1) | ((i >> 1) & 2), by = ((i >> 1) & 1) | ((i >> 2) & ~1);
        uint64_t x = x0 + 4 * bx, y = y0 + 4 * by;
        int avail = 0;
        if (by > 0 || up) avail |= intra::kAbove;
        if (bx > 0 || left) avail |= intra::kLeft;
        // The corner sample lies in the left macroblock for the first column, in the upper one for
        // the top row, and inside this macroblock elsewhere.
        bool corner = bx == 0 ? (by == 0 ? ul : left) : (by == 0 ? up : true);
        if (corner) avail |= intra::kCorner;
        bool top_right = top_right_4x4(c, bx, by, up, ur);
        intra::Edges e = gather(c, 0, x, y, 4, top_right ? 8 : 4, avail);
        // Without above-right samples, the last sample above the block is repeated in their place.
        if ((avail & intra::kAbove) && !top_right) std::memset(e.top + 4, e.top[3], 4);
        H264_CHECK(intra::predict_4x4(c.sample(0, x, y), c.strides[0], m.intra_modes[4 * by + bx], e, avail));
        add_residual_4x4(c, 4 * by + bx, x, y);
    }
    return {};
}

Result<void> intra_8x8(MbReconContext& c, const MbInfo& m, uint64_t x0, uint64_t y0) {
    bool left = usable(c, c.left), up = usable(c, c.top), ur = usable(c, c.top_right), ul = usable(c, c.top_left);
    for (int k = 0; k < 4; ++k) {
        int bx = k & 1, by = k >> 1;
        uint64_t x = x0 + 8 * bx, y = y0 + 8 * by;
        bool above = by == 1 || up;
        bool lft = bx == 1 || left;
        bool corner = k == 0 ? ul : k == 1 ? up : k == 2 ? left : true;
        // Block 2 finds block 1 above right, already rebuilt; for block 3 that area is in a later
        // macroblock.
        bool top_right = k == 0 ? up : k == 1 ? ur : k == 2;
        int avail = (above ? intra::kAbove : 0) | (lft ? intra::kLeft : 0) | (corner ? intra::kCorner : 0);
        const intra::Edges f = intra::filtered_8x8_edges(c.sample(0, x, y), c.strides[0], avail, top_right && above);
        // Modes are stored per 4x4 block, so an 8x8 block reads the entry of its top left one: k =
        // 3 reads entry 10.
        H264_CHECK(intra::predict_8x8(c.sample(0, x, y), c.strides[0], m.intra_modes[8 * by + 2 * bx], f, avail));
        add_residual_8x8(c, k, x, y);
    }
    return {};
}

Result<void> intra_chroma(MbReconContext& c, const MbInfo& m) {
    int avail = (usable(c, c.top) ? intra::kAbove : 0) | (usable(c, c.left) ? intra::kLeft : 0) |
                (usable(c, c.top_left) ? intra::kCorner : 0);
    uint64_t x = 8 * c.mb_x, y = 8 * c.mb_y;
    for (int plane = 1; plane < 3; ++plane) {
        intra::Edges e = gather(c, plane, x, y, 8, 8, avail);
        H264_CHECK(intra::predict_chroma(c.sample(plane, x, y), c.strides[plane], m.chroma_pred_mode, e, avail));
    }
    add_chroma_residual(c);
    return {};
}

void copy_pcm(MbReconContext& c, const MbInfo& m) {
    // A macroblock takes 256 luma and two times 64 chroma samples, 384 in all. Comparing the
    // offset first keeps the unsigned subtraction from wrapping; when too few samples remain,
    // nothing is written.
    if (m.coeff_offset > c.pcm_size || c.pcm_size - m.coeff_offset < 384) return;
    const uint8_t* src = c.pcm + m.coeff_offset;
    for (int y = 0; y < 16; ++y) std::memcpy(c.sample(0, 16 * c.mb_x, 16 * c.mb_y + y), src + 16 * y, 16);
    for (int plane = 1; plane < 3; ++plane)
        for (int y = 0; y < 8; ++y)
            std::memcpy(c.sample(plane, 8 * c.mb_x, 8 * c.mb_y + y), src + 256 + 64 * (plane - 1) + 8 * y, 8);
}

}  // namespace

void add_residual_4x4(MbReconContext& c, int k, uint64_t x, uint64_t y) {
    // The mask alone tells whether blocks[k] is valid: the pointers are not cleared between
    // macroblocks, so an unset bit may go with a stale one.
    if (!((c.coded_block_mask >> k) & 1)) return;
    c.transforms->add_4x4(c.blocks[k], c.sample(0, x, y), c.strides[0]);
}

void add_residual_8x8(MbReconContext& c, int k, uint64_t x, uint64_t y) {
    if (!((c.coded_block_mask >> (24 + k)) & 1)) return;
    c.transforms->add_8x8(c.blocks[24 + k], c.sample(0, x, y), c.strides[0]);
}

namespace {

// Adds the coded ones of the side-by-side 4x4 blocks of mask bits k and k + 1, a pair in one
// step.
void add_4x4_side_by_side(MbReconContext& c, int k, uint8_t* dst, size_t stride) {
    switch (c.coded_block_mask >> k & 3) {
    case 3: c.transforms->add_4x4_pair(c.blocks[k], c.blocks[k + 1], dst, stride); break;
    case 1: c.transforms->add_4x4(c.blocks[k], dst, stride); break;
    case 2: c.transforms->add_4x4(c.blocks[k + 1], dst + 4, stride); break;
    default: break;
    }
}

// Bit k of each side-by-side pair (k even) whose blocks' bits in `bits` are not both clear.
uint32_t coded_pairs(uint32_t bits) { return (bits | bits >> 1) & 0x55555555u; }

}  // namespace

// The residual steps below visit only the coded blocks: a low-rate picture codes few.
void add_chroma_residual(MbReconContext& c) {
    if (!(c.coded_block_mask & 0xFF0000u)) return;
    for (int plane = 1; plane < 3; ++plane) {
        const int first = 12 + 4 * plane;  // mask bits 16..19 (Cb), 20..23 (Cr)
        uint8_t* mb = c.sample(plane, 8 * c.mb_x, 8 * c.mb_y);
        const size_t stride = c.strides[plane];
        // Each step handles one row of two blocks. Bits 0110 give pairs 0 and 2: the right block
        // of the upper row and the left one of the lower row.
        for (uint32_t pairs = coded_pairs(c.coded_block_mask >> first & 0xFu); pairs; pairs &= pairs - 1) {
            const int k = std::countr_zero(pairs);
            add_4x4_side_by_side(c, first + k, mb + 4 * (k >> 1) * stride, stride);
        }
    }
}

namespace {

// The luma residual of the macroblock at luma position (x, y), in 4x4 or 8x8 blocks.
void add_luma_residual(MbReconContext& c, bool t8, uint64_t x, uint64_t y) {
    if (t8) {
        for (uint32_t bits = c.coded_block_mask >> 24 & 0xFu; bits; bits &= bits - 1) {
            const int k = std::countr_zero(bits);
            add_residual_8x8(c, k, x + 8 * (k & 1), y + 8 * (k >> 1));
        }
        return;
    }
    uint8_t* mb = c.sample(0, x, y);
    const size_t stride = c.strides[0];
    for (uint32_t pairs = coded_pairs(c.coded_block_mask & 0xFFFFu); pairs; pairs &= pairs - 1) {
        const int k = std::countr_zero(pairs);
        // Luma mask bits are in raster order: k = 10 is row 2, column 2, so 8 rows down and 8
        // samples right.
        add_4x4_side_by_side(c, k, mb + 4 * (k / 4) * stride + 4 * (k % 4), stride);
    }
}

}  // namespace

void fill_grey(MbReconContext& c, int bx, int by, int w4, int h4) {
    const uint64_t x4 = 4 * c.mb_x + bx, y4 = 4 * c.mb_y + by;
    for (int p = 0; p < 3; ++p) {
        // A 4x4 luma block covers 2x2 samples in each chroma plane, so a whole macroblock fills
        // 16x16 and 8x8 samples.
        const int scale = p == 0 ? 4 : 2;
        for (int r = 0; r < scale * h4; ++r) std::memset(c.sample(p, scale * x4, scale * y4 + r), 128, scale * w4);
    }
}

Result<void> reconstruct_macroblock(MbReconContext& c, uint64_t addr) {
    c.mb_addr = addr;
    c.mb_x = addr % c.mb_width;
    c.mb_y = addr / c.mb_width;
    MbInfo& m = c.info(addr);
    uint64_t x = 16 * c.mb_x, y = 16 * c.mb_y;
    if (!(m.mb_flags & kMbIntra)) {
        locate_coefficients(c, m);
        predict_inter_macroblock(c);
        add_luma_residual(c, m.mb_flags & kMbTransform8x8, x, y);
        add_chroma_residual(c);
        return {};
    }
    set_neighbours(c);
    // Handled before locate_coefficients because coeff_offset here indexes the PCM bytes, not the
    // coefficients.
    if (m.mb_flags & kMbPcm) {
        copy_pcm(c, m);
        return {};
    }
    locate_coefficients(c, m);
    Result<void> r;
    if (m.mb_flags & kMbI16x16) {
        int avail = (usable(c, c.top) ? intra::kAbove : 0) | (usable(c, c.left) ? intra::kLeft : 0) |
                    (usable(c, c.top_left) ? intra::kCorner : 0);
        intra::Edges e = gather(c, 0, x, y, 16, 16, avail);
        r = intra::predict_16x16(c.sample(0, x, y), c.strides[0], m.i16_mode, e, avail);
        // The whole 16x16 area is predicted at once, so its residual can follow in one go; the 4x4
        // and 8x8 paths add theirs block by block.
        if (r) add_luma_residual(c, false, x, y);
    } else if (m.mb_flags & kMbTransform8x8) {
        r = intra_8x8(c, m, x, y);
    } else {
        r = intra_4x4(c, m, x, y);
    }
    if (r) r = intra_chroma(c, m);
    // A failure in luma or chroma greys all three planes, including blocks already rebuilt, and
    // the error still goes to the caller.
    if (!r) fill_grey(c, 0, 0, 4, 4);
    return r;
}

}  // namespace recon
}  // namespace kwz::h264
