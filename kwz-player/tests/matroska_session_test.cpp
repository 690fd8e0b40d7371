// Hand-made Matroska files played through the real demuxer, the loader and the pump.
#include <gtest/gtest.h>

#include <cstdint>

#include "kwz-demux/tests/mkv_builder.h"
#include "kwz-player/tests/session_support.h"

namespace kwz::player {
namespace {

using namespace demux::testing;
using namespace test;

// Times are in microseconds (a TimestampScale of 1000 ns), so that a Timecode can reach either
// end of the range. A cluster holds 20 ms: a sound block, and a picture every other cluster.
Bytes film_cluster(uint64_t ms) {
    std::vector<Bytes> blocks;
    if (ms % 40 == 0) blocks.push_back(simple_block(1, 0, 0x80, {1, 2, 3}));
    blocks.push_back(simple_block(2, 0, 0x80, {4, 5}));
    return cluster(ms * 1000, blocks);
}

// Pictures alone, more than the loader queues while it waits for sound (384), stepping from the
// Timecode toward the middle of the range (the first is the only key picture), and a cue.
Bytes pictures_cluster(uint64_t timecode) {
    const int16_t step = timecode >> 63 ? 50 : -50;
    std::vector<Bytes> blocks;
    for (int16_t k = 0; k < 500; ++k)
        blocks.push_back(simple_block(1, int16_t(k * step), k == 0 ? 0x80 : 0, {1, 2, 3}));
    blocks.push_back(simple_block(3, step, 0x80, text("a cue")));
    return cluster(timecode, blocks);
}

// Three seconds of film with a cluster of pictures at `hostile_timecode` before the film's
// cluster at `before_ms` (3000: after the film). Its subtitle track is read again around every
// seek's landing point.
Bytes film_with(uint64_t hostile_timecode, uint64_t before_ms) {
    const Bytes tracks_element = tracks({track_entry(1, 1, "fake-video", {el_uint(0x23E383, 40'000'000)}),
                                         track_entry(2, 2, "fake-audio", {el_uint(0x23E383, 20'000'000)}),
                                         track_entry(3, 17, "S_TEXT/UTF8")});
    std::vector<Bytes> children = {info(1'000, {el_double(0x4489, 3'000'000.0)}), tracks_element};
    for (uint64_t ms = 0; ms <= 3000; ms += 20) {
        if (ms == before_ms) children.push_back(pictures_cluster(hostile_timecode));
        if (ms < 3000) children.push_back(film_cluster(ms));
    }
    return mkv_file(children);
}

// Block times at the ends of the 64-bit range: every time sum the session makes with them stays
// in range (the sanitized build stops on the first that does not), and the film plays on. The
// picture decoder is slow for a while after every start and seek, so that the queues fill
// with what the demuxer gives: after a seek to the end, the pictures after the film, whose times
// are then all the loader has read when it weighs how far it read ahead of the clock.
TEST(HostileTimes, BlocksAtTheEndsOfTheTimeRangePlayThroughTheSession) {
    constexpr uint64_t kLowest = 0x8000'0000'0000'0000ull, kHighest = 0x7FFF'FFFF'FFFF'FFFFull;
    for (const uint64_t timecode : {kLowest, kHighest}) {
        for (const uint64_t before_ms : {0, 1000, 3000}) {
            SCOPED_TRACE(std::to_string(timecode) + " before " + std::to_string(before_ms) + " ms");
            Harness h;
            auto factory = fake_factory();
            Session s = Session::open(
                MediaItem::from_source(std::make_unique<demux::MemorySource>(film_with(timecode, before_ms))), factory);
            auto play = [&] {
                s.play();
                for (int i = 0; i < 300 && !s.ended; ++i) {
                    factory->video->held_from = i < 30 ? INT64_MIN : INT64_MAX;
                    h.frame(s);
                }
            };
            play();
            for (const int64_t target : {int64_t{1'500'000}, INT64_MAX, INT64_MIN, int64_t{0}}) {
                s.seek(target);
                play();
            }
            ASSERT_FALSE(s.shared->borrow()->failed());
            // From the start again, the film's own three seconds play through.
            EXPECT_GE(s.position(h.now), 3'000'000);
        }
    }
}

// `seconds` of film in clusters of a second whose last cluster states its payload as the whole
// second and `extra` bytes more, as a recorder that stopped leaves it, while the file holds its
// blocks up to `held_ms`. A film of more than a second has a text track with a cue without a
// length at the start of each cluster, so that the last cue is as far from the end the file
// states as from the cue before it.
Bytes stopped_recording(int seconds, int16_t held_ms, uint64_t extra) {
    auto blocks_to = [seconds](int second, int16_t end) {
        std::vector<Bytes> blocks = {el_uint(0xE7, uint64_t(second) * 1000)};
        if (seconds > 1) blocks.push_back(simple_block(3, 0, 0x80, text("a cue")));
        for (int16_t t = 0; t < end; t += 20) {
            if (t % 40 == 0) blocks.push_back(simple_block(1, t, 0x80, {1, 2, 3}));
            blocks.push_back(simple_block(2, t, 0x80, {4, 5}));
        }
        return cat(blocks);
    };
    const uint64_t stated = blocks_to(seconds - 1, 1000).size() + extra;
    Bytes cluster_header = {0x1F, 0x43, 0xB6, 0x75, 0x01};  // an 8-byte size field
    for (int shift = 48; shift >= 0; shift -= 8) cluster_header.push_back(uint8_t(stated >> shift));
    std::vector<Bytes> entries = {track_entry(1, 1, "fake-video", {el_uint(0x23E383, 40'000'000)}),
                                  track_entry(2, 2, "fake-audio", {el_uint(0x23E383, 20'000'000)})};
    if (seconds > 1) entries.push_back(track_entry(3, 17, "S_TEXT/UTF8"));
    std::vector<Bytes> children = {info(1'000'000, {el_double(0x4489, seconds * 1000.0)}), tracks(entries)};
    for (int second = 0; second + 1 < seconds; ++second) children.push_back(el(0x1F43B675, blocks_to(second, 1000)));
    children.push_back(cat({cluster_header, blocks_to(seconds - 1, held_ms)}));
    // The Segment's size is unknown, as a live recording's is.
    return mkv_file(children, true);
}

// Such a file plays to its end without a word of ending early when its blocks reach the length
// it states; with the second half of its last second missing it still says so, also when the
// last cue's distance from the one before it would reach that length.
TEST(StatedEnd, AWholeRecordingWhoseClusterStatesMoreEndsWithoutTheEarlyEndNote) {
    const struct {
        int seconds;
        int16_t held_ms;
        bool early;
    } cases[] = {{1, 1000, false}, {1, 500, true}, {2, 1000, false}, {2, 500, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s, " + std::to_string(c.held_ms) + " ms held");
        Harness h;
        auto file = std::make_unique<demux::MemorySource>(stopped_recording(c.seconds, c.held_ms, 7));
        Session s = Session::open(MediaItem::from_source(std::move(file)), fake_factory());
        s.play();
        for (int i = 0; i < 300 && !s.ended; ++i) h.frame(s);
        EXPECT_TRUE(s.ended);
        const auto item = s.shared->borrow();
        EXPECT_EQ(std::ranges::count(item->notes, std::string(kEndsEarlyNote)), c.early ? 1 : 0);
        EXPECT_EQ(item->error.has_value(), c.early);
        EXPECT_EQ(s.frames_shown, uint64_t((c.seconds - 1) * 25 + (c.held_ms + 39) / 40));  // every picture held
    }
}

}  // namespace
}  // namespace kwz::player
