/*
 * Adapts the decoder's reconstruction stage to the generic PicturePipeline and opens an H.264
 * decoder on top of it. H264Stage supplies the message type, the result type and the processing
 * step, while H264Pipeline forwards the decoder's PictureExecutor calls to the pipeline.
 */
#include "kwz-par/src/h264.h"

#include <mutex>
#include <variant>

#include "kwz-codec-h264/src/decoder/decoder.h"
#include "kwz-codec-h264/src/decoder/recon.h"
#include "kwz-par/src/job_pool.h"
#include "kwz-par/src/park.h"
#include "kwz-par/src/picture_pipeline.h"

namespace kwz::par {
namespace {

struct H264Stage {
    using Message = h264::ReconMessage;
    using Finished = h264::FinishedPicture;
    static bool is_picture(const Message& message) { return std::holds_alternative<h264::msg::Reconstruct>(message); }
    void process(Message&& message, std::deque<Finished>& out) { stage.process(std::move(message), out); }
    h264::ReconStage stage;
};

class H264Pipeline final : public h264::PictureExecutor {
public:
    void submit(h264::ReconMessage message) override { pipeline_.submit(std::move(message)); }
    void collect(std::deque<h264::FinishedPicture>& out) override { pipeline_.collect(out); }
    uint64_t pending() const override { return pipeline_.pending(); }
    void wait_idle() override { pipeline_.wait_idle(); }

private:
    PicturePipeline<H264Stage> pipeline_;
};

}  // namespace

void install_wait_hook() {
    // Pools may be built on several threads at once: one caller sets the hook, and the others
    // return only when it is in place.
    static std::once_flag once;
    std::call_once(once, [] { h264::install_wait_hook(park_for_micros); });
}

void park_for_micros(uint32_t micros) { park_for(std::chrono::microseconds(micros)); }

core::VideoDecoderResult new_pipelined_h264(const core::StreamInfo& stream, uint64_t job_threads) {
    std::unique_ptr<h264::JobExecutor> jobs;
    // Tested here because JobPool turns 0 into one worker; with 0 the decoder gets a null
    // executor.
    if (job_threads != 0) jobs = std::make_unique<JobPool>(job_threads);
    return h264::H264Decoder::open(stream, std::make_unique<H264Pipeline>(), std::move(jobs));
}

}  // namespace kwz::par
