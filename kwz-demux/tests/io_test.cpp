/*
 * Follows bytes from a source to a parser: a reader fills or refuses requests, a window caches
 * blocks of what the reader gives, and a cursor decodes big-endian integers from bytes in memory.
 * In the reader and window tests a log object holds the source's bytes, and the test sets its
 * limits or failures there, sometimes after the reader is built, so both must share one log. The
 * log's counters show when the source was asked for data or for its length.
 */
#include "kwz-demux/src/io.h"

#include <gtest/gtest.h>

#include <numeric>

#include "test_source.h"

namespace kwz::demux {
namespace {

using testing::make_log;
using testing::source_of;

// The byte at offset n is n mod 256, so a value shows which offset was read.
std::vector<uint8_t> counting_bytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), uint8_t{0});
    return bytes;
}

TEST(ByteReader, FillsFromASourceThatGivesOneBytePerRead) {
    auto log = make_log(counting_bytes(20));
    log->max_per_read = 1;
    ByteReader reader(source_of(log));
    std::vector<uint8_t> buffer(8);
    EXPECT_EQ(reader.read_fill(5, buffer), 8u);
    EXPECT_EQ(buffer, std::vector<uint8_t>({5, 6, 7, 8, 9, 10, 11, 12}));
    // Eight bytes at one per read take eight reads: the fill loops over short reads and stops once
    // the buffer is full.
    EXPECT_EQ(log->reads, 8);
    // Near the end the fill is short, and the exact read fails.
    EXPECT_EQ(reader.read_fill(16, buffer), 4u);
    EXPECT_EQ(reader.read_exact(16, buffer), fail(DemuxError::unexpected_end()));
}

TEST(ByteReader, PassesSourceFailuresOnWithTheirText) {
    auto log = make_log(counting_bytes(20));
    log->failure = "disk on fire";
    ByteReader reader(source_of(log));
    std::vector<uint8_t> buffer(4);
    EXPECT_EQ(reader.read_fill(0, buffer), fail(DemuxError::source("disk on fire")));
    EXPECT_EQ(reader.read_exact_at(0, 4), fail(DemuxError::source("disk on fire")));
}

TEST(ByteReader, ExactReadChecksTheLimitAndTheKnownLengthBeforeReading) {
    auto log = make_log(counting_bytes(100));
    log->reported_len = uint64_t{1} << 40;  // a huge claimed length, so only the limit applies
    ByteReader reader(source_of(log));
    EXPECT_EQ(reader.read_exact_at(0, kMaxReadBytes + 1), fail(DemuxError::unexpected_end()));
    EXPECT_EQ(log->reads, 0);
    // The limit itself is allowed; this source runs out, which the read reports.
    EXPECT_EQ(reader.read_exact_at(0, kMaxReadBytes), fail(DemuxError::unexpected_end()));
    EXPECT_GT(log->reads, 0);
}

TEST(ByteReader, ExactReadPastTheKnownEndAsksTheLengthAgain) {
    auto log = make_log(counting_bytes(1000));
    ByteReader reader(source_of(log));
    EXPECT_EQ(log->len_calls, 1);
    // 995 + 10 passes the known 1000, so the length is asked a second time; it has not changed,
    // and the request fails without a read.
    EXPECT_EQ(reader.read_exact_at(995, 10), fail(DemuxError::unexpected_end()));
    EXPECT_EQ(log->len_calls, 2);
    EXPECT_EQ(log->reads, 0);

    log->bytes.resize(1005, 0xAB);  // the file grew
    auto grown = reader.read_exact_at(995, 10);
    ASSERT_TRUE(grown);
    // Offset 995 holds 995 - 3 * 256 = 227; offsets 1000 to 1004 are the added 0xAB bytes.
    EXPECT_EQ(grown->front(), uint8_t(995 % 256));
    EXPECT_EQ(grown->back(), 0xAB);
    EXPECT_EQ(reader.len(), 1005u);

    // An empty read succeeds inside the file but fails beyond its end. In the last case offset
    // plus length wraps round to 8 in 64 bits, which must not pass for a range inside the file.
    EXPECT_EQ(reader.read_exact_at(500, 0), std::vector<uint8_t>{});
    EXPECT_EQ(reader.read_exact_at(2000, 0), fail(DemuxError::unexpected_end()));
    EXPECT_EQ(reader.read_exact_at(UINT64_MAX - 1, 10), fail(DemuxError::unexpected_end()));
}

