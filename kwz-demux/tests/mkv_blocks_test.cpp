// EBML primitives and the cutting of Matroska blocks into packets.
#include <gtest/gtest.h>

#include "kwz-demux/src/mkv/mkv.h"
#include "mkv_builder.h"

namespace kwz::demux {
namespace {

using namespace testing;
using namespace mkv;

// Three outcomes are kept apart: a value, an empty optional when the input stops too early, and an
// error when more bytes could not help.
TEST(Ebml, VariableLengthIntegersAndHeaders) {
    auto vint = [](Bytes b) { return ebml::read_vint(b); };
    // The leading zero bits of the first byte give the length: 0x40 has one, so two bytes, and the
    // value is 2 once the marker bit is removed. Value bits that are all ones mean an unknown
    // size.
    EXPECT_EQ(vint({0x40, 0x02})->value().value, 2u);
    EXPECT_EQ(vint({0x40, 0x02})->value().length, 2u);
    EXPECT_TRUE(vint({0x40, 0x02})->value().known);
    EXPECT_FALSE(vint({0x7F, 0xFF})->value().known);
    EXPECT_FALSE(vint({0xFF})->value().known);
    EXPECT_EQ(vint({0x01, 0, 0, 0, 0, 0, 0, 5})->value().value, 5u);
    EXPECT_EQ(*vint({0x40}), std::nullopt);
    EXPECT_EQ(*vint({}), std::nullopt);
    EXPECT_EQ(vint({0x00, 0x81}).error(), DemuxError::invalid("bad EBML variable-length integer"));

    auto header = [](Bytes b) { return ebml::read_element_header(b); };
    EXPECT_EQ(*header({0x1A, 0x45, 0xDF, 0xA3}), std::nullopt);
    const auto ebml = header({0x1A, 0x45, 0xDF, 0xA3, 0x9F})->value();
    // The id keeps its marker bits while the size loses its own: 0x9F gives 0x1F, which is 31.
    // Four id bytes and one size byte make the header length.
    EXPECT_EQ(ebml.id, 0x1A45DFA3u);
    EXPECT_EQ(ebml.size, 31u);
    EXPECT_EQ(ebml.header_len, 5u);
    EXPECT_FALSE(header({0xA3, 0xFF})->value().size_known);
    // An id has at most four bytes; the four leading zeros of 0x0F would announce five.
    EXPECT_EQ(header({0x0F, 0x81}).error(), DemuxError::invalid("bad EBML element id"));
    EXPECT_EQ(header({0xA3, 0x00}).error(), DemuxError::invalid("bad EBML variable-length integer"));

    EXPECT_EQ(ebml::read_uint({}), 0u);
    EXPECT_EQ(ebml::read_uint(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}), 0x0102030405060708u);
    EXPECT_EQ(ebml::read_float(be64(std::bit_cast<uint64_t>(1234.5))), 1234.5);
    EXPECT_EQ(ebml::read_float(be32(std::bit_cast<uint32_t>(44100.0f))), 44100.0);
    EXPECT_EQ(ebml::read_float(Bytes{0x47, 0x2C}), 0.0);

    // A child running past its parent, and an unknown size running to the parent's end.
    EXPECT_EQ(*ebml::parse_children(Bytes{0xA3, 0x85, 1, 2}), std::nullopt);
    const auto children = ebml::parse_children(Bytes{0xE7, 0x81, 9, 0xA3, 0xFF, 1, 2})->value();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[1].payload.size(), 2u);
}

