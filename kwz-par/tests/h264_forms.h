#pragma once
// Every form playback runs the H.264 decoder in, by name: on the caller's thread, pipelined,
// frame-parallel, and each of them behind the decoder thread. Tests open each one by name
// rather than by the machine's core count.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kwz-codec-h264/src/decoder/decoder.h"
#include "kwz-par/src/h264.h"
#include "kwz-par/src/h264_frames.h"
#include "kwz-par/src/threaded_decoder.h"

namespace kwz::par::test {

using H264Opener = std::function<core::VideoDecoderResult(const core::StreamInfo&)>;

inline std::vector<std::pair<std::string, H264Opener>> h264_forms() {
    const std::vector<std::pair<std::string, H264Opener>> direct = {
        {"inline", [](const core::StreamInfo& s) { return h264::H264Decoder::open(s); }},
        {"pipelined", [](const core::StreamInfo& s) { return new_pipelined_h264(s, 2); }},
        {"frame-parallel", [](const core::StreamInfo& s) { return new_frame_parallel_h264(s, 4); }},
    };
    std::vector<std::pair<std::string, H264Opener>> all = direct;
    for (const auto& [name, open] : direct)
        all.emplace_back("threaded " + name, [open](const core::StreamInfo& s) {
            return core::VideoDecoderResult(spawn_decoder_thread([open, s] { return open(s); }));
        });
    return all;
}

}  // namespace kwz::par::test
