// Frames view the decoder's pictures instead of copying them: a frame keeps its samples
// while held (through later pictures and past the decoder's end), and writing to a frame
// never reaches a picture the decoder still predicts from.
#include <gtest/gtest.h>

#include "kwz-codec-h264/tests/decode_helpers.h"

namespace kwz::h264::test {
namespace {

// Decodes the stream and calls `on_frame` on each frame as it arrives, before the next packet.
template <class OnFrame>
std::vector<core::VideoFrame> decode_watching(const std::vector<uint8_t>& stream, OnFrame on_frame) {
    auto d = H264Decoder::open(h264_info());
    std::vector<core::VideoFrame> frames;
    auto take = [&] {
        size_t first = frames.size();
        take_frames(**d, frames);
        for (size_t i = first; i < frames.size(); ++i) on_frame(frames[i]);
    };
    for (const auto& p : annexb_packets(stream)) {
        EXPECT_TRUE((*d)->send_packet(p));
        take();
    }
    EXPECT_TRUE((*d)->drain());
    take();
    return frames;
}

TEST(H264FrameHandOver, HeldFramesKeepTheirSamplesThroughLaterPicturesAndTheDecodersEnd) {
    for (const char* name : {"b_cabac.264", "range_crop.264"}) {
        std::vector<std::vector<uint8_t>> at_arrival;
        auto frames = decode_watching(read_file(fixture(name)), [&](const core::VideoFrame& f) {
            EXPECT_TRUE(f.planes[0].is_view() && f.planes[2].is_view()) << name;
            at_arrival.push_back(packed(f));
        });
        // The decoder is gone and every picture after each frame has been decoded.
        ASSERT_EQ(frames.size(), at_arrival.size()) << name;
        ASSERT_GT(frames.size(), 3u) << name;
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(packed(frames[i]), at_arrival[i]) << name << " frame " << i;
    }
}

TEST(H264FrameHandOver, WritingToAFrameLeavesTheDecodersReferencesAlone) {
    const auto stream = read_file(fixture("p_cavlc.264"));  // each P picture predicts from the last
    std::vector<std::vector<uint8_t>> decoded;
    decode_watching(stream, [&](core::VideoFrame& f) {
        decoded.push_back(packed(f));
        for (auto& plane : f.planes) std::ranges::fill(plane, uint8_t{0});
        EXPECT_FALSE(f.planes[0].is_view());
    });
    const auto clean = decode_annexb(stream);
    ASSERT_EQ(decoded.size(), clean.size());
    for (size_t i = 0; i < clean.size(); ++i) EXPECT_EQ(decoded[i], packed(clean[i])) << "frame " << i;
}

}  // namespace
}  // namespace kwz::h264::test
