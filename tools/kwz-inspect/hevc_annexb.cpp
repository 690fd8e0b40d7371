// hevc-annexb FILE: decodes a raw HEVC byte stream and prints one line per picture in output
// order, "pts_us width height format md5", like framemd5 does for container files.
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "command.h"
#include "kwz-codec-hevc/src/annexb.h"
#include "kwz-codec-hevc/src/stream.h"

namespace {

std::string md5_hex(const kwz::core::VideoFrame& f) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    for (const auto& p : f.planes) EVP_DigestUpdate(ctx, p.data(), p.size());
    unsigned char digest[16];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    char buf[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        hex += buf;
    }
    return hex;
}

int run(std::span<char* const> args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: kwz-inspect hevc-annexb FILE\n");
        return 2;
    }
    std::ifstream in(args[0], std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto stream = kwz::hevc::annexb::to_access_units(bytes);
    kwz::core::StreamInfo info;
    info.codec = "hevc";
    info.codec_private = stream.hvcc;
    auto decoder = kwz::hevc::HevcDecoder::open(info);
    if (!decoder) {
        std::fprintf(stderr, "kwz-inspect: %s\n", decoder.error().display().c_str());
        return 1;
    }
    int status = 0;
    auto print = [&] {
        while (auto f = (*decoder)->receive_frame()) {
            if (!*f) break;
            const auto& frame = **f;
            std::printf("%lld %u %u %s %s\n", static_cast<long long>(frame.pts), frame.width, frame.height,
                        frame.format == kwz::core::PixelFormat::Yuv420p8 ? "yuv420p" : "yuv420p10le",
                        md5_hex(frame).c_str());
        }
    };
    int64_t pts = 0;
    for (const auto& au : stream.access_units) {
        kwz::core::Packet packet;
        packet.data = au;
        packet.pts = pts;
        pts += 40000;
        if (auto r = (*decoder)->send_packet(packet); !r) {
            std::fprintf(stderr, "kwz-inspect: packet %lld: %s\n", static_cast<long long>(pts / 40000 - 1),
                         r.error().display().c_str());
            status = 1;
        }
        print();
    }
    if (auto r = (*decoder)->drain(); !r) std::fprintf(stderr, "kwz-inspect: drain: %s\n", r.error().display().c_str());
    print();
    return status;
}

const bool registered = kwz::inspect::register_command({"hevc-annexb", "FILE", run});

}  // namespace
