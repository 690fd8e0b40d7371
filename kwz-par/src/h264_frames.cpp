#include "kwz-par/src/h264_frames.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "kwz-codec-h264/src/decoder/decoder.h"
#include "kwz-codec-h264/src/decoder/recon.h"
#include "kwz-core/src/row_progress.h"
#include "kwz-par/src/h264.h"
#include "kwz-par/src/job_count.h"
#include "kwz-par/src/job_pool.h"
#include "kwz-par/src/output_job.h"
#include "kwz-par/src/worker_pool.h"

namespace kwz::par {
namespace {

// A picture's output (views of its planes), made on a worker once the picture is finished.
struct OutputSlot {
    std::optional<h264::FinishedPicture> picture;  // written before `ready`
    std::atomic<bool> ready{false};
};

// One picture the parser knows. Its pic_id, size and progress pointer never change; its
// planes are written by its own job (or on creation) and read by others only for rows the
// progress has published.
struct Frame {
    Frame(std::shared_ptr<h264::PlanePool> p, uint32_t pic_id, uint64_t width_mbs, uint64_t height_mbs) : pool(std::move(p)) {
        picture.pic_id = pic_id;
        picture.width_mbs = width_mbs;
        picture.height_mbs = height_mbs;
        picture.progress = &progress;
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    void take_planes() { picture.attach(pool->take(picture.width_mbs, picture.height_mbs)); }

    // Asks for the output: false when the picture's job is still to end, which then makes
    // it, so that no worker waits for a picture only to hand it out.
    bool ended_or_keep(const h264::msg::Output& m, std::shared_ptr<OutputSlot> slot) {
        std::lock_guard lock(outputs_lock_);
        if (!ended_) waiting_outputs_.emplace_back(m, std::move(slot));
        return ended_;
    }
    void make_output(const h264::msg::Output& m, OutputSlot& slot) const {
        if (decoded.load()) slot.picture = h264::finished_picture(picture, m);
        slot.ready.store(true);
    }
    // The picture is as final as it gets, decoded or not: every wait on it ends, and the
    // copies asked for meanwhile are made.
    void end() {
        progress.finish();
        std::vector<std::pair<h264::msg::Output, std::shared_ptr<OutputSlot>>> waiting;
        {
            std::lock_guard lock(outputs_lock_);
            ended_ = true;
            waiting.swap(waiting_outputs_);
        }
        for (auto& [m, slot] : waiting) make_output(m, *slot);
    }

    std::shared_ptr<h264::PlanePool> pool;
    h264::ReconPicture picture;
    core::RowProgress progress;
    std::atomic<bool> decoded{false};  // set before the picture ends

private:
    std::mutex outputs_lock_;
    bool ended_ = false;
    std::vector<std::pair<h264::msg::Output, std::shared_ptr<OutputSlot>>> waiting_outputs_;
};

using FramePtr = std::shared_ptr<Frame>;

FramePtr find_frame(const std::vector<FramePtr>& frames, uint32_t pic_id) {
    auto it = std::ranges::find_if(frames, [&](const FramePtr& f) { return f->picture.pic_id == pic_id; });
    return it == frames.end() ? nullptr : *it;
}

// The job of one picture. However it ends, run or dropped unrun, its picture's progress
// finishes, so no reader and no output waits on it for ever.
class PictureJob {
public:
    PictureJob(h264::msg::Reconstruct message, FramePtr frame, std::vector<FramePtr> references, JobCount& count)
        : message_(std::move(message)), frame_(std::move(frame)), references_(std::move(references)), count_(&count) {}
    PictureJob(PictureJob&& other) noexcept
        : message_(std::move(other.message_)),
          frame_(std::exchange(other.frame_, nullptr)),
          references_(std::move(other.references_)),
          count_(other.count_) {}
    PictureJob& operator=(PictureJob&&) = delete;
    ~PictureJob() { end(); }

    void operator()() {
        decode();
        end();
    }

private:
    void decode() {
        frame_->take_planes();
        if (message_.slice_data) std::exchange(message_.slice_data, nullptr)();
        std::unique_ptr<h264::ParsedPicture> parsed = message_.slot->wait_take();
        if (!parsed || parsed->stale) return;
        std::vector<const h264::ReconPicture*> pictures;
        for (const FramePtr& f : references_) pictures.push_back(&f->picture);
        FramePtr fallback = parsed->fallback ? find_frame(references_, parsed->fallback_pic_id) : nullptr;
        h264::reconstruct_in_rows(*parsed, frame_->picture, pictures, fallback ? &fallback->picture : nullptr,
                                  frame_->progress);
        frame_->decoded.store(true);
    }
    void end() {
        if (!frame_) return;
        frame_->end();
        frame_ = nullptr;
        references_.clear();
        count_->done();
    }

