#include "kwz-codec-hevc/src/sw/rows.h"

#include <algorithm>

#include "kwz-codec-hevc/src/sw/deblock.h"
#include "kwz-codec-hevc/src/sw/sao.h"
#include "kwz-codec-hevc/src/sw/workspace.h"

namespace kwz::hevc::sw {

RowFilter::RowFilter(const PictureMaps& maps, HevcPicture& pic, const Pps& pps, int bit_depth, Workspace& ws,
                     bool deblock, bool sao)
    : maps_(maps),
      pic_(pic),
      pps_(pps),
      ws_(ws),
      bit_depth_(bit_depth),
      deblock_(deblock),
      sao_(sao),
      decoded_(size_t(maps.geo.width_ctbs) * maps.geo.height_ctbs, 0),
      decoded_in_row_(maps.geo.height_ctbs, 0) {
    ws_.final_rows = 0;
}

Result<void> RowFilter::ctb_done(uint32_t rs) {
    const uint32_t row = rs / maps_.geo.width_ctbs;
    if (row < deblocked_) return invalid("a slice segment goes back over filtered rows");
    if (decoded_[rs]) return {};
    decoded_[rs] = 1;
    ++decoded_in_row_[row];
    while (complete_ < maps_.geo.height_ctbs && decoded_in_row_[complete_] == maps_.geo.width_ctbs) ++complete_;
    if (complete_ > deblocked_) filter_up_to(complete_);
    return {};
}

void RowFilter::finish() { filter_up_to(maps_.geo.height_ctbs); }

void RowFilter::filter_up_to(uint32_t decoded) {
    const uint32_t height = maps_.geo.height_ctbs;
    // Intra prediction of a row reads the unfiltered last line of the row above, and SAO of a
    // row the deblocked line below it.
    const uint32_t deblock_end = decoded == height ? height : decoded - 1;
    if (deblock_end > deblocked_) {
        if (deblock_) deblock::filter_rows(maps_, pic_, pps_, bit_depth_, ws_, deblocked_, deblock_end);
        deblocked_ = deblock_end;
    }
    const uint32_t sao_end = deblocked_ == height ? height : std::max(deblocked_, 1u) - 1;
    if (sao_end <= final_) return;
    if (sao_) sao::filter_rows(maps_, pic_, pps_, bit_depth_, ws_, final_, sao_end);
    final_ = sao_end;
    ws_.final_rows = std::min(final_ << maps_.geo.ctb_log2, pic_.height());
    if (pic_.progress) pic_.progress->publish(ws_.final_rows);
}

}  // namespace kwz::hevc::sw
