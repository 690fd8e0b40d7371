// kwz-inspect framemd5 FILE: decodes the first video track and prints one line per output
// picture in output order: pts_us width height format md5 (md5 of the packed planes).
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "command.h"
#include "demux_output.h"
#include "hevc_annexb.h"
#include "kwz-codec-h264/src/annexb.h"
#include "kwz-codec-h264/src/decoder/decoder.h"
#include "kwz-codec-hevc/src/stream.h"

namespace kwz::inspect {
namespace {

std::string md5_of_frame(const core::VideoFrame& f) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    int bytes = f.format == core::PixelFormat::Yuv420p10 ? 2 : 1;
    for (int p = 0; p < 3; ++p) {
        uint64_t w = p == 0 ? f.width : (f.width + 1) / 2;
        uint64_t h = p == 0 ? f.height : (f.height + 1) / 2;
        for (uint64_t y = 0; y < h; ++y) EVP_DigestUpdate(ctx, f.planes[p].data() + y * f.strides[p], w * bytes);
    }
    unsigned char digest[16];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    std::string out;
    char hex[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        out += hex;
    }
    return out;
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

// A raw H.264 byte stream: one packet per access unit, pts counting frames at 25 Hz.
int run_annexb(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kwz-inspect: cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    core::StreamInfo info;
    info.codec = "h264";
    auto decoder = h264::H264Decoder::open(info);
    if (!decoder) {
        std::fprintf(stderr, "kwz-inspect: %s\n", decoder.error().display().c_str());
        return 1;
    }
    int64_t index = 0;
    for (auto& au : h264::annexb_access_units(bytes)) {
        core::Packet p;
        p.data = std::move(au);
        p.pts = index++ * 40000;
        auto r = (*decoder)->send_packet(p);
        if (!r) {
            std::fprintf(stderr, "kwz-inspect: %s\n", r.error().display().c_str());
            return 1;
        }
        print_frames(**decoder);
    }
    (void)(*decoder)->drain();
    print_frames(**decoder);
    return 0;
}

// A container file: the first video track through the decoder its codec id names.
int run_container(const std::string& path) {
    auto demuxer = open_demuxer(path.c_str());
    if (!demuxer) return 1;
    const core::StreamInfo* track = nullptr;
    for (const auto& t : demuxer->tracks())
        if (t.kind == core::TrackKind::Video && !track) track = &t;
    if (!track) {
        std::fprintf(stderr, "kwz-inspect: no video track in %s\n", path.c_str());
        return 1;
    }
    auto decoder = track->codec == "hevc" ? hevc::HevcDecoder::open(*track) : h264::H264Decoder::open(*track);
    if (!decoder) {
        std::fprintf(stderr, "kwz-inspect: %s\n", decoder.error().display().c_str());
        return 1;
    }
    const uint32_t id = track->track_id;
    for (;;) {
        auto packet = demuxer->next_packet();
        if (!packet) {
            std::fprintf(stderr, "kwz-inspect: %s\n", packet.error().display().c_str());
            return 1;
        }
        if (!*packet) break;
        if ((*packet)->track_id != id) continue;
        if (auto r = (*decoder)->send_packet(**packet); !r)
            std::fprintf(stderr, "kwz-inspect: %s\n", r.error().display().c_str());
        print_frames(**decoder);
    }
    (void)(*decoder)->drain();
    print_frames(**decoder);
    return 0;
}

int run(std::span<char* const> args) {
    std::string path;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        if ((a == "--mode" || a == "--pool") && i + 1 < args.size()) {
            ++i;
            continue;
        }
        path = a;
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: kwz-inspect framemd5 [--mode inline|pipeline|pipeline-jobs] [--pool N] FILE\n");
        return 2;
    }
    if (ends_with(path, ".264") || ends_with(path, ".h264") || ends_with(path, ".jsv") || ends_with(path, ".26l") ||
        ends_with(path, ".jvt") || ends_with(path, ".avc"))
        return run_annexb(path);
    if (ends_with(path, ".hevc") || ends_with(path, ".265") || ends_with(path, ".h265"))
        return decode_hevc_annexb(path.c_str(), false, nullptr);
    return run_container(path);
}

const bool registered = register_command({"framemd5", "[--mode inline|pipeline|pipeline-jobs] [--pool N] FILE", run});

}  // namespace
}  // namespace kwz::inspect
