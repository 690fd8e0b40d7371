// The player's menus as built from the view model: the context menu with nothing open and
// with everything on offer, the queue and chapter windows, ticks and the audio menus.
#include <gtest/gtest.h>

#include "kwz-ui/src/menus.h"

namespace kwz::ui {
namespace {

using ui::Command;
using ui::UiCommand;

// Keeps menu order, so comparing the result with a whole list also catches a row that moved, went
// missing or was added.
std::vector<std::string> labels(const std::vector<MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& m : items) out.push_back(m.label);
    return out;
}

// Returns a reference into `items`, so the menu must outlive what is read through it: callers that
// keep a child list hold the menu in a named variable first. With equal labels the first one wins.
const MenuItem& find(const std::vector<MenuItem>& items, std::string_view label) {
    const auto it = std::ranges::find(items, label, &MenuItem::label);
    EXPECT_NE(it, items.end()) << label;
    return *it;
}

// Looks at one level only. A tick inside a submenu is not collected, so submenus are checked by
// passing their `children`.
std::vector<std::string> ticked(const std::vector<MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& m : items)
        if (m.checked) out.push_back(m.label);
    return out;
}

// `current` is a row index, not an entry id. Ids start at 100 so that a test can tell the two
// apart: row 3 has id 103.
ui::ViewModel queue_of(size_t count, std::optional<size_t> current) {
    std::vector<ui::QueueRow> rows(count);
    for (size_t i = 0; i < count; ++i) {
        rows[i].title = "row " + std::to_string(i);
        rows[i].entry_id = uint32_t(100 + i);
    }
    ui::ViewModel v;
    // Without a current row, `current_entry` keeps the view model's default.
    if (current) v.current_entry = uint32_t(100 + *current);
    v.queue_rows = std::make_shared<ui::QueueRowList>(std::move(rows));
    return v;
}

TEST(PlayerMenu, NothingOpen) {
    const ui::ViewModel idle;
    const auto menu = player_menu(idle);
    EXPECT_EQ(labels(menu), (std::vector<std::string>{
                                "Open file…", "Play", "Seek", "A-B loop", "Speed", "Volume", "Audio effects",
                                "Audio track", "Subtitles", "Chapters", "Library", "Visualizer", "Show playlist",
                                "Playlist", "Add to favorites", "Fullscreen", "Keyboard shortcuts", "Settings…"}));
    // These eight labels and the ten offered below make up all 18 rows, so each row's enabled
    // state is checked. A new row needs a place in one of the two lists.
    for (const char* dimmed : {"Play", "Seek", "A-B loop", "Speed", "Audio track", "Subtitles", "Chapters", "Add to favorites"})
        EXPECT_FALSE(find(menu, dimmed).enabled) << dimmed;
    for (const char* offered : {"Open file…", "Volume", "Audio effects", "Library", "Visualizer", "Show playlist",
                                "Playlist", "Fullscreen", "Keyboard shortcuts", "Settings…"})
        EXPECT_TRUE(find(menu, offered).enabled) << offered;
    // The Playlist entry itself opens with nothing queued; only the steps inside it are dimmed.
    const auto& playlist = find(menu, "Playlist").children;
    EXPECT_FALSE(find(playlist, "Next").enabled);
    EXPECT_FALSE(find(playlist, "Previous").enabled);
    // Hints come from the shortcut table; submenu entries have none.
    EXPECT_EQ(find(menu, "Open file…").hint, "O");
    EXPECT_EQ(find(menu, "Play").hint, "Space / K");
    EXPECT_EQ(find(menu, "Keyboard shortcuts").hint, "H / ?");
    EXPECT_EQ(find(menu, "Settings…").hint, "Ctrl+,");
    EXPECT_EQ(find(menu, "Seek").hint, "");
    // Seek is dimmed here, yet its children are still built and carry their hints.
    EXPECT_EQ(find(find(menu, "Seek").children, "Back 30 s").hint, "Shift+Left");
}

TEST(PlayerMenu, TheLastRowsFollowTheHost) {
    ui::ViewModel v;
    v.state = ui::PlaybackState::Playing;
    v.library_item = 7;
    v.favorite = v.fullscreen = true;
    // Captures the view model by reference and builds the menu afresh on each call, so changes to
    // `v` between calls show up. `n` must not exceed the menu's size, because the subtraction is
    // unsigned.
    auto tail = [&](size_t n) {
        const auto menu = player_menu(v);
        std::vector<std::pair<std::string, bool>> out;  // label and separator
        for (size_t i = menu.size() - n; i < menu.size(); ++i) out.emplace_back(menu[i].label, menu[i].separator);
        return out;
    };
    using Rows = std::vector<std::pair<std::string, bool>>;
    v.menu_entry = ui::MenuEntry::Absent;
    EXPECT_EQ(tail(2), (Rows{{"Settings…", false}, {"Add to the app menu", true}}));
    v.updates_available = true;
    v.menu_entry = ui::MenuEntry::Present;
    v.can_quit = true;
    // The divider belongs to whichever host row comes first: it was on the app menu row above and
    // moves to the update row once that appears. Quit has a divider of its own.
    EXPECT_EQ(tail(3), (Rows{{"Check for updates…", true}, {"Remove from the app menu", false}, {"Quit", true}}));
    // The 18 rows of the idle menu plus the three host rows. Pause, Remove from favorites and
    // Leave fullscreen replace labels in place and add nothing.
    EXPECT_EQ(player_menu(v).size(), 21u);
    const auto menu = player_menu(v);
    EXPECT_EQ(menu[1].label, "Pause");
    EXPECT_TRUE(find(menu, "Remove from favorites").enabled);
    // Only the label follows the state; the command is a toggle both ways.
    EXPECT_EQ(find(menu, "Leave fullscreen").command, UiCommand::of(Command::ToggleFullscreen));
}

