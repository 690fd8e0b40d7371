#include "kwz-par/src/hevc_frames.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "kwz-codec-hevc/src/executor.h"
#include "kwz-codec-hevc/src/stream.h"
#include "kwz-codec-hevc/src/sw/frame.h"
#include "kwz-codec-hevc/src/sw/workspace.h"
#include "kwz-core/src/row_progress.h"
#include "kwz-par/src/job_count.h"
#include "kwz-par/src/job_pool.h"
#include "kwz-par/src/output_job.h"
#include "kwz-par/src/thread.h"
#include "kwz-par/src/worker_pool.h"

namespace kwz::par {
namespace {

// Things of one kind kept for reuse across threads: picture buffers of dead pictures (so a new
// picture does not fault in fresh pages) and the decoding buffers of finished jobs.
template <class T>
class Shelf {
public:
    explicit Shelf(size_t max_spare) : max_spare_(max_spare) {}

    // A kept one that `fits`, else nothing.
    template <class Fits>
    std::unique_ptr<T> take(Fits fits) {
        std::lock_guard lock(lock_);
        while (!spare_.empty()) {
            std::unique_ptr<T> t = std::move(spare_.back());
            spare_.pop_back();
            if (fits(*t)) return t;
        }
        return nullptr;
    }
    void give_back(std::unique_ptr<T> t) {
        std::lock_guard lock(lock_);
        if (t && spare_.size() < max_spare_) spare_.push_back(std::move(t));
    }

private:
    const size_t max_spare_;
    std::mutex lock_;
    std::vector<std::unique_ptr<T>> spare_;
};

using PictureShelf = Shelf<hevc::HevcPicture>;

// A kept buffer of the set's size, else one without samples yet: its job makes them, as
// faulting in a new 4K picture would hold back parsing.
std::unique_ptr<hevc::HevcPicture> picture_for(PictureShelf& shelf, const hevc::Sps& sps) {
    auto p = shelf.take([&](const hevc::HevcPicture& p) { return p.fits(sps); });
    return p ? std::move(p) : std::make_unique<hevc::HevcPicture>();
}

// A frame for output, made on a worker once its picture's decode has ended.
struct OutputSlot {
    std::optional<core::VideoFrame> frame;  // written before `ready`
    std::atomic<bool> ready{false};
};

// What output needs of a picture buffer entry.
struct OutputOrder {
    std::shared_ptr<const hevc::Sps> sps;
    int64_t pts = 0;
};

// How a picture's decode ended, in decoding order.
struct DecodeResult {
    std::optional<core::DecodeError> error;  // written before `ready`
    std::atomic<bool> ready{false};
};

// One picture the decoder knows. Its buffer is written by its own job and read by others only
// for rows the progress has published; the buffer goes back to the shelf when the last holder
// (the picture buffer, a job, an output, a frame handed out that views it) lets go, on
// whichever thread.
struct Frame : std::enable_shared_from_this<Frame> {
    Frame(std::shared_ptr<PictureShelf> s, const hevc::Sps& sps) : shelf(std::move(s)), picture(picture_for(*shelf, sps)) {
        picture->progress = &progress;
    }
    ~Frame() { shelf->give_back(std::move(picture)); }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // Before the picture's decode, on its job's thread, which publishes rows only after it.
    void make_samples(const hevc::Sps& sps) {
        if (picture->fits(sps)) return;
        std::shared_ptr<hevc::HevcPicture> made = hevc::HevcPicture::create(sps);
        picture->storage = std::move(made->storage);  // the planes point into it
        picture->planes = std::move(made->planes);
        picture->motion = std::move(made->motion);
        picture->bit_depth = made->bit_depth;
    }

    // Asks for an output frame: false when the picture's job is still to end, which then makes
    // it, so that no worker waits for a picture only to copy it.
    bool ended_or_keep(const OutputOrder& o, std::shared_ptr<OutputSlot> slot) {
        std::lock_guard lock(outputs_lock_);
        if (!ended_) waiting_outputs_.emplace_back(o, std::move(slot));
        return ended_;
    }
    void make_output(const OutputOrder& o, OutputSlot& slot) const {
        if (decoded.load()) {
            slot.frame = hevc::frame::to_video_frame(*picture, *o.sps, shared_from_this());
            slot.frame->pts = o.pts;
        }
        slot.ready.store(true);
    }
    // The picture is as final as it gets, decoded or not: every wait on it ends, and the
    // frames asked for meanwhile are made.
    void end() {
        progress.finish();
        std::vector<std::pair<OutputOrder, std::shared_ptr<OutputSlot>>> waiting;
        {
            std::lock_guard lock(outputs_lock_);
            ended_ = true;
            waiting.swap(waiting_outputs_);
        }
        for (auto& [o, slot] : waiting) make_output(o, *slot);
    }

