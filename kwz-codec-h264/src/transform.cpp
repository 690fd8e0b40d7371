/*
 * Rebuilds residuals from coefficients and adds them to 8-bit predictions. build_dequant_tables
 * combines scaling lists with the norm factors ahead of time, the inverse transforms work in place
 * on raster-ordered blocks, and the add functions round, clip and write pixels. kernels() picks
 * one implementation set for the process, with the scalar code as the last resort.
 * luma_dc_transform is a separate step for the sixteen luma DC values, and scales them itself.
 */
#include "kwz-codec-h264/src/transform.h"

#include <algorithm>

#include "kwz-codec-h264/src/tables.h"

namespace kwz::h264::transform {

std::shared_ptr<const DequantTables> build_dequant_tables(const ScalingLists& lists) {
    auto t = std::make_shared<DequantTables>();
    for (int l = 0; l < 6; ++l) {
        int32_t weight[16];
        // Lists arrive in scan order while the norm tables are in raster order, so the weights are
        // moved to raster positions before the multiplication.
        for (int i = 0; i < 16; ++i) weight[tables::zigzag_4x4[i]] = lists.list4x4[l][i];
        for (int m = 0; m < 6; ++m)
            for (int p = 0; p < 16; ++p) t->level4x4[l][m][p] = weight[p] * tables::norm_adjust_4x4[m][p];
    }
    // Only the first two 8x8 lists, intra and inter luma, get tables.
    for (int l = 0; l < 2; ++l) {
        int32_t weight[64];
        for (int i = 0; i < 64; ++i) weight[tables::zigzag_8x8[i]] = lists.list8x8[l][i];
        for (int m = 0; m < 6; ++m)
            for (int p = 0; p < 64; ++p) t->level8x8[l][m][p] = weight[p] * tables::norm_adjust_8x8[m][p];
    }
    return t;
}

namespace {

// One 4-point inverse pass in place. All four intermediates are computed before the first write,
// because the outputs overwrite the inputs.
inline void butterfly4(int32_t& d0, int32_t& d1, int32_t& d2, int32_t& d3) {
    int32_t e = d0 + d2, f = d0 - d2, g = (d1 >> 1) - d3, h = d1 + (d3 >> 1);
    d0 = e + h;
    d1 = f + g;
    d2 = f - g;
    d3 = e - h;
}

// One dimension of the 8x8 transform over the values s[0], s[step], ... s[7 * step].
inline void butterfly8(int32_t* s, int step) {
    int32_t d[8];
    // The inputs are copied out first since the results go back to the same positions.
    for (int i = 0; i < 8; ++i) d[i] = s[i * step];
    int32_t a0 = d[0] + d[4], a4 = d[0] - d[4];
    int32_t a2 = (d[2] >> 1) - d[6], a6 = d[2] + (d[6] >> 1);
    int32_t b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
    int32_t a1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
    int32_t a3 = d[1] + d[7] - d[3] - (d[3] >> 1);
    int32_t a5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
    int32_t a7 = d[3] + d[5] + d[1] + (d[1] >> 1);
    int32_t b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2);
    int32_t b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
    s[0] = b0 + b7;
    s[1 * step] = b2 + b5;
    s[2 * step] = b4 + b3;
    s[3 * step] = b6 + b1;
    s[4 * step] = b6 - b1;
    s[5 * step] = b4 - b3;
    s[6 * step] = b2 - b5;
    s[7 * step] = b0 - b7;
}

inline uint8_t clip_pixel(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

// Rows, then columns, then a rounded division by 64. A lone DC of 64 spreads to 64 at each
// position, and (64 + 32) >> 6 adds 1 to each pixel. The halving shifts truncate, so swapping the
// passes can change the result.
void inverse_4x4(int32_t* b) {
    for (int i = 0; i < 4; ++i) butterfly4(b[4 * i], b[4 * i + 1], b[4 * i + 2], b[4 * i + 3]);
    for (int i = 0; i < 4; ++i) butterfly4(b[i], b[4 + i], b[8 + i], b[12 + i]);
    for (int i = 0; i < 16; ++i) b[i] = (b[i] + 32) >> 6;
}

void inverse_8x8(int32_t* b) {
    for (int i = 0; i < 8; ++i) butterfly8(b + 8 * i, 1);
    for (int i = 0; i < 8; ++i) butterfly8(b + i, 8);
    for (int i = 0; i < 64; ++i) b[i] = (b[i] + 32) >> 6;
}

// Shortcut for a block with only a DC: both passes would merely copy it to the 16 positions, so
// one rounded value gives the same result as inverse_4x4 followed by add_block.
void add_dc_4x4(int32_t dc, uint8_t* dst, size_t stride) {
    int32_t r = (dc + 32) >> 6;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) dst[y * stride + x] = clip_pixel(dst[y * stride + x] + r);
}

void add_block(const int32_t* residual, int size, uint8_t* dst, size_t stride) {
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) dst[y * stride + x] = clip_pixel(dst[y * stride + x] + residual[y * size + x]);
}

