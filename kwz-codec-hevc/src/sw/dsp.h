#pragma once
// Sample kernels behind one table of function pointers: plain C++ first, then the vector
// versions the CPU supports override entries. Decoding calls through the table only. There is
// a table per sample type: bytes for bit depth 8, 16-bit words above.
#include <cstddef>
#include <cstdint>

namespace kwz::hevc::dsp {

// One four-line luma deblocking segment's thresholds and sides to keep; tc 0 leaves it unchanged.
struct LumaSegment {
    int beta = 0, tc = 0;
    bool no_p = false, no_q = false;
};

// Luma segments one after the other along an edge, count (2 or 4) times four lines from p, each
// with its own parameters, through the table's four-line kernel: the plain form of
// deblock_luma_lines.
template <class Pixel>
void deblock_luma_lines_plain(Pixel* p, ptrdiff_t across, ptrdiff_t along, const LumaSegment* seg, int count,
                              int bit_depth);

// Where motion compensation puts a block: its 14-bit intermediates into pred, or, with the last
// step of uni- or bi-prediction fused in, samples into pixels: without weights
// Clip1((v + r) >> (14 - bd)) of the block alone, or Clip1((o + v + r) >> (15 - bd)) with other,
// the first list's intermediates (r rounds the shift); with weights (one list, log2_wd from 1
// to 15) Clip1(((v * weight + 2^(log2_wd - 1)) >> log2_wd) + offset).
template <class Pixel>
struct McDst {
    int16_t* pred = nullptr;
    Pixel* pixels = nullptr;
    const int16_t* other = nullptr;
    ptrdiff_t stride = 0, other_stride = 0;
    int bit_depth = 8;
    bool weighted = false;
    int weight = 0, offset = 0, log2_wd = 0;
};

template <class Pixel>
struct Table {
    // Inverse DCT of a 2^(i+2) block (rows of the block packed); only columns up to max_x and
    // rows up to max_y of the input hold non-zero values.
    void (*idct[4])(const int16_t* in, int16_t* out, int max_x, int max_y, int bit_depth);
    void (*idst4)(const int16_t* in, int16_t* out, int bit_depth);
    void (*transform_skip)(const int16_t* in, int16_t* out, int bit_depth);
    // dst = Clip1(dst + res) over a 2^log2_size square.
    void (*add_residual)(Pixel* dst, ptrdiff_t stride, const int16_t* res, int log2_size, int bit_depth);
    // dst = Clip1(dst + res) with one residual value: an inverse DCT whose only level is DC.
    void (*add_dc)(Pixel* dst, ptrdiff_t stride, int16_t res, int log2_size, int bit_depth);

    // Intra prediction of a 2^log2_size block from prepared references: left[0] and top[0] are
    // the corner, left[1 + i] = p[-1][i] and top[1 + i] = p[i][-1] for i < 2N (16-bit for
    // either sample type). The angular one takes modes 2..34 and leaves the edge filters of modes
    // 10 and 26 to the caller.
    void (*intra_planar)(Pixel* dst, ptrdiff_t stride, const uint16_t* left, const uint16_t* top, int log2_size);
    void (*intra_angular)(Pixel* dst, ptrdiff_t stride, const uint16_t* left, const uint16_t* top, int log2_size,
                          int mode);

    // One four-line deblocking segment at p (the first q0 sample): across steps over the edge,
    // along steps from line to line. no_p / no_q keep that side's samples.
    void (*deblock_luma)(Pixel* p, ptrdiff_t across, ptrdiff_t along, int beta, int tc, bool no_p, bool no_q,
                         int bit_depth);
    void (*deblock_chroma)(Pixel* p, ptrdiff_t across, ptrdiff_t along, int tc, bool no_p, bool no_q,
                           int bit_depth);
    // Two or four luma segments at once (eight or sixteen lines), as deblocking calls it; plain
    // unless a vector table replaces it.
    void (*deblock_luma_lines)(Pixel* p, ptrdiff_t across, ptrdiff_t along, const LumaSegment* seg, int count,
                               int bit_depth) = deblock_luma_lines_plain<Pixel>;

    // SAO over a w x h area: dst from the deblocked copy src (edge offset reads src around
    // every sample, so the caller keeps the area one sample inside what may be read). Band
    // offset reads only the sample it writes, so it may work in place (dst == src). Offsets of
    // bytes fit a signed byte (those of 8-bit samples are at most 7).
    void (*sao_band)(Pixel* dst, ptrdiff_t dst_stride, const Pixel* src, ptrdiff_t src_stride, int w, int h,
                     const int16_t offsets[4], int band_position, int bit_depth);
    void (*sao_edge)(Pixel* dst, ptrdiff_t dst_stride, const Pixel* src, ptrdiff_t src_stride, int w, int h,
                     const int16_t offsets[4], int eo_class, int bit_depth);

    // Motion compensation. src points at the block's integer position; the filters read 3
    // samples before and 4 after it (luma), 1 and 2 (chroma).
    void (*mc_copy)(const McDst<Pixel>& d, const Pixel* src, ptrdiff_t ss, int w, int h, int bit_depth);
    void (*mc_luma_h)(const McDst<Pixel>& d, const Pixel* src, ptrdiff_t ss, int w, int h, int frac, int shift);
    void (*mc_luma_v)(const McDst<Pixel>& d, const Pixel* src, ptrdiff_t ss, int w, int h, int frac, int shift);
    // The second, vertical stage over first-stage intermediates: >> 6.
    void (*mc_luma_v16)(const McDst<Pixel>& d, const int16_t* src, ptrdiff_t ss, int w, int h, int frac);
    void (*mc_chroma_h)(const McDst<Pixel>& d, const Pixel* src, ptrdiff_t ss, int w, int h, int frac, int shift);
    void (*mc_chroma_v)(const McDst<Pixel>& d, const Pixel* src, ptrdiff_t ss, int w, int h, int frac, int shift);
    void (*mc_chroma_v16)(const McDst<Pixel>& d, const int16_t* src, ptrdiff_t ss, int w, int h, int frac);

    // dst = (a + b + 1) >> 1 over two sample blocks: bi-prediction without weights where both
    // lists point at whole samples (the 14-bit steps cancel out for samples within the depth).
    void (*average)(Pixel* dst, ptrdiff_t ds, const Pixel* a, ptrdiff_t as, const Pixel* b, ptrdiff_t bs, int w,
                    int h);
    // Explicitly weighted bi-prediction from the two lists' intermediates into the plane.
    void (*put_bi_weighted)(Pixel* dst, ptrdiff_t ds, const int16_t* a, const int16_t* b, ptrdiff_t ss, int w, int h,
                            int w0, int w1, int o0, int o1, int log2_wd, int bit_depth);
};

// The one value of an inverse DCT's output whose only non-zero input is the DC level.
int16_t dc_residual(int16_t level, int bit_depth);

template <class Pixel>
const Table<Pixel>& table();  // the best this CPU runs
template <class Pixel>
const Table<Pixel>& scalar_table();  // plain C++ only
// The AVX2 table when the CPU has AVX2, else nullptr (for differential tests).
template <class Pixel>
const Table<Pixel>* avx2_table();

}  // namespace kwz::hevc::dsp
