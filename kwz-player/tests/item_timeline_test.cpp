// The item's own timeline over a container whose stored times start late: every time the
// session sees or asks for is moved by the earliest audio or video time; items that start at
// 0, or before it, pass unchanged.
#include <gtest/gtest.h>

#include <array>

#include "kwz-player/tests/session_support.h"

namespace kwz::player {
namespace {

using namespace test;
using core::TrackKind;

constexpr int64_t kHour = 3'600'000'000;

std::vector<int64_t> times_of(MediaInput& input) {
    std::vector<int64_t> out;
    for (auto p = input.next_packet(); p && *p; p = input.next_packet()) out.push_back((*p)->pts);
    return out;
}

// A 12 s film stored an hour in, as a remux with a time offset writes it: the picture's first
// packet comes first in the file and the sound, its encoder delay moved before the picture,
// starts 24 ms earlier; a subtitle cue comes between them. The durations count from the
// stored times, and so does the chapter in the middle; the first chapter was left at 0.
TEST(ItemTimeline, AFileStoredAnHourInRunsFromItsEarliestSound) {
    auto in = std::make_shared<FakeInputState>();
    in->tracks = {stream(TrackKind::Video, 1, "fake-video", kHour + 12'000'000),
                  stream(TrackKind::Audio, 2, "fake-audio", kHour + 12'000'000), stream(TrackKind::Subtitle, 3, "subrip")};
    in->duration = kHour + 12'000'000;
    in->chapters = {{"Opening", 0}, {"Middle", kHour + 6'000'000}};
    in->script = {std::optional(packet(1, kHour)), std::optional(packet(3, kHour + 1'000'000)),
                  std::optional(packet(2, kHour - 24'000)), std::optional(packet(1, kHour + 40'000))};
    in->on_seek = [](int64_t t) { return std::deque<ReadResult>{std::optional(packet(1, t))}; };
    in->window = {packet(3, kHour + 1'000'000), packet(3, kHour + 7'000'000)};
    auto item = on_item_timeline(std::make_unique<FakeInput>(in));

    EXPECT_EQ(item->duration(), 12'024'000);
    EXPECT_EQ(item->tracks()[1].duration, 12'024'000);
    EXPECT_EQ(item->chapters(), (std::vector<demux::Chapter>{{"Opening", 0}, {"Middle", 6'024'000}}));
    // The packets read to find the start are handed out first, in file order.
    EXPECT_EQ(times_of(*item), (std::vector<int64_t>{24'000, 1'024'000, 0, 64'000}));

    // A seek to the middle reaches the stored middle and says where it landed on the item's time.
    EXPECT_EQ(item->seek(6'000'000), 6'000'000);
    EXPECT_EQ(times_of(*item), (std::vector<int64_t>{6'000'000}));
    const std::array<uint32_t, 1> subtitles{3};
    const auto cues = item->read_track_window(subtitles, 0, 6'000'000);
    EXPECT_EQ(in->window_reads.back(), std::make_pair(kHour - 24'000, kHour + 5'976'000));
    ASSERT_TRUE(cues && cues->size() == 1);
    EXPECT_EQ(cues->front().pts, 1'024'000);
}

// Where the item's timeline starts for files of other shapes, and how far opening reads to
// learn it: never past a second of pictures, so a sound that starts later is not read for.
TEST(ItemTimeline, StartsAtTheEarliestSoundOrPictureAfterZero) {
    struct Case {
        const char* name;
        std::deque<ReadResult> script;
        int64_t start;  // the stored time of the item's 0
        uint64_t reads;  // by opening
    };
    auto film = [](int64_t picture, int64_t sound) {
        return merged(packets(1, picture, picture + 30'000'000, 40'000), packets(2, sound, sound + 10'000'000, 20'000));
    };
    Case cases[] = {
        {"both at 0", film(0, 0), 0, 2},
        {"encoder delay before 0", film(0, -23'000), 0, 3},
        {"sound 16 s after the picture", film(0, 16'000'000), 0, 26},
        {"picture 5 s in, sound 20 s later", film(5'000'000, 25'000'000), 5'000'000, 26},
        {"picture an hour in, sound 2 s later", film(kHour, kHour + 2'000'000), kHour, 26},
        {"sound an hour in, picture 2 s later", film(kHour + 2'000'000, kHour), kHour, 51},
        {"first read cut short", {std::unexpected(demux::DemuxError::unexpected_end())}, 0, 1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = std::make_shared<FakeInputState>();
        in->tracks = {stream(TrackKind::Video, 1, "fake-video"), stream(TrackKind::Audio, 2, "fake-audio")};
        in->duration = kHour + 60'000'000;
        in->script = c.script;
        auto item = on_item_timeline(std::make_unique<FakeInput>(in));
        EXPECT_EQ(in->reads, c.reads);
        EXPECT_EQ(item->duration(), kHour + 60'000'000 - c.start);
        // Whatever opening read comes to the loader as the container gave it, on the item's time.
        for (const ReadResult& want : c.script) {
            const ReadResult got = item->next_packet();
            ASSERT_EQ(got.has_value(), want.has_value());
            if (got) {
                EXPECT_EQ((*got)->pts, (*want)->pts - c.start);
            }
        }
    }
}

}  // namespace
}  // namespace kwz::player
