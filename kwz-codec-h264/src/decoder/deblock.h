#pragma once
// The loop filter of one plane of a reconstructed picture.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kwz-codec-h264/src/decoder/picture.h"

namespace kwz::h264::deblock {

// Filters one edge of a macroblock (16 luma samples, 8 chroma): p samples at -step, -2 step,
// ..., q samples at 0, step, ...; `along` moves to the next sample of the edge; bs[k] (0..4) is the
// strength of the edge's k-th quarter (4 luma samples, 2 chroma).
using EdgeFilter = void (*)(uint8_t* s, ptrdiff_t step, ptrdiff_t along, const uint8_t* bs, int index_a, int index_b,
                            bool chroma);
// The plain filter, the SSE2 one (null where the build has none) and the faster of them.
EdgeFilter scalar_edge_filter();
EdgeFilter sse2_edge_filter();
EdgeFilter edge_filter();

// Boundary strengths of one macroblock, [direction: vertical edges, horizontal edges][edge][k];
// all zero where the macroblock is not filtered.
struct MbStrengths {
    uint8_t bs[2][4][4];
};

// index_a and index_b of a macroblock's left edge, top edge and inner edges, in that order;
// those of an outer edge without strength may be left unset.
struct EdgeIndices {
    int a[3], b[3];
};

// Filters the luma edges of the macroblock whose first sample is `origin`, in decoding order
// (vertical edges left to right, then horizontal ones top to bottom), skipping edges with no
// strength; the outer edges also change the three last columns or rows of the neighbours.
using LumaMbFilter = void (*)(uint8_t* origin, ptrdiff_t stride, const MbStrengths& strengths, const EdgeIndices& indices);
// Edge by edge with the plain filter, the AVX2 one (null where the build or the CPU has none)
// and the fastest of them.
LumaMbFilter scalar_luma_mb_filter();
LumaMbFilter avx2_luma_mb_filter();
LumaMbFilter luma_mb_filter();

// Filters the same chroma edge of both planes (Cb at `cb`, Cr at `cr`, laid out alike), as
// EdgeFilter does one: the strengths are shared, index_a and index_b are [Cb, Cr].
using ChromaPairFilter = void (*)(uint8_t* cb, uint8_t* cr, ptrdiff_t step, ptrdiff_t along, const uint8_t* bs,
                                  const int index_a[2], const int index_b[2]);
ChromaPairFilter scalar_chroma_pair_filter();
ChromaPairFilter sse2_chroma_pair_filter();
ChromaPairFilter chroma_pair_filter();

// As LumaMbFilter, for a macroblock's chroma edges in both planes (first samples cb and cr,
// strides alike): the outer and middle edges, with the strengths of luma edges 0 and 2 and
// indices [Cb, Cr].
using ChromaMbFilter = void (*)(uint8_t* cb, uint8_t* cr, ptrdiff_t stride, const MbStrengths& strengths, const EdgeIndices* indices);
ChromaMbFilter scalar_chroma_mb_filter();
ChromaMbFilter avx2_chroma_mb_filter();
ChromaMbFilter chroma_mb_filter();

// Raster masks (bit 4 y + x) of the 4x4 blocks of macroblock (mb_x, mb_y) whose vectors in
// both lists are within 3 quarter samples in each component of those of the block to their
// left (low 16 bits) and above (high 16 bits): with the same references such blocks have no
// motion strength. Blocks on the picture's left or top edge compare with nothing and get 0.
using VectorMatch = uint32_t (*)(const MotionField& f, uint64_t mb_x, uint64_t mb_y);
VectorMatch scalar_vector_match();
VectorMatch sse2_vector_match();

// The strengths of every macroblock into `out` (its room reused), shared by the three
// planes' filtering.
void strengths(const ParsedPicture& picture, std::vector<MbStrengths>& out);

// Filters the macroblocks of rows [first_row, end_row) of the luma plane, or of both chroma
// planes (strides alike), in decoding order; filtering row r also changes the last rows of
// row r - 1, so rows are filtered top to bottom.
void filter_luma_rows(uint8_t* luma, uint64_t stride, const ParsedPicture& picture, const std::vector<MbStrengths>& strengths,
                      uint64_t first_row, uint64_t end_row);
void filter_chroma_rows(uint8_t* cb, uint8_t* cr, uint64_t stride, const ParsedPicture& picture,
                        const std::vector<MbStrengths>& strengths, uint64_t first_row, uint64_t end_row);
// Both at once for rows [first_row, end_row), each macroblock's strengths worked out as it is
// filtered: they read the reconstructed flags of these rows and the row above.
void filter_rows(uint8_t* luma, uint8_t* cb, uint8_t* cr, uint64_t luma_stride, uint64_t chroma_stride, const ParsedPicture& picture,
                 uint64_t first_row, uint64_t end_row);

}  // namespace kwz::h264::deblock