namespace {

// Whether the 4x4 block's coefficients after the DC are all zero.
bool dc_only(const int16_t* coeffs) {
    return std::all_of(coeffs + 1, coeffs + 16, [](int16_t c) { return c == 0; });
}

template <int N>
void add_scalar(const int16_t* coeffs, uint8_t* dst, size_t stride) {
    if (N == 4 && dc_only(coeffs)) {
        add_dc_4x4(coeffs[0], dst, stride);
        return;
    }
    // The transform needs 32-bit working room and overwrites its input, so the coefficients are
    // widened into a local copy and the caller's stay intact.
    int32_t block[N * N];
    std::copy_n(coeffs, N * N, block);
    if constexpr (N == 4) inverse_4x4(block);
    else inverse_8x8(block);
    add_block(block, N, dst, stride);
}

}  // namespace

const Kernels& scalar_kernels() {
    static const Kernels k{add_scalar<4>, add_scalar<8>, add_4x4_each<add_scalar<4>>};
    return k;
}

const Kernels& kernels() {
    // AVX2 is preferred, then SSE2, where a null pointer means the set is unavailable. The static
    // fixes the choice on the first call.
    static const Kernels& k = avx2_kernels() ? *avx2_kernels() : sse2_kernels() ? *sse2_kernels() : scalar_kernels();
    return k;
}

// A 4x4 Hadamard transform over rows and columns, then scaling by scale and qp, all in place.
void luma_dc_transform(int32_t* c, int qp, int32_t scale) {
    // Unsigned sums wrap on overflow, where signed ones would be undefined; the cast below
    // restores the sign.
    uint32_t f[16];
    for (int i = 0; i < 4; ++i) {  // rows
        uint32_t a = c[4 * i], b = c[4 * i + 1], d = c[4 * i + 2], e = c[4 * i + 3];
        f[4 * i] = a + b + d + e;
        f[4 * i + 1] = a + b - d - e;
        f[4 * i + 2] = a - b - d + e;
        f[4 * i + 3] = a - b + d - e;
    }
    for (int i = 0; i < 4; ++i) {  // columns
        uint32_t a = f[i], b = f[4 + i], d = f[8 + i], e = f[12 + i];
        f[i] = a + b + d + e;
        f[4 + i] = a + b - d - e;
        f[8 + i] = a - b - d + e;
        f[12 + i] = a - b + d - e;
    }
    int q6 = qp / 6;
    for (int i = 0; i < 16; ++i) {
        int64_t v = static_cast<int64_t>(static_cast<int32_t>(f[i])) * scale;
        // Below qp 36 this is a rounded right shift, and from 36 on a multiplication: qp 28 gives
        // (v + 2) >> 2, qp 51 gives v * 4. The 64-bit type holds the product before clamping.
        v = q6 < 6 ? (v + (int64_t{1} << (5 - q6))) >> (6 - q6) : v * (int64_t{1} << (q6 - 6));
        // The clamp keeps each DC within the int16_t range that the block kernels take as
        // coefficients.
        c[i] = static_cast<int32_t>(std::clamp<int64_t>(v, -32768, 32767));
    }
}

}  // namespace kwz::h264::transform
