#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "kwz-codec-h264/src/annexb.h"
#include "kwz-platform-video/src/stream_setup.h"

namespace kwz::platform_video {
namespace {

std::vector<uint8_t> read_file(const std::string& name) {
    std::ifstream in(std::string(KWZ_TEST_DATA) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

core::StreamInfo stream(std::string codec, std::vector<uint8_t> record) {
    core::StreamInfo s;
    s.codec = std::move(codec);
    s.codec_private = std::move(record);
    return s;
}

bool is_parameter_set(const std::string& codec, std::span<const uint8_t> unit) {
    if (unit.empty()) return false;
    if (codec == "h264") return (unit[0] & 0x1F) == 7 || (unit[0] & 0x1F) == 8;
    const int type = (unit[0] >> 1) & 0x3F;
    return type >= 32 && type <= 34;
}

std::vector<std::vector<uint8_t>> parameter_set_units(const std::string& codec, const std::vector<uint8_t>& annexb) {
    std::vector<std::vector<uint8_t>> out;
    for (auto unit : h264::split_annexb(annexb))
        if (is_parameter_set(codec, unit)) out.emplace_back(unit.begin(), unit.end());
    return out;
}

TEST(StreamSetup, ParameterSetsAreThoseOfFfmpegsBitstreamFilters) {
    const struct {
        const char* name;
        const char* codec;
        bool ten_bit;
        uint32_t width, height, right, bottom;
        bool full_range;
        uint8_t transfer, matrix;
    } cases[] = {
        {"x264_8bit", "h264", false, 112, 64, 14, 2, false, 2, 2},
        {"x264_10bit", "h264", true, 112, 64, 14, 2, false, 2, 2},
        {"x265_main", "hevc", false, 104, 64, 6, 2, true, 2, 2},
        {"x265_main10_pq", "hevc", true, 104, 64, 6, 2, false, 16, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool avc = std::string(c.codec) == "h264";
        const core::StreamInfo s = stream(c.codec, read_file(std::string(c.name) + (avc ? ".avcC" : ".hvcC")));
        const StreamSetup setup = avc ? h264_setup(s) : hevc_setup(s);
        const std::vector<uint8_t> reference = read_file(std::string(c.name) + ".annexb");
        ASSERT_FALSE(reference.empty());
        // The same units in the same order, each behind a four-byte start code in one run.
        const auto ours = parameter_set_units(c.codec, setup.parameter_sets);
        EXPECT_EQ(ours.size(), avc ? 2u : 3u);
        EXPECT_EQ(ours, parameter_set_units(c.codec, reference));
        EXPECT_EQ(std::ranges::search(reference, setup.parameter_sets).size(), setup.parameter_sets.size());
        EXPECT_EQ(std::vector<uint8_t>(setup.parameter_sets.begin(), setup.parameter_sets.begin() + 4),
                  (std::vector<uint8_t>{0, 0, 0, 1}));

        EXPECT_EQ(setup.nal_length_size, 4u);
        EXPECT_EQ(setup.ten_bit, c.ten_bit);
        ASSERT_TRUE(setup.description);
        const PictureDescription& d = *setup.description;
        EXPECT_EQ(std::vector<uint32_t>({d.width, d.height, d.left, d.right, d.top, d.bottom}),
                  std::vector<uint32_t>({c.width, c.height, 0, c.right, 0, c.bottom}));
        EXPECT_EQ(d.full_range, c.full_range);
        EXPECT_EQ(d.transfer, c.transfer);
        EXPECT_EQ(d.matrix, c.matrix);
    }
}

TEST(StreamSetup, ShortAndCutRecords) {
    std::vector<uint8_t> hvcc21(21), hvcc22(22);
    hvcc22[21] = 0xF1;
    EXPECT_EQ(hevc_setup(stream("hevc", hvcc21)).nal_length_size, 4u);
    EXPECT_EQ(hevc_setup(stream("hevc", hvcc22)).nal_length_size, 2u);
    EXPECT_FALSE(hevc_setup(stream("hevc", hvcc22)).description);

    std::vector<uint8_t> main10(13);
    main10[1] = 0x62;  // tier bit and profile 2
    EXPECT_TRUE(hevc_setup(stream("hevc", main10)).ten_bit);
    EXPECT_EQ(hevc_profile_from_hvcc(stream("hevc", main10)), 2);
    main10.resize(12);
    EXPECT_FALSE(hevc_setup(stream("hevc", main10)).ten_bit);
    EXPECT_EQ(hevc_profile_from_hvcc(stream("hevc", main10)), std::nullopt);
    EXPECT_EQ(hevc_profile_from_hvcc(stream("h264", std::vector<uint8_t>(30))), std::nullopt);

    // avcC: one SPS of 3 bytes, one PPS of 2 bytes.
    const std::vector<uint8_t> avcc{1, 100, 0, 30, 0xFD, 0xE1, 0, 3, 0x67, 0xAA, 0xBB, 1, 0, 2, 0x68, 0xCC};
    const struct {
        size_t length;
        std::vector<uint8_t> parameter_sets;
        unsigned nal_length_size;
    } cases[] = {
        {avcc.size(), {0, 0, 0, 1, 0x67, 0xAA, 0xBB, 0, 0, 0, 1, 0x68, 0xCC}, 2},
        {avcc.size() - 1, {0, 0, 0, 1, 0x67, 0xAA, 0xBB}, 2},  // the PPS runs past the end
        {10, {}, 2},                                        // so does the SPS
        {7, {}, 2},                                          // too short to hold a unit
        {5, {}, 2},
        {4, {}, 4},
    };
    for (const auto& c : cases) {
        const StreamSetup s = h264_setup(stream("h264", std::vector<uint8_t>(avcc.begin(), avcc.begin() + c.length)));
        EXPECT_EQ(s.parameter_sets, c.parameter_sets) << c.length;
        EXPECT_EQ(s.nal_length_size, c.nal_length_size) << c.length;
        EXPECT_FALSE(s.description) << c.length;  // the 3-byte SPS does not parse
    }
}

}  // namespace
}  // namespace kwz::platform_video
