#pragma once
// The reconstruction stage: owns the sample planes of every picture the decoder keeps and
// carries out the parser's messages one at a time.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "kwz-codec-h264/src/decoder/picture.h"

namespace kwz::h264 {

// Planes of a picture without border samples; each plane is followed by slack bytes so
// vector loads near its end stay inside the allocation.
struct ReconPicture {
    std::vector<uint8_t> planes[3];
    uint64_t width_mbs = 0;
    uint64_t height_mbs = 0;
    uint64_t strides[3] = {0, 0, 0};
    uint32_t pic_id = 0;
};

class ReconStage {
public:
    void process(ReconMessage message, std::deque<FinishedPicture>& finished);
    ReconPicture take_planes(uint64_t width_mbs, uint64_t height_mbs);

    const std::vector<ReconPicture>& pictures() const { return pictures_; }
    size_t pool_size() const { return pool_.size(); }

private:
    void reconstruct(msg::Reconstruct& m);
    void reconstruct_picture(ParsedPicture& parsed, ReconPicture& pic);
    void fill_missing(const msg::FillMissing& m);
    void output(const msg::Output& m, std::deque<FinishedPicture>& finished);
    void release(uint32_t pic_id);
    void reset();
    ReconPicture* find(uint32_t pic_id);

    std::vector<ReconPicture> pictures_;  // unordered; removal moves the last into the gap
    std::vector<ReconPicture> pool_;      // plane sets kept for reuse, at most 4 after a release
    std::vector<int32_t> scratch_;        // intra-pass block buffer, zero between uses
};

// Macroblock rows per reconstruction job: one job unless the picture has at least 1,024
// macroblocks and the executor 2 or more threads, then about two jobs per thread of at least
// 2 rows each.
uint64_t rows_per_job(uint64_t width_mbs, uint64_t height_mbs, uint64_t threads);

// A new plane set with every sample 128.
ReconPicture grey_planes(uint64_t width_mbs, uint64_t height_mbs);

// The slice's list with each DPB index replaced by the position of the picture with the
// same pic_id in the stage's list (0 when there is none).
std::vector<SliceRef> ref_list_to_recon(const std::vector<SliceRef>& list, const std::vector<ReconPicture>& pictures);

}  // namespace kwz::h264
