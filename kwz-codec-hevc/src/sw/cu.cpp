// Coding quadtree, coding unit, PCM samples and the transform tree with its QP derivation.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "kwz-codec-hevc/src/sw/ctu.h"
#include "kwz-codec-hevc/src/sw/intra.h"
#include "kwz-codec-hevc/src/sw/residual.h"
#include "kwz-codec-hevc/src/sw/transform.h"

namespace kwz::hevc::ctu {

namespace {

// The last four modes cut the coding block at a quarter of its size: in a 32x32 block, Part2NxnU
// has 8 rows above 24 and Part2NxnD 24 above 8, while PartnLx2N and PartnRx2N do the same with
// columns.
enum PartMode : uint8_t { Part2Nx2N, Part2NxN, PartNx2N, PartNxN, Part2NxnU, Part2NxnD, PartnLx2N, PartnRx2N };

// Calls f on every BlockInfo of a block, clipped to the picture.
template <class F>
void for_units(PictureMaps& m, uint32_t x, uint32_t y, uint32_t w, uint32_t h, F f) {
    // The ends are exclusive and in units of 4 samples: x = 8 with w = 8 visits columns 2 and 3.
    const uint32_t x_end = std::min((x + w) >> 2, m.geo.width4), y_end = std::min((y + h) >> 2, m.geo.height4);
    for (uint32_t j = y >> 2; j < y_end; ++j) {
        BlockInfo* row = &m.blocks[size_t(j) * m.geo.width4];
        for (uint32_t i = x >> 2; i < x_end; ++i) f(row[i]);
    }
}

// Availability of the unit left of (or above) one at x (at y): inside the CTB always, as slices
// and tiles begin at CTB boundaries and z-order decodes it first; across the edge, the CTB's.
bool left_available(const CtuContext& c, uint32_t x) {
    // The mask leaves the offset inside the CTB: with 64x64 CTBs, x = 72 gives 8, so the unit on
    // its left is in the same CTB, while x = 64 gives 0 and falls back on the flag decode_ctu set.
    return (x & ((1u << c.sps.ctb_log2_size) - 1)) != 0 || c.ctb_left_available;
}
bool up_available(const CtuContext& c, uint32_t y) {
    return (y & ((1u << c.sps.ctb_log2_size) - 1)) != 0 || c.ctb_up_available;
}

// Reads the bins of part_mode. How many there are depends on the block size, so a test that
// returns early also keeps later bins from being consumed.
int decode_part_mode(CtuContext& c, int log2_size) {
    Cabac& cab = c.cabac;
    const int min_cb = c.sps.min_cb_log2_size;
    if (c.pred_mode_intra) {
        // An intra block can be split into four parts at the smallest coding block size alone;
        // above it nothing is read.
        if (log2_size != min_cb) return Part2Nx2N;
        return cab.decode_decision(c.ctx[ctx::part_mode]) ? Part2Nx2N : PartNxN;
    }
    if (cab.decode_decision(c.ctx[ctx::part_mode])) return Part2Nx2N;
    const bool horizontal = cab.decode_decision(c.ctx[ctx::part_mode + 1]);
    if (log2_size == min_cb) {
        if (horizontal) return Part2NxN;
        // An 8x8 block has no inter NxN split, so the third bin is absent and the mode is already
        // settled.
        if (log2_size == 3) return PartNx2N;
        return cab.decode_decision(c.ctx[ctx::part_mode + 2]) ? PartNx2N : PartNxN;
    }
    if (!c.sps.amp_enabled_flag) return horizontal ? Part2NxN : PartNx2N;
    // A context-coded 1 means the halves are equal. Otherwise a bypass bin says where the short
    // part lies: bins 0, 1, 0, 1 give Part2NxnD.
    if (cab.decode_decision(c.ctx[ctx::part_mode + 3])) return horizontal ? Part2NxN : PartNx2N;
    const int which = cab.decode_bypass();
    return horizontal ? (which ? Part2NxnD : Part2NxnU) : (which ? PartnRx2N : PartnLx2N);
}

// Copies raw samples from the bitstream into the three planes, with no prediction or transform.
// CABAC is left at its current position, the bits are read directly, and CABAC is restarted behind
// them; the context states in c.ctx are untouched.
Result<void> pcm_sample(CtuContext& c, uint32_t x0, uint32_t y0, int log2_size) {
    const uint64_t total_bits = uint64_t(c.data.size()) * 8;
    // The samples start on a byte boundary, so the position is rounded up: bit 17 becomes 24.
    uint64_t pos = (c.cabac.bit_position() + 7) & ~uint64_t(7);
    auto read = [&](int n) -> int {
        int v = 0;
        for (int i = 0; i < n; ++i, ++pos) v = (v << 1) | ((c.data[pos >> 3] >> (7 - (pos & 7))) & 1);
        return v;
    };
    const int n = 1 << log2_size;
    const int depth_y = c.sps.pcm_bit_depth_luma, depth_c = c.sps.pcm_bit_depth_chroma;
    // An 8x8 block with 8-bit samples needs 512 luma and 256 chroma bits. Checking the total once,
    // before any sample is written, is what lets `read` go without a bounds check of its own.
    const uint64_t needed = uint64_t(n) * n * depth_y + 2 * uint64_t(n / 2) * (n / 2) * depth_c;
    if (pos + needed > total_bits) return unexpected_end();
    with_pixel(c.bit_depth, [&](auto px) {
        using Pixel = decltype(px);
        Plane& luma = c.pic.planes[0];
        for (int i = 0; i < n; ++i) {
            Pixel* row = luma.row<Pixel>(y0 + uint32_t(i)) + x0;
            // Samples coded with fewer bits are scaled up to the picture's depth: a 5-bit 31
            // becomes 248 at 8 bits.
            for (int j = 0; j < n; ++j) row[j] = Pixel(read(depth_y) << (c.bit_depth - depth_y));
        }
        for (int ci = 1; ci < 3; ++ci) {
            Plane& p = c.pic.planes[ci];
            for (int i = 0; i < n / 2; ++i) {
                Pixel* row = p.row<Pixel>(y0 / 2 + uint32_t(i)) + x0 / 2;
                for (int j = 0; j < n / 2; ++j) row[j] = Pixel(read(depth_c) << (c.bit_depth - depth_c));
            }
        }
    });
    // Rounds up again because the sample bits need not end on a byte boundary.
    c.cabac.init_at((pos + 7) >> 3);
    return {};
}

// IntraPredModeY of a prediction block from mpm_idx or rem_intra_luma_pred_mode (clause 8.4.2).
int derive_luma_mode(const CtuContext& c, uint32_t x, uint32_t y, bool prev_flag, int value) {
    // Builds the three most probable modes from the left and upper neighbours. A neighbour that is
    // unavailable or not intra counts as mode 1 (DC), so the intra_mode of earlier blocks must
    // already be in the map.
    const PictureMaps& m = c.maps;
    int cand_a = 1, cand_b = 1;
    if (left_available(c, x)) {
        const BlockInfo& b = m.block(x - 1, y);
        if (b.pred_mode == 1) cand_a = b.intra_mode;
    }
    // Not across the CTB's top edge.
    if ((y & ((1u << c.sps.ctb_log2_size) - 1)) != 0) {
        const BlockInfo& b = m.block(x, y - 1);
        if (b.pred_mode == 1) cand_b = b.intra_mode;
    }
    int list[3];
    if (cand_a == cand_b) {
        if (cand_a < 2) {
            // Both neighbours are planar (0) or both DC (1), so there is no direction to build on;
            // the list is planar, DC and vertical (26).
            list[0] = 0, list[1] = 1, list[2] = 26;
        } else {
            // For a shared angular mode the list adds the directions on either side, wrapping
            // within 2 to 33: mode 10 gives 9 and 11, mode 2 gives 33 and 3.
            list[0] = cand_a;
            list[1] = 2 + ((cand_a + 29) % 32);
            list[2] = 2 + ((cand_a - 2 + 1) % 32);
        }
    } else {
        list[0] = cand_a, list[1] = cand_b;
        // The third entry is the first of planar, DC and vertical that the two neighbours have not
        // taken.
        list[2] = (cand_a != 0 && cand_b != 0) ? 0 : (cand_a != 1 && cand_b != 1) ? 1 : 26;
    }
    if (prev_flag) return list[value];
    // The remaining mode is an index among the 32 modes outside the list. Stepping over the
    // entries in ascending order turns it into a mode number: with 0, 1 and 26 in the list, 24
    // becomes 25, then 26, then 27. Unsorted entries could be stepped over wrongly.
    std::sort(list, list + 3);
    int mode = value;
    for (const int cand : list)
        if (mode >= cand) ++mode;
    return mode;
}

Result<void> intra_cu(CtuContext& c, uint32_t x0, uint32_t y0, int log2_size) {
    Cabac& cab = c.cabac;
    const int n = 1 << log2_size;
    const Sps& sps = c.sps;
    // The PCM flag is coded as a terminating bin and is present just for unsplit blocks in the
    // allowed size range, so it has to be the last test.
    if (c.part_mode == Part2Nx2N && sps.pcm_enabled_flag && log2_size >= sps.log2_min_ipcm_cb_size &&
        log2_size <= sps.log2_max_ipcm_cb_size && cab.decode_terminate()) {
        if (auto r = pcm_sample(c, x0, y0, log2_size); !r) return r;
        const uint8_t extra = sps.pcm_loop_filter_disabled_flag ? block_flag::pcm_no_filter : 0;
        // A PCM block counts as DC when later blocks derive their modes from it.
        for_units(c.maps, x0, y0, uint32_t(n), uint32_t(n), [&](BlockInfo& b) {
            b.intra_mode = 1;
            b.flags |= extra;
        });
        c.store_qp(x0, y0, uint32_t(n));
        return {};
    }
    const int num_pb = c.part_mode == PartNxN ? 4 : 1;
    const int pb = num_pb == 4 ? n / 2 : n;
    bool prev[4];
    // The flags of all parts come before the first mode index in the bitstream, hence the separate
    // loop.
    for (int j = 0; j < num_pb; ++j) prev[j] = cab.decode_decision(c.ctx[ctx::prev_intra_luma_pred_flag]);
    int mode0 = 0;
    for (int j = 0; j < num_pb; ++j) {
        const uint32_t x = x0 + uint32_t((j & 1) * pb), y = y0 + uint32_t((j >> 1) * pb);
        int value;
        // mpm_idx is one or two bypass bins: 0 gives 0, 10 gives 1 and 11 gives 2.
        if (prev[j])
            value = cab.decode_bypass() ? 1 + cab.decode_bypass() : 0;
        else
            value = int(cab.decode_bypass_bits(5));
        const int mode = derive_luma_mode(c, x, y, prev[j], value);
        if (j == 0) mode0 = mode;
        // Stored before the next part is handled, because derive_luma_mode reads the modes of the
        // parts to the left and above from the map.
        for_units(c.maps, x, y, uint32_t(pb), uint32_t(pb), [&](BlockInfo& b) { b.intra_mode = uint8_t(mode); });
    }
    if (!cab.decode_decision(c.ctx[ctx::intra_chroma_pred_mode])) {
        c.intra_pred_mode_c = mode0;
    } else {
        static constexpr int candidates[4] = {0, 26, 10, 1};
        const int m = candidates[cab.decode_bypass_bits(2)];
        // A candidate equal to the luma mode would duplicate the choice of taking over that mode,
        // so it stands for mode 34 instead: with luma mode 26, index 1 yields 34.
        c.intra_pred_mode_c = m == mode0 ? 34 : m;
    }
    const bool split = num_pb == 4;
    // An NxN block is split at depth 0 without a flag, so one level is added to the permitted
    // depth to make up for it.
    if (auto r = transform_tree(c, x0, y0, x0, y0, log2_size, 0, 0, sps.max_transform_hierarchy_depth_intra + split,
                                split, true, true);
        !r)
        return r;
    c.store_qp(x0, y0, uint32_t(n));
    return {};
}

// Reads the prediction blocks in coding order and then the residual. With n = 32, s is 16, q is 8
// and t is 24, so the two parts of an asymmetric split add up to the block.
Result<void> inter_cu(CtuContext& c, uint32_t x0, uint32_t y0, int log2_size) {
    const int n = 1 << log2_size, s = n / 2, q = n / 4, t = 3 * n / 4;
    struct Block {
        int x, y, w, h;
    };
    Block blocks[4];
    int count = 2;
    switch (c.part_mode) {
        case Part2Nx2N: blocks[0] = {0, 0, n, n}, count = 1; break;
        case Part2NxN: blocks[0] = {0, 0, n, s}, blocks[1] = {0, s, n, s}; break;
        case PartNx2N: blocks[0] = {0, 0, s, n}, blocks[1] = {s, 0, s, n}; break;
        case PartNxN:
            blocks[0] = {0, 0, s, s}, blocks[1] = {s, 0, s, s}, blocks[2] = {0, s, s, s}, blocks[3] = {s, s, s, s};
            count = 4;
            break;
        case Part2NxnU: blocks[0] = {0, 0, n, q}, blocks[1] = {0, q, n, t}; break;
        case Part2NxnD: blocks[0] = {0, 0, n, t}, blocks[1] = {0, t, n, q}; break;
        case PartnLx2N: blocks[0] = {0, 0, q, n}, blocks[1] = {q, 0, t, n}; break;
        default: blocks[0] = {0, 0, t, n}, blocks[1] = {t, 0, q, n}; break;
    }
    bool merge0 = false;
    for (int i = 0; i < count; ++i) {
        const Block& b = blocks[i];
        auto merge = prediction_unit(c, x0, y0, n, x0 + uint32_t(b.x), y0 + uint32_t(b.y), b.w, b.h, i, false);
        if (!merge) return std::unexpected(merge.error());
        if (i == 0) merge0 = *merge;
    }
    // An unsplit merged block without residual would have been coded as skipped, so its flag is
    // not in the bitstream and is taken as true. Other inter blocks read it, and a 0 leaves out
    // the transform tree.
    const bool root_cbf =
        (c.part_mode == Part2Nx2N && merge0) ? true : c.cabac.decode_decision(c.ctx[ctx::rqt_root_cbf]);
    if (root_cbf) {
        if (auto r = transform_tree(c, x0, y0, x0, y0, log2_size, 0, 0, c.sps.max_transform_hierarchy_depth_inter,
                                    false, true, true);
            !r)
            return r;
    }
    c.store_qp(x0, y0, uint32_t(n));
    return {};
}

// Reads what the coding unit decides, writes that to the map in one pass, and hands over to the
// intra, inter or skip path. On success each path ends in store_qp, which carries the QP on to the
// next quantization group.
Result<void> coding_unit(CtuContext& c, uint32_t x0, uint32_t y0, int log2_size, int depth) {
    Cabac& cab = c.cabac;
    const uint32_t n = 1u << log2_size;
    c.cu_transquant_bypass = c.pps.transquant_bypass_enabled_flag && cab.decode_decision(c.ctx[ctx::cu_transquant_bypass_flag]);
    // With QP deltas enabled, coding_quadtree has already set the predicted QP for the group, so
    // it must not be overwritten here.
    if (!c.pps.cu_qp_delta_enabled_flag) c.qp_y = c.slice_qp;
    bool skip = false;
    if (c.sh.slice_type != SliceI) {
        // The context is chosen by how many of the left and upper neighbours are skipped, 0 to 2.
        int inc = 0;
        if (left_available(c, x0) && c.maps.block(x0 - 1, y0).cu_skip_flag) ++inc;
        if (up_available(c, y0) && c.maps.block(x0, y0 - 1).cu_skip_flag) ++inc;
        skip = cab.decode_decision(c.ctx[size_t(ctx::cu_skip_flag + inc)]);
    }
    // The prediction mode and partitioning are read before the units are written: neither looks
    // at them, and one pass then sets every field the coding unit decides.
    if (skip) {
        c.pred_mode_intra = false;
        c.part_mode = Part2Nx2N;
    } else {
        c.pred_mode_intra = c.sh.slice_type == SliceI || cab.decode_decision(c.ctx[ctx::pred_mode_flag]);
        c.part_mode = uint8_t(decode_part_mode(c, log2_size));
    }
    // Whole records, QpY as it stands: store_qp rewrites it only if a cu_qp_delta changes it.
    // Put together in a register: stored byte by byte and loaded whole, it stalled.
    static_assert(offsetof(BlockInfo, cu_skip_flag) == 0 && offsetof(BlockInfo, pred_mode) == 1 &&
                  offsetof(BlockInfo, ct_depth) == 2 && offsetof(BlockInfo, qp_y) == 4 &&
                  offsetof(BlockInfo, flags) == 5 && std::endian::native == std::endian::little);
    // Byte 0 is the skip flag, byte 1 the prediction mode (1 intra, 2 inter), byte 2 the depth,
    // byte 4 the QP and byte 5 the flags; the other bytes become zero. The cast to uint8_t keeps a
    // negative QP such as -3 to its own byte (0xFD), as sign extension would set the flag bits
    // too.
    const uint64_t fields = uint64_t(skip) | uint64_t(c.pred_mode_intra ? 1 : 2) << 8 | uint64_t(depth) << 16 |
                            uint64_t(uint8_t(c.qp_y)) << 32 |
                            uint64_t(c.cu_transquant_bypass ? block_flag::bypass : 0) << 40;
    BlockInfo unit;
    std::memcpy(static_cast<void*>(&unit), &fields, sizeof unit);
    // Records what the map now holds, so that store_qp can tell whether a delta changed the QP
    // afterwards.
    c.qp_y_stored = c.qp_y;
    c.maps.fill_blocks(x0, y0, n, n, unit, block_flag::tu_left | block_flag::pu_left,
                       block_flag::tu_top | block_flag::pu_top);
    c.ct_depth = depth;
    if (skip) {
        // A skipped unit is one merged prediction block of the full size with no residual, so
        // neither rqt_root_cbf nor a transform tree follows.
        auto merge = prediction_unit(c, x0, y0, int(n), x0, y0, int(n), int(n), 0, true);
        if (!merge) return std::unexpected(merge.error());
        c.store_qp(x0, y0, n);
        return {};
    }
    return c.pred_mode_intra ? intra_cu(c, x0, y0, log2_size) : inter_cu(c, x0, y0, log2_size);
}

// Reads the QP delta and applies it to the group's predicted QP. The map is not touched here;
// store_qp updates it at the end of the coding unit.
Result<void> cu_qp_delta(CtuContext& c) {
    Cabac& cab = c.cabac;
    int prefix = 0;
    while (prefix < 5 && cab.decode_decision(c.ctx[size_t(ctx::cu_qp_delta_abs + (prefix ? 1 : 0))])) ++prefix;
    int64_t value = prefix;
    // A prefix of five ones continues in an Exp-Golomb suffix: bits 1, 0, 1 add 1 for the leading
    // one and 1 for the last bit, making 5 + 2 = 7.
    if (prefix == 5) {
        int k = 0;
        int64_t suffix = 0;
        while (cab.decode_bypass()) {
            suffix += int64_t(1) << k;
            // Bounds the run of ones, which damaged data could otherwise make too long for the
            // shifts.
            if (++k == 31) return invalid("cu_qp_delta_abs too large");
        }
        for (int i = k - 1; i >= 0; --i) suffix += int64_t(cab.decode_bypass()) << i;
        value += suffix;
    }
    if (value > 0 && cab.decode_bypass()) value = -value;
    const int qp_bd_offset = 6 * (c.bit_depth - 8);
    // The permitted range is -26 to 25 at 8 bits and -32 to 31 at 10 bits.
    if (value < -(26 + qp_bd_offset / 2) || value > 25 + qp_bd_offset / 2) return invalid("cu_qp_delta out of range");
    c.cu_qp_delta_val = int(value);
    c.is_cu_qp_delta_coded = true;
    // The QP wraps around within its range: at 8 bits a prediction of 50 and a delta of 5 give 107
    // % 52 = 3. The added 52 + 2 * qp_bd_offset keeps the dividend from going negative.
    c.qp_y = ((c.qp_y_pred + c.cu_qp_delta_val + 52 + 2 * qp_bd_offset) % (52 + qp_bd_offset)) - qp_bd_offset;
    return {};
}

// Small intra blocks scan across the prediction direction: modes near horizontal (6 to 14) use the
// vertical scan 2, and modes near vertical (22 to 30) the horizontal scan 1. The size is that of
// the luma block for chroma too, so 4x4 chroma belonging to 8x8 luma still qualifies.
int scan_index(const CtuContext& c, int log2_luma_size, int mode) {
    if (!c.pred_mode_intra || log2_luma_size > 3) return 0;
    if (mode >= 6 && mode <= 14) return 2;
    if (mode >= 22 && mode <= 30) return 1;
    return 0;
}

// Parsing and reconstruction go together block by block, so the samples are finished before a
// later block is predicted from them.
Result<void> code_block(CtuContext& c, int ci, uint32_t x, uint32_t y, int log2_size, int scan_idx) {
    auto info = residual::residual_coding(c, log2_size, ci, scan_idx);
    if (!info) return std::unexpected(info.error());
    transform::reconstruct_residual(c, ci, x, y, log2_size, *info);
    return {};
}

}  // namespace

Result<void> coding_quadtree(CtuContext& c, uint32_t x0, uint32_t y0, int log2_size, int depth) {
    const uint32_t size = 1u << log2_size;
    const PictureGeometry& g = c.maps.geo;
    const int min_cb = c.sps.min_cb_log2_size;
    bool split;
    // The split flag is present just when the block fits in the picture and can still be divided.
    // One that crosses the edge is split without a flag: in a picture 1080 rows high, a 64x64
    // block at row 1024 splits, the 32x32 block at 1024 fits, and the one at 1056 splits again.
    if (x0 + size <= g.width && y0 + size <= g.height && log2_size > min_cb) {
        int inc = 0;
        if (left_available(c, x0) && c.maps.block(x0 - 1, y0).ct_depth > depth) ++inc;
        if (up_available(c, y0) && c.maps.block(x0, y0 - 1).ct_depth > depth) ++inc;
        split = c.cabac.decode_decision(c.ctx[size_t(ctx::split_cu_flag + inc)]);
    } else {
        split = log2_size > min_cb;
    }
    // Starts a quantization group. Blocks smaller than the group skip this and share its
    // prediction and its single QP delta; a larger coding block is a group of its own. It has to
    // run before coding_unit, which writes qp_y into the map.
    if (c.pps.cu_qp_delta_enabled_flag && log2_size >= c.log2_min_cu_qp_delta_size) {
        c.is_cu_qp_delta_coded = false;
        c.cu_qp_delta_val = 0;
        // A neighbour counts only inside the CTB, where it is always available.
        const uint32_t inside = (1u << c.sps.ctb_log2_size) - 1;
        const int qa = (x0 & inside) ? int(c.maps.block(x0 - 1, y0).qp_y) : c.qp_y_prev;
        const int qb = (y0 & inside) ? int(c.maps.block(x0, y0 - 1).qp_y) : c.qp_y_prev;
        // The average is rounded up, so 30 and 33 predict 32. qp_y starts at the prediction and
        // keeps it until a delta is read.
        c.qp_y_pred = c.qp_y = (qa + qb + 1) >> 1;
    }
    if (!split) return coding_unit(c, x0, y0, log2_size, depth);
    const uint32_t x1 = x0 + size / 2, y1 = y0 + size / 2;
    if (auto r = coding_quadtree(c, x0, y0, log2_size - 1, depth + 1); !r) return r;
    // Quarters that begin outside the picture are not in the bitstream, so they are left out
    // without reading anything.
    if (x1 < g.width)
        if (auto r = coding_quadtree(c, x1, y0, log2_size - 1, depth + 1); !r) return r;
    if (y1 < g.height)
        if (auto r = coding_quadtree(c, x0, y1, log2_size - 1, depth + 1); !r) return r;
    if (x1 < g.width && y1 < g.height)
        if (auto r = coding_quadtree(c, x1, y1, log2_size - 1, depth + 1); !r) return r;
    return {};
}

// Reads the split and coded-block flags on the way down and reconstructs at the leaves. x_base and
// y_base are the parent's corner, which four 4x4 luma blocks need to place the chroma they share.
Result<void> transform_tree(CtuContext& c, uint32_t x0, uint32_t y0, uint32_t x_base, uint32_t y_base,
                            int log2_size, int depth, int blk_idx, int max_depth, bool intra_split, bool parent_cbf_cb,
                            bool parent_cbf_cr) {
    Cabac& cab = c.cabac;
    const Sps& sps = c.sps;
    bool split;
    if (log2_size <= sps.max_tb_log2_size && log2_size > sps.min_tb_log2_size && depth < max_depth &&
        !(intra_split && depth == 0)) {
        split = cab.decode_decision(c.ctx[size_t(ctx::split_transform_flag + 5 - log2_size)]);
    } else {
        // When the inter hierarchy depth is 0, a partitioned inter unit is still split once, and
        // no flag says so.
        const bool inter_split = sps.max_transform_hierarchy_depth_inter == 0 && !c.pred_mode_intra &&
                                 c.part_mode != Part2Nx2N && depth == 0;
        split = log2_size > sps.max_tb_log2_size || (intra_split && depth == 0) || inter_split;
    }
    bool cbf_cb = parent_cbf_cb, cbf_cr = parent_cbf_cr;
    // 4x4 luma blocks have no chroma flags of their own and keep the parent's. Above that size, a
    // flag is read at depth 0 or where the parent's was set; an unset one rules out chroma in the
    // whole subtree.
    if (log2_size > 2) {
        cbf_cb = (depth == 0 || parent_cbf_cb) && cab.decode_decision(c.ctx[size_t(ctx::cbf_chroma + depth)]);
        cbf_cr = (depth == 0 || parent_cbf_cr) && cab.decode_decision(c.ctx[size_t(ctx::cbf_chroma + depth)]);
    }
    if (split) {
        const uint32_t half = 1u << (log2_size - 1);
        for (int i = 0; i < 4; ++i) {
            const uint32_t x = x0 + (i & 1) * half, y = y0 + (i >> 1) * half;
            if (auto r = transform_tree(c, x, y, x0, y0, log2_size - 1, depth + 1, i, max_depth, intra_split, cbf_cb,
                                        cbf_cr);
                !r)
                return r;
        }
        return {};
    }
    // An inter unit with an unsplit tree and no coded chroma must have coded luma, as rqt_root_cbf
    // has already promised a residual; the flag is therefore not coded.
    const bool cbf_luma = (c.pred_mode_intra || depth != 0 || cbf_cb || cbf_cr)
                              ? cab.decode_decision(c.ctx[size_t(ctx::cbf_luma + (depth == 0 ? 1 : 0))])
                              : true;
    const uint32_t n = 1u << log2_size;
    // At depth 0 the block is the coding unit, whose edges are marked already.
    if (depth > 0) c.maps.mark_edges(x0, y0, n, n, block_flag::tu_left, block_flag::tu_top);
    if (cbf_luma) for_units(c.maps, x0, y0, n, n, [](BlockInfo& b) { b.flags |= block_flag::coded; });
    // The delta comes ahead of the first coded block of the quantization group, so the QP is
    // settled before any residual of that block is reconstructed. Coded chroma alone is enough to
    // trigger it.
    if ((cbf_luma || cbf_cb || cbf_cr) && c.pps.cu_qp_delta_enabled_flag && !c.is_cu_qp_delta_coded)
        if (auto r = cu_qp_delta(c); !r) return r;

    const int luma_mode = c.maps.block(x0, y0).intra_mode;
    // Prediction runs per transform block, right before the residual, because it draws on the
    // reconstructed samples of the blocks before it.
    if (c.pred_mode_intra) intra::predict(c, 0, x0, y0, log2_size, luma_mode);
    if (cbf_luma)
        if (auto r = code_block(c, 0, x0, y0, log2_size, scan_index(c, log2_size, luma_mode)); !r) return r;
    // Chroma of four 4x4 luma blocks is handled once, with the last of them: an 8x8 block at (16,
    // 8) split this way gets one 4x4 block per chroma plane at (8, 4).
    if (log2_size > 2 || blk_idx == 3) {
        const int log2_c = log2_size > 2 ? log2_size - 1 : 2;
        const uint32_t xc = (log2_size > 2 ? x0 : x_base) / 2, yc = (log2_size > 2 ? y0 : y_base) / 2;
        const int scan_c = scan_index(c, log2_size, c.intra_pred_mode_c);
        const bool cbf[2] = {cbf_cb, cbf_cr};
        for (int ci = 1; ci < 3; ++ci) {
            if (c.pred_mode_intra) intra::predict(c, ci, xc, yc, log2_c, c.intra_pred_mode_c);
            if (cbf[ci - 1])
                if (auto r = code_block(c, ci, xc, yc, log2_c, scan_c); !r) return r;
        }
    }
    return {};
}

}  // namespace kwz::hevc::ctu
