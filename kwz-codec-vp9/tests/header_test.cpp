/*
 * Checks how a VP9 packet is cut into frame slices by its trailing superframe index, and what
 * peek_frame_header reports for the start of a frame. The split test uses literal packets; the
 * header tests mostly take theirs from Vp9Frame, which writes the fields bit by bit from its
 * arguments. A bad index costs slices or yields the whole packet as one, while a bad header gives
 * a DecodeError.
 */
#include <gtest/gtest.h>

#include "kwz-codec-vp9/src/header.h"
#include "kwz-codec-vp9/tests/vp9_bits.h"

namespace kwz::vp9 {
namespace {

using core::DecodeError;

TEST(Vp9Superframe, SplitsByTheIndex) {
    // Two frames of 3 and 2 bytes behind a 6-byte index of two 2-byte sizes (marker 0xC9).
    const std::vector<uint8_t> two{1, 2, 3, 4, 5, 0xC9, 3, 0, 2, 0, 0xC9};
    // The sizes are little-endian, at bytes 6-7 and 8-9. With 9 as the second size that frame
    // would end at 3 + 9 = 12 in an 11-byte packet, so just the first slice survives; with 200 as
    // the first, the packet comes back whole.
    std::vector<uint8_t> second_too_long = two;
    second_too_long[8] = 9;
    std::vector<uint8_t> first_too_long = two;
    first_too_long[6] = 200;
    std::vector<uint8_t> bad_start = two;
    // The marker must stand at both ends of the index, so 0xC8 here against 0xC9 in the last byte
    // means no index.
    bad_start[5] = 0xC8;
    const struct {
        std::vector<uint8_t> packet;
        std::vector<FrameSlice> frames;
    } cases[] = {
        {two, {{0, 3}, {3, 2}}},
        {second_too_long, {{0, 3}}},
        {first_too_long, {{0, 11}}},
        {bad_start, {{0, 11}}},
        {{0x82, 0x49, 0x83}, {{0, 3}}},
        {{0xC0}, {{0, 1}}},      // one byte: no index
        {{0xC0, 0xC0}, {{0, 2}}},  // an index of one frame of size 0xC0, past the end
        {{7, 0xC0, 1, 0xC0}, {{0, 1}}},
        {{}, {{0, 0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_superframe(c.packet), c.frames) << ::testing::PrintToString(c.packet);
}

// An empty colour or size means the header must report none, not that the value goes unchecked.
struct HeaderCase {
    const char* name;
    std::vector<uint8_t> frame;
    bool key, show_existing, unsupported;
    std::optional<std::pair<uint8_t, uint8_t>> colour;  // space, range
    std::optional<std::pair<uint32_t, uint32_t>> size;
};

TEST(Vp9Header, ReadsTheFieldsTheAdapterNeeds) {
    using test::Vp9Frame;
    // Intra-only profile 0 is built with colour 3 and 1 but expects none, as its header has no
    // colour bits; an inter frame sized by a reference expects no size.
    const HeaderCase cases[] = {
        {"key profile 0", Vp9Frame::key(0, 2, 1, 1920, 1080), true, false, false, {{2, 1}}, {{1920, 1080}}},
        {"key profile 2 10-bit", Vp9Frame::key(2, 5, 0, 640, 360), true, false, false, {{5, 0}}, {{640, 360}}},
        {"key profile 2 12-bit", Vp9Frame::key(2, 1, 0, 64, 64, true), true, false, true, {{1, 0}}, {{64, 64}}},
        {"key profile 1", Vp9Frame::key(1, 1, 0, 64, 64), true, false, true, {{1, 0}}, {{64, 64}}},
        {"key profile 3", Vp9Frame::key(3, 1, 0, 64, 64), true, false, true, {{1, 0}}, {{64, 64}}},
        {"key RGB", Vp9Frame::key(0, 7, 0, 64, 64), true, false, true, {{7, 0}}, {{64, 64}}},
        {"show existing", Vp9Frame::show_existing(0), false, true, false, {}, {}},
        {"show existing profile 1", Vp9Frame::show_existing(1), false, true, false, {}, {}},
        {"inter from reference", Vp9Frame::inter(0, 2), false, false, false, {}, {}},
        {"inter with size", Vp9Frame::inter(0, -1, 320, 240), false, false, false, {}, {{320, 240}}},
        {"intra-only profile 0", Vp9Frame::intra_only(0, 3, 1, 176, 144), false, false, false, {}, {{176, 144}}},
        {"intra-only profile 2", Vp9Frame::intra_only(2, 3, 1, 176, 144), false, false, false, {{3, 1}}, {{176, 144}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = peek_frame_header(c.frame);
        ASSERT_TRUE(h) << h.error().display();
        EXPECT_EQ(h->key_frame, c.key);
        EXPECT_EQ(h->show_existing_frame, c.show_existing);
        EXPECT_EQ(h->unsupported_format, c.unsupported);
        // Presence is asserted before the values are compared, because reading an empty optional
        // is undefined.
        ASSERT_EQ(h->colour.has_value(), c.colour.has_value());
        if (c.colour) {
            EXPECT_EQ(std::pair(h->colour->colour_space, h->colour->colour_range), *c.colour);
        }
        ASSERT_EQ(h->size.has_value(), c.size.has_value());
        if (c.size) {
            EXPECT_EQ(std::pair(h->size->width, h->size->height), *c.size);
        }
    }
}

TEST(Vp9Header, RefusesBadAndShortHeaders) {
    std::vector<uint8_t> bad_sync = test::Vp9Frame::key(0, 1, 0, 64, 64);
    // The first header byte is 0x82, so the sync code fills bytes 1 to 3 and this turns its 0x49
    // into 0x59.
    bad_sync[1] ^= 0x10;
    std::vector<uint8_t> cut = test::Vp9Frame::key(0, 1, 0, 64, 64);
    // The header takes 68 bits, so 9 bytes, and the builder adds 2; the 8 left hold 64 bits, 4
    // short of the height's end.
    cut.resize(cut.size() - 3);  // into the frame height
    const struct {
        std::vector<uint8_t> frame;
        DecodeError error;
    } cases[] = {
        {{0x42, 0, 0, 0}, DecodeError::invalid("VP9 frame marker")},
        {{0xC2, 0, 0, 0}, DecodeError::invalid("VP9 frame marker")},
        {bad_sync, DecodeError::invalid("VP9 sync code")},
        {{0x82}, DecodeError::unexpected_end()},
        {{0xB4}, DecodeError::unexpected_end()},  // profile 3 show_existing_frame without its index
        {cut, DecodeError::unexpected_end()},
        {{}, DecodeError::unexpected_end()},
    };
    for (const auto& c : cases) EXPECT_EQ(peek_frame_header(c.frame).error(), c.error) << ::testing::PrintToString(c.frame);
}

}  // namespace
}  // namespace kwz::vp9
