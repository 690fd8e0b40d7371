/*
 * Filters a picture by CTB rows while other threads may still be decoding it: deblocking first,
 * then SAO. Decoders report CTBs through ctb_done, which counts them per row and advances the run
 * of complete rows from the top. Whichever caller finds no filtering under way does it for all,
 * with the lock released. Deblocking trails decoding by a row and SAO trails deblocking by
 * another, until the last row is in. finish fills what was not decoded and filters the rest.
 */
#include "kwz-codec-hevc/src/sw/rows.h"

#include <algorithm>

#include "kwz-codec-hevc/src/sw/deblock.h"
#include "kwz-codec-hevc/src/sw/sao.h"
#include "kwz-codec-hevc/src/sw/workspace.h"

namespace kwz::hevc::sw {

RowFilter::RowFilter(PictureMaps& maps, HevcPicture& pic, const Sps& sps, const Pps& pps, Workspace& ws,
                     bool deblock, bool sao)
    : maps_(maps),
      pic_(pic),
      sps_(sps),
      pps_(pps),
      ws_(ws),
      bit_depth_(sps.bit_depth_luma),
      deblock_(deblock),
      sao_(sao),
      decoded_(size_t(maps.geo.width_ctbs) * maps.geo.height_ctbs, 0),
      decoded_in_row_(maps.geo.height_ctbs, 0) {
    ws_.final_rows = 0;
}

Result<void> RowFilter::ctb_done(uint32_t rs) {
    const uint32_t row = rs / maps_.geo.width_ctbs;
    std::unique_lock lock(lock_);
    // Row complete_ - 1 is still accepted, since deblocking has not reached it unless the picture
    // is complete.
    if (row < deblock_end(complete_)) return invalid("a slice segment goes back over filtered rows");
    if (decoded_[rs]) return {};
    decoded_[rs] = 1;
    ++decoded_in_row_[row];
    while (complete_ < maps_.geo.height_ctbs && decoded_in_row_[complete_] == maps_.geo.width_ctbs) ++complete_;
    if (filtering_) return {};  // the thread filtering sees the new rows before it stops
    filtering_ = true;
    while (filtered_for_ < complete_) {
        // Copied under the lock, as other threads can raise complete_ during the filtering; the
        // loop then goes round again.
        const uint32_t target = complete_;
        lock.unlock();
        filter_up_to(target);
        lock.lock();
        filtered_for_ = target;
    }
    filtering_ = false;
    return {};
}

// Clears the mark and the row's count together, so that a later ctb_done counts the CTB once.
void RowFilter::forget(uint32_t rs) {
    std::lock_guard lock(lock_);
    if (!decoded_[rs]) return;
    decoded_[rs] = 0;
    --decoded_in_row_[rs / maps_.geo.width_ctbs];
}

// With 10 rows, 5 decoded give 4 and 10 give 10; 0 stays 0 rather than wrapping.
uint32_t RowFilter::deblock_end(uint32_t decoded) const {
    return decoded == maps_.geo.height_ctbs ? decoded : std::max(decoded, 1u) - 1;
}

// Must follow the last ctb_done: holding the lock does not keep out a thread that filters with it
// released.
void RowFilter::finish() {
    std::lock_guard lock(lock_);
    fill_missing();
    filter_up_to(maps_.geo.height_ctbs);
}

void RowFilter::fill_missing() {
    for (uint32_t rs = 0; rs < decoded_.size(); ++rs) {
        if (decoded_[rs]) continue;
        const uint32_t rx = rs % maps_.geo.width_ctbs, ry = rs / maps_.geo.width_ctbs;
        maps_.fill_units(maps_.blocks, rx << maps_.geo.ctb_log2, ry << maps_.geo.ctb_log2, 1u << maps_.geo.ctb_log2,
                         1u << maps_.geo.ctb_log2, BlockInfo{});
        for (size_t c = 0; c < pic_.planes.size(); ++c) {
            Plane& plane = pic_.planes[c];
            const uint32_t size = (1u << maps_.geo.ctb_log2) >> (c ? 1 : 0);
            const uint32_t x0 = rx * size, y0 = ry * size;
            // The inner min keeps the unsigned difference from wrapping when x0 lies beyond the
            // plane.
            const uint32_t w = std::min(size, plane.width - std::min(x0, plane.width));
            const int depth = c ? sps_.bit_depth_chroma : sps_.bit_depth_luma;
            with_pixel(pic_.bit_depth, [&](auto px) {
                using Pixel = decltype(px);
                for (uint32_t y = y0; y < std::min(y0 + size, plane.height); ++y)
                    std::fill_n(plane.row<Pixel>(y) + x0, w, Pixel(1u << (depth - 1)));
            });
        }
    }
}

void RowFilter::filter_up_to(uint32_t decoded) {
    // Intra prediction of a row reads the unfiltered last line of the row above, and SAO of a
    // row the deblocked line below it.
    const uint32_t end = deblock_end(decoded);
    if (end > deblocked_) {
        if (deblock_) deblock::filter_rows(maps_, pic_, pps_, bit_depth_, ws_, deblocked_, end);
        deblocked_ = end;
    }
    // Applied a second time: 5 of 10 rows decoded give 4 deblocked and 3 final.
    const uint32_t sao_end = deblock_end(deblocked_);
    if (sao_end <= final_) return;
    if (sao_) sao::filter_rows(maps_, pic_, pps_, bit_depth_, ws_, final_, sao_end);
    final_ = sao_end;
    // In lines, cut to the picture as the last CTB row may be partial: 17 rows of 64 make 1088,
    // for a height of 1080.
    ws_.final_rows = std::min(final_ << maps_.geo.ctb_log2, pic_.height());
    if (pic_.progress) pic_.progress->publish(ws_.final_rows);
}

}  // namespace kwz::hevc::sw
