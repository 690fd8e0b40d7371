#pragma once
// Buffers of picture decoding that the decoder keeps from one picture to the next, so that
// no per-picture or per-block allocation happens while decoding.
#include <memory>
#include <vector>

#include "kwz-codec-hevc/src/sw/ctu.h"
#include "kwz-codec-hevc/src/sw/pic.h"
#include "kwz-codec-hevc/src/sw/rows.h"
#include "kwz-codec-hevc/src/sw/wavefront.h"

namespace kwz::hevc::sw {

struct Workspace {
    PictureMaps maps;
    std::vector<uint8_t> data;       // unescaped slice NAL unit
    std::vector<uint64_t> removed;   // positions of its removed emulation prevention bytes
    std::unique_ptr<ctu::Scratch> scratch = std::make_unique<ctu::Scratch>();
    ctu::ScalingFactors scaling;
    // Deblocking boundary strengths per 4x4 unit of the unit rows last filtered, from the first.
    std::vector<uint8_t> bs_vertical, bs_horizontal;
    // Deblocked samples SAO reads while it writes the planes in place: the last line of the CTB
    // row before and of the row being filtered, per plane; the last column of the CTB before;
    // a copy of the CTB being filtered with its ring of neighbours. Samples of the picture's type
    // (bytes at bit depth 8) in words' room.
    std::array<std::vector<uint16_t>, 3> sao_above, sao_last;
    std::vector<uint16_t> sao_left, sao_block;
    RowFilter* rows = nullptr;  // the loop filters of the picture being decoded
    uint32_t final_rows = 0;    // luma rows of that picture final so far
    RowHelpers* helpers = nullptr;  // threads that may take wavefront rows; none decodes inline
};

}  // namespace kwz::hevc::sw
