// Fuzz target: the frame-parallel HEVC decoder with 2 workers against the inline decoder on
// the input as a raw byte stream (one packet per access unit, a reset after the third when
// the size says so). After any reset both must give the same pictures, sample for sample, in
// the same order, and tell of a failure on the same input. A picture's failure surfaces once
// its job has ended, on a later call than inline, where it may hide another or be hidden (a
// call tells only its first), so which failures are told may differ. A hang shows as a timeout.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kwz-codec-hevc/fuzz/small_pictures.h"
#include "kwz-codec-hevc/src/annexb.h"
#include "kwz-codec-hevc/src/stream.h"
#include "kwz-par/src/hevc_frames.h"

namespace {

using namespace kwz;

struct Run {
    bool failed = false;
    std::vector<std::string> before_reset, pictures;  // "pts widthxheight" and the samples

    void take(core::VideoDecoder& d) {
        while (auto f = d.receive_frame()) {
            if (!*f) break;
            const core::VideoFrame& v = **f;
            std::string line = std::to_string(v.pts) + " " + std::to_string(v.width) + "x" + std::to_string(v.height);
            for (const auto& plane : v.planes) line.append(plane.begin(), plane.end());
            pictures.push_back(std::move(line));
        }
    }
    void note(const std::expected<void, core::DecodeError>& r) {
        failed |= !r;
    }
};

Run decode(core::VideoDecoder& d, const std::vector<std::vector<uint8_t>>& units, bool reset) {
    Run run;
    int64_t pts = 0;
    for (const auto& au : units) {
        core::Packet p;
        p.data = au;
        p.pts = pts++;
        run.note(d.send_packet(p));
        run.take(d);
        if (pts == 3 && reset) {
            d.reset();
            run.before_reset = std::exchange(run.pictures, {});
            run.failed = false;  // the frame-parallel form drops what it had not told yet
        }
    }
    run.note(d.drain());
    run.take(d);
    return run;
}

bool starts_with(const std::vector<std::string>& all, const std::vector<std::string>& part) {
    return part.size() <= all.size() && std::equal(part.begin(), part.end(), all.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    if (!hevc::fuzz::small_pictures_only(bytes)) return 0;
    const auto stream = hevc::annexb::to_access_units(bytes);
    core::StreamInfo info;
    info.codec = "hevc";
    info.codec_private = stream.hvcc;
    auto inline_decoder = hevc::HevcDecoder::open(info);
    auto frame_parallel = par::new_frame_parallel_hevc(info, 2);
    if (inline_decoder.has_value() != frame_parallel.has_value()) std::abort();
    if (!inline_decoder) return 0;
    const bool reset = size % 7 == 0;
    const Run want = decode(**inline_decoder, stream.access_units, reset);
    const Run got = decode(**frame_parallel, stream.access_units, reset);
    // Before a reset the frame-parallel form may not have finished every picture the inline
    // decoder already gave, and the reset drops those.
    if (got.pictures != want.pictures || !starts_with(want.before_reset, got.before_reset) ||
        got.failed != want.failed)
        std::abort();
    return 0;
}