TEST(PlaylistMenu, AWindowOfTwelveRows) {
    struct Case {
        size_t count;
        std::optional<size_t> current;
        std::vector<std::string> head;  // the first rows: captions and titles
        std::string tail;               // the last row before the edit commands
    };
    // The window starts four rows before the current one, held within the queue. Current 20 of 30
    // starts at 16, shows rows 16 to 27 and leaves 2 more. Current 29 would start at 25, but is
    // pulled back to 30 - 12 = 18 so that twelve rows still show. Current 2, or none, starts at 0
    // and leaves 18.
    const Case cases[] = {
        {30, 2, {"row 0", "row 1"}, "18 more"},
        {30, 20, {"16 earlier", "row 16"}, "2 more"},
        {30, 29, {"18 earlier", "row 18"}, "row 29"},
        {30, std::nullopt, {"row 0", "row 1"}, "18 more"},
        {3, 1, {"row 0", "row 1"}, "row 2"},
    };
    for (const Case& c : cases) {
        const auto menu = playlist_menu(queue_of(c.count, c.current));
        const auto got = labels(menu);
        // The 99 appears only in the failure message, for no current row; no case has that many
        // rows.
        EXPECT_EQ(std::vector(got.begin(), got.begin() + 2), c.head) << c.count << " " << c.current.value_or(99);
        // Seven edit rows close the menu, so the eighth from the end is the last queue row or the
        // count of those left out. Adding an edit command shifts this index.
        EXPECT_EQ(got[got.size() - 8], c.tail);
        const bool current = c.current.has_value();
        EXPECT_EQ(find(menu, "Move current up").enabled, current);
        EXPECT_EQ(find(menu, "Remove current").enabled, current);
        // Keys move over enabled entries, so an enabled caption could be selected and run.
        for (const auto& m : menu)
            EXPECT_FALSE(m.heading && m.enabled);
    }
    // Commands carry the entry ids; the current row is ticked.
    const auto menu = playlist_menu(queue_of(5, 3));
    // 102 is the entry id of row 2, not its place in the queue.
    EXPECT_EQ(find(menu, "row 2").command, UiCommand::with_value(Command::PlayEntry, 102));
    EXPECT_EQ(ticked(menu), (std::vector<std::string>{"row 3"}));
    // The value names the entry to move, and `wide` holds the step, 1 for one row down. Commands
    // are compared whole, so both must be set.
    UiCommand down = UiCommand::with_value(Command::MoveEntry, 103);
    down.wide = 1;
    EXPECT_EQ(find(menu, "Move current down").command, down);

    // An empty queue: one dimmed row, and nothing to clear.
    const auto empty = playlist_menu(ui::ViewModel{});
    EXPECT_EQ(empty[0].label, "The playlist is empty");
    EXPECT_FALSE(empty[0].enabled);
    EXPECT_FALSE(find(empty, "Clear playlist").enabled);
}