    std::shared_ptr<PictureShelf> shelf;
    std::unique_ptr<hevc::HevcPicture> picture;
    core::RowProgress progress;
    std::atomic<bool> decoded{false};  // set before the picture ends

private:
    std::mutex outputs_lock_;
    bool ended_ = false;
    std::vector<std::pair<OutputOrder, std::shared_ptr<OutputSlot>>> waiting_outputs_;
};

using FramePtr = std::shared_ptr<Frame>;
using WorkspaceShelf = Shelf<hevc::sw::Workspace>;

// Threads that take wavefront rows of the pictures being decoded, of the oldest picture
// first: later pictures wait on its rows.
class RowCrew final : public hevc::sw::RowHelpers {
public:
    explicit RowCrew(uint64_t threads) {
        for (uint64_t i = 0; i < threads; ++i) threads_.push_back(spawn_worker_thread([this] { run(); }));
    }
    // Its pictures have all ended by now: the helping that is still offered would find no row.
    ~RowCrew() override {
        {
            std::lock_guard lock(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& thread : threads_) thread.join();
    }
    RowCrew(const RowCrew&) = delete;
    RowCrew& operator=(const RowCrew&) = delete;

    // Every thread may join in.
    void offer(std::shared_ptr<hevc::sw::RowWork> work) override {
        {
            std::lock_guard lock(lock_);
            offers_.insert(offers_.end(), threads_.size(), work);
        }
        wake_.notify_all();
    }

private:
    void run() {
        auto scratch = std::make_unique<hevc::ctu::Scratch>();
        std::unique_lock lock(lock_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || !offers_.empty(); });
            if (stop_) return;
            std::shared_ptr<hevc::sw::RowWork> work = std::move(offers_.front());
            offers_.pop_front();
            lock.unlock();
            work->help(*scratch);
            work = nullptr;
            lock.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::deque<std::shared_ptr<hevc::sw::RowWork>> offers_;
    std::vector<std::thread> threads_;
};

// The job of one picture: the decode waits, inside motion compensation, for just the rows of
// its references that it reads, which their jobs publish as they become final. However it
// ends, run or dropped unrun, its picture ends and its result is ready, so no reader, output
// or error waits on it for ever.
class PictureJob {
public:
    PictureJob(hevc::PictureTask task, FramePtr frame, std::shared_ptr<DecodeResult> result, WorkspaceShelf& workspaces,
               RowCrew& crew, JobCount& count)
        : task_(std::move(task)),
          frame_(std::move(frame)),
          result_(std::move(result)),
          workspaces_(&workspaces),
          crew_(&crew),
          count_(&count) {}
    PictureJob(PictureJob&& other) noexcept
        : task_(std::move(other.task_)),
          frame_(std::exchange(other.frame_, nullptr)),
          result_(std::move(other.result_)),
          workspaces_(other.workspaces_),
          crew_(other.crew_),
          count_(other.count_) {}
    PictureJob& operator=(PictureJob&&) = delete;
    ~PictureJob() { end(); }

    void operator()() {
        decode();
        end();
    }

private:
    void decode() {
        std::unique_ptr<hevc::sw::Workspace> ws = workspaces_->take([](const hevc::sw::Workspace&) { return true; });
        if (!ws) ws = std::make_unique<hevc::sw::Workspace>();
        ws->helpers = crew_;
        frame_->make_samples(*task_.input.sps);
        // A reference's samples exist once it has published a row (or ended).
        for (const hevc::RefPictureEntry& ref : task_.input.refs) ref.picture->wait_for_rows(1);
        auto r = hevc::decode_task(task_, *ws);
        workspaces_->give_back(std::move(ws));
        if (r) frame_->decoded.store(true);
        else result_->error = std::move(r.error());
    }
    void end() {
        if (!frame_) return;
        task_ = {};
        frame_->end();
        frame_ = nullptr;
        result_->ready.store(true);
        count_->done();
    }