TEST(ByteReader, ExactReadWithUnknownLengthJustReads) {
    auto log = make_log(counting_bytes(10));
    log->hide_len = true;
    ByteReader reader(source_of(log));
    EXPECT_EQ(reader.len(), std::nullopt);
    EXPECT_EQ(reader.read_exact_at(8, 2), std::vector<uint8_t>({8, 9}));
    // With no length to check first, the short read itself reveals the end: two bytes are left at
    // offset 8.
    EXPECT_EQ(reader.read_exact_at(8, 3), fail(DemuxError::unexpected_end()));
}

TEST(ReadWindow, RefillsInBlocksAndServesHitsWithoutReading) {
    auto log = make_log(counting_bytes(300'000));
    ByteReader reader(source_of(log));
    ReadWindow window;
    auto first = window.read_at(reader, 0, 4);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 4u);
    const int after_first = log->reads;
    EXPECT_EQ(window.read_at(reader, 131'068, 4)->size(), 4u);  // last bytes of the block
    EXPECT_EQ(log->reads, after_first);

    // Just past the block: one refill of 128 KiB there, then hits inside it.
    auto next = window.read_at(reader, 131'072, 4);
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)[0], uint8_t(131'072 % 256));
    const int after_refill = log->reads;
    EXPECT_GT(after_refill, after_first);
    EXPECT_EQ(window.read_at(reader, 200'000, 100)->size(), 100u);
    EXPECT_EQ(log->reads, after_refill);

    // A request straddling the window's end refills at its own offset.
    auto straddle = window.read_at(reader, 262'140, 8);
    ASSERT_TRUE(straddle);
    // The window ends at 262,144 and the request at 262,148, so its first four bytes were cached
    // and the rest were not. Byte 262,140 holds 252.
    EXPECT_EQ((*straddle)[0], uint8_t(262'140 % 256));
    EXPECT_GT(log->reads, after_refill);
}

TEST(ReadWindow, GivesWhatIsLeftNearTheEnd) {
    auto log = make_log(counting_bytes(1000));
    ByteReader reader(source_of(log));
    ReadWindow window;
    // Running short is no error here, unlike in an exact read: seven bytes remain at 993, and a
    // request at or past the end gets an empty result.
    EXPECT_EQ(window.read_at(reader, 993, 10)->size(), 7u);
    EXPECT_EQ(window.read_at(reader, 1000, 4)->size(), 0u);
    EXPECT_EQ(window.read_at(reader, 5000, 4)->size(), 0u);
}

TEST(ReadWindow, AFailedRefillLeavesTheWindowEmpty) {
    auto log = make_log(counting_bytes(1000));
    ByteReader reader(source_of(log));
    ReadWindow window;
    ASSERT_TRUE(window.read_at(reader, 0, 4));
    log->failure = "gone";
    EXPECT_EQ(window.read_at(reader, 2000, 4), fail(DemuxError::source("gone")));
    log->failure.reset();
    const int reads = log->reads;
    auto again = window.read_at(reader, 0, 4);  // no stale bytes: the source is read again
    ASSERT_TRUE(again);
    EXPECT_GT(log->reads, reads);
}

TEST(ByteCursor, ReadsBigEndianAndKeepsItsPositionOnFailure) {
    const std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};
    ByteCursor cursor(bytes);
    EXPECT_EQ(cursor.read_u16(), 0x0102);
    EXPECT_EQ(cursor.read_u64(), 0x030405060708090Aull);
    // The tail is 09 0A 0B. The four-byte read fails and consumes nothing, so the two-byte read
    // still starts at 09; the failed skip likewise leaves 0B for take.
    ByteCursor tail{std::span(bytes).last(3)};
    EXPECT_EQ(tail.read_u32(), fail(DemuxError::unexpected_end()));
    EXPECT_EQ(tail.position(), 0u);
    EXPECT_EQ(tail.read_u16(), 0x090A);
    EXPECT_EQ(tail.skip(2), fail(DemuxError::unexpected_end()));
    EXPECT_EQ(tail.take(1)->front(), 0x0B);
    EXPECT_TRUE(tail.rest().empty());

    ByteCursor empty{std::span(bytes).first(0)};
    EXPECT_EQ(empty.read_u8(), fail(DemuxError::unexpected_end()));
    const std::vector<uint8_t> minus_one = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(static_cast<int32_t>(*ByteCursor(minus_one).read_u32()), -1);
}

}  // namespace
}  // namespace kwz::demux