TEST(PlayerSubmenus, TicksAndWindows) {
    ui::ViewModel v;
    v.state = ui::PlaybackState::Playing;
    v.speed = 1.1f;
    // A speed that is not on offer ticks nothing, not the nearest row.
    EXPECT_TRUE(ticked(speed_menu(v)).empty());
    v.speed = 1.5f;
    EXPECT_EQ(ticked(speed_menu(v)), (std::vector<std::string>{"1.5×"}));
    EXPECT_EQ(speed_menu(v)[0].command, UiCommand::with_float(Command::SetSpeed, 0.25f));

    // Chapters: one starting 0.4 s after the position is already current; hour-long clocks.
    for (int i = 0; i < 20; ++i) v.chapters.push_back({i == 3 ? "" : "part", int64_t(i) * 1'000'000'000});
    v.chapters[5].start = 3'903'000'000;  // 1:05:03
    // Times are in microseconds, so chapter 9 starts at 9000 s, or 2:30:00, and this position is
    // 0.4 s short of it.
    v.position = 1'000'000'000 * int64_t(9) - 400'000;
    const auto chapters = chapter_menu(v);
    EXPECT_EQ(labels(chapters)[2], "1:05:03  part");  // the window starts 4 before chapter 9
    EXPECT_TRUE(chapters[2].separator);
    EXPECT_EQ(ticked(chapters), (std::vector<std::string>{"2:30:00  part"}));
    // Two rows come before the chapters, then the window of twelve, here chapters 5 to 16. No rows
    // count those left out, unlike in the playlist.
    EXPECT_EQ(chapters.size(), 2u + 12);
    v.position = 0;
    const auto first = chapter_menu(v);
    // At position 0 the window starts at chapter 0, so chapter i is at row i + 2. Row 5 is the
    // untitled chapter 3, named by its number counted from one and shown without a clock.
    EXPECT_EQ(labels(first)[5], "Chapter 4");
    EXPECT_EQ(labels(first)[7], "1:05:03  part");
    EXPECT_FALSE(chapter_menu(ui::ViewModel{})[0].enabled);

    // Subtitles off ticks "Off"; without tracks only Off and the next-track row remain.
    EXPECT_EQ(labels(subtitle_menu(v)), (std::vector<std::string>{"Off", "Next subtitle track"}));
    EXPECT_EQ(ticked(subtitle_menu(v)), (std::vector<std::string>{"Off"}));
    v.subtitle_tracks = {{"English", 3}, {"French", 4}};
    v.current_subtitles = 4;
    EXPECT_EQ(ticked(subtitle_menu(v)), (std::vector<std::string>{"French"}));
    // The value is the track's index in the list and `wide` its id: French is index 1 with id 4.
    // Off takes row 0, which puts French at row 2.
    UiCommand french = UiCommand::with_value(Command::SelectSubtitles, 1);
    french.wide = 4;
    EXPECT_EQ(subtitle_menu(v)[2].command, french);

    // The button menu: captions, and one divider, above "Subtitles".
    v.audio_tracks = {{"Stereo", 1}};
    v.current_audio_track = 1;
    const auto both = audio_and_subtitles_menu(v);
    EXPECT_EQ(labels(both), (std::vector<std::string>{"Audio", "Stereo", "Next track", "Subtitles", "Off", "English",
                                                      "French", "Next subtitle track"}));
    for (size_t i = 0; i < both.size(); ++i) EXPECT_EQ(both[i].separator, i == 3) << i;
    // Without audio tracks a single dimmed row is left, with no next-track row, whereas the
    // subtitle menu keeps both of its own.
    EXPECT_EQ(labels(audio_track_menu(ui::ViewModel{})), (std::vector<std::string>{"No audio tracks"}));
    EXPECT_FALSE(audio_track_menu(ui::ViewModel{})[0].enabled);
}

// An audio track its decoder refused is marked where the tracks are chosen.
TEST(PlayerSubmenus, ARefusedAudioTrackIsMarked) {
    ui::ViewModel v;
    // The third field marks the track as refused; the second track leaves it at its default. The
    // refused track keeps its row, and the mark takes the place of a hint.
    v.audio_tracks = {{"English (ac3, 6 ch)", 1, true}, {"English (aac, stereo)", 2}};
    v.current_audio_track = 2;
    const auto menu = audio_and_subtitles_menu(v);
    EXPECT_EQ(find(menu, "English (ac3, 6 ch)").hint, "can't play");
    EXPECT_EQ(find(menu, "English (aac, stereo)").hint, "");
    EXPECT_TRUE(find(menu, "English (aac, stereo)").checked);
}

TEST(PlayerSubmenus, AudioEffects) {
    ui::ViewModel v;
    v.audio_settings.crossfade_secs = 5;
    v.audio_settings.target_lufs = -14;
    v.audio_settings.auto_level = true;
    const auto menu = audio_settings_menu(v);
    // The label tells the present state while the command carries the opposite one: off sends 1,
    // on sends 0. The length of 5 s set above does not switch crossfade on.
    EXPECT_EQ(find(menu, "Crossfade: off").command, UiCommand::with_byte(Command::SetCrossfade, 1));
    EXPECT_EQ(find(menu, "Auto-level: on").command, UiCommand::with_byte(Command::SetAutoLevel, 0));
    EXPECT_EQ(find(menu, "Audio settings…").hint, "U");
    const auto& seconds = find(menu, "Crossfade length").children;
    EXPECT_EQ(seconds.size(), 9u);
    EXPECT_EQ(ticked(seconds), (std::vector<std::string>{"5 s"}));
    const auto& levels = find(menu, "Target level").children;
    // One row for each whole level from -10 down to -23, which makes 14.
    EXPECT_EQ(levels.size(), 14u);
    EXPECT_EQ(levels.front().label, "-10 LUFS");
    // The command carries the level itself, not the row's index.
    EXPECT_EQ(levels.back().command, UiCommand::with_step(Command::SetTargetLufs, -23));
    EXPECT_EQ(ticked(levels), (std::vector<std::string>{"-14 LUFS"}));
    // The ticks on 5 s and -14 LUFS sit in submenus and are not collected here. Auto-level shows
    // its state in its label instead of a tick.
    EXPECT_EQ(ticked(menu), (std::vector<std::string>{"Level each track"}));
}

}  // namespace
}  // namespace kwz::ui
