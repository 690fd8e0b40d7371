#pragma once
// Decoding whole streams in tests, and the ffmpeg command's pictures of the same stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kwz-codec-h264/src/annexb.h"
#include "kwz-codec-h264/src/decoder/decoder.h"
#include "testkit/shell.h"

namespace kwz::h264::test {

namespace fs = std::filesystem;

inline std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline fs::path fixture(const char* name) { return fs::path(KWZ_SOURCE_DIR) / "kwz-codec-h264/tests/data" / name; }

// A path in the temporary folder that concurrent test processes do not share.
inline fs::path temp_path(const std::string& name) {
    return fs::temp_directory_path() / ("kwz-h264-" + std::to_string(::getpid()) + "-" + name);
}

// Every frame ffmpeg decodes from the file, packed, in the decoder's own format (full range
// stays as coded).
inline std::vector<uint8_t> ffmpeg_raw(const fs::path& p) {
    fs::path out = temp_path(p.filename().string() + ".yuv");
    std::string cmd = "ffmpeg -v error -y -i '" + p.string() + "' -f rawvideo '" + out.string() + "'";
    if (testkit::shell(cmd) != 0) return {};
    auto bytes = read_file(out);
    fs::remove(out);
    return bytes;
}

// Makes a stream from testsrc2 with libx264 and the given parameters; false on failure.
inline bool make_x264(const fs::path& out, const std::string& size, int frames, const std::string& params) {
    std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " +
                      std::to_string(frames) + " -vf fade=in:0:15 -c:v libx264 -x264-params " + params +
                      " -f h264 '" + out.string() + "'";
    return testkit::shell(cmd) == 0;
}

// One packet per access unit, pts counting from 0.
inline std::vector<core::Packet> annexb_packets(const std::vector<uint8_t>& stream) {
    std::vector<core::Packet> packets;
    for (auto& au : annexb_access_units(stream)) {
        core::Packet p;
        p.data = std::move(au);
        p.pts = p.dts = static_cast<int64_t>(packets.size());
        packets.push_back(std::move(p));
    }
    return packets;
}

inline void take_frames(core::VideoDecoder& d, std::vector<core::VideoFrame>& frames) {
    for (;;) {
        auto f = d.receive_frame();
        if (!f || !*f) return;
        frames.push_back(std::move(**f));
    }
}

inline std::vector<core::VideoFrame> decode_all(core::VideoDecoder& d, const std::vector<core::Packet>& packets) {
    std::vector<core::VideoFrame> frames;
    for (const auto& p : packets) {
        EXPECT_TRUE(d.send_packet(p));
        take_frames(d, frames);
    }
    EXPECT_TRUE(d.drain());
    take_frames(d, frames);
    return frames;
}

inline core::StreamInfo h264_info() {
    core::StreamInfo info;
    info.codec = "h264";
    return info;
}

inline std::vector<core::VideoFrame> decode_annexb(const std::vector<uint8_t>& stream) {
    auto d = H264Decoder::open(h264_info());
    return decode_all(**d, annexb_packets(stream));
}

// The cropped planes of a frame, packed.
inline std::vector<uint8_t> packed(const core::VideoFrame& f) {
    std::vector<uint8_t> out;
    for (int p = 0; p < 3; ++p) {
        size_t w = p ? (f.width + 1) / 2 : f.width, h = p ? (f.height + 1) / 2 : f.height;
        for (size_t y = 0; y < h; ++y)
            out.insert(out.end(), f.planes[p].begin() + y * f.strides[p], f.planes[p].begin() + y * f.strides[p] + w);
    }
    return out;
}

inline void expect_matches_ffmpeg(const fs::path& file) {
    auto want = ffmpeg_raw(file);
    ASSERT_FALSE(want.empty()) << file;
    auto frames = decode_annexb(read_file(file));
    size_t pos = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        auto got = packed(frames[i]);
        ASSERT_LE(pos + got.size(), want.size()) << file << " frame " << i;
        ASSERT_EQ(0, std::memcmp(got.data(), want.data() + pos, got.size())) << file << " frame " << i;
        pos += got.size();
    }
    EXPECT_EQ(pos, want.size()) << file << ": " << frames.size() << " frames";
}

}  // namespace kwz::h264::test
