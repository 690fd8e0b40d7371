/*
 * Reads one macroblock's residual and leaves it dequantised in m.coeffs. read_residual is a single
 * walk for both entropy modes, in stream order: luma DC, luma, chroma DC, chroma AC. Its Blocks
 * argument delivers levels either as positions and values, where a DC transform or an interleaved
 * scan has to be resolved first, or straight into a LevelSink. It takes m.qp as it stands, so the
 * macroblock's QP delta must be applied before the call.
 */
#include "kwz-codec-h264/src/decoder/entropy.h"

#include <algorithm>

#include "kwz-codec-h264/src/cavlc.h"
#include "kwz-codec-h264/src/decoder/cabac_syntax.h"
#include "kwz-codec-h264/src/transform.h"

namespace kwz::h264 {

// nc picks the CAVLC code table from the coefficient counts of the left and top blocks. Chroma DC
// (cat 3) does not depend on neighbours and passes -1.
Result<int> CavlcBlocks::block(MbCursor& m, int cat, int index, int max_num_coeff, uint8_t* positions, int32_t* levels) {
    int nc = -1;
    if (cat != 3) {
        // For cat 4 the index runs through both chroma planes, so 6 is comp 2, x 0, y 1. Otherwise
        // it is a luma raster index, where 6 is x 2, y 1.
        int comp = cat == 4 ? 1 + (index >> 2) : 0;
        int x = cat == 4 ? index & 1 : index & 3;
        int y = cat == 4 ? (index >> 1) & 1 : index >> 2;
        auto [avail_a, na] = m.left_total_coeff(comp, x, y);
        auto [avail_b, nb] = m.top_total_coeff(comp, x, y);
        // Counts of 3 and 4 give an nc of 4; a single available neighbour is used alone.
        nc = avail_a && avail_b ? (na + nb + 1) >> 1 : avail_a ? na : avail_b ? nb : 0;
    }
    int32_t raw[16];
    H264_CHECK(cavlc::residual_block(r, nc, max_num_coeff, raw));
    int count = 0;
    for (int i = 0; i < max_num_coeff; ++i) {
        if (raw[i] == 0) continue;
        positions[count] = static_cast<uint8_t>(i);
        levels[count++] = raw[i];
    }
    return count;
}

Result<int> CavlcBlocks::block(MbCursor& m, int cat, int index, int max_num_coeff, const LevelSink& sink) {
    uint8_t positions[16];
    int32_t levels[16];
    int count;
    H264_TRY(count, block(m, cat, index, max_num_coeff, positions, levels));
    for (int i = 0; i < count; ++i) sink.store(positions[i], levels[i]);
    return count;
}

// The category fixes the number of coefficients in CABAC. The flag is read apart so that an
// uncoded block costs no call to the coefficient reader. Both are inlined into read_residual
// below, where the categories are constants.
[[gnu::always_inline]] inline Result<int> CabacBlocks::block(MbCursor& m, int cat, int index, int, uint8_t* positions,
                                                              int32_t* levels) {
    if (!cabac_syntax::decode_coded_block_flag(e, m, cat, index)) return 0;
    return cabac_syntax::block_result(cabac_syntax::decode_dc_block(e, cat, positions, levels));
}

[[gnu::always_inline]] inline Result<int> CabacBlocks::block(MbCursor& m, int cat, int index, int,
                                                              const LevelSink& sink) {
    // Category 5 reads no flag: the cbp bit tested in read_residual already marks the 8x8 block as
    // coded.
    if (cat != 5 && !cabac_syntax::decode_coded_block_flag(e, m, cat, index)) return 0;
    return cabac_syntax::block_result(cabac_syntax::decode_residual_block(e, cat, sink));
}

namespace entropy {

Result<void> apply_qp_delta(MbCursor& m, int32_t delta) {
    if (delta < -26 || delta > 25) return invalid("mb_qp_delta out of range");
    m.prev_qp_delta_nonzero = delta != 0;
    // The QP wraps within 0 to 51, and adding 52 keeps the dividend from going negative: 3 with a
    // delta of -10 becomes 45, and 50 with a delta of 5 becomes 3.
    m.qp = (m.qp + delta + 52) % 52;
    return {};
}

Result<void> read_mb_qp_delta(MbCursor& m, BitReader& r) {
    int32_t delta;
    H264_TRY(delta, r.read_se());
    return apply_qp_delta(m, delta);
}

namespace {

int16_t clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

}  // namespace

// m.coeffs holds luma 4x4 block k at 16 * k, 8x8 block b8 at 64 * b8, and block k of chroma plane
// c at 256 + 64 * c + 16 * k. In coded_block_mask, bits 0 to 15 stand for luma 4x4 blocks, 16 to
// 23 for chroma blocks and 24 to 27 for 8x8 blocks. A read error returns at once, leaving what was
// stored so far.
template <class Blocks>
Result<void> read_residual(MbCursor& m, Blocks& blocks, bool is_intra, int cbp, bool transform_8x8, bool is_intra16x16) {
    MbInfo& info = m.cur();
    const DequantTables& dq = *m.dequant;
    int list4 = is_intra ? 0 : 3;
    uint8_t pos[64];
    int32_t lev[64];
    int qp = m.qp;
    if (is_intra16x16) {
        int count;
        H264_TRY(count, blocks.block(m, 0, 0, 16, pos, lev));
        if (count > 0) {
            info.dc_coded |= 1;
            int32_t dc[16] = {};
            for (int i = 0; i < count; ++i) dc[tables::zigzag_4x4[pos[i]]] = lev[i];
            transform::luma_dc_transform(dc, qp, dq.level4x4[0][qp % 6][0]);
            for (int k = 0; k < 16; ++k) {
                if (dc[k] == 0) continue;
                m.coeffs[16 * k] = static_cast<int16_t>(dc[k]);  // clamped by the transform
                m.coded_block_mask |= 1u << k;
            }
        }
    }
    // The quantiser's part of the sinks is the macroblock's: made once, pointed at each block.
    LevelSink luma4 = LevelSink::make(m.coeffs, tables::zigzag_4x4 + (is_intra16x16 ? 1 : 0),
                                      dq.level4x4[list4][qp % 6], qp, 4);
    for (int b8 = 0; b8 < 4; ++b8) {
        if (!((cbp >> b8) & 1)) continue;
        int base = 8 * (b8 >> 1) + 2 * (b8 & 1);  // raster index of the 8x8 block's first 4x4 block
        static constexpr int kSub[4] = {0, 1, 4, 5};
        if (transform_8x8) {
            const LevelSink sink = LevelSink::make(m.coeffs + 64 * b8, tables::zigzag_8x8,
                                                   dq.level8x8[is_intra ? 0 : 1][qp % 6], qp, 6);
            int total = 0;
            if constexpr (Blocks::kCabac) {
                H264_TRY(total, blocks.block(m, 5, b8, 64, sink));
                for (int s : kSub) info.total_coeff[base + s] = static_cast<uint8_t>(total);
            } else {
                // The four interleaved 4x4 scans of an 8x8 block.
                for (int j = 0; j < 4; ++j) {
                    int count;
                    H264_TRY(count, blocks.block(m, 2, base + kSub[j], 16, pos, lev));
                    info.total_coeff[base + kSub[j]] = static_cast<uint8_t>(count);
                    total += count;
                    // Scan j carries every fourth coefficient of the 8x8 zigzag starting at j, so
                    // position 3 of scan 2 is coefficient 14.
                    for (int i = 0; i < count; ++i) sink.store_raster(tables::zigzag_8x8[4 * pos[i] + j], lev[i]);
                }
            }
            if (total > 0) {
                for (int s : kSub) info.nonzero_mask |= 1u << (base + s);
                m.coded_block_mask |= 1u << (24 + b8);
            }
            continue;
        }
        for (int s : kSub) {
            int k = base + s;
            int count;
            luma4.dst = m.coeffs + 16 * k;
            // For Intra 16x16 the sink's scan table starts one entry in, so position 0 means scan
            // position 1 and the DC value stored above is not overwritten.
            H264_TRY(count, blocks.block(m, is_intra16x16 ? 1 : 2, k, is_intra16x16 ? 15 : 16, luma4));
            info.total_coeff[k] = static_cast<uint8_t>(count);
            if (count == 0) continue;
            info.nonzero_mask |= 1u << k;
            m.coded_block_mask |= 1u << k;
        }
    }
    int chroma = cbp >> 4;
    if (chroma == 0) return {};
    int qpc[2] = {chroma_qp(qp + m.pps->chroma_qp_index_offset), chroma_qp(qp + m.pps->second_chroma_qp_index_offset)};
    for (int c = 0; c < 2; ++c) {
        int count;
        H264_TRY(count, blocks.block(m, 3, c, 4, pos, lev));
        if (count == 0) continue;
        info.dc_coded |= 2 << c;
        int32_t v[4] = {};
        for (int i = 0; i < count; ++i) v[pos[i]] = lev[i];
        // The 2x2 transform runs before scaling, in 64 bits so that large levels cannot overflow
        // the sums.
        int64_t f[4] = {int64_t{v[0]} + v[1] + v[2] + v[3], int64_t{v[0]} - v[1] + v[2] - v[3],
                        int64_t{v[0]} + v[1] - v[2] - v[3], int64_t{v[0]} - v[1] - v[2] + v[3]};
        int32_t scale = dq.level4x4[list4 + 1 + c][qpc[c] % 6][0];
        for (int k = 0; k < 4; ++k) {
            // With f of 10, a scale of 160 and qpc of 12 this is (1600 << 2) >> 5 = 200. A result
            // of zero leaves the block's coded bit unset.
            int64_t dcc = ((f[k] * scale) << (qpc[c] / 6)) >> 5;
            int16_t stored = clamp16(dcc);
            if (stored == 0) continue;
            m.coeffs[256 + 64 * c + 16 * k] = stored;
            m.coded_block_mask |= 1u << (16 + 4 * c + k);
        }
    }
    if (chroma != 2) return {};
    for (int c = 0; c < 2; ++c) {
        LevelSink sink = LevelSink::make(m.coeffs, tables::zigzag_4x4 + 1, dq.level4x4[list4 + 1 + c][qpc[c] % 6], qpc[c], 4);
        for (int k = 0; k < 4; ++k) {
            int count;
            sink.dst = m.coeffs + 256 + 64 * c + 16 * k;
            H264_TRY(count, blocks.block(m, 4, 4 * c + k, 15, sink));
            // Stored under the same index that the CAVLC reader splits into plane, x and y.
            info.total_coeff_chroma[4 * c + k] = static_cast<uint8_t>(count);
            if (count == 0) continue;
            m.coded_block_mask |= 1u << (16 + 4 * c + k);
        }
    }
    return {};
}

// The template's body is in this file and the header declares both versions extern, so other units
// link against these two.
template Result<void> read_residual<CavlcBlocks>(MbCursor&, CavlcBlocks&, bool, int, bool, bool);
template Result<void> read_residual<CabacBlocks>(MbCursor&, CabacBlocks&, bool, int, bool, bool);

}  // namespace entropy
}  // namespace kwz::h264