struct BlockFixture : ::testing::Test {
    // Track number, default duration in nanoseconds, codec delay in microseconds, and a flag for
    // Opus. Number 2 is repeated to show which entry a lookup takes. Members are initialised in
    // declaration order, so the tracks must stand before the context built from them.
    std::vector<MkvTrack> tracks = {{1, 0, 0}, {2, 20'000'000, 0}, {3, 0, 6500}, {2, 0, 0}, {4, 0, 6500, true},
                                    {5, 20'000'000, 0, true}};
    // One tick is 1,000,000 / 1,000,000,000 s, a millisecond; packet times come out in
    // microseconds.
    BlockContext context{tracks, TimeBase{1'000'000, 1'000'000'000}};

    Result<std::vector<Packet>> block(const Bytes& payload, int64_t timecode = 0, int key_mode = kKeyFromFlags,
                                      std::optional<uint64_t> duration = std::nullopt) {
        return parse_block(context, payload, timecode, key_mode, duration);
    }
    static std::vector<size_t> sizes(const std::vector<Packet>& packets) {
        std::vector<size_t> out;
        for (const auto& p : packets) out.push_back(p.data.size());
        return out;
    }
};

TEST_F(BlockFixture, KeyFlagsAndPlainBlocks) {
    const auto key = block(block_payload(1, 0, 0x80, {7, 8, 9})).value();
    ASSERT_EQ(key.size(), 1u);
    EXPECT_EQ(key[0].data, (Bytes{7, 8, 9}));
    EXPECT_TRUE(key[0].key);
    EXPECT_EQ(key[0].track_id, 1u);
    EXPECT_FALSE(block(block_payload(1, 0, 0x00, {7}))->front().key);
    EXPECT_TRUE(block(block_payload(9, 0, 0x80, {7}))->empty());  // no such track
    EXPECT_EQ(block(block_payload(2, 0, 0, {1}))->front().duration, 20'000);  // the first track 2 wins
}

// Flag bits 0x06 choose the lacing: 0x02 Xiph, 0x04 fixed, 0x06 EBML. The data then starts with
// the frame count minus one. In Xiph and EBML lacing the last frame has no stored size and takes
// what is left. One-byte EBML differences are biased by 63: 0xC0 holds 64, so +1, and the second
// frame has 1 + 1 = 2 bytes.
TEST_F(BlockFixture, LacingModes) {
    // Xiph: sizes 255 and 3 coded as 255 0 and 3, 263 bytes after the lace count.
    Bytes xiph = {2, 255, 0, 3};
    xiph.resize(1 + 263, 0xAB);
    EXPECT_EQ(sizes(block(block_payload(1, 0, 0x02, xiph)).value()), (std::vector<size_t>{255, 3, 2}));
    // Fixed: 10 bytes over 3 frames; the last byte is left over.
    EXPECT_EQ(sizes(block(block_payload(1, 0, 0x04, cat({Bytes{2}, Bytes(10)}))).value()), (std::vector<size_t>{3, 3, 3}));
    // EBML: first size 1, difference +1, the rest for the third frame.
    EXPECT_EQ(sizes(block(block_payload(1, 0, 0x06, cat({Bytes{2, 0x81, 0xC0}, Bytes(7)}))).value()),
              (std::vector<size_t>{1, 2, 4}));
    // A count byte of 0 means a single frame, so no sizes follow and the five bytes are its data.
    EXPECT_EQ(sizes(block(block_payload(1, 0, 0x06, cat({Bytes{0}, Bytes(5)}))).value()), (std::vector<size_t>{5}));
    // Two-byte differences: 5F FF codes 0, so 60 01 adds 2.
    EXPECT_EQ(sizes(block(block_payload(1, 0, 0x06, cat({Bytes{2, 0x81, 0x60, 0x01}, Bytes(8)}))).value()),
              (std::vector<size_t>{1, 3, 4}));
}

TEST_F(BlockFixture, DamagedBlocks) {
    struct Case {
        const char* name;
        Bytes payload;
        DemuxError error;
    };
    // Input that stops short gives unexpected_end; values that cannot be right give invalid. In
    // the negative case the first size is 1 and 0x80 codes 0 - 63, which would make the second
    // size -62.
    const Case cases[] = {
        {"empty", {}, DemuxError::unexpected_end()},
        {"cut track number", {0x40}, DemuxError::unexpected_end()},
        {"zero vint", {0x00, 1, 2, 3}, DemuxError::invalid("bad EBML variable-length integer")},
        {"all-ones track number", {0xFF, 0, 0, 0}, DemuxError::invalid("block track number")},
        {"no flags", {0x81, 0, 0}, DemuxError::unexpected_end()},
        {"no lace count", block_payload(1, 0, 0x02, {}), DemuxError::unexpected_end()},
        {"xiph size cut", block_payload(1, 0, 0x02, {1, 255}), DemuxError::unexpected_end()},
        {"xiph sizes past the end", block_payload(1, 0, 0x02, {1, 9, 1}), DemuxError::unexpected_end()},
        {"ebml lace size all ones", block_payload(1, 0, 0x06, {1, 0xFF, 1}), DemuxError::invalid("lace size")},
        {"ebml negative size", block_payload(1, 0, 0x06, {2, 0x81, 0x80, 1, 2}), DemuxError::invalid("negative lace size")},
        {"ebml sizes past the end", block_payload(1, 0, 0x06, {1, 0x85, 1}), DemuxError::unexpected_end()},
        {"ebml size cut", block_payload(1, 0, 0x06, {2, 0x40}), DemuxError::unexpected_end()},
    };
    for (const Case& c : cases) EXPECT_EQ(block(c.payload).error(), c.error) << c.name;
}

TEST_F(BlockFixture, TimesDurationsAndCodecDelay) {
    // Four laced frames of a track with a 20 ms default duration, cluster 1000, relative -5.
    const auto laced = block(block_payload(2, -5, 0x04, cat({Bytes{3}, Bytes(8)})), 1000).value();
    ASSERT_EQ(laced.size(), 4u);
    // 1000 - 5 = 995 ticks put the first frame at 995,000 µs, and each later one adds the default
    // 20 ms.
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(laced[k].pts, 995'000 + int64_t(k) * 20'000);
        EXPECT_EQ(laced[k].dts, laced[k].pts);
        EXPECT_EQ(laced[k].duration, 20'000);
    }
    // Without a default duration laced frames share one time; a block duration goes to each.
    const auto shared = block(block_payload(1, 0, 0x04, cat({Bytes{1}, Bytes(4)})), 7, 1, 40).value();
    EXPECT_EQ(shared[0].pts, shared[1].pts);
    EXPECT_EQ(shared[1].duration, 40'000);
    // EBML lacing ignores the block duration.
    EXPECT_EQ(block(block_payload(1, 0, 0x06, {0, 1}), 0, 1, 40)->front().duration, 0);
    // The codec delay is subtracted from time 0, and the negative result is not clamped.
    EXPECT_EQ(block(block_payload(3, 0, 0x80, {1}))->front().pts, -6500);

    // Laced Opus frames of 20 ms, 3 x 10 ms and 2.5 ms follow each other by their own
    // lengths; a default duration still places them.
    const Bytes opus = {2, 1, 2, 0xFC, 0x03, 0x03, 0x80};
    auto times = [](const std::vector<Packet>& packets) {
        std::vector<int64_t> out;
        for (const auto& p : packets) out.push_back(p.pts);
        return out;
    };
    // The block starts at 1,000,000 - 6500 = 993,500; the first frame's 20 ms and the second's 30
    // ms give the next two times.
    EXPECT_EQ(times(block(block_payload(4, 0, 0x82, opus), 1000).value()),
              (std::vector<int64_t>{993'500, 1'013'500, 1'043'500}));
    // The third frame comes 20 ms after the second although that one lasts 30 ms; this track has
    // no codec delay.
    EXPECT_EQ(times(block(block_payload(5, 0, 0x82, opus), 1000).value()),
              (std::vector<int64_t>{1'000'000, 1'020'000, 1'040'000}));
}

TEST_F(BlockFixture, BlockGroups) {
    auto group = [&](std::vector<Bytes> children) { return parse_block_group(context, cat(children), 0); };
    const Bytes unflagged = el(0xA1, block_payload(1, 0, 0x00, {5}));
    const Bytes flagged = el(0xA1, block_payload(1, 0, 0x80, {6}));
    // In a group the key flag bit does not decide: a block is key unless the group holds a
    // reference element, 0xFB.
    EXPECT_TRUE(group({unflagged})->front().key);
    EXPECT_FALSE(group({flagged, el_uint(0xFB, 1)})->front().key);
    EXPECT_EQ(group({unflagged, flagged})->front().data, Bytes{6});  // the last Block counts
    EXPECT_TRUE(group({el_uint(0x9B, 40)})->empty());

    // Duration and padding come before the block yet still apply, so the children must be gathered
    // before the block is cut. Padding is in nanoseconds: 2,500,000 becomes 2500 µs.
    const auto padded = group({el_uint(0x9B, 40), el_uint(0x75A2, 2'500'000), unflagged}).value();
    EXPECT_EQ(padded.back().duration, 40'000);
    EXPECT_EQ(padded.back().trim_end, 2500);
    const auto laced_padded = group({el_uint(0x75A2, 2'500'000), el(0xA1, block_payload(1, 0, 0x04, {1, 7, 8}))}).value();
    // Padding trims the end of the whole block, so it lands on the last laced packet.
    EXPECT_EQ(laced_padded.front().trim_end, 0);
    EXPECT_EQ(laced_padded.back().trim_end, 2500);
    EXPECT_EQ(group({el(0x75A2, Bytes{0xFF}), unflagged})->back().trim_end, 0);  // -1
    // The child claims five bytes and has one. Here that is an error, while parse_children answers
    // the same situation with an empty optional.
    EXPECT_EQ(group({cat({Bytes{0xA1, 0x85}, Bytes{0x81}})}).error(), DemuxError::unexpected_end());
}

}  // namespace
}  // namespace kwz::demux
