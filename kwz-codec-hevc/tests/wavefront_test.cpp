// Wavefront rows decoded on helper threads against the one-thread decode: the same pictures
// and the same errors on x265 streams coded with entropy_coding_sync, clean and damaged.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kwz-codec-hevc/src/annexb.h"
#include "kwz-codec-hevc/src/executor.h"
#include "kwz-codec-hevc/src/stream.h"
#include "kwz-codec-hevc/src/sw/ctu.h"
#include "kwz-codec-hevc/src/sw/wavefront.h"
#include "kwz-codec-hevc/tests/test_util.h"
#include "kwz-codec-hevc/tests/x265_cases.h"

namespace kwz::hevc::test {
namespace {

// Three threads join every picture offered.
class ThreadHelpers final : public sw::RowHelpers {
public:
    ~ThreadHelpers() override {
        for (auto& t : threads_) t.join();
    }
    void offer(std::shared_ptr<sw::RowWork> work) override {
        ++offers;
        for (int i = 0; i < 3; ++i)
            threads_.emplace_back([work] {
                auto scratch = std::make_unique<ctu::Scratch>();
                work->help(*scratch);
            });
    }
    int offers = 0;  // offered from the decoding thread only

private:
    std::vector<std::thread> threads_;
};

std::vector<std::string> md5s(const Decoded& d) {
    std::vector<std::string> out;
    for (const auto& f : d.frames) out.push_back(std::to_string(f.pts) + " " + frame_md5(f));
    return out;
}

// Pictures offered to the helpers.
int expect_rows_decode_as_one_thread(const std::vector<uint8_t>& bytes, const std::string& name) {
    const auto stream = annexb::to_access_units(bytes);
    core::StreamInfo info;
    info.codec = "hevc";
    info.codec_private = stream.hvcc;
    auto plain = HevcDecoder::open(info);
    if (!plain) return 0;
    ThreadHelpers helpers;
    auto rows = HevcDecoder::open(info, new_inline_executor(&helpers));
    EXPECT_TRUE(rows) << name;
    if (!rows) return 0;
    const Decoded want = decode_units(**plain, stream.access_units);
    const Decoded got = decode_units(**rows, stream.access_units);
    EXPECT_EQ(md5s(got), md5s(want)) << name;
    EXPECT_EQ(got.errors, want.errors) << name;
    return helpers.offers;
}

TEST(HevcWavefront, RowsOnHelpersDecodeAsOneThread) {
    if (!have_tool("ffmpeg")) GTEST_FAIL() << "ffmpeg is missing";
    TempDir dir;
    for (const X265Case& c : x265_cases) {
        const auto file = encode_x265(dir, c.name, c.params, c.frames, c.source, c.pix_fmt);
        ASSERT_FALSE(file.empty()) << c.name;
        const int offers = expect_rows_decode_as_one_thread(read_file(file), c.name);
        if (std::string(c.params).contains("wpp=1")) {
            EXPECT_GT(offers, 0) << c.name;
        }
    }
}

// Single bits flipped all over the stream, and cuts: rows fail, some end the segment early
// (four of these flips do, with libx265 3.5), rows run on past a row above that stopped, and
// the outcome is still the one-thread one.
TEST(HevcWavefront, DamagedRowsDecodeAsOneThread) {
    if (!have_tool("ffmpeg")) GTEST_FAIL() << "ffmpeg is missing";
    TempDir dir;
    const auto file = encode_x265(dir, "damaged", "ctu=16:wpp=1:bframes=2", 5, "testsrc2=size=352x288:rate=25");
    ASSERT_FALSE(file.empty());
    const std::vector<uint8_t> clean = read_file(file);
    constexpr size_t variants = 120;
    for (size_t k = 2; k <= variants; k += 2) {
        std::vector<uint8_t> bytes = clean;
        const size_t at = bytes.size() * k / (variants + 1);
        bytes[at] ^= uint8_t(1u << (k % 8));
        expect_rows_decode_as_one_thread(bytes, "flipped at " + std::to_string(at));
        if (k % 20) continue;
        bytes.resize(at);
        expect_rows_decode_as_one_thread(bytes, "cut at " + std::to_string(at));
    }
}

}  // namespace
}  // namespace kwz::hevc::test
