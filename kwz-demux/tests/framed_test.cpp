#include "kwz-demux/src/framed.h"

#include <gtest/gtest.h>

#include "id3_builder.h"
#include "kwz-demux/src/lib.h"
#include "reference.h"
#include "test_source.h"

namespace kwz::demux {
namespace {

using namespace testing;
using framed::FrameHeader;

constexpr uint8_t kStereo = 0x00, kMono = 0xC0;

// MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417 bytes and 1152 samples per frame.
std::vector<uint8_t> mp3_frame(uint8_t mode = kStereo, uint8_t fill = 0x11) {
    std::vector<uint8_t> f(417, fill);
    f[0] = 0xFF, f[1] = 0xFB, f[2] = 0x90, f[3] = mode;
    return f;
}

std::vector<uint8_t> mp3_frames(size_t count, uint8_t mode = kStereo) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; ++i) append(out, mp3_frame(mode, static_cast<uint8_t>(i)));
    return out;
}

// A first frame with a Xing header (frame count) and a LAME tag (delay, padding).
std::vector<uint8_t> xing_frame(uint32_t frames, uint32_t delay, uint32_t padding, const char* tag = "Xing") {
    auto f = mp3_frame();
    const size_t d = 4 + 32;
    std::copy_n(tag, 4, f.begin() + d);
    f[d + 7] = 0x01;  // frames present
    f[d + 8] = uint8_t(frames >> 24), f[d + 9] = uint8_t(frames >> 16), f[d + 10] = uint8_t(frames >> 8), f[d + 11] = uint8_t(frames);
    const size_t e = d + 12;
    std::copy_n("LAME", 4, f.begin() + e);
    f[e + 21] = uint8_t(delay >> 4), f[e + 22] = uint8_t((delay & 15) << 4 | padding >> 8), f[e + 23] = uint8_t(padding);
    return f;
}

// AAC-LC ADTS frame of `length` bytes (7-byte header without CRC unless `crc`).
std::vector<uint8_t> adts_frame(size_t length, uint8_t rate_index = 4, uint8_t config = 2, bool crc = false) {
    std::vector<uint8_t> f(length, 0x22);
    f[0] = 0xFF;
    f[1] = crc ? 0xF0 : 0xF1;
    f[2] = uint8_t(1 << 6 | rate_index << 2 | config >> 2);
    f[3] = uint8_t((config & 3) << 6 | length >> 11);
    f[4] = uint8_t(length >> 3);
    f[5] = uint8_t((length & 7) << 5 | 0x1F);
    f[6] = 0xFC;
    return f;
}

Result<Demuxer> open_bytes(std::vector<uint8_t> data, bool quick = false) {
    return Demuxer::open(std::make_unique<MemorySource>(std::move(data)), quick);
}

