#include "kwz-codec-hevc/src/sw/dsp.h"

#include <algorithm>

#include "kwz-codec-hevc/src/sw/dsp_impl.h"
#include "kwz-codec-hevc/src/tables.h"

namespace kwz::hevc::dsp {

namespace {

int16_t clip16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

void narrow_row(uint8_t* dst, const uint16_t* src, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) dst[i] = uint8_t(src[i]);
}

// Two-stage inverse transform with basis matrix m (rows = basis index): columns first, then rows.
template <int N>
void inverse_2d(const int8_t (*m)[32], int step, const int16_t* in, int16_t* out, int max_x, int max_y,
                int bit_depth) {
    int16_t tmp[N * N];
    for (int x = 0; x <= max_x; ++x)
        for (int y = 0; y < N; ++y) {
            int32_t sum = 0;
            for (int k = 0; k <= max_y; ++k) sum += m[k * step][y] * in[k * N + x];
            tmp[y * N + x] = clip16((sum + 64) >> 7);
        }
    const int shift = 20 - bit_depth;
    const int32_t round = 1 << (shift - 1);
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            int32_t sum = 0;
            for (int k = 0; k <= max_x; ++k) sum += m[k * step][x] * tmp[y * N + k];
            out[y * N + x] = clip16((sum + round) >> shift);
        }
}

template <int Log2>
void idct(const int16_t* in, int16_t* out, int max_x, int max_y, int bit_depth) {
    inverse_2d<(1 << Log2)>(tables::dct_matrix, 32 >> Log2, in, out, max_x, max_y, bit_depth);
}

void idst4(const int16_t* in, int16_t* out, int bit_depth) {
    int8_t m[4][32] = {};
    for (int k = 0; k < 4; ++k)
        for (int n = 0; n < 4; ++n) m[k][n] = tables::dst_matrix[k][n];
    inverse_2d<4>(m, 1, in, out, 3, 3, bit_depth);
}

void transform_skip(const int16_t* in, int16_t* out, int bit_depth) {
    const int shift = 20 - bit_depth;
    for (int i = 0; i < 16; ++i) out[i] = clip16(((in[i] << 7) + (1 << (shift - 1))) >> shift);
}

void add_residual(uint16_t* dst, ptrdiff_t stride, const int16_t* res, int log2_size, int bit_depth) {
    const int n = 1 << log2_size, max = (1 << bit_depth) - 1;
    for (int y = 0; y < n; ++y, dst += stride, res += n)
        for (int x = 0; x < n; ++x) dst[x] = uint16_t(std::clamp(dst[x] + res[x], 0, max));
}

Table make_scalar() {
    Table t{};
    t.narrow_row = narrow_row;
    t.idct[0] = idct<2>;
    t.idct[1] = idct<3>;
    t.idct[2] = idct<4>;
    t.idct[3] = idct<5>;
    t.idst4 = idst4;
    t.transform_skip = transform_skip;
    t.add_residual = add_residual;
    return t;
}

}  // namespace

const Table& scalar_table() {
    static const Table t = make_scalar();
    return t;
}

const Table* avx2_table() {
    static const Table t = [] {
        Table a = scalar_table();
        fill_avx2(a);
        return a;
    }();
    return __builtin_cpu_supports("avx2") ? &t : nullptr;
}

const Table& table() {
    static const Table& t = avx2_table() ? *avx2_table() : scalar_table();
    return t;
}

}  // namespace kwz::hevc::dsp
