#pragma once
// The reconstruction stage: owns the sample planes of every picture the decoder keeps and
// carries out the parser's messages one at a time.
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "kwz-codec-h264/src/decoder/buffer_pool.h"
#include "kwz-codec-h264/src/decoder/deblock.h"
#include "kwz-codec-h264/src/decoder/picture.h"
#include "kwz-codec-h264/src/decoder/slice.h"
#include "kwz-core/src/row_progress.h"

namespace kwz::h264 {

// A picture's planes: spans of the shared samples, which frames handed out may view too.
struct ReconPicture {
    std::shared_ptr<PictureSamples> samples;
    std::span<uint8_t> planes[3];
    uint64_t width_mbs = 0;
    uint64_t height_mbs = 0;
    uint64_t strides[3] = {0, 0, 0};
    uint32_t pic_id = 0;
    const core::RowProgress* progress = nullptr;  // null: every row is final

    // Takes `set`, made for this picture's size, as its planes. The size is left alone: other
    // pictures' jobs read it while this one's job attaches its planes.
    void attach(std::shared_ptr<PictureSamples> set);
};

// The pictures one picture's reconstruction may predict from; slice lists index into it.
using PictureRefs = std::span<const ReconPicture* const>;

class ReconStage {
public:
    void process(ReconMessage message, std::deque<FinishedPicture>& finished);
    ReconPicture take_planes(uint64_t width_mbs, uint64_t height_mbs);
    // Stands for a Reconstruct message whose slice data runs here: decodes the slices and
    // reconstructs, conceals and filters each macroblock row as soon as it is final, while
    // its records, coefficients and samples are still in cache. Returns the slices' first error.
    Result<void> decode_picture(SliceDataJob job);

    const std::vector<ReconPicture>& pictures() const { return pictures_; }

private:
    void reconstruct(msg::Reconstruct& m);
    void reconstruct_picture(ParsedPicture& parsed, ReconPicture& pic);
    void fill_missing(const msg::FillMissing& m);
    void output(const msg::Output& m, std::deque<FinishedPicture>& finished);
    void release(uint32_t pic_id);
    void reset();
    ReconPicture* find(uint32_t pic_id);

    std::vector<ReconPicture> pictures_;  // unordered; removal moves the last into the gap
    std::shared_ptr<PlanePool> pool_ = std::make_shared<PlanePool>(4);
    std::vector<deblock::MbStrengths> strengths_;  // the loop filter's, reused across pictures
};

// Macroblock rows per reconstruction job: one job unless the picture has at least 1,024
// macroblocks and the executor 2 or more threads, then about two jobs per thread of at least
// 2 rows each.
uint64_t rows_per_job(uint64_t width_mbs, uint64_t height_mbs, uint64_t threads);

// The slice's list with each DPB index replaced by the position of the picture with the
// same pic_id in the stage's list (0 when there is none).
std::vector<SliceRef> ref_list_to_recon(const std::vector<SliceRef>& list, PictureRefs pictures);

// The cropped picture an Output message asks for: views of the picture's planes.
FinishedPicture finished_picture(const ReconPicture& picture, const msg::Output& m);

// Reconstructs, conceals and filters a parsed picture one macroblock row at a time, each row
// first waiting for the reference rows its motion reaches; publishes to `progress` the rows
// no later step changes, up to all of them. Gives the same samples as the reconstruction stage.
void reconstruct_in_rows(ParsedPicture& parsed, ReconPicture& pic, PictureRefs pictures, const ReconPicture* fallback,
                         core::RowProgress& progress);

}  // namespace kwz::h264
