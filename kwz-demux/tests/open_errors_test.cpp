// Every error the audio-file openers report, from small byte fixtures.
#include <gtest/gtest.h>

#include "flac_builder.h"
#include "kwz-demux/src/lib.h"
#include "test_source.h"
#include "wav_builder.h"

namespace kwz::demux {
namespace {

using namespace testing;

// One row of the table below: `bytes` is the whole content of a file, `error` is compared for
// equality with what opening returns, and `name` appears only in failure messages.
struct ErrorCase {
    const char* name;
    std::vector<uint8_t> bytes;
    DemuxError error;
};

// `head` is taken by value, so appending never changes a fixture the caller passes in.
std::vector<uint8_t> with(std::vector<uint8_t> head, const std::vector<uint8_t>& tail) {
    append(head, tail);
    return head;
}

TEST(AudioOpenErrors, TextsAndKinds) {
    const auto fmt = riff_chunk("fmt ", fmt_body(1, 1, 8000, 16));
    const auto data = riff_chunk("data", {0, 0});
    // The cut to 18 bytes keeps the 16 basic fmt bytes, with tag 0xFFFE and 32 bits, but loses the
    // sub-format, so the expected error quotes the outer tag.
    auto short_ext = extensible_body(3, 1, 8000, 32);
    short_ext.resize(18);
    auto no_rate = flac_streaminfo(0, 0);
    // STREAMINFO is not marked as the last block, so the opener has to read another one; the two
    // zero bytes added are only half of its four-byte header.
    auto cut_block = with(bytes("fLaC"), flac_block(0, flac_streaminfo(0), false));
    cut_block.resize(cut_block.size() + 2, 0);
    // "only id3" and "adts junk" start like MPEG audio, so they get past container recognition and
    // fail at the frame search; the ADTS header there gives a frame length of 0, less than its own
    // 7 bytes. "cut fmt" declares 16 bytes and supplies 2.
    const ErrorCase cases[] = {
        {"empty", {}, DemuxError::unsupported("unrecognised container")},
        {"only id3", id3_tag(3, 0, {}), DemuxError::unsupported("no audio frames found")},
        {"adts junk", with({0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC}, std::vector<uint8_t>(10, 0)),
         DemuxError::unsupported("no audio frames found")},
        {"short fmt", riff_file("RIFF", {riff_chunk("fmt ", std::vector<uint8_t>(14, 1)), data}), DemuxError::invalid("short WAV fmt chunk")},
        {"no rate", riff_file("RIFF", {riff_chunk("fmt ", fmt_body(1, 1, 0, 16)), data}),
         DemuxError::invalid("WAV with no channels or no sample rate")},
        {"no channels", riff_file("RIFF", {riff_chunk("fmt ", fmt_body(1, 0, 8000, 16)), data}),
         DemuxError::invalid("WAV with no channels or no sample rate")},
        {"no fmt", riff_file("RIFF", {data}), DemuxError::invalid("WAV without a fmt chunk")},
        {"no data", riff_file("RIFF", {fmt}), DemuxError::invalid("WAV without a data chunk")},
        {"mp3 in wav", riff_file("RIFF", {riff_chunk("fmt ", fmt_body(0x55, 1, 8000, 0)), data}),
         DemuxError::unsupported("WAV format tag 0x55 with 0 bits")},
        {"short extensible", riff_file("RIFF", {riff_chunk("fmt ", short_ext), data}),
         DemuxError::unsupported("WAV format tag 0xfffe with 32 bits")},
        {"cut fmt", with(bytes_of("RIFF\0\0\0\0WAVEfmt \x10\0\0\0"), {1, 0}), DemuxError::unexpected_end()},
        {"no streaminfo", with(bytes("fLaC"), flac_block(4, {0, 0, 0, 0, 0, 0, 0, 0}, true)),
         DemuxError::invalid("FLAC without STREAMINFO")},
        {"flac no rate", with(bytes("fLaC"), flac_block(0, no_rate, true)), DemuxError::invalid("FLAC with no sample rate")},
        {"cut block header", with(bytes("fLaC"), {0x00, 0x00}), DemuxError::unexpected_end()},
        {"cut block body", cut_block, DemuxError::unexpected_end()},
    };
    for (const auto& c : cases) {
        auto opened = Demuxer::open(std::make_unique<MemorySource>(c.bytes), false);
        // An unexpected success ends the whole test here, before `error()` is called on a result
        // that holds no error.
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error(), c.error) << c.name << ": " << opened.error().display();
    }
}

TEST(AudioOpenErrors, WrongMarkersWhenOpenedDirectly) {
    // The RIFF marker is right, but the form type at offset 8 is "AVI " instead of "WAVE".
    EXPECT_EQ(open_wav(ByteReader(std::make_unique<MemorySource>(bytes_of("RIFF\0\0\0\0AVI LIST")))).error(),
              DemuxError::invalid("not a WAV file"));
    EXPECT_EQ(open_flac(ByteReader(std::make_unique<MemorySource>(with(id3_tag(3, 0, {}), bytes("OggS"))))).error(),
              DemuxError::invalid("not a FLAC file"));
}

TEST(AudioOpenErrors, SourceFailuresPassThrough) {
    // One input per opener; the bare ID3 tag is the one meant for the MPEG audio branch.
    for (auto bytes_of_kind : {flac_file(4096, {}), riff_file("RIFF", {}), id3_tag(3, 0, {})}) {
        auto log = make_log(bytes_of_kind);
        auto source = source_of(log);
        // Twelve bytes reach the end of "WAVE" in a RIFF header.
        std::array<uint8_t, 12> head{};
        ASSERT_TRUE(source->read_at(0, head));  // the probe must pass before the failure
        // The source shares `log` with the test, so reads made by the opener from here on fail,
        // while `head` is already filled for choosing the opener.
        log->failure = "disk gone";
        ByteReader reader(std::move(source));
        const auto kind = probe_container(head);
        auto opened = kind == ContainerKind::Flac ? open_flac(std::move(reader))
                      : kind == ContainerKind::Wav ? open_wav(std::move(reader))
                                                   : open_mpeg_audio(std::move(reader), false);
        ASSERT_FALSE(opened);
        // The source's own error must come back unchanged, not turned into an unexpected end or a
        // format error.
        EXPECT_EQ(opened.error(), DemuxError::source("disk gone"));
    }
}

}  // namespace
}  // namespace kwz::demux
