// A poster from a picture of our own H.264 decoder: the SMPTE bars of an encoded file,
// shrunk to 320 x 180, keep each bar's colour.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "kwz-codec-h264/src/decoder/decoder.h"
#include "kwz-core/src/color.h"
#include "kwz-demux/src/lib.h"
#include "kwz-library/src/art/art.h"
#include "kwz-library/tests/scan_support.h"
#include "testkit/shell.h"

namespace kwz::library {
namespace {

// The first picture of an H.264 MP4, decoded as the poster task does.
std::optional<core::VideoFrame> first_picture(std::vector<uint8_t> file) {
    auto demuxer = demux::Demuxer::open_for_playback(std::make_unique<demux::MemorySource>(std::move(file)));
    if (!demuxer) return std::nullopt;
    const core::StreamInfo track = demuxer->tracks().at(0);
    auto decoder = h264::H264Decoder::open(track);
    if (!decoder) return std::nullopt;
    while (auto packet = demuxer->next_packet()) {
        if (!*packet) break;
        if ((*packet)->track_id != track.track_id || !(*decoder)->send_packet(**packet)) continue;
        if (auto frame = (*decoder)->receive_frame(); frame && *frame) return std::move(**frame);
    }
    if (!(*decoder)->drain()) return std::nullopt;
    auto frame = (*decoder)->receive_frame();
    return frame && *frame ? std::optional(std::move(**frame)) : std::nullopt;
}

TEST(Poster, DecodedBarsKeepTheirColours) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("kwz-poster-" + std::to_string(getpid()) + ".mp4");
    testkit::run("ffmpeg -v error -nostdin -y -f lavfi -i smptebars=s=1920x1080 -frames:v 1 -c:v libx264 "
                 "-pix_fmt yuv420p -crf 10 '" + file.string() + "'");
    const std::optional<core::VideoFrame> frame = first_picture(testing::read_bytes(file.string()));
    std::filesystem::remove(file);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width, 1920u);
    ASSERT_EQ(frame->height, 1080u);
    std::vector<uint8_t> full(size_t{1920} * 1080 * 4);
    core::to_rgba(*frame, full);
    const Thumbnail poster = poster_from_frame(*frame);
    ASSERT_EQ(poster.width, 320);
    ASSERT_EQ(poster.height, 180);
    ASSERT_EQ(poster.rgb.size(), size_t{320} * 180 * 3);
    // The seven bars of the top two thirds, at the middle row.
    for (uint32_t bar = 0; bar < 7; ++bar) {
        const uint32_t x = (2 * bar + 1) * 320 / 14;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(poster.rgb[(size_t{90} * 320 + x) * 3 + k], full[(size_t{540} * 1920 + x * 6 + 3) * 4 + k], 1)
                << "bar " << bar << " channel " << k;
    }
}

}  // namespace
}  // namespace kwz::library
