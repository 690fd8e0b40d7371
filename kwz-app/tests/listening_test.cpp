// The listening stage on stepped frame and wall clocks: when a play is recorded, how its
// row follows the listen, and what adds heard time.
#include <gtest/gtest.h>

#include "kwz-app/tests/app_support.h"
#include "kwz-library/src/persist/persist.h"

namespace kwz::app {
namespace {

constexpr int64_t s = 1'000'000;

struct Listen : ::testing::Test {
    Listen() {
        app.library.roots = {{"dir:/music", "music", true}};
        app.library.tracks.push_back({.id = 7, .root = 0, .rel_path = "a/song.wav", .duration = 40 * s});
        app.library.next_id = 8;
        app.library_loaded = true;
    }
    // One frame dt after the last, playing (state 4) at the position unless told otherwise.
    void frame(int64_t position, int64_t dt = 100'000, uint8_t state = 4, uint32_t entry = 1) {
        now += dt;
        ListenInputs in;
        in.current = std::pair{entry, uint32_t(7)};
        in.state = state;
        in.position = position;
        in.duration = duration;
        in.now = now;
        in.wall_secs = 1'700'000'000;
        app.follow_listen(*f.host, in);
    }
    // Plays from the position for the span in frames of 100 ms.
    int64_t play(int64_t from, int64_t span, uint32_t entry = 1) {
        for (int64_t t = 0; t <= span; t += 100'000) frame(from + t, 100'000, 4, entry);
        return from + span;
    }
    const library::Play* row() const { return app.library.plays.empty() ? nullptr : &app.library.plays.back(); }

    Fixture f;
    App app = make_app();
    std::optional<int64_t> duration = 40 * s;
    int64_t now = 0;
};

TEST_F(Listen, HalfOfAShortSongRecordsAndTheEndFinishesIt) {
    play(0, 19'900'000);
    EXPECT_TRUE(app.library.plays.empty());
    play(20 * s, 200'000);
    ASSERT_TRUE(row());
    EXPECT_EQ(row()->started, 1'700'000'000);
    EXPECT_FALSE(row()->finished);
    EXPECT_NE(f.stored(app, "library/history"), "<none>");
    play(20'300'000, 18'100'000);  // up to 38.4 s
    EXPECT_FALSE(row()->finished);
    frame(38'500'000);
    EXPECT_TRUE(row()->finished);
    library::Library stored;
    app.finish_library_writes(*f.host);
    const auto bytes = host::storage::read_key(f.host->storage, "library/history");
    ASSERT_TRUE(bytes && library::load_history(stored, *bytes));
    ASSERT_EQ(stored.plays.size(), 1u);
    EXPECT_TRUE(stored.plays.front().finished);
}

TEST_F(Listen, LongTrackRecordsAtThirtySecondsThenEveryFifteen) {
    duration = 600 * s;
    play(0, 29'900'000);
    EXPECT_TRUE(app.library.plays.empty());
    int64_t p = play(30 * s, 0);
    ASSERT_TRUE(row());
    const uint32_t first = row()->listened_ms;
    EXPECT_EQ(first, 30'000u);
    p = play(p + 100'000, 14'800'000);
    EXPECT_EQ(row()->listened_ms, first);
    play(p + 100'000, 100'000);
    EXPECT_EQ(row()->listened_ms, 45'000u);
}

TEST_F(Listen, SeeksAndStallsAddOnlyFrameTime) {
    duration = 600 * s;
    frame(0);
    frame(300 * s);  // a seek forward of five minutes: 100 ms heard
    frame(300 * s, 10 * s);  // a frame loop that stalled for 10 s: 2 s more
    EXPECT_EQ(app.play_tracker.heard, 2'100'000);
    frame(300 * s, 3600 * s, 2);  // paused for an hour
    frame(300 * s, 100'000);      // playing again: the count starts anew
    EXPECT_EQ(app.play_tracker.heard, 2'100'000);
    EXPECT_TRUE(app.library.plays.empty());
}

TEST_F(Listen, RepeatOneGivesTwoPlays) {
    play(0, 39'900'000);
    ASSERT_TRUE(row());
    EXPECT_TRUE(row()->finished);
    play(0, 100'000);  // the same entry starts over
    EXPECT_EQ(app.library.plays.size(), 1u);
    EXPECT_TRUE(app.library.plays.front().finished);
    play(200'000, 20 * s);
    ASSERT_EQ(app.library.plays.size(), 2u);
    EXPECT_FALSE(app.library.plays.back().finished);
}

TEST_F(Listen, PausedHistoryStillFinishesARecordedPlay) {
    play(0, 20 * s);
    ASSERT_TRUE(row());
    app.settings.history_paused = true;
    play(20'100'000, 19'800'000);
    EXPECT_TRUE(row()->finished);
    frame(0, 100'000, 4, 2);  // another entry: nothing new is recorded
    play(0, 39 * s, 2);
    EXPECT_EQ(app.library.plays.size(), 1u);
}

TEST_F(Listen, WithoutADurationOnlyEndedFinishes) {
    duration.reset();
    play(0, 29'900'000);
    EXPECT_TRUE(app.library.plays.empty());
    play(30 * s, 100'000);
    ASSERT_TRUE(row());
    EXPECT_FALSE(row()->finished);
    frame(31 * s, 100'000, 5);
    EXPECT_TRUE(row()->finished);
    // The player going idle ends the listen.
    frame(0, 100'000, 0);
    EXPECT_FALSE(app.play_tracker.listen);
}

// A new selection's file that cannot be opened moves the queue on, while the old item plays on.
// An entry whose file is gone fails in place of the item heard before it, and is never heard:
// the item heard keeps its play, and the gone one gets none.
TEST_F(Listen, AnEntryThatFailedToOpenGetsNoPlay) {
    app.library.tracks.push_back({.id = 8, .root = 0, .rel_path = "a/gone.wav", .duration = 4 * s});
    app.library.next_id = 9;
    write_sine_wav(f.file("song.wav"), 4);
    const uint32_t heard = app.queue.push(f.file("song.wav").string(), "song", 7);
    app.play_entry(*f.host, heard, f.us());
    ASSERT_TRUE(f.run_until(app, PlaybackState::Playing));
    f.run(app, std::chrono::milliseconds(2500));
    ASSERT_EQ(app.library.plays.size(), 1u);
    const library::Play song = app.library.plays.back();
    const uint32_t gone = app.queue.push("/nowhere/gone.wav", "gone", 8);
    app.play_entry(*f.host, gone, f.us());
    ASSERT_TRUE(f.run_until(app, PlaybackState::Failed));
    f.run(app, std::chrono::milliseconds(2500));
    ASSERT_EQ(app.library.plays.size(), 1u);
    EXPECT_EQ(app.library.plays.back().key, song.key);
}

}  // namespace
}  // namespace kwz::app
