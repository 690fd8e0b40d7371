// The decoder against x265 streams: every picture must match x265's own MD5 (the picture hash SEI),
// or ffmpeg's output where the frame is cropped (the hash covers the uncropped picture), in ffmpeg's
// order and number, each frame carrying its own packet's time. The hash comes first because
// ffmpeg 5.1 decodes some streams wrongly (SAO next to 16x16 CTB corners; its own checksum check
// reports them).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "kwz-codec-hevc/tests/test_util.h"
#include "kwz-codec-hevc/tests/x265_cases.h"

namespace kwz::hevc::test {
namespace {

// Decodes a raw stream and checks every frame against the SEI hashes and ffmpeg.
void expect_matches_references(const std::filesystem::path& file) {
    const auto bytes = read_file(file);
    const auto stream = annexb::to_access_units(bytes);
    auto decoder = open_decoder(stream.hvcc);
    ASSERT_TRUE(decoder);
    const Decoded out = decode_units(*decoder, stream.access_units);
    for (const auto& e : out.errors) ADD_FAILURE() << e.display();
    // Keyed by time, 40000 per access unit in decoding order, so unit 3 is found at 120000. Frames
    // come out in another order when there are B pictures, and their pts leads each back to its
    // own hash. The step must agree with the times decode_units gives the packets.
    std::map<int64_t, annexb::PlaneHashes> hashes;
    for (size_t i = 0; i < stream.access_units.size(); ++i)
        if (auto h = annexb::picture_md5(stream.access_units[i])) hashes[int64_t(i) * 40000] = *h;
    const auto ffmpeg = ffmpeg_md5s(file);
    // The hashes cover the decoded picture before cropping.
    uint32_t coded_width = 0, coded_height = 0;
    for (const auto& [type, unit] : hvcc_nal_units(stream.hvcc)) {
        std::vector<uint8_t> rbsp;
        std::vector<uint64_t> removed;
        // The parser wants the payload alone: without the two header bytes and with the emulation
        // prevention bytes gone.
        remove_emulation_prevention(unit.subspan(2), rbsp, removed);
        // Units of other types take an error result of the same type and fall through; if several
        // SPS are present, the last one parsed sets the size.
        if (auto sps = type == nal_type::SPS ? ps::parse_sps(rbsp) : Result<Sps>(unexpected_end())) {
            coded_width = sps->pic_width_in_luma_samples;
            coded_height = sps->pic_height_in_luma_samples;
        }
    }
    // Must stop the test on a mismatch, since ffmpeg's list is indexed by frame number below.
    ASSERT_EQ(out.frames.size(), ffmpeg.size());
    std::vector<int64_t> seen;
    for (size_t i = 0; i < out.frames.size(); ++i) {
        const auto& f = out.frames[i];
        seen.push_back(f.pts);
        const auto h = hashes.find(f.pts);
        ASSERT_NE(h, hashes.end()) << "frame " << i;
        // A cropped frame lacks samples the hash covers, so it is compared with ffmpeg's frame at
        // the same output position instead.
        if (f.width != coded_width || f.height != coded_height) {
            EXPECT_EQ(frame_md5(f), ffmpeg[i]) << "frame " << i;
            continue;
        }
        for (size_t c = 0; c < 3; ++c) {
            std::string hex;
            // Two hex digits and the terminating zero.
            char buf[3];
            for (const uint8_t b : h->second[c]) std::snprintf(buf, sizeof buf, "%02x", b), hex += buf;
            // The hash message has one MD5 per plane, so each plane is hashed alone, as the range
            // from c up to but not including c + 1.
            EXPECT_EQ(frame_md5(f, int(c), int(c) + 1), hex) << "frame " << i << " plane " << c;
        }
    }
    // adjacent_find sees only equal neighbours, so the times must be sorted first.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a packet time used twice";
}

void encode_and_check(const X265Case& c) {
    // A missing tool fails the test instead of skipping it, so a machine without ffmpeg cannot
    // pass unnoticed.
    if (!have_tool("ffmpeg")) GTEST_FAIL() << "ffmpeg is missing";
    TempDir dir;
    // hash=1 makes x265 write the picture hashes; without them the lookup by time would fail for
    // the first frame.
    const auto file = encode_x265(dir, c.name, std::string(c.params) + ":hash=1", c.frames, c.source, c.pix_fmt);
    ASSERT_FALSE(file.empty()) << "x265 failed";
    expect_matches_references(file);
}

class HevcX265 : public ::testing::TestWithParam<X265Case> {};

TEST_P(HevcX265, MatchesEncoderHashesAndFfmpeg) { encode_and_check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Streams, HevcX265, ::testing::ValuesIn(x265_cases),
    [](const auto& info) { return std::string(info.param.name); });

// The same check under a suite name of its own, so that a test filter can choose or leave out
// these cases.
class HevcX265Slow : public ::testing::TestWithParam<X265Case> {};

TEST_P(HevcX265Slow, MatchesEncoderHashesAndFfmpeg) { encode_and_check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Streams, HevcX265Slow, ::testing::ValuesIn(x265_slow_cases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HevcDecoder, RefusesUnsupportedX265Streams) {
    if (!have_tool("ffmpeg")) GTEST_FAIL() << "ffmpeg is missing";
    struct Case {
        const char* pix_fmt;
        const char* error;
    };
    const Case cases[] = {{"yuv422p", "chroma format other than 4:2:0"},
                          {"yuv444p", "chroma format other than 4:2:0"},
                          {"yuv420p12le", "bit depth other than 8 or 10"}};
    TempDir dir;
    for (const auto& c : cases) {
        const auto file = encode_x265(dir, c.pix_fmt, "keyint=1", 1, small, c.pix_fmt);
        ASSERT_FALSE(file.empty());
        core::StreamInfo info;
        info.codec = "hevc";
        // The refusal has to come from the parameter sets in this record: no packet is ever sent.
        info.codec_private = annexb::to_access_units(read_file(file)).hvcc;
        const auto d = HevcDecoder::open(info);
        ASSERT_FALSE(d) << c.pix_fmt;
        EXPECT_EQ(d.error(), DecodeError::unsupported(c.error)) << c.pix_fmt;
    }
    // Here the codec name alone decides, as there is no private data to look at.
    core::StreamInfo h264;
    h264.codec = "h264";
    EXPECT_EQ(HevcDecoder::open(h264).error(), DecodeError::unsupported("not an HEVC stream: h264"));
}

struct OpenGop {
    TempDir dir;
    annexb::Stream stream;
    // Indexes into stream.access_units, in decoding order; a unit with several CRA slices would be
    // listed once for each.
    std::vector<size_t> cra;  // access units holding a CRA picture
};

// A key picture every 5 frames with open GOPs lets B pictures that follow a CRA in decoding order
// refer to pictures before it. The unit type is read from the six bits below the top bit of the
// first header byte.
OpenGop open_gop_stream() {
    OpenGop g;
    const auto file = encode_x265(g.dir, "gop", "keyint=5:min-keyint=5:open-gop=1:bframes=3", 15);
    g.stream = annexb::to_access_units(read_file(file));
    for (size_t i = 0; i < g.stream.access_units.size(); ++i)
        for (const auto nal : split_length_prefixed_nals(g.stream.access_units[i], 4))
            if (((nal[0] >> 1) & 0x3f) == nal_type::CRA) g.cra.push_back(i);
    return g;
}

TEST(HevcDecoder, EndOfSequenceMakesTheNextCraDropItsRaslPictures) {
    if (!have_tool("ffmpeg")) GTEST_FAIL() << "ffmpeg is missing";
    OpenGop g = open_gop_stream();
    ASSERT_GE(g.cra.size(), 1u);
    auto plain = open_decoder(g.stream.hvcc);
    const size_t all = decode_units(*plain, g.stream.access_units).frames.size();
    // The uncut stream gives a frame for each unit, so any loss below comes from the added unit.
    EXPECT_EQ(all, g.stream.access_units.size());

    auto units = g.stream.access_units;
    // A four-byte length of 2 and then a bare unit header: the type sits one bit up, and the
    // second byte means layer 0 and temporal id 0.
    const std::vector<uint8_t> eos = {0, 0, 0, 2, nal_type::EOS << 1, 1};
    // Goes at the end of the unit before the CRA, so it is the last thing decoded ahead of it.
    // This needs a CRA that is not in the first access unit.
    units[g.cra[0] - 1].insert(units[g.cra[0] - 1].end(), eos.begin(), eos.end());
    auto cut = open_decoder(g.stream.hvcc);
    const Decoded out = decode_units(*cut, units);
    EXPECT_TRUE(out.errors.empty());
    EXPECT_LT(out.frames.size(), all);  // the RASL pictures after the CRA are gone
    // At most three pictures may go, the longest run of B pictures that bframes=3 allows: of 15
    // frames, 12 to 14 remain.
    EXPECT_GT(out.frames.size(), all - 4);
}

TEST(HevcDecoder, ResetSkipsToTheNextRandomAccessPoint) {
    if (!have_tool("ffmpeg")) GTEST_FAIL() << "ffmpeg is missing";
    OpenGop g = open_gop_stream();
    ASSERT_GE(g.cra.size(), 1u);
    auto d = open_decoder(g.stream.hvcc);
    const auto& units = g.stream.access_units;
    decode_units(*d, {units.begin(), units.begin() + 3});
    d->reset();
    Decoded out;
    // After the reset the decoder has no references, so units before the CRA must be accepted
    // without an error and yield no frame.
    for (size_t i = 3; i < g.cra[0]; ++i) {
        core::Packet p;
        p.data = units[i];
        EXPECT_TRUE(d->send_packet(p));
        collect(*d, out);
    }
    EXPECT_TRUE(out.frames.empty());
    const Decoded rest = decode_units(*d, {units.begin() + ptrdiff_t(g.cra[0]), units.end()});
    // Pictures that follow the CRA but refer to what came before it must be dropped quietly, not
    // reported.
    EXPECT_TRUE(rest.errors.empty());
    EXPECT_FALSE(rest.frames.empty());
}

TEST(HevcDecoder, SurvivesMissingReferencePictures) {
    if (!have_tool("ffmpeg")) GTEST_FAIL() << "ffmpeg is missing";
    TempDir dir;
    const auto file = encode_x265(dir, "refs", "bframes=3:ref=3", 12);
    auto units = annexb::to_access_units(read_file(file));
    // Unit 0 is never dropped, as decoding has to start somewhere. Errors are allowed here; what
    // counts is that frames still come out at full size.
    for (const size_t drop : {size_t(1), size_t(4), size_t(5)}) {
        auto cut = units.access_units;
        cut.erase(cut.begin() + ptrdiff_t(drop));
        auto d = open_decoder(units.hvcc);
        const Decoded out = decode_units(*d, cut);
        EXPECT_FALSE(out.frames.empty()) << drop;
        for (const auto& f : out.frames) EXPECT_EQ(f.width, 128u);
    }
}

TEST(HevcDecoder, ReadsLengthSizeAndParameterSetsFromTheHvccRecord) {
    if (!have_tool("ffmpeg")) GTEST_FAIL() << "ffmpeg is missing";
    TempDir dir;
    const auto file = encode_x265(dir, "hvcc", "keyint=1", 2);
    const auto stream = annexb::to_access_units(read_file(file));
    // Two-byte lengths from byte 21 of a record holding no arrays; parameter sets come in-band.
    std::vector<uint8_t> hvcc(23, 0);
    // The low two bits of this byte hold the length size minus one, so 1 means two bytes.
    hvcc[21] = 1;
    std::vector<std::vector<uint8_t>> short_units;
    for (const auto& au : stream.access_units) {
        std::vector<uint8_t> out;
        for (const auto nal : split_length_prefixed_nals(au, 4)) {
            // High byte first: a unit of 300 bytes gets the prefix 1, 44. Two bytes can only
            // express units below 65536 bytes.
            out.push_back(uint8_t(nal.size() >> 8));
            out.push_back(uint8_t(nal.size()));
            out.insert(out.end(), nal.begin(), nal.end());
        }
        short_units.push_back(std::move(out));
    }
    auto d = open_decoder(hvcc);
    EXPECT_EQ(decode_units(*d, short_units).frames.size(), 2u);
    // A 22-byte record is ignored entirely: four-byte lengths stay.
    hvcc.resize(22);
    auto e = open_decoder(hvcc);
    EXPECT_EQ(decode_units(*e, stream.access_units).frames.size(), 2u);
}

TEST(HevcDecoder, ListsHvccUnitsUntilTheRecordIsCut) {
    std::vector<uint8_t> hvcc(23, 0);
    // Announces three arrays although only two follow, so the list must also end cleanly where the
    // record does.
    hvcc[22] = 3;
    const std::vector<uint8_t> arrays = {0x20, 0, 0,                         // VPS array without units
                                         0xa1, 0, 2, 0, 2, 0x42, 0x01, 0, 5, 0x44};  // SPS: one unit, one cut
    hvcc.insert(hvcc.end(), arrays.begin(), arrays.end());
    const auto units = hvcc_nal_units(hvcc);
    ASSERT_EQ(units.size(), 1u);
    // The array's first byte carries the type in its low six bits: 0xa1 & 0x3f is 33. Its second
    // unit claims 5 bytes with one left, which ends the list but keeps the unit before it.
    EXPECT_EQ(units[0].first, 33);
    EXPECT_EQ(std::vector<uint8_t>(units[0].second.begin(), units[0].second.end()), (std::vector<uint8_t>{0x42, 0x01}));
    EXPECT_TRUE(hvcc_nal_units(std::vector<uint8_t>(22, 0)).empty());
}

TEST(HevcDecoder, OutputsEightAndTenBitFrames) {
    if (!have_tool("ffmpeg")) GTEST_FAIL() << "ffmpeg is missing";
    TempDir dir;
    for (const bool ten : {false, true}) {
        // 122x70 is no multiple of the 8x8 minimum block, so the coded picture is larger than the
        // visible one and the strides differ from the frame's width.
        const auto file = encode_x265(dir, ten ? "ten" : "eight", "keyint=1", 1, "testsrc2=size=122x70:rate=25",
                                      ten ? "yuv420p10le" : "yuv420p");
        const auto stream = annexb::to_access_units(read_file(file));
        auto d = open_decoder(stream.hvcc);
        const Decoded out = decode_units(*d, stream.access_units);
        ASSERT_EQ(out.frames.size(), 1u);
        const auto& f = out.frames[0];
        EXPECT_EQ(f.width, 122u);
        EXPECT_EQ(f.height, 70u);
        EXPECT_EQ(f.format, ten ? core::PixelFormat::Yuv420p10 : core::PixelFormat::Yuv420p8);
        // Both depths view the decoder's rows of the coded width (128), bytes or 16-bit words: no
        // copy per picture.
        const uint64_t sample = ten ? 2 : 1;
        EXPECT_TRUE(f.planes[0].is_view() && f.planes[2].is_view());
        EXPECT_EQ(f.strides[0], 128 * sample);
        EXPECT_EQ(f.strides[1], 64 * sample);
        // The view ends with the last visible sample, not with a full stride: 35 chroma rows make
        // 34 strides and 61 samples, 64 * 34 + 61 = 2237 bytes at 8 bits.
        EXPECT_EQ(f.planes[2].size(), f.strides[2] * 34 + 61 * sample);
    }
}

}  // namespace
}  // namespace kwz::hevc::test
