#pragma once
// Test helpers shared by the VP9 and AV1 adapter tests: IVF and container files as packets,
// and ffmpeg's decode of the same file as the reference.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kwz-core/src/video_decoder.h"
#include "kwz-demux/src/lib.h"
#include "testkit/md5.h"
#include "testkit/shell.h"

namespace kwz::test {

using testkit::md5_hex;

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

// An IVF file: a 32-byte header (time base at 16: rate, 20: scale), then frames behind
// 12-byte headers (4-byte length, 8-byte timestamp). Key flags come from the caller's codec.
struct Ivf {
    uint32_t rate = 0, scale = 0;
    std::vector<core::Packet> packets;
};

inline Ivf read_ivf(const std::string& path) {
    const std::vector<uint8_t> b = read_file(path);
    Ivf ivf;
    if (b.size() < 32) return ivf;
    ivf.rate = le32(&b[16]);
    ivf.scale = le32(&b[20]);
    for (size_t at = 32; at + 12 <= b.size();) {
        const uint32_t len = le32(&b[at]);
        const uint64_t ts = le32(&b[at + 4]) | uint64_t{le32(&b[at + 8])} << 32;
        at += 12;
        if (len > b.size() - at) break;
        core::Packet p;
        p.data.assign(b.begin() + at, b.begin() + at + len);
        p.pts = p.dts = static_cast<int64_t>(ts * 1000000 * ivf.scale / ivf.rate);
        ivf.packets.push_back(std::move(p));
        at += len;
    }
    return ivf;
}

// The first video track of a container file and its packets in file order.
struct Track {
    core::StreamInfo info;
    std::vector<core::Packet> packets;
};

inline Track read_video_track(const std::string& path) {
    Track track;
    auto demuxer = demux::Demuxer::open_for_playback(std::make_unique<demux::MemorySource>(read_file(path)));
    EXPECT_TRUE(demuxer) << path << ": " << demuxer.error().display();
    if (!demuxer) return track;
    for (const core::StreamInfo& t : demuxer->tracks())
        if (t.kind == core::TrackKind::Video) {
            track.info = t;
            break;
        }
    for (;;) {
        auto p = demuxer->next_packet();
        EXPECT_TRUE(p) << p.error().display();
        if (!p || !*p) break;
        if ((*p)->track_id == track.info.track_id) track.packets.push_back(std::move(**p));
    }
    return track;
}

// A folder of this test process's own, removed with the object.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path = std::filesystem::temp_directory_path() /
               ("kwz-" + std::string(test ? test->name() : "test") + "-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// The file's video copied into another container by ffmpeg; the extension picks it.
inline std::string remux(const std::string& path, const TempDir& dir, const std::string& name) {
    const std::string out = (dir.path / name).string();
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + path + "' -map 0:v:0 -c copy '" + out + "'";
    EXPECT_EQ(testkit::shell(cmd), 0) << cmd;
    return out;
}

// The packed rows of one plane.
inline std::vector<uint8_t> packed_plane(const core::VideoFrame& f, int plane) {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < core::plane_rows(f, plane); ++y) {
        const auto row = core::packed_row(f, plane, y);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

struct ReferenceFrame {
    int64_t pts_us = 0;
    std::string md5;
    friend bool operator==(const ReferenceFrame&, const ReferenceFrame&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const ReferenceFrame& f) { return os << f.pts_us << " " << f.md5; }

// ffmpeg's decode of the file in its own output format, one entry per picture.
inline std::vector<ReferenceFrame> ffmpeg_framemd5(const std::string& path) {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -i '" + path + "' -map 0:v:0 -fps_mode passthrough -f framemd5 -";
    std::vector<ReferenceFrame> frames;
    std::istringstream lines(testkit::run_command(cmd).out);
    long long tb_num = 1, tb_den = 1;
    for (std::string line; std::getline(lines, line);) {
        if (std::sscanf(line.c_str(), "#tb 0: %lld/%lld", &tb_num, &tb_den) == 2 || line[0] == '#') continue;
        long long stream, dts, pts, duration, size;
        char md5[64];
        if (std::sscanf(line.c_str(), "%lld, %lld, %lld, %lld, %lld, %63s", &stream, &dts, &pts, &duration, &size, md5) == 6)
            frames.push_back({pts * 1000000 * tb_num / tb_den, md5});
    }
    return frames;
}

// Sends every packet, then drains; each picture as its pts and the MD5 of its packed planes
// (the luma plane alone when asked). The pictures themselves go to `frames` when given.
inline std::vector<ReferenceFrame> decode_md5s(core::VideoDecoder& d, const std::vector<core::Packet>& packets,
                                               bool luma_only, std::vector<core::VideoFrame>* frames = nullptr) {
    std::vector<ReferenceFrame> out;
    auto take = [&] {
        while (auto f = d.receive_frame()) {
            if (!*f) break;
            std::vector<uint8_t> all;
            for (int plane = 0; plane < (luma_only ? 1 : 3); ++plane) {
                auto bytes = packed_plane(**f, plane);
                all.insert(all.end(), bytes.begin(), bytes.end());
            }
            out.push_back({(*f)->pts, md5_hex(all)});
            if (frames) frames->push_back(std::move(**f));
        }
    };
    for (const core::Packet& p : packets) {
        auto sent = d.send_packet(p);
        EXPECT_TRUE(sent) << sent.error().display();
        take();
    }
    EXPECT_TRUE(d.drain());
    take();
    return out;
}

}  // namespace kwz::test
