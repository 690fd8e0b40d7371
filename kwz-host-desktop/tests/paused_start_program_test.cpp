// A paused start in the built program: "--paused" puts nothing out on the sound device until
// play is pressed, however long it stays paused; then the song sounds.
#include <gtest/gtest.h>

#include "kwz-host-desktop/tests/live_program.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;

using PausedStartUnsanitized = test::LiveProgramTest;

TEST_F(PausedStartUnsanitized, NothingIsHeardUntilPlayIsPressed) {
    const fs::path song = file("song.flac");
    make("ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=440:duration=10 -ac 2 '" + song.string() + "'");
    start({"--paused", song.string()});
    ASSERT_TRUE(await_state("Paused")) << playing();
    // Half a second of the device's time, paused.
    const int64_t paused_at = sound_frames();
    ASSERT_TRUE(await([&] { return sound_frames() >= paused_at + test::PlayedSound::kRate / 2; })) << playing();
    const int64_t pressed = press("space");
    ASSERT_TRUE(await_playing_past(1'000)) << playing();
    stop();
    const test::PlayedSound played = sound();
    EXPECT_EQ(played.sounding(0, pressed), 0) << "of " << pressed << " frames before play was pressed\n" << playing();
    EXPECT_GT(played.sounding(pressed, played.frames()), test::PlayedSound::kRate / 2) << playing();
}

// A first item that fails once loaded (its only sound PCM in a MOV, which is refused) gives way
// to the next, held too, and leaves the queue: the next start restores the song alone, paused.
TEST_F(PausedStartUnsanitized, AFailingFirstItemGivesWayToTheNextHeld) {
    const fs::path twos = file("twos.mov"), song = file("song.flac");
    make("ffmpeg -v error -nostdin -y -f lavfi -i sine=duration=5 -c:a pcm_s16le '" + twos.string() + "'");
    make("ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=440:duration=10 -ac 2 '" + song.string() + "'");
    auto held_on_the_song = [&] { return field("title") == "\"song.flac\"" && field("state") == "\"Paused\""; };
    start({"--paused", twos.string(), song.string()});
    ASSERT_TRUE(await(held_on_the_song)) << playing();
    EXPECT_EQ(field("queue_len"), "1");
    ASSERT_EQ(finish(), 0) << test::read_text(file("err"));

    fs::remove(file("r.json"));
    start({});
    ASSERT_TRUE(await(held_on_the_song)) << playing();
    EXPECT_EQ(field("queue_len"), "1");
}

}  // namespace
}  // namespace kwz::host
