/*
 * Checks how WAV files are opened, cut into packets, seeked and tagged, using files built in
 * memory. The tests join chunks with riff_file, open the result as a Demuxer and compare its
 * packets, times, tags or codec names with what went in. The sample bytes mostly come from
 * counting_samples, so a shifted or missing stretch shows up when the packet data is compared.
 * Times are whole microseconds rounded down, and the expected values use the same integer
 * division.
 */
#include "kwz-demux/src/wav.h"

#include <gtest/gtest.h>

#include "kwz-demux/src/lib.h"
#include "reference.h"
#include "test_source.h"
#include "wav_builder.h"

namespace kwz::demux {
namespace {

using namespace testing;

// The bytes are moved into the source, so a test that still needs its buffer must pass a copy.
Result<Demuxer> open_bytes(std::vector<uint8_t> data) {
    return Demuxer::open(std::make_unique<MemorySource>(std::move(data)), false);
}

// Joins the packet bodies so that a test can compare sample bytes without depending on where the
// packets were split.
std::vector<uint8_t> joined_data(const std::vector<Packet>& packets) {
    std::vector<uint8_t> out;
    for (const auto& p : packets) append(out, p.data);
    return out;
}

// Stereo 16-bit gives 4 bytes a frame, so 40,000 bytes are 10,000 frames: two full packets of 4096
// and a last one of 1808.
TEST(WavReader, PacketsOf4096Frames) {
    const auto samples = counting_samples(10'000 * 4);
    auto demuxer = open_bytes(riff_file("RIFF", {riff_chunk("fmt ", fmt_body(1, 2, 48000, 16)), riff_chunk("data", samples)}));
    ASSERT_TRUE(demuxer);
    EXPECT_EQ(demuxer->tracks()[0].codec, "pcm_s16le");
    EXPECT_EQ(demuxer->duration(), 10'000 * 1'000'000LL / 48000);
    auto packets = all_packets(*demuxer);
    ASSERT_TRUE(packets);
    ASSERT_EQ(packets->size(), 3u);
    const int64_t frames[] = {4096, 4096, 1808};
    int64_t start = 0;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(packets->at(i).data.size(), size_t(frames[i] * 4));
        EXPECT_EQ(packets->at(i).pts, start * 1'000'000 / 48000);
        // A duration is the difference of two rounded times, not a rounded length, so packets join
        // without gaps. The last one runs from 170,666 to 208,333 and lasts 37,667, although 1808
        // frames alone would round down to 37,666.
        EXPECT_EQ(packets->at(i).duration, (start + frames[i]) * 1'000'000 / 48000 - start * 1'000'000 / 48000);
        start += frames[i];
    }
    EXPECT_EQ(joined_data(*packets), samples);
}

TEST(WavReader, SeeksOnThe4096FrameGrid) {
    auto demuxer = open_bytes(riff_file("RIFF", {riff_chunk("fmt ", fmt_body(1, 1, 44100, 16)), riff_chunk("data", counting_samples(200'000))}));
    ASSERT_TRUE(demuxer);
    // One second is frame 44,100, which lies in the packet that starts at 10 * 4096 = 40,960. The
    // seek must report that packet's start, 928,798, and the next packet must carry the same time.
    EXPECT_EQ(demuxer->seek(1'000'000), 928'798);  // frame 40,960
    EXPECT_EQ((*demuxer->next_packet())->pts, 928'798);
    EXPECT_EQ(demuxer->seek(-1), 0);
    EXPECT_EQ(demuxer->seek(100'000'000), 100'000 * 1'000'000LL / 44100);  // clamped to the end
    // At the end the read itself succeeds but holds no packet, hence the dereference before the
    // check.
    EXPECT_FALSE(*demuxer->next_packet());
}

// Covers the cases where the size field of the data chunk cannot be taken as it stands. Mono
// 16-bit makes a frame 2 bytes throughout.
TEST(WavReader, SizesFrom64BitChunksAndFromTheFile) {
    const auto samples = counting_samples(4000);
    std::vector<uint8_t> ds64;
    put_le(ds64, 0, 8);
    put_le(ds64, 3000, 8);  // the real data size
    put_le(ds64, 0, 8);
    // RF64 with a ds64 size: plays 3000 bytes of the 4000 present.
    auto rf64 = open_bytes(riff_file("RF64", {riff_chunk("ds64", ds64), riff_chunk("fmt ", fmt_body(1, 1, 8000, 16)),
                                              riff_chunk("data", samples, 0xFFFFFFFF)}));
    ASSERT_TRUE(rf64);
    EXPECT_EQ(joined_data(*all_packets(*rf64)), std::vector<uint8_t>(samples.begin(), samples.begin() + 3000));
    // BW64 without ds64 and a size of all ones, or a size of 0: to the end of the file.
    for (uint32_t size : {0xFFFFFFFFu, 0u}) {
        auto open = open_bytes(riff_file("BW64", {riff_chunk("fmt ", fmt_body(1, 1, 8000, 16)), riff_chunk("data", samples, size)}));
        ASSERT_TRUE(open) << size;
        EXPECT_EQ(joined_data(*all_packets(*open)), samples) << size;
    }
    // A data chunk claiming more than the file holds: what it holds, and the shorter duration.
    auto cut = riff_file("RIFF", {riff_chunk("fmt ", fmt_body(1, 1, 8000, 16)), riff_chunk("data", samples, 1'000'000)});
    // The body is even and so has no padding byte: this removes a sample byte. Of the 3999 bytes
    // left, 1999 whole frames or 3998 bytes count, which last 249,875 microseconds.
    cut.pop_back();  // half a frame at the end is no frame
    auto demuxer = open_bytes(cut);
    ASSERT_TRUE(demuxer);
    EXPECT_EQ(demuxer->duration(), 1999 * 1'000'000LL / 8000);
    EXPECT_EQ(joined_data(*all_packets(*demuxer)).size(), 3998u);
}

// Tags behind the samples must be found, yet their bytes must not be played. The data size is
// truthful here and marks where the samples stop.
TEST(WavReader, ChunksAfterTheDataAreNotSamples) {
    const auto samples = counting_samples(1000);
    std::vector<uint8_t> info = bytes("INFO");
    append(info, riff_chunk("INAM", bytes("After")));
    auto file = riff_file("RIFF", {riff_chunk("fmt ", fmt_body(1, 1, 8000, 16)), riff_chunk("data", samples),
                                   riff_chunk("LIST", info), riff_chunk("id3 ", id3_tag(3, 0, id3_frame(3, "TPE1", id3_text("A"))))});
    auto demuxer = open_bytes(file);
    ASSERT_TRUE(demuxer);
    EXPECT_EQ(demuxer->tags().title, "After");
    EXPECT_EQ(demuxer->tags().artist, "A");
    EXPECT_EQ(joined_data(*all_packets(*demuxer)), samples);
}

// The log stays shared with the source, so bytes added to it after opening become readable. The
// demuxer must go on after having once reached the end.
TEST(WavReader, FollowsARecordingThatGrows) {
    auto log = make_log(riff_file("RIFF", {riff_chunk("fmt ", fmt_body(1, 1, 8000, 16)), riff_chunk("data", counting_samples(100))}));
    auto demuxer = Demuxer::open(source_of(log), false);
    ASSERT_TRUE(demuxer);
    EXPECT_EQ(all_packets(*demuxer)->size(), 1u);
    // Adds 20 frames of 2 bytes without touching the data chunk's size field, which still says
    // 100. The new packet must hold just these 40 bytes and start at frame 50, which is 6250
    // microseconds.
    log->bytes.resize(log->bytes.size() + 20 * 2, 7);
    auto more = all_packets(*demuxer);
    ASSERT_EQ(more->size(), 1u);
    EXPECT_EQ(more->front().data, std::vector<uint8_t>(40, 7));
    EXPECT_EQ(more->front().pts, 50 * 1'000'000LL / 8000);
}

TEST(WavReader, InfoListAndId3Chunks) {
    std::vector<uint8_t> info = bytes("INFO");
    append(info, riff_chunk("INAM", bytes("Name\0")));
    append(info, riff_chunk("ICRD", bytes("1999-04-02")));
    append(info, riff_chunk("ITRK", bytes(" 3/12")));
    // A blank artist must not win: the second IART entry is the one expected below.
    append(info, riff_chunk("IART", bytes("   ")));
    append(info, riff_chunk("IART", bytes("Odd")));  // odd size: padded
    append(info, riff_chunk("IGNR", bytes("Jazz")));
    auto tag = id3_tag(3, 0, id3_frame(3, "TALB", id3_text("Album")));
    // Zeros after the small tag fill the chunk to 1 MiB. It must still be read, as the album
    // expected below shows.
    tag.resize(1'048'576, 0);
    // An ID3 chunk of 40 MiB is skipped unread.
    std::vector<uint8_t> big_tag = id3_tag(3, 0, id3_frame(3, "TPE2", id3_text("Big")));
    // The last chunk claims 40 MiB but has only a few bytes behind it. The file must open all the
    // same, with the album artist from that chunk left unset. Tag chunks also stand before the
    // format chunk here, so their order must not matter.
    auto demuxer = open_bytes(riff_file("RIFF", {riff_chunk("LIST", info), riff_chunk("ID3 ", tag),
                                                 riff_chunk("fmt ", fmt_body(1, 1, 8000, 8)), riff_chunk("data", counting_samples(10)),
                                                 riff_chunk("id3 ", big_tag, 40 * 1'048'576)}));
    ASSERT_TRUE(demuxer);
    const Tags& tags = demuxer->tags();
    EXPECT_EQ(tags.title, "Name");
    EXPECT_EQ(tags.year, 1999u);
    EXPECT_EQ(tags.track_no, 3u);
    EXPECT_EQ(tags.track_total, 12u);
    EXPECT_EQ(tags.artist, "Odd");
    EXPECT_EQ(tags.genre, "Jazz");
    EXPECT_EQ(tags.album, "Album");
    EXPECT_FALSE(tags.album_artist);

    // The year is taken from a date such as 1999-04-02 that begins with it, but is not searched
    // for further inside the text.
    std::vector<uint8_t> april = bytes("INFO");
    append(april, riff_chunk("ICRD", bytes("April 1999")));
    EXPECT_FALSE(open_bytes(riff_file("RIFF", {riff_chunk("LIST", april), riff_chunk("fmt ", fmt_body(1, 1, 8000, 8)),
                                               riff_chunk("data", counting_samples(10))}))->tags().year);
}

TEST(WavCodec, FormatsAndBits) {
    struct Case {
        std::vector<uint8_t> fmt;
        const char* codec;
    };
    // The expected codec follows from the format code together with the bits: code 1 is integer
    // PCM, code 3 is float. For the extensible bodies the outer code is 0xFFFE in both cases, so
    // only the sub-format can tell them apart.
    const Case cases[] = {
        {fmt_body(1, 1, 8000, 8), "pcm_u8"},          {fmt_body(1, 1, 8000, 24), "pcm_s24le"},
        {fmt_body(1, 1, 8000, 32), "pcm_s32le"},      {fmt_body(3, 1, 8000, 32), "pcm_f32le"},
        {fmt_body(3, 1, 8000, 64), "pcm_f64le"},      {extensible_body(3, 1, 8000, 32), "pcm_f32le"},
        {extensible_body(1, 6, 8000, 16), "pcm_s16le"},
    };
    for (const auto& c : cases) {
        // 48 bytes are whole frames in every case, from 1 byte a frame up to 12 for six channels
        // of 16 bits.
        auto demuxer = open_bytes(riff_file("RIFF", {riff_chunk("fmt ", c.fmt), riff_chunk("data", counting_samples(48))}));
        ASSERT_TRUE(demuxer) << c.codec;
        EXPECT_EQ(demuxer->tracks()[0].codec, c.codec);
    }
}

}  // namespace
}  // namespace kwz::demux
