// kwz-inspect framemd5 [--threads N] FILE: decodes the first video track and prints one line per
// output picture in output order: pts_us width height format md5 (md5 of the packed planes).
// With --threads an H.264 or HEVC track decodes frame-parallel on N workers.
#include <charconv>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "command.h"
#include "demux_output.h"
#include "file_bytes.h"
#include "hevc_annexb.h"
#include "kwz-codec-av1/src/lib.h"
#include "kwz-codec-h264/src/annexb.h"
#include "kwz-codec-h264/src/decoder/decoder.h"
#include "kwz-codec-hevc/src/stream.h"
#include "kwz-codec-vp9/src/lib.h"
#include "kwz-core/src/par.h"
#include "kwz-par/src/h264.h"
#include "kwz-par/src/h264_frames.h"
#include "kwz-par/src/hevc_frames.h"
#include "kwz-par/src/worker_pool.h"
#include "testkit/md5.h"

namespace kwz::inspect {
namespace {

std::string md5_of_frame(const core::VideoFrame& f) {
    testkit::Md5 md5;
    for (int p = 0; p < 3; ++p)
        for (uint32_t y = 0; y < core::plane_rows(f, p); ++y) md5.add(core::packed_row(f, p, y));
    return testkit::hex(md5.digest());
}

void print_frames(core::VideoDecoder& d) {
    for (;;) {
        auto f = d.receive_frame();
        if (!f || !*f) return;
        const core::VideoFrame& v = **f;
        std::printf("%lld %u %u %s %s\n", static_cast<long long>(v.pts), v.width, v.height,
                    v.format == core::PixelFormat::Yuv420p10 ? "yuv420p10le" : "yuv420p", md5_of_frame(v).c_str());
    }
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_annexb_name(std::string_view path) {
    for (std::string_view ext : {".264", ".h264", ".jsv", ".26l", ".jvt", ".avc"})
        if (ends_with(path, ext)) return true;
    return false;
}

// The first video track and its packets in decoding order.
struct Input {
    core::StreamInfo info;
    std::vector<core::Packet> packets;
};

// Packets in decoding order, each handed to `send` and then dropped.
using PacketSource = std::function<void(const std::function<void(const core::Packet&)>& send)>;

// A raw H.264 byte stream: one packet per access unit, pts counting frames at 25 Hz. Each
// packet is made as it is sent: a high-rate stream is not held in memory a second time.
PacketSource annexb_packets(std::span<const uint8_t> bytes) {
    return [bytes](const auto& send) {
        int64_t index = 0;
        h264::for_each_access_unit(bytes, [&](std::vector<uint8_t>& au) {
            core::Packet p;
            p.data = std::move(au);
            p.pts = p.dts = index++ * 40000;
            send(p);
        });
    };
}

// A container file's first video track.
std::optional<Input> container_input(const std::string& path) {
    auto demuxer = open_demuxer(path.c_str());
    if (!demuxer) return std::nullopt;
    Input in;
    const core::StreamInfo* video = nullptr;
    for (const auto& t : demuxer->tracks()) {
        if (t.kind == core::TrackKind::Video) {
            video = &t;
            break;
        }
    }
    if (!video) {
        std::fprintf(stderr, "kwz-inspect: no video track in %s\n", path.c_str());
        return std::nullopt;
    }
    in.info = *video;
    for (;;) {
        auto p = demuxer->next_packet();
        if (!p) {
            std::fprintf(stderr, "kwz-inspect: %s\n", p.error().display().c_str());
            return std::nullopt;
        }
        if (!*p) break;
        if ((*p)->track_id == in.info.track_id) in.packets.push_back(std::move(**p));
    }
    return in;
}

enum class Mode { Inline, Pipeline, PipelineJobs, FrameParallel };

// The decoder the track's codec id names (H.264 for any other id, which refuses it); the
// modes are the H.264 decoder's, the frame-parallel one (H.264 or HEVC) with `threads` workers.
core::VideoDecoderResult open_decoder(const core::StreamInfo& info, Mode mode, uint64_t threads) {
    if (info.codec == "hevc")
        return mode == Mode::FrameParallel ? par::new_frame_parallel_hevc(info, threads) : hevc::HevcDecoder::open(info);
    if (info.codec == "vp9") return vp9::Vp9Decoder::open(info);
    if (info.codec == "av1") return av1::Av1Decoder::open_single_thread(info);
    switch (mode) {
    case Mode::Inline: return h264::H264Decoder::open(info);
    case Mode::Pipeline: return par::new_pipelined_h264(info, 0);
    case Mode::PipelineJobs: return par::new_pipelined_h264(info, 2);
    case Mode::FrameParallel: return par::new_frame_parallel_h264(info, threads);
    }
    return std::unexpected(core::DecodeError::unsupported("unknown mode"));
}

int decode(const core::StreamInfo& info, const PacketSource& packets, Mode mode, uint64_t threads) {
    auto decoder = open_decoder(info, mode, threads);
    if (!decoder) {
        std::fprintf(stderr, "kwz-inspect: %s\n", decoder.error().display().c_str());
        return 1;
    }
    packets([&](const core::Packet& p) {
        if (auto r = (*decoder)->send_packet(p); !r) std::fprintf(stderr, "kwz-inspect: %s\n", r.error().display().c_str());
        print_frames(**decoder);
    });
    (void)(*decoder)->drain();
    print_frames(**decoder);
    return 0;
}

struct Options {
    std::string path;
    Mode mode = Mode::Inline;
    uint64_t pool = 1;
    uint64_t threads = 0;  // frame-parallel workers; 0: the mode decides
};

std::optional<uint64_t> count_option(std::string_view v) {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || n == 0 || n > 64) return std::nullopt;
    return n;
}

std::optional<Options> parse_options(std::span<char* const> args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        if ((a == "--mode" || a == "--pool" || a == "--threads") && i + 1 < args.size()) {
            std::string_view v = args[++i];
            if (a == "--mode") {
                if (v == "inline") o.mode = Mode::Inline;
                else if (v == "pipeline") o.mode = Mode::Pipeline;
                else if (v == "pipeline-jobs") o.mode = Mode::PipelineJobs;
                else return std::nullopt;
            } else {
                auto n = count_option(v);
                if (!n) return std::nullopt;
                (a == "--pool" ? o.pool : o.threads) = *n;
            }
        } else if (!a.starts_with("--") && o.path.empty()) {
            o.path = a;
        } else {
            return std::nullopt;
        }
    }
    if (o.path.empty()) return std::nullopt;
    if (o.threads != 0) o.mode = Mode::FrameParallel;
    return o;
}

int run(std::span<char* const> args) {
    auto options = parse_options(args);
    if (!options) {
        std::fprintf(stderr, "usage: kwz-inspect framemd5 [--mode inline|pipeline|pipeline-jobs] [--pool N] [--threads N] FILE\n");
        return 2;
    }
    const std::string& path = options->path;
    // The worker pool of the parallel loops (row and plane jobs), the calling thread included.
    core::par::install_executor(std::make_unique<par::WorkerPool>(options->pool));
    if (ends_with(path, ".hevc") || ends_with(path, ".265") || ends_with(path, ".h265"))
        return decode_hevc_annexb(path.c_str(), false, nullptr, options->threads);
    if (is_annexb_name(path)) {
        auto bytes = FileBytes::open(path);
        if (!bytes) {
            std::fprintf(stderr, "kwz-inspect: cannot read %s\n", path.c_str());
            return 1;
        }
        core::StreamInfo info;
        info.codec = "h264";
        return decode(info, annexb_packets(*bytes), options->mode, options->threads);
    }
    auto in = container_input(path);
    if (!in) return 1;
    const PacketSource packets = [&](const auto& send) {
        for (const core::Packet& p : in->packets) send(p);
    };
    return decode(in->info, packets, options->mode, options->threads);
}

const bool registered = register_command({"framemd5", "[--mode inline|pipeline|pipeline-jobs] [--pool N] [--threads N] FILE", run});

}  // namespace
}  // namespace kwz::inspect
