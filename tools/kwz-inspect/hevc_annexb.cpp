// hevc-annexb FILE [RAW]: decodes a raw HEVC byte stream and prints one line per picture in
// output order, "pts_us width height format md5", like framemd5 does for container files; the
// pictures themselves go to RAW when given (planar YUV, as ffmpeg -f rawvideo writes them).
// framemd5 --threads N decodes it frame-parallel on N workers.
// Pictures whose access unit carries an MD5 decoded-picture-hash SEI (x265 hash=1) and that are
// not cropped are checked against it; the line then ends in " hash-ok" or " hash-MISMATCH".
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "command.h"
#include "file_bytes.h"
#include "hevc_annexb.h"
#include "kwz-codec-hevc/src/annexb.h"
#include "kwz-codec-hevc/src/stream.h"
#include "kwz-par/src/hevc_frames.h"
#include "testkit/md5.h"

namespace {

using Digest = kwz::testkit::Md5Digest;

// The frame's MD5 over its planes packed as ffmpeg's byte format packs them, and each plane's
// own. Rows are hashed (and written to `raw` when open) as they are packed: gathering the
// planes first made fresh pages and growth copies for every picture, which whole-process
// timings count.
struct FrameDigests {
    Digest whole;
    std::array<Digest, 3> planes;
};

FrameDigests digest_frame(const kwz::core::VideoFrame& frame, bool per_plane, std::ofstream& raw) {
    kwz::testkit::Md5 whole;
    std::array<kwz::testkit::Md5, 3> planes;
    for (int c = 0; c < 3; ++c)
        for (uint32_t y = 0; y < kwz::core::plane_rows(frame, c); ++y) {
            const auto row = kwz::core::packed_row(frame, c, y);
            whole.add(row);
            if (per_plane) planes[size_t(c)].add(row);
            if (raw.is_open()) raw.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
        }
    FrameDigests d{whole.digest(), {}};
    if (per_plane)
        for (size_t c = 0; c < 3; ++c) d.planes[c] = planes[c].digest();
    return d;
}

}  // namespace

int decode_hevc_annexb(const char* path, bool check_hashes, const char* raw_path, uint64_t threads) {
    std::ofstream raw;
    if (raw_path) raw.open(raw_path, std::ios::binary);
    const auto bytes = FileBytes::open(path);
    if (!bytes) {
        std::fprintf(stderr, "kwz-inspect: cannot read %s\n", path);
        return 1;
    }
    // Each access unit is packed as it is sent and dropped after: a high-rate stream is not
    // held in memory a second time.
    const auto units = kwz::hevc::annexb::split(*bytes);
    kwz::core::StreamInfo info;
    info.codec = "hevc";
    info.codec_private = kwz::hevc::annexb::hvcc_record(units);
    // The coded picture size, to know which frames are not cropped.
    uint32_t width = 0, height = 0;
    for (const auto& [type, unit] : kwz::hevc::hvcc_nal_units(info.codec_private)) {
        if (type != 33 || unit.size() < 2) continue;
        std::vector<uint8_t> rbsp;
        std::vector<uint64_t> removed;
        kwz::hevc::remove_emulation_prevention(unit.subspan(2), rbsp, removed);
        if (auto sps = kwz::hevc::ps::parse_sps(rbsp)) {
            width = sps->pic_width_in_luma_samples;
            height = sps->pic_height_in_luma_samples;
        }
    }
    auto decoder = threads ? kwz::par::new_frame_parallel_hevc(info, threads) : kwz::hevc::HevcDecoder::open(info);
    if (!decoder) {
        std::fprintf(stderr, "kwz-inspect: %s\n", decoder.error().display().c_str());
        return 1;
    }
    int status = 0;
    std::map<int64_t, kwz::hevc::annexb::PlaneHashes> hashes;  // by packet pts
    auto print = [&] {
        while (auto f = (*decoder)->receive_frame()) {
            if (!*f) break;
            const auto& frame = **f;
            const auto it = hashes.find(frame.pts);
            const bool check = check_hashes && it != hashes.end() && frame.width == width && frame.height == height;
            const FrameDigests digests = digest_frame(frame, check, raw);
            const char* verdict = !check ? "" : digests.planes == it->second ? " hash-ok" : " hash-MISMATCH";
            std::printf("%lld %u %u %s %s%s\n", static_cast<long long>(frame.pts), frame.width, frame.height,
                        frame.format == kwz::core::PixelFormat::Yuv420p10 ? "yuv420p10le" : "yuv420p",
                        kwz::testkit::hex(digests.whole).c_str(), verdict);
        }
    };
    int64_t pts = 0;
    kwz::hevc::annexb::for_each_access_unit(units, [&](std::vector<uint8_t>& au) {
        kwz::core::Packet packet;
        packet.data = std::move(au);
        packet.pts = pts;
        if (check_hashes)
            if (auto h = kwz::hevc::annexb::picture_md5(packet.data)) hashes[pts] = *h;
        pts += 40000;
        if (auto r = (*decoder)->send_packet(packet); !r) {
            std::fprintf(stderr, "kwz-inspect: packet %lld: %s\n", static_cast<long long>(pts / 40000 - 1),
                         r.error().display().c_str());
            status = 1;
        }
        print();
    });
    if (auto r = (*decoder)->drain(); !r) std::fprintf(stderr, "kwz-inspect: drain: %s\n", r.error().display().c_str());
    print();
    return status;
}

namespace {

int run(std::span<char* const> args) {
    if (args.size() != 1 && args.size() != 2) {
        std::fprintf(stderr, "usage: kwz-inspect hevc-annexb FILE [RAW]\n");
        return 2;
    }
    return decode_hevc_annexb(args[0], true, args.size() == 2 ? args[1] : nullptr);
}

const bool registered = kwz::inspect::register_command({"hevc-annexb", "FILE [RAW]", run});

}  // namespace
