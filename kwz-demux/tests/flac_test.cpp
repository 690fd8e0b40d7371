#include "kwz-demux/src/flac.h"

#include <gtest/gtest.h>

#include "flac_builder.h"
#include "kwz-demux/src/lib.h"
#include "reference.h"

namespace kwz::demux {
namespace {

using namespace testing;

constexpr int64_t t(uint64_t samples) { return static_cast<int64_t>(samples * 1'000'000 / 44100); }

std::vector<std::vector<uint8_t>> numbered_frames(size_t count, size_t payload = 300) {
    std::vector<std::vector<uint8_t>> frames;
    for (size_t i = 0; i < count; ++i) frames.push_back(flac_frame(i, flac_payload(payload, uint8_t(i))));
    return frames;
}

Result<Demuxer> open_bytes(std::vector<uint8_t> data) {
    return Demuxer::open(std::make_unique<MemorySource>(std::move(data)), false);
}

TEST(FlacFrameHeader, ParsesAndChecks) {
    const auto frame = flac_frame(2, {});
    EXPECT_EQ(flac::parse_frame_header(frame, true, 4096), flac::FrameHeader({8192, 6, 4096}));
    EXPECT_EQ(flac::parse_frame_header(flac_frame(5000, {}, true), false, 0), flac::FrameHeader({5000, 8, 4096}));
    EXPECT_EQ(flac::parse_frame_header(flac_frame(uint64_t{1} << 35, {}, true), false, 0)->header_len, 12u);  // a 7-byte number
    auto bad_crc = frame;
    bad_crc[5] ^= 1;
    EXPECT_FALSE(flac::parse_frame_header(bad_crc, true, 4096));
    auto reserved = frame;
    reserved[3] |= 1;
    EXPECT_FALSE(flac::parse_frame_header(reserved, true, 4096));
    EXPECT_FALSE(flac::parse_frame_header(std::span(frame).first(5), true, 4096));
}

TEST(FlacReader, PacketsAndTimes) {
    auto frames = numbered_frames(3);
    auto demuxer = open_bytes(flac_file(3 * 4096, frames));
    ASSERT_TRUE(demuxer);
    EXPECT_EQ(demuxer->duration(), t(3 * 4096));
    EXPECT_EQ(demuxer->tracks()[0].codec_private.size(), 42u);
    auto packets = all_packets(*demuxer);
    ASSERT_TRUE(packets);
    ASSERT_EQ(packets->size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(packets->at(i).data, frames[i]);
        EXPECT_EQ(packets->at(i).pts, t(i * 4096));
        EXPECT_EQ(packets->at(i).duration, t((i + 1) * 4096) - t(i * 4096));
    }
    // Variable block sizes carry sample numbers.
    auto variable = open_bytes(flac_file(0, {flac_frame(0, flac_payload(50, 1), true), flac_frame(4096, flac_payload(50, 2), true)}));
    ASSERT_TRUE(variable);
    EXPECT_EQ(all_packets(*variable)->back().pts, t(4096));
}

TEST(FlacReader, FalseSyncsAndTrailers) {
    // A payload with a header-like pair whose CRC-8 does not match is part of its frame.
    auto payload = flac_payload(200, 3);
    payload[50] = 0xFF, payload[51] = 0xF8, payload[52] = 0xC9, payload[53] = 0x18, payload[54] = 0x01, payload[55] = 0x00;
    std::vector<std::vector<uint8_t>> frames = {flac_frame(0, payload), flac_frame(1, flac_payload(200, 4))};
    auto file = flac_file(2 * 4096, frames);
    // An ID3v1 trailer after the last frame is not part of it.
    append(file, id3v1("trailer", "2000", 0, 1, 1));
    auto demuxer = open_bytes(file);
    ASSERT_TRUE(demuxer);
    auto packets = all_packets(*demuxer);
    ASSERT_TRUE(packets);
    ASSERT_EQ(packets->size(), 2u);
    EXPECT_EQ(packets->at(0).data, frames[0]);
    EXPECT_EQ(packets->at(1).data, frames[1]);
}

TEST(FlacReader, DurationFromTheLastFrameWhenStreamInfoHasNone) {
    auto frames = numbered_frames(20);
    EXPECT_EQ(open_bytes(flac_file(0, frames))->duration(), t(20 * 4096));
    // Trailing bytes without a header push the search one window down.
    auto file = flac_file(0, frames);
    file.resize(file.size() + 1'200'000, 0x00);
    EXPECT_EQ(open_bytes(file)->duration(), t(20 * 4096));
}

TEST(FlacReader, SeeksByBisectionAndByTable) {
    // 200 frames of about 1 KiB: bisection narrows to 64 KiB, then a short scan.
    auto frames = numbered_frames(200, 1000);
    auto demuxer = open_bytes(flac_file(200 * 4096, frames));
    ASSERT_TRUE(demuxer);
    for (uint64_t frame : {0, 1, 77, 150, 199}) {
        const int64_t target = t(frame * 4096 + 100);
        EXPECT_EQ(demuxer->seek(target), t(frame * 4096)) << frame;
        EXPECT_EQ((*demuxer->next_packet())->data, frames[frame]) << frame;
    }
    EXPECT_EQ(demuxer->seek(-5'000'000), 0);
    EXPECT_EQ(demuxer->seek(t(10'000 * 4096)), t(199 * 4096));  // beyond the end: the last frame

    // A seek table whose best point lies past the end of a cut file starts from the first frame.
    std::vector<uint8_t> table;
    for (uint64_t v : {uint64_t{0}, uint64_t{0}, uint64_t{100 * 4096}, uint64_t{5'000'000}}) {
        for (int i = 7; i >= 0; --i) table.push_back(uint8_t(v >> (8 * i)));
        if (table.size() % 18 == 16) append(table, {0x10, 0x00});
    }
    auto cut = open_bytes(flac_file(200 * 4096, numbered_frames(10), {{3, table}}));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->seek(t(150 * 4096)), t(9 * 4096));
}

TEST(FlacReader, RealFileSeeksWithItsTable) {
    auto demuxer = open_data_file("tagged.flac");
    ASSERT_TRUE(demuxer);
    auto packets = all_packets(*demuxer);
    ASSERT_TRUE(packets);
    for (int64_t target : {0, 250'000, 999'999, 1'500'000}) {
        const auto landed = demuxer->seek(target);
        ASSERT_TRUE(landed);
        auto next = demuxer->next_packet();
        ASSERT_TRUE(next && *next);
        EXPECT_EQ((*next)->pts, *landed);
        EXPECT_LE((*next)->pts, target);
        EXPECT_GT((*next)->pts + (*next)->duration, target);
    }
}

// Comments longer than a text is kept are cut to 65,535 bytes, never inside a character;
// texts up to that length are kept whole.
TEST(FlacReader, LongCommentTextsAreCutBetweenCharacters) {
    std::string title, album;
    for (int i = 0; i < 1 << 19; ++i) title += "\u00e9";  // 1 MiB of two-byte characters
    album = std::string(65'534, 'x') + "\u20ac";
    const std::string artist(65'535, 'a');
    std::vector<uint8_t> comments = {0, 0, 0, 0, 3, 0, 0, 0};
    for (const std::string& comment : {"TITLE=" + title, "ALBUM=" + album, "ARTIST=" + artist}) {
        const uint32_t n = uint32_t(comment.size());
        append(comments, {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
        append(comments, bytes(comment));
    }
    auto demuxer = open_bytes(flac_file(4096, numbered_frames(1), {{4, comments}}));
    ASSERT_TRUE(demuxer);
    // Compared whole but not printed: a failure would print megabytes.
    EXPECT_TRUE(demuxer->tags().title == title.substr(0, 65'534)) << demuxer->tags().title.value_or("").size();
    EXPECT_TRUE(demuxer->tags().album == std::string(65'534, 'x')) << demuxer->tags().album.value_or("").size();
    EXPECT_TRUE(demuxer->tags().artist == artist) << demuxer->tags().artist.value_or("").size();
}

TEST(FlacReader, MetadataBlocks) {
    // Comments, then pictures: a comment picture wins over PICTURE blocks; a seek table of 40
    // bytes gives two points; unknown blocks are skipped.
    std::vector<uint8_t> comments = {6, 0, 0, 0, 'v', 'e', 'n', 'd', 'o', 'r', 1, 0, 0, 0, 7, 0, 0, 0};
    append(comments, bytes("TITLE=x"));
    auto file = flac_file(4096, numbered_frames(1), {{2, {1, 2, 3}}, {4, comments}, {1, std::vector<uint8_t>(100, 0)}});
    auto demuxer = open_bytes(file);
    ASSERT_TRUE(demuxer);
    EXPECT_EQ(demuxer->tags().title, "x");

    Tags tags;
    std::vector<uint8_t> blocks = flac_block(3, std::vector<uint8_t>(40, 0), false);
    append(blocks, flac_block(0, flac_streaminfo(5), true));
    ByteReader reader(std::make_unique<MemorySource>(blocks));
    auto metadata = flac::read_metadata_blocks(reader, 0, tags);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->seek_points.size(), 2u);
    EXPECT_EQ(metadata->first_frame_offset, blocks.size());
    // Never flagged last: at most 4096 blocks are looked at.
    std::vector<uint8_t> endless;
    for (int i = 0; i < 5000; ++i) append(endless, flac_block(1, {}, false));
    ByteReader many(std::make_unique<MemorySource>(endless));
    EXPECT_EQ(flac::read_metadata_blocks(many, 0, tags)->first_frame_offset, 4096u * 4);
}

}  // namespace
}  // namespace kwz::demux
