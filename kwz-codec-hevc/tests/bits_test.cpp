/*
 * Checks the lowest layer of HEVC reading, from a packet down to single codes. The framing tests
 * cut packets into units by their length prefixes, strip emulation prevention bytes and judge unit
 * headers, mostly as tables of input and expected output. The bit reader tests run a BitReader
 * over bytes made by hand and look at the values, the position and the error it holds. An error
 * stays in the reader, so the tests read first and ask for it afterwards.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kwz-codec-hevc/src/bits.h"

namespace kwz::hevc {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the bytes of each unit, so that a whole split compares with the expected list in one
// EXPECT_EQ.
std::vector<Bytes> split(const Bytes& packet, unsigned size) {
    std::vector<Bytes> out;
    for (const auto u : split_length_prefixed_nals(packet, size)) out.emplace_back(u.begin(), u.end());
    return out;
}

TEST(HevcNalFraming, SplitsLengthPrefixedUnits) {
    struct Case {
        Bytes packet;
        unsigned size;
        std::vector<Bytes> units;
    };
    const Case cases[] = {
        {{0, 0, 0, 5, 0x40, 1}, 4, {{0x40, 1}}},                      // cut at the end
        {{0, 0, 0, 0, 0, 0, 0, 2, 0x26, 1}, 4, {{0x26, 1}}},          // empty unit left out
        {{2, 0x40, 1, 1, 0x42}, 0, {{0x40, 1}, {0x42}}},               // size 0 counts as 1
        {{0, 0, 0, 2, 0x40, 1, 0, 0}, 7, {{0x40, 1}}},                 // size 7 counts as 4, short tail ignored
        {{0, 2, 0xaa, 0xbb, 0, 1, 0xcc}, 2, {{0xaa, 0xbb}, {0xcc}}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.packet, c.size), c.units);
}

TEST(HevcNalFraming, RemovesEmulationPreventionBytes) {
    struct Case {
        Bytes in, out;
        // Indexes into the input, not the output: in the first case the second removed byte is at
        // 5, although only four bytes were written before it.
        std::vector<uint64_t> positions;
    };
    const Case cases[] = {
        {{0, 0, 3, 0, 0, 3, 1}, {0, 0, 0, 0, 1}, {2, 5}},
        {{0, 3}, {0, 3}, {}},
        {{0, 0, 0, 3}, {0, 0, 0}, {3}},
        {{0, 0, 3, 0, 3}, {0, 0, 0, 3}, {2}},  // the count restarts after a removed byte
        {{0, 0, 3, 7}, {0, 0, 7}, {2}},        // the byte after is not checked
        {{0, 0, 3}, {0, 0}, {2}},              // last byte
        {{3, 0, 0}, {3, 0, 0}, {}},
        {{5, 0, 0, 0, 0, 3, 0, 0, 3, 3, 0}, {5, 0, 0, 0, 0, 0, 0, 3, 0}, {5, 8}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out;
        std::vector<uint64_t> pos;
        remove_emulation_prevention(c.in, out, pos);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(pos, c.positions);
    }
}

TEST(HevcNalFraming, AcceptsOnlyBaseLayerUnitsWithCleanHeaders) {
    EXPECT_TRUE(nal_accepted(Bytes{0x40, 0x01}));
    EXPECT_FALSE(nal_accepted(Bytes{0x40}));
    EXPECT_FALSE(nal_accepted(Bytes{0xc0, 0x01}));  // forbidden bit
    EXPECT_FALSE(nal_accepted(Bytes{0x40, 0x00}));  // temporal id plus1 0
    // 0x09 is 00001 001 in binary: the low three bits are a valid temporal id plus1, the bits
    // above them the layer.
    EXPECT_FALSE(nal_accepted(Bytes{0x40, 0x09}));  // layer 1
}

TEST(HevcBitReader, ReadsExpGolombCodes) {
    // 1 | 010 | 011 | 00111 | 00100 (se 2) | 00101 (se -2)
    const Bytes bits{0b1010'0110, 0b0111'0010, 0b0001'0100};
    BitReader r(bits);
    EXPECT_EQ(r.read_ue(), 0u);
    EXPECT_EQ(r.read_ue(), 1u);
    EXPECT_EQ(r.read_ue(), 2u);
    // 00111 has two leading zeros, so the value is 2^2 - 1 plus the two bits after the one: 3 + 3
    // = 6.
    EXPECT_EQ(r.read_ue(), 6u);
    EXPECT_EQ(r.read_se(), 2);
    EXPECT_EQ(r.read_se(), -2);
    EXPECT_FALSE(r.failed());
}

TEST(HevcBitReader, LongestCodeAndTooLongCode) {
    Bytes longest(8, 0);  // 31 zeros, a one, 31 ones
    longest[3] = 0x01;
    for (int i = 4; i < 8; ++i) longest[size_t(i)] = 0xff;
    BitReader a(longest);
    // 2^31 - 1 from the 31 zeros plus 2^31 - 1 from the 31 ones; the last bit of the data stays
    // unread.
    EXPECT_EQ(a.read_ue(), 0xfffffffeu);
    EXPECT_FALSE(a.failed());

    const Bytes too_long{0, 0, 0, 0, 0x80};
    BitReader b(too_long);
    b.read_ue();
    // fail() gives back the error already held instead of "x", so the first cause is the one
    // reported.
    EXPECT_EQ(b.fail("x").error(), DecodeError::invalid("exp-golomb code too long"));
}

TEST(HevcBitReader, ChecksTheWholeWidthBeforeReading) {
    const Bytes ones{0xff, 0xff, 0xff, 0xff};
    BitReader r(ones);
    r.read_bits(1);
    // Only 31 bits are left: the read yields 0 and must not move the position.
    EXPECT_EQ(r.read_bits(32), 0u);
    EXPECT_EQ(r.error().error(), DecodeError::unexpected_end());
    EXPECT_EQ(r.position(), 1u);
}

TEST(HevcBitReader, ByteAlignment) {
    const Bytes last_bit{0x01, 0xff}, first_bit{0x80, 0xff}, zero{0x7f};
    BitReader a(last_bit);
    a.read_bits(7);
    a.byte_alignment();
    EXPECT_EQ(a.position(), 8u);
    BitReader b(first_bit);
    b.byte_alignment();
    EXPECT_EQ(b.position(), 8u);
    BitReader c(zero);
    c.byte_alignment();
    EXPECT_EQ(c.fail("x").error(), DecodeError::invalid("byte_alignment starts with a zero bit"));
}

}  // namespace
}  // namespace kwz::hevc
