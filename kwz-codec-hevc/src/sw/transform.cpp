/*
 * Scales and reconstructs one transform block in two stages that meet in the context's scratch
 * coefficients. The scaler is built first from the block's QP, for use on each level as it is
 * decoded; reconstruction then inverts the scaled levels and adds them to the prediction already
 * in the plane. Both stages test cu_transquant_bypass, so it must not change between them.
 */
#include "kwz-codec-hevc/src/sw/transform.h"

#include <algorithm>
#include <cstring>

#include "kwz-codec-hevc/src/sw/dsp.h"

namespace kwz::hevc::transform {

namespace {

int quant_parameter(const ctu::CtuContext& c, int ci) {
    const int qp_bd_offset = 6 * (c.bit_depth - 8);
    if (ci == 0) return c.qp_y + qp_bd_offset;
    const int offset = ci == 1 ? c.pps.pps_cb_qp_offset + c.sh.slice_cb_qp_offset
                               : c.pps.pps_cr_qp_offset + c.sh.slice_cr_qp_offset;
    // At 8 bits, qp_y 37 with zero offsets maps to 34. The lower clamp keeps the returned sum from
    // going negative, as level_scaler uses it for a modulo and a shift.
    const int qpi = std::clamp(c.qp_y + offset, -qp_bd_offset, 57);
    return tables::chroma_qp(qpi) + qp_bd_offset;
}

// Zeroes the rows up to max_y of a block: whole rows of a size known at compile time, which
// become a few vector stores where a call per row with its length was slower.
void clear_rows(int16_t* coeffs, int log2_size, int max_y) {
    auto rows = [&]<int Log2>() {
        constexpr size_t row_bytes = sizeof(int16_t) << Log2;
        // Small blocks are cleared whole, ignoring max_y.
        if constexpr (Log2 <= 3) {
            std::memset(coeffs, 0, row_bytes << Log2);
        } else {
            for (int row = 0; row <= max_y; ++row) std::memset(coeffs + (row << Log2), 0, row_bytes);
        }
    };
    switch (log2_size) {
        case 2: return rows.operator()<2>();
        case 3: return rows.operator()<3>();
        case 4: return rows.operator()<4>();
        default: return rows.operator()<5>();
    }
}

}  // namespace

LevelScaler level_scaler(const ctu::CtuContext& c, int ci, int log2_size) {
    LevelScaler s;
    // The default level_scale of 0 marks bypass.
    if (c.cu_transquant_bypass) return s;
    const int qp = quant_parameter(c, ci);
    s.log2_size = log2_size;
    s.bd_shift = c.bit_depth + log2_size - 5;
    // QP 28 gives 64 << 4 = 1024; in an 8-bit 4x4 block with flat factors, level 1 becomes (16 *
    // 1024 + 16) >> 5 = 512.
    s.level_scale = int64_t(tables::level_scale[qp % 6]) << (qp / 6);
    s.round = int64_t(1) << (s.bd_shift - 1);
    if (c.scaling) s.factors = c.scaling->get(log2_size, c.pred_mode_intra ? ci : ci + 3);
    return s;
}

namespace {

template <class Pixel>
void reconstruct(ctu::CtuContext& c, int ci, uint32_t x, uint32_t y, int log2_size, const ctu::CoeffInfo& info) {
    const dsp::Table<Pixel>& d = dsp::table<Pixel>();
    int16_t* coeffs = c.scratch.coeffs;
    int16_t* residual = c.scratch.residual;
    Plane& plane = c.pic.planes[size_t(ci)];
    Pixel* dst = plane.row<Pixel>(y) + x;
    if (c.cu_transquant_bypass) {
        d.add_residual(dst, plane.stride, coeffs, log2_size, c.bit_depth);
    } else {
        if (info.transform_skip) {
            // Tested first, since a skipped intra 4x4 luma block must not reach the DST.
            d.transform_skip(coeffs, residual, c.bit_depth);
        } else if (log2_size == 2 && ci == 0 && c.pred_mode_intra) {
            d.idst4(coeffs, residual, c.bit_depth);
        } else if (info.max_x == 0 && info.max_y == 0) {
            // A lone DC level gives one value for the whole block, so only that coefficient needs
            // clearing.
            d.add_dc(dst, plane.stride, dsp::dc_residual(coeffs[0], c.bit_depth), log2_size, c.bit_depth);
            coeffs[0] = 0;
            return;
        } else {
            d.idct[log2_size - 2](coeffs, residual, info.max_x, info.max_y, c.bit_depth);
        }
        d.add_residual(dst, plane.stride, residual, log2_size, c.bit_depth);
    }
    // max_y must cover the last nonzero row, or stale levels leak into the next block.
    clear_rows(coeffs, log2_size, info.max_y);
}

}  // namespace

void reconstruct_residual(ctu::CtuContext& c, int ci, uint32_t x, uint32_t y, int log2_size,
                          const ctu::CoeffInfo& info) {
    with_pixel(c.bit_depth, [&](auto px) { reconstruct<decltype(px)>(c, ci, x, y, log2_size, info); });
}

}  // namespace kwz::hevc::transform
