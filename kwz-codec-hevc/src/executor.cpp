#include "kwz-codec-hevc/src/executor.h"

#include <algorithm>

#include "kwz-codec-hevc/src/sw/frame.h"
#include "kwz-codec-hevc/src/sw/workspace.h"

namespace kwz::hevc {

namespace {

// Fills the rows from luma row `first` on (a CTB row start, or the height) mid grey without
// motion; the rows above are final and may have been read already.
void conceal(HevcPicture& picture, const Sps& sps, uint32_t first) {
    for (size_t c = 0; c < picture.planes.size(); ++c) {
        Plane& plane = picture.planes[c];
        const uint32_t from = std::min(c ? first / 2 : first, plane.height);
        const int depth = c ? sps.bit_depth_chroma : sps.bit_depth_luma;
        with_pixel(picture.bit_depth, [&](auto px) {
            using Pixel = decltype(px);
            std::fill(plane.row<Pixel>(from), plane.end<Pixel>(), Pixel(1u << (depth - 1)));
        });
    }
    MotionField& motion = picture.motion;
    const size_t from = std::min(size_t(first >> 4) * motion.stride, motion.entries.size());
    std::fill(motion.entries.begin() + ptrdiff_t(from), motion.entries.end(), MotionEntry{});
}

// Decodes on the caller's thread. A picture that failed is never output: its error was
// returned when it was decoded.
class InlineExecutor final : public PictureExecutor {
public:
    explicit InlineExecutor(sw::RowHelpers* helpers) { workspace_.helpers = helpers; }
    std::shared_ptr<HevcPicture> new_picture(const Sps& sps) override { return pool_->take(sps); }
    void release(std::shared_ptr<HevcPicture>&& picture) override {
        std::erase(failed_, picture.get());
        picture = nullptr;  // back to the pool once no frame views it either
    }
    Result<void> decode(PictureTask task) override {
        auto r = decode_task(task, workspace_);
        if (!r) failed_.push_back(task.picture.get());
        return r;
    }
    void output(const HevcDpbEntry& entry) override {
        if (std::ranges::find(failed_, entry.picture.get()) != failed_.end()) return;
        core::VideoFrame frame = frame::to_video_frame(*entry.picture, *entry.sps, entry.picture);
        frame.pts = entry.pts;
        frames_.push_back(std::move(frame));
    }
    void collect(std::deque<core::VideoFrame>& out) override {
        std::ranges::move(frames_, std::back_inserter(out));
        frames_.clear();
    }
    std::optional<DecodeError> take_error() override { return std::nullopt; }
    void wait_idle() override {}
    void reset() override {
        frames_.clear();
        failed_.clear();
    }

private:
    std::shared_ptr<HevcPicturePool> pool_ = std::make_shared<HevcPicturePool>();
    sw::Workspace workspace_;
    std::deque<core::VideoFrame> frames_;
    std::vector<const HevcPicture*> failed_;  // in the picture buffer, decoded with an error
};

}  // namespace

Result<void> decode_task(const PictureTask& task, sw::Workspace& workspace) {
    auto r = sw::decode_picture(task.input, workspace);
    if (!r) conceal(*task.picture, *task.input.sps, workspace.final_rows);
    return r;
}

std::unique_ptr<PictureExecutor> new_inline_executor(sw::RowHelpers* helpers) {
    return std::make_unique<InlineExecutor>(helpers);
}

}  // namespace kwz::hevc