    h264::msg::Reconstruct message_;
    FramePtr frame_;  // null once ended
    std::vector<FramePtr> references_;  // the parser's pictures when the job was made
    JobCount* count_;
};

class FrameParallel final : public h264::PictureExecutor {
public:
    explicit FrameParallel(uint64_t workers) : pool_planes_(std::make_shared<h264::PlanePool>(spare_pictures_for(workers))), pool_(workers) {}

    void submit(h264::ReconMessage message) override {
        std::visit(
            [&](auto& m) {
                using T = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<T, h264::msg::Reconstruct>) reconstruct(std::move(m));
                else if constexpr (std::is_same_v<T, h264::msg::FillMissing>) fill_missing(m);
                else if constexpr (std::is_same_v<T, h264::msg::Output>) output(m);
                else if constexpr (std::is_same_v<T, h264::msg::Release>) release(m.pic_id);
                else frames_.clear();
            },
            message);
    }

    // Outputs leave in order: one not made yet holds back the rest.
    void collect(std::deque<h264::FinishedPicture>& out) override {
        while (!outputs_.empty() && outputs_.front()->ready.load()) {
            if (outputs_.front()->picture) out.push_back(std::move(*outputs_.front()->picture));
            outputs_.pop_front();
        }
    }
    uint64_t pending() const override { return jobs_.pending(); }
    void wait_idle() override { jobs_.wait_idle(); }
    bool runs_slice_data() const override { return true; }

private:
    void reconstruct(h264::msg::Reconstruct m) {
        auto frame = std::make_shared<Frame>(pool_planes_, m.pic_id, m.width_mbs, m.height_mbs);
        PictureJob job(std::move(m), frame, frames_, jobs_);
        frames_.push_back(std::move(frame));
        jobs_.add();
        pool_.submit(std::move(job));
    }

    // Made here, on the parser's thread: a gap in frame numbers is rare, and its pictures
    // copy a whole decoded picture.
    void fill_missing(const h264::msg::FillMissing& m) {
        FramePtr source = m.copy ? find_frame(frames_, m.source_pic_id) : nullptr;
        if (source) source->progress.wait_for(core::RowProgress::all_rows);
        const bool copy = source && source->picture.width_mbs == m.width_mbs && source->picture.height_mbs == m.height_mbs;
        for (uint32_t id : m.pic_ids) {
            auto frame = std::make_shared<Frame>(pool_planes_, id, m.width_mbs, m.height_mbs);
            frame->take_planes();
            for (int i = 0; i < 3; ++i) {
                if (copy) std::ranges::copy(source->picture.planes[i], frame->picture.planes[i].begin());
                else std::ranges::fill(frame->picture.planes[i], 128);
            }
            frame->decoded.store(true);
            frame->end();
            frames_.push_back(std::move(frame));
        }
    }

    // Made on a worker once the picture ends: the submitting thread never waits for it.
    void output(const h264::msg::Output& m) {
        FramePtr frame = find_frame(frames_, m.pic_id);
        if (!frame) return;
        auto slot = std::make_shared<OutputSlot>();
        outputs_.push_back(slot);
        if (!frame->ended_or_keep(m, slot)) return;
        jobs_.add();
        pool_.submit(OutputJob(std::move(frame), m, std::move(slot), jobs_));
    }

    void release(uint32_t pic_id) {
        std::erase_if(frames_, [&](const FramePtr& f) { return f->picture.pic_id == pic_id; });
    }

    std::shared_ptr<h264::PlanePool> pool_planes_;
    JobCount jobs_;
    std::vector<FramePtr> frames_;        // the parser's pictures; used by the submitting thread only
    std::deque<std::shared_ptr<OutputSlot>> outputs_;  // in output order
    JobPool pool_;  // last: it is destroyed first, while what its dropped jobs tell still exists
};

}  // namespace

core::VideoDecoderResult new_frame_parallel_h264(const core::StreamInfo& stream, uint64_t workers) {
    return h264::H264Decoder::open(stream, std::make_unique<FrameParallel>(workers), nullptr);
}

core::VideoDecoderResult new_playback_h264(const core::StreamInfo& stream, uint64_t cores, uint64_t job_threads) {
    if (cores > 2) return new_frame_parallel_h264(stream, pool_threads_for(cores));
    return new_pipelined_h264(stream, job_threads);
}

}  // namespace kwz::par
