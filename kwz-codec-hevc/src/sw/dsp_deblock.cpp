/*
 * Runs the scalar luma deblocking kernel over consecutive edge segments, one call each, for 8-bit
 * and 16-bit samples.
 */
#include "kwz-codec-hevc/src/sw/dsp.h"

namespace kwz::hevc::dsp {

template <class Pixel>
void deblock_luma_lines_plain(Pixel* p, ptrdiff_t across, ptrdiff_t along, const LumaSegment* seg, int count,
                              int bit_depth) {
    const Table<Pixel>& plain = scalar_table<Pixel>();
    // Segments start four steps of along apart, so segment 3 begins at p + 12 * along.
    for (int k = 0; k < count; ++k)
        plain.deblock_luma(p + 4 * k * along, across, along, seg[k].beta, seg[k].tc, seg[k].no_p, seg[k].no_q,
                           bit_depth);
}

template void deblock_luma_lines_plain(uint8_t*, ptrdiff_t, ptrdiff_t, const LumaSegment*, int, int);
template void deblock_luma_lines_plain(uint16_t*, ptrdiff_t, ptrdiff_t, const LumaSegment*, int, int);

}  // namespace kwz::hevc::dsp
