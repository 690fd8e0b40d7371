// Fuzz target: the frame-parallel H.264 decoder with 2 workers against the inline decoder on
// the input as a raw byte stream (one packet per access unit, a reset after the third when
// the size says so). Both must give the same errors and the same pictures in the same order
// (their samples may differ where macroblocks were lost); a hang shows as a timeout.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kwz-codec-h264/src/annexb.h"
#include "kwz-codec-h264/src/decoder/decoder.h"
#include "kwz-par/src/h264_frames.h"

namespace {

using namespace kwz;

struct Run {
    std::vector<std::string> errors;
    std::vector<std::string> before_reset, pictures;  // "pts widthxheight"

    void take(core::VideoDecoder& d) {
        while (auto f = d.receive_frame()) {
            if (!*f) break;
            pictures.push_back(std::to_string((*f)->pts) + " " + std::to_string((*f)->width) + "x" + std::to_string((*f)->height));
        }
    }
};

Run decode(core::VideoDecoder& d, std::span<const uint8_t> stream) {
    Run run;
    int64_t pts = 0;
    for (auto& au : h264::annexb_access_units(stream)) {
        core::Packet p;
        p.data = std::move(au);
        p.pts = pts++;
        auto sent = d.send_packet(p);
        run.errors.push_back(sent ? "" : sent.error().display());
        run.take(d);
        if (pts == 3 && stream.size() % 7 == 0) {
            d.reset();
            run.before_reset = std::exchange(run.pictures, {});
        }
    }
    (void)d.drain();
    run.take(d);
    return run;
}

bool starts_with(const std::vector<std::string>& all, const std::vector<std::string>& part) {
    return part.size() <= all.size() && std::equal(part.begin(), part.end(), all.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    core::StreamInfo info;
    info.codec = "h264";
    std::span<const uint8_t> stream(data, size);
    auto inline_decoder = h264::H264Decoder::open(info);
    auto frame_parallel = par::new_frame_parallel_h264(info, 2);
    if (!inline_decoder || !frame_parallel) std::abort();
    const Run want = decode(**inline_decoder, stream);
    const Run got = decode(**frame_parallel, stream);
    // Before a reset the frame-parallel form may not have finished every picture the inline
    // decoder already gave, and the reset drops those.
    if (got.errors != want.errors || got.pictures != want.pictures || !starts_with(want.before_reset, got.before_reset))
        std::abort();
    return 0;
}