    hevc::PictureTask task_;
    FramePtr frame_;  // null once ended
    std::shared_ptr<DecodeResult> result_;
    WorkspaceShelf* workspaces_;
    RowCrew* crew_;
    JobCount* count_;
};

class FrameParallel final : public hevc::PictureExecutor {
public:
    explicit FrameParallel(uint64_t workers)
        : pictures_(std::make_shared<PictureShelf>(spare_pictures_for(workers))), workspaces_(workers + 1), crew_(workers), pool_(workers) {}

    std::shared_ptr<hevc::HevcPicture> new_picture(const hevc::Sps& sps) override {
        auto frame = std::make_shared<Frame>(pictures_, sps);
        frames_.push_back(frame);
        hevc::HevcPicture* picture = frame->picture.get();
        return std::shared_ptr<hevc::HevcPicture>(std::move(frame), picture);
    }
    void release(std::shared_ptr<hevc::HevcPicture>&& picture) override {
        std::erase_if(frames_, [&](const FramePtr& f) { return f->picture.get() == picture.get(); });
        picture = nullptr;
    }

    hevc::Result<void> decode(hevc::PictureTask task) override {
        FramePtr frame = find(task.picture.get());
        auto result = std::make_shared<DecodeResult>();
        results_.push_back(result);
        jobs_.add();
        pool_.submit(PictureJob(std::move(task), std::move(frame), std::move(result), workspaces_, crew_, jobs_));
        return {};
    }

    // The frame is made on a worker: on the parsing thread it would hold back parsing.
    void output(const hevc::HevcDpbEntry& entry) override {
        FramePtr frame = find(entry.picture.get());
        if (!frame) return;
        auto slot = std::make_shared<OutputSlot>();
        outputs_.push_back(slot);
        OutputOrder order{entry.sps, entry.pts};
        if (!frame->ended_or_keep(order, slot)) return;
        jobs_.add();
        pool_.submit(OutputJob(std::move(frame), std::move(order), std::move(slot), jobs_));
    }

    // Frames leave in order: one not made yet holds back the rest.
    void collect(std::deque<core::VideoFrame>& out) override {
        while (!outputs_.empty() && outputs_.front()->ready.load()) {
            if (outputs_.front()->frame) out.push_back(std::move(*outputs_.front()->frame));
            outputs_.pop_front();
        }
    }
    // One failure a call, so that each surfaces as the inline decoder's does, only later.
    std::optional<core::DecodeError> take_error() override {
        while (!results_.empty() && results_.front()->ready.load()) {
            std::optional<core::DecodeError> error = std::move(results_.front()->error);
            results_.pop_front();
            if (error) return error;
        }
        return std::nullopt;
    }
    void wait_idle() override { jobs_.wait_idle(); }
    uint64_t pending() const override { return jobs_.pending(); }
    void reset() override {
        jobs_.wait_idle();
        frames_.clear();
        outputs_.clear();
        results_.clear();
    }

private:
    FramePtr find(const hevc::HevcPicture* picture) const {
        auto it = std::ranges::find_if(frames_, [&](const FramePtr& f) { return f->picture.get() == picture; });
        return it == frames_.end() ? nullptr : *it;
    }

    std::shared_ptr<PictureShelf> pictures_;
    WorkspaceShelf workspaces_;
    JobCount jobs_;
    std::vector<FramePtr> frames_;                      // the decoder's pictures; used by its thread only
    std::deque<std::shared_ptr<OutputSlot>> outputs_;   // in output order
    std::deque<std::shared_ptr<DecodeResult>> results_; // in decoding order
    RowCrew crew_;  // outlives the pool, whose pictures it helps
    JobPool pool_;  // last: it is destroyed first, while what its dropped jobs tell still exists
};

}  // namespace

core::VideoDecoderResult new_frame_parallel_hevc(const core::StreamInfo& stream, uint64_t workers) {
    return hevc::HevcDecoder::open(stream, std::make_unique<FrameParallel>(workers));
}

core::VideoDecoderResult new_playback_hevc(const core::StreamInfo& stream, uint64_t cores) {
    if (cores > 2) return new_frame_parallel_hevc(stream, pool_threads_for(cores));
    return hevc::HevcDecoder::open(stream);
}

}  // namespace kwz::par
