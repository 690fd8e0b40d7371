/*
 * Checks how a byte source is matched to a container kind, first from plain byte strings, then
 * through a source whose reads are counted, cut short or made to fail. The helpers build ID3v2
 * tags and join them with stream heads, so a case can put one or more tags before the real
 * content. The bytes go into a log that the test source shares with the test, which lets a test
 * set limits before probing and read the counter afterwards. The last steps open a demuxer, to
 * show that unknown bytes and read failures come out as different errors.
 */
#include "kwz-demux/src/probe.h"

#include <gtest/gtest.h>

#include "kwz-demux/src/lib.h"
#include "test_source.h"

namespace kwz::demux {
namespace {

using testing::bytes_of;
using testing::make_log;
using testing::source_of;

// Each int is narrowed to a byte, so values have to stay within 0 to 255 or they wrap.
std::vector<uint8_t> hex(std::initializer_list<int> values) { return {values.begin(), values.end()}; }

// The first vector is taken by value and grown, so a caller's named vector stays as it was.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An ID3v2 header with the given version, flags and 28-bit size, followed by `size` zero bytes.
std::vector<uint8_t> id3_tag(uint8_t major, uint8_t flags, uint32_t size) {
    // The size is spread over four bytes of seven bits each. For 100'000 they are 0, 6, 13 and 32,
    // since 6 * 16384 + 13 * 128 + 32 = 100'000.
    std::vector<uint8_t> tag = {'I', 'D', '3', major, 0, flags, uint8_t(size >> 21 & 0x7F), uint8_t(size >> 14 & 0x7F),
                                uint8_t(size >> 7 & 0x7F), uint8_t(size & 0x7F)};
    // The size field leaves out both the 10-byte header and the footer, so the footer is added
    // apart: version 4 with flag 0x10 and size 7 gives 10 + 7 + 10 = 27 bytes.
    tag.resize(tag.size() + size + ((major >= 4 && (flags & 0x10)) ? 10 : 0));
    return tag;
}

TEST(Probe, RecognisesContainersByTheirFirstBytes) {
    struct Case {
        std::vector<uint8_t> bytes;
        ContainerKind kind;
    };
    // The first row shows that "ftyp" at offset 4 outranks "OggS" at offset 0. In the two-byte
    // rows the two layer bits (mask 0x06) decide: 0xF1 and 0xF9 have them clear and are ADTS, 0xFB
    // and 0xE3 have one set and are MP3. 0xE0 and 0xE1 have them clear too, but lack the full
    // 12-bit sync that ADTS needs.
    const Case cases[] = {
        {bytes_of("OggSftypisom"), ContainerKind::Mp4},
        {bytes_of("\0\0\0\x20" "ftyp"), ContainerKind::Mp4},
        {hex({0x1A, 0x45, 0xDF, 0xA3}), ContainerKind::Matroska},
        {bytes_of("RIFF\x10\0\0\0WAVE"), ContainerKind::Wav},
        {bytes_of("RF64\xff\xff\xff\xffWAVE"), ContainerKind::Wav},
        {bytes_of("BW64\0\0\0\0WAVE"), ContainerKind::Wav},
        {bytes_of("RIFF\0\0\0\0WAV"), ContainerKind::Unknown},
        {bytes_of("RIFF\0\0\0\0AVI "), ContainerKind::Unknown},
        {bytes_of("fLaC"), ContainerKind::Flac},
        {bytes_of("OggS"), ContainerKind::Ogg},
        {bytes_of("ID3"), ContainerKind::Mp3},
        {hex({0xFF, 0xF1}), ContainerKind::Adts},
        {hex({0xFF, 0xF9}), ContainerKind::Adts},
        {hex({0xFF, 0xFB}), ContainerKind::Mp3},
        {hex({0xFF, 0xE3}), ContainerKind::Mp3},
        {hex({0xFF, 0xE0}), ContainerKind::Unknown},
        {hex({0xFF, 0xE1}), ContainerKind::Unknown},
        {hex({0xFF}), ContainerKind::Unknown},
        {{}, ContainerKind::Unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(probe_container(c.bytes), c.kind) << ::testing::PrintToString(c.bytes);
}

TEST(Probe, NamesEveryKindInLowerCase) {
    EXPECT_EQ(container_name(ContainerKind::Mp4), "mp4");
    EXPECT_EQ(container_name(ContainerKind::Matroska), "matroska");
    EXPECT_EQ(container_name(ContainerKind::Adts), "adts");
    EXPECT_EQ(container_name(ContainerKind::Unknown), "unknown");
}

// The tag search reads whole 10-byte headers, so what follows the tags is padded.
ContainerKind probed(std::vector<uint8_t> bytes) {
    bytes.resize(bytes.size() + 12);
    testing::TestSource source(make_log(std::move(bytes)));
    // The dereference needs a successful result, which holds because this log sets no failure
    // text.
    return *probe_source(source);
}

TEST(Probe, LooksPastLeadingId3v2Tags) {
    const auto adts = hex({0xFF, 0xF1, 0x50, 0x80, 0x01, 0x7F, 0xFC});
    EXPECT_EQ(probed(concat(id3_tag(3, 0, 20), bytes_of("fLaC"))), ContainerKind::Flac);
    EXPECT_EQ(probed(concat(id3_tag(4, 0, 5), adts)), ContainerKind::Adts);
    EXPECT_EQ(probed(concat(id3_tag(4, 0, 5), bytes_of("OggS"))), ContainerKind::Ogg);
    // Two tags back to back; the footer flag adds 10 bytes in v2.4 and nothing in v2.3.
    EXPECT_EQ(probed(concat(concat(id3_tag(4, 0x10, 7), id3_tag(3, 0x10, 9)), bytes_of("fLaC"))), ContainerKind::Flac);
    auto footer_missing = id3_tag(4, 0x10, 7);
    // The header still promises a footer, so the search skips 27 bytes although "fLaC" now starts
    // at 17. It lands in the zero padding, finds nothing, and the tag alone decides for MP3.
    footer_missing.resize(footer_missing.size() - 10);
    EXPECT_EQ(probed(concat(footer_missing, bytes_of("fLaC"))), ContainerKind::Mp3);
    // Nothing recognisable after the tag, a size byte with its top bit set, or just "ID3".
    EXPECT_EQ(probed(concat(id3_tag(3, 0, 4), bytes_of("hello world!"))), ContainerKind::Mp3);
    auto bad_size = id3_tag(3, 0, 4);
    // Index 9 is the last size byte. With a size that can't be read there is no telling where the
    // tag ends, so the "fLaC" behind it is not found.
    bad_size[9] = 0x80;
    EXPECT_EQ(probed(concat(bad_size, bytes_of("fLaC"))), ContainerKind::Mp3);
    // Built without the padding of probed(), so the source really ends after three bytes and no
    // whole tag header can be read.
    testing::TestSource bare(make_log(bytes_of("ID3")));
    EXPECT_EQ(probe_source(bare), ContainerKind::Mp3);
}

TEST(Probe, ReadsOnlyTheHeadsAndNeverATagBody) {
    // The tags take 100'010 and 60 bytes, which puts "fLaC" at offset 100'070. The eight zeros
    // after it leave room for a whole 10-byte header read there.
    auto log = make_log(concat(concat(id3_tag(3, 0, 100'000), id3_tag(4, 0, 50)), bytes_of("fLaC\0\0\0\0\0\0\0\0")));
    testing::TestSource source(log);
    EXPECT_EQ(probe_source(source), ContainerKind::Flac);
    EXPECT_EQ(log->reads, 5);  // head, two tag headers, the header that is none, head after the tags
}

TEST(DemuxerOpen, FailsOnUnknownBytesAndOnSourceFailures) {
    const auto unrecognised = fail(DemuxError::unsupported("unrecognised container"));
    EXPECT_EQ(Demuxer::open_for_playback(source_of(make_log({}))).error(), unrecognised.error());
    EXPECT_EQ(Demuxer::open_for_playback(source_of(make_log(bytes_of("hello world, this is text")))).error(),
              unrecognised.error());
    auto log = make_log(bytes_of("fLaC"));
    // The bytes are a valid FLAC mark, so the error can only come from the failing read, and its
    // text has to arrive unchanged.
    log->failure = "permission denied";
    EXPECT_EQ(Demuxer::open_for_playback(source_of(log)).error(), DemuxError::source("permission denied"));
}

TEST(Probe, ReadsHeadsFromASourceThatGivesOneBytePerRead) {
    auto log = make_log(bytes_of("\0\0\0\x08" "ftyp"));
    // The deciding "ftyp" ends at byte 8, so the probe has to go on reading after a short read
    // instead of taking it for the end of the data.
    log->max_per_read = 1;
    testing::TestSource source(log);
    EXPECT_EQ(probe_source(source), ContainerKind::Mp4);
}

}  // namespace
}  // namespace kwz::demux
