/*
 * Turns a view model into lists of menu rows, where a row carries its label, key hint, command and
 * its enabled, tick and separator flags. Small row builders fill those fields, list builders
 * combine the rows, and player_menu nests the other lists as submenus, with the playlist one first
 * getting Next and Previous on top. No state is kept between calls: labels and ticks are a
 * snapshot of the view passed in, so a list has to be rebuilt to show a change.
 */
#include "kwz-ui/src/menus.h"

#include <algorithm>
#include <cmath>

#include "kwz-ui/src/actions.h"

namespace kwz::ui {
namespace {

using ui::Command;
using ui::PlaybackState;
using ui::UiCommand;
using Items = std::vector<MenuItem>;

// Most playlist entries or chapters listed at once. It must stay above the 4 rows of lead in
// window_around, or the current row would fall outside its own window.
constexpr size_t window_rows = 12;

MenuItem item(std::string label, UiCommand command, bool enabled = true, bool separator = false) {
    MenuItem m;
    m.label = std::move(label);
    m.hint = key_label_for_command(command);
    m.command = command;
    m.enabled = enabled;
    m.separator = separator;
    return m;
}

// Sets no command or hint, so those keep MenuItem's defaults.
MenuItem submenu(std::string label, Items children, bool enabled = true, bool separator = false) {
    MenuItem m;
    m.label = std::move(label);
    m.children = std::move(children);
    m.enabled = enabled;
    m.separator = separator;
    return m;
}

// The heading flag is also what audio_and_subtitles_menu looks for when it places its separators.
MenuItem caption(std::string label) {
    MenuItem m;
    m.label = std::move(label);
    m.enabled = false;
    m.heading = true;
    return m;
}

MenuItem ticked(MenuItem m, bool on) {
    m.checked = on;
    return m;
}

UiCommand of(Command c) { return UiCommand::of(c); }
// The amount is a signed byte, so it has to fit -128..127; target levels travel this way too.
UiCommand step(Command c, int8_t n) { return UiCommand::with_step(c, n); }
UiCommand seek(int32_t ms) { return UiCommand::with_ms(Command::SeekBy, ms); }

// Opening, Ended and Failed count as open as well, so the rows that depend on this stay enabled
// after a failure.
bool something_open(const ui::ViewModel& view) { return view.state != PlaybackState::Idle; }

// Up to 12 places around `current`, from 4 before it, moved back to stay full near the end.
std::pair<size_t, size_t> window_around(size_t count, size_t current) {
    // The comparisons come before the subtractions because size_t would wrap below zero. With 30
    // rows, current 10 gives min(18, 6) = 6, so rows 6..17; current 28 gives min(18, 24) = 18, so
    // rows 18..29.
    const size_t start = std::min(count > window_rows ? count - window_rows : 0, current > 4 ? current - 4 : 0);
    return {start, std::min(start + window_rows, count)};
}

Items seek_menu() {
    return {
        item("Back 5 s", seek(-5000)),
        item("Forward 5 s", seek(5000)),
        item("Back 10 s", seek(-10000), true, true),
        item("Forward 10 s", seek(10000)),
        item("Back 30 s", seek(-30000), true, true),
        item("Forward 30 s", seek(30000)),
        item("To start", of(Command::SeekToStart), true, true),
        item("To end", of(Command::SeekToEnd)),
        item("Next frame", step(Command::FrameStep, 1), true, true),
        item("Previous frame", step(Command::FrameStep, -1)),
    };
}

Items loop_menu(const ui::ViewModel& view) {
    // The end is tested first: with both ends set the label must read on, and testing the start
    // first would stop at "A set".
    const char* state = view.loop_end ? "Loop: on" : view.loop_start ? "Loop: A set" : "Loop: off";
    return {
        item(state, of(Command::LoopMark)),
        item("Set start (A)", of(Command::LoopStart), true, true),
        item("Set end (B)", of(Command::LoopEnd)),
        item("Clear loop", of(Command::LoopClear), view.loop_start.has_value(), true),
    };
}

// Needs no open file, and player_menu leaves its submenu enabled when idle.
Items volume_menu(const ui::ViewModel& view) {
    return {
        item("Louder", step(Command::VolumeStep, 5)),
        item("Quieter", step(Command::VolumeStep, -5)),
        item(view.muted ? "Unmute" : "Mute", of(Command::ToggleMute), true, true),
    };
}

Items player_playlist_menu(const ui::ViewModel& view) {
    const bool open = something_open(view);
    Items out = {item("Next", of(Command::Next), open), item("Previous", of(Command::Previous), open)};
    // Rows are taken by value so that each can be changed and then moved into the new list.
    for (MenuItem m : playlist_menu(view)) {
        m.separator = false;
        out.push_back(std::move(m));
    }
    return out;
}

// The tail of the player menu: updates, the app-menu entry and quitting, as the host allows.
void push_app_rows(Items& out, const ui::ViewModel& view) {
    // The separator belongs to the first row of this group: the update row takes it when present,
    // otherwise the app-menu row does.
    const bool update_row = view.updates_available;
    if (update_row) out.push_back(item("Check for updates…", of(Command::CheckForUpdates), true, true));
    if (view.menu_entry != ui::MenuEntry::NotApplicable) {
        const char* label = view.menu_entry == ui::MenuEntry::Absent ? "Add to the app menu" : "Remove from the app menu";
        out.push_back(item(label, of(Command::ToggleAppMenuEntry), true, !update_row));
    }
    if (view.can_quit) out.push_back(item("Quit", of(Command::Quit), true, true));
}

}  // namespace

namespace menu {

void push_seconds_item(Items& list, uint8_t seconds, uint8_t current) {
    list.push_back(ticked(item(std::to_string(seconds) + " s", UiCommand::with_byte(Command::SetCrossfadeSecs, seconds)),
                          seconds == current));
}

void push_level_item(Items& list, int8_t lufs, int8_t current) {
    // The level goes in the signed step payload because it is negative, unlike the seconds above,
    // which use the byte payload.
    list.push_back(ticked(item(std::to_string(lufs) + " LUFS", step(Command::SetTargetLufs, lufs)), lufs == current));
}

}  // namespace menu

Items player_menu(const ui::ViewModel& view) {
    const bool open = something_open(view);
    // Buffering counts as playing, so the row offers Pause while data is awaited; Opening still
    // reads Play.
    const bool playing = view.state == PlaybackState::Buffering || view.state == PlaybackState::Playing;
    // The child lists are built even where their row ends up disabled, so their builders must cope
    // with an idle view.
    Items out = {
        item("Open file…", of(Command::OpenFiles)),
        item(playing ? "Pause" : "Play", of(Command::PlayPause), open, true),
        submenu("Seek", seek_menu(), open),
        submenu("A-B loop", loop_menu(view), open),
        submenu("Speed", speed_menu(view), open),
        submenu("Volume", volume_menu(view)),
        submenu("Audio effects", audio_settings_menu(view)),
        submenu("Audio track", audio_track_menu(view), open, true),
        submenu("Subtitles", subtitle_menu(view), open),
        submenu("Chapters", chapter_menu(view), !view.chapters.empty()),
        item("Library", of(Command::ToggleLibrary), true, true),
        item("Visualizer", of(Command::ToggleVisualizerPage)),
        item("Show playlist", of(Command::ShowQueue)),
        submenu("Playlist", player_playlist_menu(view)),
        item(view.favorite ? "Remove from favorites" : "Add to favorites", of(Command::FavoriteCurrent),
             view.library_item.has_value()),
        item(view.fullscreen ? "Leave fullscreen" : "Fullscreen", of(Command::ToggleFullscreen), true, true),
        item("Keyboard shortcuts", of(Command::ToggleShortcuts), true, true),
        item("Settings…", of(Command::OpenSettings)),
    };
    push_app_rows(out, view);
    return out;
}

Items playlist_menu(const ui::ViewModel& view) {
    // Dereferenced without a check: the view must carry queue rows even when idle, since
    // player_menu builds this list on each call.
    const ui::QueueRows& rows = *view.queue_rows;
    // None when there is no current entry and also when its id is not in the queue; the window
    // then starts at the first row.
    const auto current = view.current_entry ? rows.position(*view.current_entry) : std::nullopt;
    const size_t count = rows.size();
    const auto [start, end] = window_around(count, current.value_or(0));
    Items out;
    if (count == 0) {
        // Disabled, but its command still decides which key hint it shows.
        out.push_back(item("The playlist is empty", of(Command::AddToQueue), false));
    } else {
        // The captions count what the window cuts off: 30 entries with current 10 give "6 earlier"
        // and "12 more".
        if (start > 0) out.push_back(caption(std::to_string(start) + " earlier"));
        for (size_t i = start; i < end; ++i) {
            // The command names the entry by id, not by its index in the list.
            const uint32_t id = rows.entry_id(i);
            out.push_back(
                ticked(item(rows.row(i).title, UiCommand::with_value(Command::PlayEntry, id)), view.current_entry == id));
        }
        if (end < count) out.push_back(caption(std::to_string(count - end) + " more"));
    }
    const bool has_current = current.has_value();
    // The 0 only fills the commands of rows that has_current disables.
    const uint32_t c = has_current ? *view.current_entry : 0;
    // MoveEntry needs two payloads: the entry id as the value and the signed offset in wide, -1
    // for up and 1 for down.
    auto move = [&](int8_t by) {
        UiCommand m = UiCommand::with_value(Command::MoveEntry, c);
        m.wide = by;
        return m;
    };
    const char* repeat = view.repeat == 1 ? "Repeat: all" : view.repeat == 2 ? "Repeat: one" : "Repeat: off";
    out.push_back(item("Add files…", of(Command::AddToQueue), true, true));
    out.push_back(item("Move current up", move(-1), has_current));
    out.push_back(item("Move current down", move(1), has_current));
    out.push_back(item("Remove current", UiCommand::with_value(Command::RemoveEntry, c), has_current));
    out.push_back(item("Clear playlist", of(Command::ClearQueue), count > 0));
    out.push_back(item(repeat, of(Command::CycleRepeat), true, true));
    out.push_back(item(view.shuffle ? "Shuffle: on" : "Shuffle: off", of(Command::ToggleShuffle)));
    return out;
}

Items speed_menu(const ui::ViewModel& view) {
    Items out;
    // Speeds are compared with a tolerance of 0.001 because float values may differ by rounding. A
    // speed between the listed ones ticks no row.
    for (const float speed : playback_speeds)
        out.push_back(ticked(item(format_speed(speed), UiCommand::with_float(Command::SetSpeed, speed)),
                             std::fabs(view.speed - speed) <= 0.001f));
    out.push_back(item("Faster", step(Command::SpeedStep, 1), true, true));
    out.push_back(item("Slower", step(Command::SpeedStep, -1)));
    out.push_back(item("Normal speed", of(Command::ResetSpeed)));
    return out;
}

Items audio_track_menu(const ui::ViewModel& view) {
    Items out;
    for (const auto& track : view.audio_tracks) {
        MenuItem m = ticked(item(track.label, UiCommand::with_value(Command::SelectAudioTrack, track.id)),
                            view.current_audio_track == track.id);
        // Replaces the key hint; the row itself stays enabled.
        if (track.refused) m.hint = "can't play";
        out.push_back(std::move(m));
    }
    if (view.audio_tracks.empty()) out.push_back(item("No audio tracks", of(Command::NextAudioTrack), false));
    else out.push_back(item("Next track", of(Command::NextAudioTrack), true, true));
    return out;
}

Items subtitle_menu(const ui::ViewModel& view) {
    Items out = {ticked(item("Off", UiCommand::with_value(Command::SelectSubtitles, 0)), !view.current_subtitles)};
    for (const auto& track : view.subtitle_tracks) {
        // The value only says on (1) or off (0) and the track id travels in wide, so a track's id
        // can't be mistaken for off.
        UiCommand on = UiCommand::with_value(Command::SelectSubtitles, 1);
        on.wide = track.id;
        out.push_back(ticked(item(track.label, on), view.current_subtitles == track.id));
    }
    out.push_back(item("Next subtitle track", of(Command::NextSubtitles), true, true));
    return out;
}

Items chapter_menu(const ui::ViewModel& view) {
    const auto& chapters = view.chapters;
    const bool any = !chapters.empty();
    Items out = {item("Next chapter", step(Command::ChapterStep, 1), any),
                 item("Previous chapter", step(Command::ChapterStep, -1), any)};
    // Ends as the last chapter whose start is at most 500'000 past the position, which relies on
    // chapters being in ascending order. With starts 0 and 60'000'000, position 59'600'000 already
    // selects the second. Before the first start it stays 0.
    size_t current = 0;
    for (size_t i = 0; i < chapters.size(); ++i)
        if (chapters[i].start <= view.position + 500'000) current = i;
    // Without chapters this is an empty range, leaving just the two disabled step rows.
    const auto [start, end] = window_around(chapters.size(), current);
    for (size_t i = start; i < end; ++i) {
        const auto& chapter = chapters[i];
        // The number counts from the start of the whole chapter list, not of the window.
        std::string label = chapter.title.empty() ? "Chapter " + std::to_string(i + 1)
                                                  : format_clock(chapter.start) + "  " + chapter.title;
        MenuItem m = ticked(item(std::move(label), UiCommand::with_time(Command::SeekTo, chapter.start)), i == current);
        // Sets the listed chapters off from the two step rows above.
        m.separator = i == start;
        out.push_back(std::move(m));
    }
    return out;
}

Items audio_settings_menu(const ui::ViewModel& view) {
    const auto& a = view.audio_settings;
    Items seconds, levels;
    for (uint8_t n = 2; n <= 10; ++n) menu::push_seconds_item(seconds, n, a.crossfade_secs);
    // Loudest first, from -10 down to -23; a current level outside that range ticks nothing.
    for (int8_t n = -10; n >= -23; --n) menu::push_level_item(levels, n, a.target_lufs);
    const bool track = a.level_mode == player::LevelMode::Track;
    // The on/off commands set a given state instead of flipping it, so each row sends the opposite
    // of what its label reports: with crossfade on it sends 0.
    return {
        item("Audio settings…", of(Command::OpenAudioPanel)),
        item(a.crossfade ? "Crossfade: on" : "Crossfade: off",
             UiCommand::with_byte(Command::SetCrossfade, a.crossfade ? 0 : 1), true, true),
        submenu("Crossfade length", std::move(seconds)),
        item(a.auto_level ? "Auto-level: on" : "Auto-level: off",
             UiCommand::with_byte(Command::SetAutoLevel, a.auto_level ? 0 : 1), true, true),
        submenu("Target level", std::move(levels)),
        ticked(item("Level each track", UiCommand::with_byte(Command::SetLevelMode, 0)), track),
        ticked(item("Level whole albums", UiCommand::with_byte(Command::SetLevelMode, 1)), !track),
    };
}

Items audio_and_subtitles_menu(const ui::ViewModel& view) {
    Items out = {caption("Audio")};
    std::ranges::move(audio_track_menu(view), std::back_inserter(out));
    out.push_back(caption("Subtitles"));
    std::ranges::move(subtitle_menu(view), std::back_inserter(out));
    // Overwrites the flags the two lists brought along, such as the one on "Next track", so that
    // the only line left is above the Subtitles caption. The test on i keeps a line off the top of
    // the menu.
    for (size_t i = 0; i < out.size(); ++i) out[i].separator = i > 0 && out[i].heading;
    return out;
}

}  // namespace kwz::ui