TEST(FramedHeaders, MpegAndAdtsHeaders) {
    using B = std::vector<uint8_t>;
    struct Case {
        B bytes;
        std::optional<FrameHeader> header;
    };
    const Case cases[] = {
        {{0xFF, 0xFB, 0x90, 0x00}, FrameHeader{417, 0, 1152, 0x3300}},
        {{0xFF, 0xFB, 0x92, 0xC0}, FrameHeader{418, 0, 1152, 0x3310}},    // padding; mono has its own key
        {{0xFF, 0xF3, 0x84, 0x40}, FrameHeader{192, 0, 576, 0x3201}},     // MPEG-2, 24 kHz, 64 kbit/s
        {{0xFF, 0xE3, 0x84, 0x40}, FrameHeader{384, 0, 576, 0x3001}},     // MPEG-2.5, 12 kHz
        {{0xFF, 0xFD, 0x90, 0x00}, FrameHeader{522, 0, 1152, 0x2300}},    // layer II, 160 kbit/s
        {{0xFF, 0xFF, 0x90, 0x00}, FrameHeader{312, 0, 384, 0x1300}},     // layer I, 288 kbit/s
        {{0xFF, 0xFB, 0x00, 0x00}, std::nullopt},                          // free format
        {{0xFF, 0xFB, 0xF0, 0x00}, std::nullopt},                          // bitrate index 15
        {{0xFF, 0xFB, 0x9C, 0x00}, std::nullopt},                          // sample-rate index 3
        {{0xFF, 0xEB, 0x90, 0x00}, std::nullopt},                          // version bits 01
        {{0xFF, 0xF9, 0x90, 0x00}, std::nullopt},                          // layer bits 00
        {{0xFF, 0xFB, 0x90}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(framed::check_frame_header(c.bytes), c.header) << ::testing::PrintToString(c.bytes);

    EXPECT_EQ(framed::check_adts_header(adts_frame(100)), FrameHeader({100, 7, 1024, 0x0211}));
    EXPECT_EQ(framed::check_adts_header(adts_frame(100, 3, 7, true)), FrameHeader({100, 9, 1024, 0x070D}));
    EXPECT_FALSE(framed::check_adts_header(adts_frame(7)));       // no room past the header
    EXPECT_FALSE(framed::check_adts_header(adts_frame(100, 13))); // sampling-frequency index 13
    EXPECT_FALSE(framed::check_adts_header(adts_frame(100, 4, 0)));
    const auto short_adts = adts_frame(100);
    EXPECT_FALSE(framed::check_adts_header(std::span(short_adts).first(6)));
}

TEST(FramedHeaders, VbrHeaders) {
    EXPECT_EQ(framed::parse_vbr_header(xing_frame(100, 576, 1000)), framed::VbrHeader({100, 576, 1000}));
    EXPECT_EQ(framed::parse_vbr_header(xing_frame(100, 576, 1000, "Info")), framed::VbrHeader({100, 576, 1000}));
    EXPECT_EQ(framed::parse_vbr_header(xing_frame(100, 2881, 1000)), framed::VbrHeader({100, {}, {}}));
    auto vbri = mp3_frame();
    std::copy_n("VBRI", 4, vbri.begin() + 36);
    vbri[50] = vbri[51] = vbri[52] = 0, vbri[53] = 77;
    EXPECT_EQ(framed::parse_vbr_header(vbri), framed::VbrHeader({77, {}, {}}));
    EXPECT_FALSE(framed::parse_vbr_header(mp3_frame()));
}

TEST(FramedReader, GaplessTimesFromTheLameTag) {
    auto file = xing_frame(100, 576, 1000);
    append(file, mp3_frames(100));
    auto demuxer = open_bytes(file);
    ASSERT_TRUE(demuxer);
    const int64_t expected_end = (100 * 1152 - 1576) * 1'000'000LL / 44100;
    EXPECT_EQ(demuxer->duration(), expected_end);
    auto packets = all_packets(*demuxer);
    ASSERT_TRUE(packets);
    ASSERT_EQ(packets->size(), 100u);  // the Xing frame is no packet
    EXPECT_EQ(packets->front().pts, -25056);
    EXPECT_EQ(packets->front().data, mp3_frame(kStereo, 0));
    for (const Packet& p : *packets) {
        const int64_t past = p.pts + p.duration - expected_end;
        EXPECT_EQ(p.trim_end, std::clamp<int64_t>(past, 0, p.duration));
    }
    EXPECT_GT(packets->back().trim_end, 0);
    // A delay above 2880 counts for nothing: times start at 0 and nothing is trimmed.
    file = xing_frame(100, 3000, 1000);
    append(file, mp3_frames(100));
    auto plain = open_bytes(file);
    auto first = plain->next_packet();
    EXPECT_EQ((*first)->pts, 0);
    EXPECT_EQ(plain->duration(), 100 * 1152 * 1'000'000LL / 44100);
}

TEST(FramedReader, TrustsOnlyConfirmedFrames) {
    // A lone header in other data is no stream.
    std::vector<uint8_t> noise(5000, 0x33);
    std::copy_n(mp3_frame().begin(), 4, noise.begin());
    auto lone = open_bytes(noise);
    ASSERT_FALSE(lone);
    EXPECT_EQ(lone.error(), DemuxError::unsupported("no audio frames found"));

    // Garbage before, stray bytes after: the last frame is not confirmed and not delivered.
    auto file = id3_tag(3, 0, {});
    file.resize(file.size() + 300, 0x44);
    append(file, mp3_frames(5));
    append(file, {0xFF, 0xFB, 0x90});
    auto demuxer = open_bytes(file);
    ASSERT_TRUE(demuxer);
    auto packets = all_packets(*demuxer);
    ASSERT_TRUE(packets);
    EXPECT_EQ(packets->size(), 4u);

    // A single frame that reaches the end of the file is enough.
    auto single = open_bytes(mp3_frame());
    ASSERT_TRUE(single);
    EXPECT_EQ(all_packets(*single)->size(), 1u);

    // A switch from stereo to mono: the mono frames and the last stereo one are skipped.
    file = mp3_frames(4);
    append(file, mp3_frames(3, kMono));
    auto switched = open_bytes(file);
    ASSERT_TRUE(switched);
    EXPECT_EQ(all_packets(*switched)->size(), 3u);
}

TEST(FramedReader, FrameRunningPastTheEndIsAnError) {
    auto file = mp3_frames(3);
    file.resize(file.size() - 10);
    auto demuxer = open_bytes(file);
    ASSERT_TRUE(demuxer);
    ASSERT_TRUE(demuxer->next_packet());
    ASSERT_TRUE(demuxer->next_packet());
    for (int attempt = 0; attempt < 2; ++attempt) {  // the same frame fails again
        auto cut = demuxer->next_packet();
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error(), DemuxError::unexpected_end());
    }
}

TEST(FramedReader, TagsAroundTheAudio) {
    auto file = id3_tag(3, 0, id3_frame(3, "TIT2", id3_text("First")));
    append(file, id3_tag(4, 0x10, concat_frames({id3_frame(4, "TIT2", id3_text("Second")), id3_frame(4, "TPE1", id3_text("Artist"))})));
    append(file, mp3_frames(3));
    append(file, id3v1("V1", "1999", 0, 2, 17));
    auto demuxer = open_bytes(file);
    ASSERT_TRUE(demuxer);
    EXPECT_EQ(demuxer->tags().title, "First");
    EXPECT_EQ(demuxer->tags().artist, "Artist");
    EXPECT_EQ(demuxer->tags().year, 1999u);
    EXPECT_EQ(demuxer->tags().genre, "Rock");
    EXPECT_EQ(all_packets(*demuxer)->size(), 3u);  // the trailer is no frame

    // Only a tag, or a tag and fewer than 4 bytes: no audio.
    for (size_t extra : {0, 3}) {
        auto only_tag = id3_tag(3, 0, id3_frame(3, "TIT2", id3_text("t")));
        only_tag.resize(only_tag.size() + extra, 0xFF);
        EXPECT_EQ(open_bytes(only_tag).error(), DemuxError::unsupported("no audio frames found")) << extra;
    }
}

TEST(FramedReader, SeeksThroughTheFrameIndex) {
    const int64_t frame_us = 1152 * 1'000'000LL / 44100;  // 26122
    for (bool quick : {false, true}) {
        auto demuxer = open_bytes(mp3_frames(100), quick);
        ASSERT_TRUE(demuxer);
        const auto t = [](int64_t n) { return n * 1152 * 1'000'000 / 44100; };
        EXPECT_EQ(demuxer->seek(t(40) + 100), t(39)) << quick;  // the frame before the one holding the target
        EXPECT_EQ((*demuxer->next_packet())->data, mp3_frame(kStereo, 39));
        EXPECT_EQ(demuxer->seek(0), 0);
        EXPECT_EQ((*demuxer->next_packet())->pts, 0);
        EXPECT_EQ(demuxer->seek(-5'000'000), 0);
        // Past the end: a scanned file lands on its last frame, an unscanned one at the end.
        const auto landed = demuxer->seek(1000 * frame_us);
        ASSERT_TRUE(landed);
        auto next = demuxer->next_packet();
        ASSERT_TRUE(next);
        if (quick) {
            EXPECT_EQ(*landed, t(100));
            EXPECT_FALSE(*next);
        } else {
            EXPECT_EQ(*landed, t(99));
            EXPECT_EQ((*next)->pts, t(99));
        }
    }
}

TEST(FramedReader, DurationRules) {
    // Scanned: exact; quick: from the bitrate over the data; unknown length: none.
    EXPECT_EQ(open_bytes(mp3_frames(50))->duration(), 50 * 1152 * 1'000'000LL / 44100);
    EXPECT_EQ(open_bytes(mp3_frames(50), true)->duration(), 50 * 417 * 8'000'000LL / 128000);
    auto log = make_log(mp3_frames(50));
    log->hide_len = true;
    auto unknown = Demuxer::open(source_of(log), false);
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->duration());
    EXPECT_EQ(all_packets(*unknown)->size(), 50u);
}

TEST(AdtsReader, TrackAndPackets) {
    std::vector<uint8_t> file;
    for (int i = 0; i < 10; ++i) append(file, adts_frame(200 + i, 4, 2, i % 2 == 1));
    auto demuxer = open_bytes(file);
    ASSERT_TRUE(demuxer);
    EXPECT_EQ(demuxer->kind(), ContainerKind::Adts);
    const StreamInfo& track = demuxer->tracks()[0];
    EXPECT_EQ(track.codec, "aac");
    EXPECT_EQ(track.codec_private, std::vector<uint8_t>({0x12, 0x10}));
    EXPECT_EQ(track.audio, (core::AudioParams{44100, 2}));
    auto packets = all_packets(*demuxer);
    ASSERT_EQ(packets->size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(packets->at(i).data.size(), size_t(200 + i - (i % 2 ? 9 : 7)));
    EXPECT_EQ(packets->at(1).pts, 1024 * 1'000'000LL / 44100);

    std::vector<uint8_t> eight;
    for (int i = 0; i < 3; ++i) append(eight, adts_frame(100, 3, 7));
    EXPECT_EQ(open_bytes(eight)->tracks()[0].audio, (core::AudioParams{48000, 8}));
}

}  // namespace
}  // namespace kwz::demux
