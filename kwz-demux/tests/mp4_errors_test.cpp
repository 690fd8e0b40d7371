// Every error of the MP4 reader from a small hand-made file.
#include <gtest/gtest.h>

#include "kwz-demux/src/lib.h"
#include "mp4_builder.h"
#include "test_source.h"

namespace kwz::demux {
namespace {

using namespace testing;

// Taking the bytes by value and moving them into the source lets a caller pass a fixture it still
// needs, as the loop over the cases does with each table row.
Result<Demuxer> open_bytes(Bytes bytes) { return Demuxer::open_for_playback(std::make_unique<MemorySource>(std::move(bytes))); }

// Three one-sample chunks at offsets 24, 28 and 32. They fill exactly the 12 bytes of mdat that
// file_with writes, so a test that spoils one table leaves the rest consistent.
TrackSpec track() { return simple_track(1, 3, 4, kDataStart); }
Bytes file_with(const TrackSpec& t) { return mp4_file(Bytes(12, 0xAA), {mvhd(1000, 0), trak(t)}); }

// The trak of `track()` with one box of its tree dropped: the named box's header is renamed.
Bytes without(std::string_view type) {
    Bytes bytes = file_with(track());
    const Bytes moov_start = text("moov");
    // The first match is the moov's own type field, because the ftyp and the 0xAA filler before it
    // cannot contain that text.
    const auto moov = std::search(bytes.begin(), bytes.end(), moov_start.begin(), moov_start.end());
    const Bytes name = text(type);
    // Changing one byte of the type, rather than cutting the box out, leaves every size in the
    // tree correct. The parent still parses to its end and simply finds no box of that name.
    auto at = std::search(moov, bytes.end(), name.begin(), name.end());
    EXPECT_NE(at, bytes.end()) << type;
    *at = 'X';
    return bytes;
}

// The payload goes in raw, so a trak can hold a single broken box without the siblings that trak()
// would add.
Bytes moov_with_trak_payload(const Bytes& trak_payload) { return mp4_file({}, {mvhd(1000, 0), box("trak", trak_payload)}); }

TEST(Mp4Errors, EachTextFromItsFixture) {
    TrackSpec zero_timescale = track();
    zero_timescale.timescale = 0;
    TrackSpec no_offsets = track();
    // sample_table writes no offset box for an empty list, so clearing the vector drops the whole
    // box, not just its entries. The same holds for stsc below.
    no_offsets.chunk_offsets.clear();
    TrackSpec no_stsc = track();
    no_stsc.stsc.clear();
    TrackSpec stsc_from_2 = track();
    stsc_from_2.stsc = {{2, 1}};
    TrackSpec short_chunks = track();
    // Two chunks of one sample each have room for 2 samples, while stsz still lists 3.
    short_chunks.chunk_offsets.pop_back();
    TrackSpec too_many = track();
    // Without this reset sample_table would write two stsz boxes, one for the fixed size and one
    // for the list.
    too_many.sizes.reset();
    // One more than the 4,194,304 samples per track used in the slow test below. A fixed-size stsz
    // stores only the size and the count, so the file stays tiny.
    too_many.fixed_size = {4, 4'194'305};

    const Bytes traf_without_tfhd = box("moof", box("traf", Bytes{}));
    // With flags 0 a trun carries no per-sample fields, so its count can claim 5,000,000 samples
    // in four bytes. The tfhd names track 1, which the movie box in front of it defines.
    const Bytes trun_too_many = box(
        "moof", box("traf", cat({full_box("tfhd", 0, 0, be32(1)), full_box("trun", 0, 0, be32(5'000'000))})));

    struct Case {
        const char* name;
        Bytes bytes;
        DemuxError error;
    };
    // A size field of 1 means that a 64-bit size follows the type, which makes the header 16
    // bytes: 15 is one too small, and UINT64_MAX added to the box's start at 16 wraps. In the last
    // row flag 0x200 gives each trun record a 4-byte size, so 1000 records need 4000 bytes and
    // find 3996.
    const Case cases[] = {
        {"tiny top-level box", cat({ftyp(), be32(4), text("free")}), DemuxError::invalid("box size smaller than its header")},
        {"tiny child box", mp4_file({}, {cat({be32(4), text("trak")})}), DemuxError::invalid("box size smaller than its header")},
        {"tiny 64-bit box", cat({ftyp(), be32(1), text("free"), be64(15)}), DemuxError::invalid("box size smaller than its header")},
        {"box end past u64", cat({ftyp(), be32(1), text("free"), be64(UINT64_MAX)}), DemuxError::invalid("box size overflow")},
        {"moof first", cat({ftyp(), box("moof", Bytes{})}), DemuxError::invalid("moof before moov")},
        {"no moov", cat({ftyp(), box("free", Bytes(4))}), DemuxError::invalid("no moov box")},
        {"no tkhd", without("tkhd"), DemuxError::invalid("trak without tkhd")},
        {"no mdia", without("mdia"), DemuxError::invalid("trak without mdia")},
        {"no mdhd", without("mdhd"), DemuxError::invalid("mdia without mdhd")},
        {"no hdlr", without("hdlr"), DemuxError::invalid("mdia without hdlr")},
        {"no minf", without("minf"), DemuxError::invalid("mdia without minf")},
        {"no stbl", without("stbl"), DemuxError::invalid("minf without stbl")},
        {"no stsd", without("stsd"), DemuxError::invalid("stbl without stsd")},
        {"zero timescale", file_with(zero_timescale), DemuxError::invalid("zero media timescale")},
        {"no chunk offsets", file_with(no_offsets), DemuxError::invalid("stbl without chunk offsets")},
        {"no stsc", file_with(no_stsc), DemuxError::invalid("stbl without stsc")},
        {"stsc from chunk 2", file_with(stsc_from_2), DemuxError::invalid("stsc does not cover chunk 1")},
        {"too few chunks", file_with(short_chunks), DemuxError::invalid("stsz and stsc/stco disagree on sample count")},
        {"4,194,305 samples", file_with(too_many), DemuxError::invalid("too many samples in a track")},
        {"traf without tfhd", cat({file_with(track()), traf_without_tfhd}), DemuxError::invalid("traf without tfhd")},
        {"trun of 5,000,000", cat({file_with(track()), trun_too_many}), DemuxError::invalid("too many samples in a track")},
        // Truncations: each a field or table that does not fit, or a box past the file's end.
        {"moov past the end", cat({ftyp(), be32(1000), text("moov"), Bytes(20)}), DemuxError::unexpected_end()},
        {"cut 64-bit size", cat({ftyp(), be32(1), text("moov"), Bytes(4)}), DemuxError::unexpected_end()},
        {"child past its parent", mp4_file({}, {cat({be32(100), text("trak"), Bytes(8)})}), DemuxError::unexpected_end()},
        {"short mvhd", mp4_file({}, {full_box("mvhd", 0, 0, Bytes(6))}), DemuxError::unexpected_end()},
        {"short tkhd", moov_with_trak_payload(full_box("tkhd", 0, 0, Bytes(4))), DemuxError::unexpected_end()},
        {"short trex", mp4_file({}, {mvhd(1000, 0), box("mvex", full_box("trex", 0, 0, Bytes(16)))}), DemuxError::unexpected_end()},
        {"short tfhd", cat({file_with(track()), box("moof", box("traf", full_box("tfhd", 0, 0, Bytes(2))))}), DemuxError::unexpected_end()},
        {"trun records do not fit",
         cat({file_with(track()), box("moof", box("traf", cat({full_box("tfhd", 0, 0, be32(1)),
                                                                full_box("trun", 0, 0x200, cat({be32(1000), Bytes(3996)}))})))}),
         DemuxError::unexpected_end()},
    };
    for (const Case& c : cases) {
        auto demuxer = open_bytes(c.bytes);
        // Fatal, because the next line reads the error, which exists only when opening failed.
        ASSERT_FALSE(demuxer) << c.name;
        EXPECT_EQ(demuxer.error(), c.error) << c.name << ": " << demuxer.error().display();
    }
}

TEST(Mp4Errors, SourcesThatCannotTellTheirLengthOrAreNoMp4) {
    // A size field of 0 means the box runs to the end of the file, so its end can be found only
    // from the source's length.
    auto log = make_log(cat({ftyp(), be32(0), text("mdat")}));
    log->hide_len = true;
    EXPECT_EQ(Demuxer::open_for_playback(source_of(log)).error(),
              DemuxError::unsupported("box to end of file on a source of unknown length"));
    // Neither ftyp nor moov: only reachable by opening the reader directly.
    auto opened = open_mp4(ByteReader(source_of(make_log(box("free", Bytes(4))))));
    EXPECT_EQ(opened.error(), DemuxError::unsupported("not an MP4 file"));
}

TEST(Mp4Errors, LimitsAreCheckedBeforeAllocating) {
    // A table count far beyond its box fails as truncated data, not as an allocation.
    TrackSpec t = track();
    Bytes bytes = file_with(t);
    const Bytes stco = text("stco");
    const size_t at = size_t(std::search(bytes.begin(), bytes.end(), stco.begin(), stco.end()) - bytes.begin());
    // The count occupies at + 8 to at + 11, counted from the type field, so all four bytes must
    // lie inside the file before they are overwritten.
    ASSERT_LT(at + 12, bytes.size());
    // At four bytes an entry this count claims about 16 GiB, while the box holds three offsets, 12
    // bytes.
    const Bytes huge = be32(0xFFFFFFF0);
    for (size_t i = 0; i < 4; ++i) bytes[at + 8 + i] = huge[i];  // the entry count after version and flags
    EXPECT_EQ(open_bytes(bytes).error(), DemuxError::unexpected_end());
}

}  // namespace
}  // namespace kwz::demux

namespace kwz::demux {
namespace {

using namespace testing;

// Five tracks of 4,194,304 samples each: the first four are built (half a gigabyte of
// sample records), the fifth would take the file past its limit.
TEST(Mp4LimitsSlow, TracksAtTheSampleLimitAndAFileOverIt) {
    std::vector<Bytes> moov = {mvhd(1000, 0)};
    for (uint32_t id = 1; id <= 5; ++id) {
        TrackSpec t = simple_track(id, 1, 4, kDataStart);
        t.sizes.reset();
        t.fixed_size = {1, 4'194'304};
        // The track has one chunk offset, so that single chunk must hold all 4,194,304 samples for
        // the tables to agree on the count.
        t.stsc = {{1, 4'194'304}};
        t.stts.clear();
        moov.push_back(trak(t));
    }
    auto demuxer = Demuxer::open_for_scan(std::make_unique<MemorySource>(mp4_file(Bytes(4), moov)));
    // The text names the file, not a track, so a track exactly at its own limit is accepted. Four
    // tracks make 16,777,216 samples and the fifth would make 20,971,520.
    EXPECT_EQ(demuxer.error(), DemuxError::invalid("too many samples in the file"));
}

}  // namespace
}  // namespace kwz::demux
