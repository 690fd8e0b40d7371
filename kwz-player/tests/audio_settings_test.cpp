/*
 * Pins the text form of the audio settings from both sides: the exact string written for a value,
 * and what parsing gives for complete, damaged and out-of-range text. Whole values are compared,
 * so a line that should be ignored must leave the other settings alone too.
 */
#include <gtest/gtest.h>

#include "kwz-player/src/audio/settings.h"

namespace kwz::player {
namespace {

TEST(AudioSettings, TextFormRoundTrips) {
    // Every value differs from its default, so a key lost in parsing would fall back and fail the
    // round trip.
    const AudioSettings s{true, true, LevelMode::Album, 7, -18};
    EXPECT_EQ(s.text(),
              "kwz-audio-settings 1\ncrossfade=1\ncrossfade_secs=7\nauto_level=1\ntarget_lufs=-18\nlevel_mode=album\n");
    EXPECT_EQ(AudioSettings::parse(s.text()), s);
    EXPECT_EQ(AudioSettings().text(),
              "kwz-audio-settings 1\ncrossfade=0\ncrossfade_secs=5\nauto_level=0\ntarget_lufs=-14\nlevel_mode=track\n");
}

TEST(AudioSettings, ParseCases) {
    const AudioSettings d;
    // Expected result for a case: the defaults with one change applied, wrapped to match the type
    // of want.
    auto with = [&](auto change) {
        AudioSettings s = d;
        change(s);
        return std::optional(s);
    };
    const std::string h = "kwz-audio-settings 1\n";
    const struct {
        std::string text;
        // nullopt means the text is refused for its missing or cut header; d means the header
        // passed but no setting changed. Numbers are clamped only up to a point: crossfade_secs=30
        // becomes 10, while 300 is ignored and leaves 5.
        std::optional<AudioSettings> want;
    } cases[] = {
        {"", std::nullopt},
        {"kwz-audio", std::nullopt},
        {"kwz-audio-settin\ncrossfade=1", std::nullopt},
        {"kwz-audio-settings 1", d},
        {"  kwz-audio-settings 7\r\n", d},
        {h + "crossfade_secs=30", with([](auto& s) { s.crossfade_secs = 10; })},
        {h + "crossfade_secs=1", with([](auto& s) { s.crossfade_secs = 2; })},
        {h + "crossfade_secs=+8", with([](auto& s) { s.crossfade_secs = 8; })},
        {h + "crossfade_secs=-3", d},
        {h + "crossfade_secs=300", d},
        {h + "crossfade_secs=5s", d},
        {h + "crossfade_secs=", d},
        {h + "target_lufs=-30", with([](auto& s) { s.target_lufs = -23; })},
        {h + "target_lufs=0", with([](auto& s) { s.target_lufs = -10; })},
        {h + "target_lufs=-200", d},
        {h + "target_lufs=+5", with([](auto& s) { s.target_lufs = -10; })},
        {h + "target_lufs=-16\r\n", with([](auto& s) { s.target_lufs = -16; })},
        {h + "  crossfade  =  on  ", with([](auto& s) { s.crossfade = true; })},
        {h + "Crossfade=1", d},
        {h + "crossfade=yes", d},
        {h + "auto_level=true\nauto_level=off\nauto_level=1", with([](auto& s) { s.auto_level = true; })},
        {h + "level_mode=Album", d},
        {h + "level_mode=album\nlevel_mode=track", d},
        {h + "level_mode=track\nlevel_mode=album", with([](auto& s) { s.level_mode = LevelMode::Album; })},
        {h + "no equals sign\n\ncrossfade=1", with([](auto& s) { s.crossfade = true; })},
    };
    for (const auto& c : cases) EXPECT_EQ(AudioSettings::parse(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace kwz::player
