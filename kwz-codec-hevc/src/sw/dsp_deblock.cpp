#include "kwz-codec-hevc/src/sw/dsp.h"

namespace kwz::hevc::dsp {

void deblock_luma_lines_plain(uint16_t* p, ptrdiff_t across, ptrdiff_t along, const LumaSegment* seg, int count,
                              int bit_depth) {
    const Table& plain = scalar_table();
    for (int k = 0; k < count; ++k)
        plain.deblock_luma(p + 4 * k * along, across, along, seg[k].beta, seg[k].tc, seg[k].no_p, seg[k].no_q,
                           bit_depth);
}

}  // namespace kwz::hevc::dsp
