/*
 * Checks the shortcut table in both directions, from a key with its modifiers to a command and
 * from a command back to the key text shown for it, and then the clock and speed texts and the
 * speed steps. The first two tests read the same rows, so changing a shortcut can mean editing
 * both. The expected values are written out rather than computed.
 */
#include <gtest/gtest.h>

#include "kwz-ui/src/actions.h"

namespace kwz::ui {
namespace {

using ui::Command;
using ui::UiCommand;
using core::Modifiers;
using core::NamedKey;
using core::UiKey;

// Milliseconds, negative for backwards: seek(-5000) goes back five seconds.
UiCommand seek(int32_t ms) { return UiCommand::with_ms(Command::SeekBy, ms); }

TEST(ShortcutTable, KeysMatchTheirRows) {
    const Modifiers none{}, shift{.shift = true}, ctrl{.ctrl = true}, ctrl_shift{.shift = true, .ctrl = true},
        alt{.alt = true}, logo{.logo = true};
    struct Case {
        UiKey key;
        Modifiers mods;
        std::optional<UiCommand> expected;
    };
    // Shift picks another row on the horizontal arrows, 30 seconds instead of 5. Ctrl has rows of
    // its own, so Ctrl+F differs from F, and Ctrl+K gives nothing rather than falling back to K. A
    // nullopt case pins that the combination stays unbound.
    const Case cases[] = {
        {UiKey::named(NamedKey::Space), none, UiCommand::of(Command::PlayPause)},
        {UiKey::character(U'K'), shift, UiCommand::of(Command::PlayPause)},  // Shift is ignored off the arrows
        {UiKey::named(NamedKey::Left), none, seek(-5000)},
        {UiKey::named(NamedKey::Left), shift, seek(-30000)},
        {UiKey::named(NamedKey::Right), shift, seek(30000)},
        {UiKey::named(NamedKey::Left), ctrl, seek(-5000)},
        {UiKey::named(NamedKey::Left), ctrl_shift, std::nullopt},
        {UiKey::character(U'J'), shift, seek(-10000)},
        {UiKey::named(NamedKey::Up), shift, UiCommand::with_step(Command::VolumeStep, 5)},
        {UiKey::character(U'f'), none, UiCommand::of(Command::ToggleFullscreen)},
        {UiKey::character(U'f'), ctrl, UiCommand::of(Command::FavoriteCurrent)},
        {UiKey::character(U'q'), none, UiCommand::of(Command::ShowQueue)},
        {UiKey::character(U'q'), ctrl, UiCommand::of(Command::Quit)},
        {UiKey::character(U','), none, UiCommand::with_step(Command::FrameStep, -1)},
        {UiKey::character(U','), ctrl, UiCommand::of(Command::OpenSettings)},
        {UiKey::character(U'?'), shift, UiCommand::of(Command::ToggleShortcuts)},
        {UiKey::name("PageDown"), none, UiCommand::with_step(Command::ChapterStep, 1)},
        {UiKey::character(U'k'), ctrl, std::nullopt},
        {UiKey::named(NamedKey::Space), ctrl, std::nullopt},
        {UiKey::named(NamedKey::Space), alt, std::nullopt},
        {UiKey::character(U'k'), logo, std::nullopt},
        {UiKey::character(U'\u00c9'), none, std::nullopt},  // not an ASCII capital: not lowered
        {UiKey::named(NamedKey::Enter), none, std::nullopt},
        {UiKey::name("Tab"), none, std::nullopt},
    };
    // All cases share this one line, so the index in the message tells which row failed.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(shortcut_for_key(cases[i].key, cases[i].mods), cases[i].expected) << "case " << i;
}

// Keys for the same command are joined with " / ". The argument counts as well as the command: the
// two seeks have different labels, and a seek of 1000, which no row holds, gives an empty text.
TEST(ShortcutTable, LabelsFollowTheRows) {
    EXPECT_EQ(key_label_for_command(UiCommand::of(Command::PlayPause)), "Space / K");
    EXPECT_EQ(key_label_for_command(seek(-30000)), "Shift+Left");
    EXPECT_EQ(key_label_for_command(seek(-5000)), "Left");  // the Ctrl row is left out
    EXPECT_EQ(key_label_for_command(UiCommand::of(Command::OpenFiles)), "O");
    EXPECT_EQ(key_label_for_command(UiCommand::of(Command::ToggleShortcuts)), "H / ?");
    EXPECT_EQ(key_label_for_command(UiCommand::of(Command::FavoriteCurrent)), "Ctrl+F");
    EXPECT_EQ(key_label_for_command(UiCommand::of(Command::OpenSettings)), "Ctrl+,");
    EXPECT_EQ(key_label_for_command(UiCommand::with_step(Command::ChapterStep, -1)), "Page Up");
    EXPECT_EQ(key_label_for_command(seek(1000)), "");
    EXPECT_EQ(key_label_for_command(UiCommand::with_float(Command::SetSpeed, 1.5f)), "");
}

TEST(ClockAndSpeedTexts, Table) {
    // Negative times show as zero, part seconds are cut off rather than rounded (one microsecond
    // short of an hour is 59:59), and hours run on past 24.
    const std::pair<int64_t, const char*> clocks[] = {
        {-5'000'000, "0:00"}, {5'000'000, "0:05"}, {3'599'999'999, "59:59"}, {3'600'000'000, "1:00:00"},
        {3'723'000'000, "1:02:03"}, {97'200'000'000, "27:00:00"},
    };
    for (const auto& [us, text] : clocks) EXPECT_EQ(format_clock(us), text) << us;

    // Trailing zeros are dropped, and 0.999 is rounded to 1.
    const std::pair<float, const char*> speeds[] = {
        {1.0f, "1\u00d7"}, {1.5f, "1.5\u00d7"}, {0.25f, "0.25\u00d7"}, {0.05f, "0.05\u00d7"},
        {4.0f, "4\u00d7"}, {0.999f, "1\u00d7"},
    };
    for (const auto& [speed, text] : speeds) EXPECT_EQ(format_speed(speed), text) << speed;

    // Stepping stops at both ends of the list, 0.25 and 4. A speed very close to a listed one
    // counts as that one, so 1.0005 steps down from 1 to 0.75.
    EXPECT_EQ(next_speed(0.25f, -1), 0.25f);
    EXPECT_EQ(next_speed(2.0f, 1), 4.0f);
    EXPECT_EQ(next_speed(4.0f, 1), 4.0f);
    EXPECT_EQ(next_speed(1.1f, 1), 1.25f);  // not near a listed speed: stepped from 1
    EXPECT_EQ(next_speed(1.0005f, -1), 0.75f);
}

}  // namespace
}  // namespace kwz::ui
