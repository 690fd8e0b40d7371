// The command dispatcher: one application command at a time, most of them through the
// playback operations, the queue, the session or the interface.
#include <algorithm>
#include <cmath>

#include "kwz-app/src/lib.h"
#include "kwz-core/src/num.h"
#include "kwz-ui/src/actions.h"
#include "kwz-ui/src/lib_ui/library_action.h"

namespace kwz::app {
namespace {

// "+ 10 s", "− 5 s": the sign, then whole seconds of the amount, truncated.
std::string seek_status(int32_t ms) {
    // Widened to 64 bits before the absolute value, as the lowest 32-bit number has no positive
    // counterpart in 32 bits. The division drops the rest: -5500 ms gives 5 and shows as "− 5 s".
    const int64_t seconds = std::abs(int64_t(ms)) / 1000;
    return std::string(ms >= 0 ? "+" : "\u2212") + " " + std::to_string(seconds) + " s";
}

// Adding a half before the cast rounds to the nearest percent: 0.556 becomes 56.1 and shows as
// "56%".
std::string percent(float volume) { return std::to_string(core::sat_cast<int32_t>(volume * 100.0f + 0.5f)) + "%"; }

}  // namespace

// The settings are clamped before they are compared, so a request beyond a limit that is already
// reached writes nothing and leaves the session alone.
void App::store_audio_settings(host::DesktopHost& host, const player::AudioSettings& wanted) {
    const player::AudioSettings next = wanted.clamped();
    if (next == audio_settings) return;
    audio_settings = next;
    write_record(host, "settings/audio", next.text());
    sync_session_settings();
}

// Library actions leave for their own dispatcher before the switch. Positions and `now` are in
// microseconds. Many commands do nothing without a session, while volume, queue and interface
// commands still take effect.
void App::run_command(host::DesktopHost& host, const UiCommand& command, int64_t now) {
    if (command.is_library_action()) return run_library_command(host, command, now);
    // A seek target is at least 0 and, with a known duration, at most 1 ms before the end.
    auto clamped = [&](int64_t target) {
        target = std::max<int64_t>(target, 0);
        // With a duration of 10,000,000, a target of 12,000,000 becomes 9,999,000. The inner
        // maximum keeps the limit at 0 for media shorter than 1 ms.
        if (const auto d = duration(); d && *d > 0) target = std::min<int64_t>(target, std::max<int64_t>(*d - 1000, 0));
        return target;
    };
    // Neither this nor `pause` checks the session, so a case must be sure there is one before it
    // calls them.
    auto seek = [&](int64_t target) { session->seek(clamped(target)); };
    auto pause = [&] { session->pause(now); };
    // An audio setting changed, stored and given to the session; its status shows the result.
    auto change_audio = [&](auto change, auto status) {
        // The change is made on a copy, since store_audio_settings compares it with the current
        // settings to see whether anything is new. The status is then built from the stored
        // settings, so it names the clamped value and not the one asked for.
        player::AudioSettings next = audio_settings;
        change(next);
        store_audio_settings(host, next);
        show_audio_status(status(audio_settings), now);
    };
    // The application's own volume and mute are the lasting values. Without a session they still
    // change, and only the copy into the session is skipped.
    auto give_volume = [&] {
        if (!session) return;
        session->volume = volume;
        session->muted = muted;
    };

    switch (command.command()) {
    case Command::OpenFiles:
        host_requests.emplace_back(host::request::OpenFiles{});
        break;
    case Command::PlayPause: {
        if (!session) break;
        const uint8_t code = session->state_code();
        const bool shown_running = view.state == PlaybackState::Buffering || view.state == PlaybackState::Playing;
        // State 0 alone does not tell which way to toggle, so the view decides: while it shows
        // buffering or playing, the command pauses. State 5 is left as it is, and any other state
        // plays.
        if (code == 2 || code == 3 || (code == 0 && shown_running)) pause();
        else if (code != 5) session->play();
        break;
    }
    case Command::SeekBy:
        if (!session) break;
        // The amount comes in milliseconds and is widened before the multiplication, as 32 bits
        // would overflow from about 2,147 s on. A negative position counts as 0. The status names
        // the amount asked for, even when the seek is cut short at either end.
        seek(std::max<int64_t>(position_at(now), 0) + int64_t(command.ms()) * 1000);
        ui.set_status(seek_status(command.ms()), now);
        break;
    case Command::SeekToFraction: {
        const auto d = duration();
        if (!d) break;
        // NaN is replaced first because std::clamp would let it through.
        const float f = std::clamp(std::isnan(command.fraction()) ? 0.0f : command.fraction(), 0.0f, 1.0f);
        // Multiplied as double: a float can only tell microseconds apart in steps of 256 at the
        // length of an hour. A fraction of 1 is brought back to 1 ms before the end by `seek`.
        seek(core::sat_cast<int64_t>(double(*d) * double(f)));
        break;
    }
    case Command::SeekToStart:
        if (session) seek(0);
        break;
    case Command::SeekToEnd:
        // Lands 250 ms before the end, or at the start of anything shorter, which is already
        // within the limits that `clamped` would apply.
        if (const auto d = duration()) session->seek(std::max<int64_t>(*d - 250'000, 0));
        break;
    case Command::VolumeStep:
        // Steps are in percent, so 5 adds 0.05. Only a step up lifts the mute; turning the volume
        // down leaves it on.
        volume = std::clamp(volume + float(command.step()) / 100.0f, 0.0f, 1.0f);
        if (command.step() > 0) muted = false;
        give_volume();
        ui.set_status("Volume " + percent(volume), now);
        break;
    case Command::SetVolume: {
        const float v = command.fraction();
        volume = std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f);
        // NaN compares false here, so it sets the volume to 0 without lifting the mute, just as 0
        // does.
        if (v > 0) muted = false;
        give_volume();
        break;
    }
    case Command::ToggleMute:
        muted = !muted;
        give_volume();
        ui.set_status(muted ? "Muted" : "Sound on", now);
        break;
    case Command::ToggleFullscreen:
        fullscreen = !fullscreen;
        host.fullscreen_request = fullscreen;
        break;
    case Command::SpeedStep:
        set_speed(ui::next_speed(float(speed), command.step()), now);
        break;
    case Command::SetSpeed:
        set_speed(command.fraction(), now);
        break;
    case Command::ResetSpeed:
        set_speed(1.0, now);
        break;
    case Command::NextAudioTrack: {
        const auto& tracks = view.audio_tracks;
        if (tracks.size() < 2) {
            ui.set_status("Only one audio track in this file.", now);
            break;
        }
        auto it = view.current_audio_track ? std::ranges::find(tracks, *view.current_audio_track, &TrackChoice::id)
                                           : tracks.end();
        // Tracks that can't be heard are stepped over while one can (the one playing, at worst).
        const size_t from = it == tracks.end() ? tracks.size() - 1 : size_t(it - tracks.begin());
        size_t at = (from + 1) % tracks.size();
        // With three tracks, the second playing and the third refused, this goes from index 2 on
        // to 0. The count ends the search after one full round.
        for (size_t n = 1; n <= tracks.size() && tracks[at].refused; ++n) at = (at + 1) % tracks.size();
        // Every track is refused, so the one directly after the current is chosen all the same.
        if (tracks[at].refused) at = (from + 1) % tracks.size();
        select_audio_track(tracks[at].id, tracks[at].label, now);
        break;
    }
    case Command::NextSubtitles: {
        // Each press moves one on: from off to the first track, through the others in order, and
        // from the last to off again. A current track that is no longer listed also leads to off.
        const auto& tracks = view.subtitle_tracks;
        if (tracks.empty()) {
            ui.set_status("No subtitles in this file.", now);
        } else if (!view.current_subtitles) {
            select_subtitles(true, tracks.front().id, now);
        } else {
            const auto it = std::ranges::find(tracks, *view.current_subtitles, &TrackChoice::id);
            if (it == tracks.end() || it + 1 == tracks.end()) select_subtitles(false, *view.current_subtitles, now);
            else select_subtitles(true, (it + 1)->id, now);
        }
        break;
    }
    case Command::SelectAudioTrack: {
        const auto it = std::ranges::find(view.audio_tracks, command.value, &TrackChoice::id);
        // A track missing from the view is still asked for by its id, only with an empty label.
        select_audio_track(command.value, it == view.audio_tracks.end() ? "" : it->label, now);
        break;
    }
    case Command::SelectSubtitles:
        // The value is the on/off switch here, and the track's id travels in the wide field.
        select_subtitles(command.value != 0, uint32_t(command.wide), now);
        break;
    case Command::FrameStep:
        if (!session) break;
        // States 2 and 3 are paused before the step is requested. Only the sign of the step
        // counts, so a larger number still asks for a single request.
        if (const uint8_t code = session->state_code(); code == 2 || code == 3) pause();
        session->request_frame_step(command.step() > 0);
        break;
    case Command::LoopMark:
        // One key goes through the whole loop: the first press marks the start, the second the
        // end, the third clears both.
        if (!loop_start) ab_loop(true, now);
        else if (!loop_end) ab_loop(false, now);
        else clear_loop(now);
        break;
    case Command::LoopStart:
        ab_loop(true, now);
        break;
    case Command::LoopEnd:
        ab_loop(false, now);
        break;
    case Command::LoopClear:
        clear_loop(now);
        break;
    case Command::Next:
        if (const auto next = queue.next()) play_entry(host, *next, now);
        else ui.set_status("That's the end of the playlist.", now);
        break;
    case Command::Previous:
        // More than 3 s in, or with no other entry to go to, the current one starts over. Earlier
        // than that, the queue's previous entry plays; if it has none, nothing happens.
        if (session && (position_at(now) > 3'000'000 || queue.entries().size() < 2)) {
            seek(0);
        } else if (queue.entries().size() >= 2) {
            if (const auto previous = queue.previous()) play_entry(host, *previous, now);
        }
        break;
    case Command::CycleRepeat: {
        static constexpr std::array<const char*, 3> names = {"Repeat off", "Repeat all", "Repeat one"};
        // Goes round the three modes, 2 leading back to 0. The names above are indexed by the
        // mode's number, so they must stay in the order of the enumeration.
        const auto mode = player::RepeatMode((uint8_t(queue.repeat()) + 1) % 3);
        queue.set_repeat(mode);
        queue.prepare_next_cycle();
        // What was preloaded as next was chosen under the old mode. Each command here that changes
        // the queue's order or contents drops it for the same reason.
        forget_preloaded_next();
        ui.set_status(names[uint8_t(mode)], now);
        break;
    }
    case Command::ToggleShuffle:
        queue.set_shuffle(!queue.shuffle(), uint64_t(now));
        forget_preloaded_next();
        ui.set_status(queue.shuffle() ? "Shuffle on" : "Shuffle off", now);
        break;
    case Command::PlayEntry:
        play_entry(host, command.value, now);
        break;
    case Command::RemoveEntry: {
        // Removing another entry leaves playback alone. When the current one goes, the queue is
        // asked again for its current entry, which plays in its place, and playback stops if there
        // is none.
        const bool was_current = queue.remove(command.value);
        forget_preloaded_next();
        if (!was_current) break;
        if (const player::QueueEntry* current = queue.current()) play_entry(host, current->id, now);
        else stop(host);
        break;
    }
    case Command::MoveEntry:
        // The offset is narrowed to a signed byte, so it reaches from -128 to 127.
        queue.move_by(command.value, int8_t(command.wide));
        forget_preloaded_next();
        break;
    case Command::ClearQueue:
        queue.clear();
        forget_preloaded_next();
        ui.set_status("Playlist cleared", now);
        break;
    case Command::AddToQueue:
        host_requests.emplace_back(host::request::AddToQueue{});
        break;
    case Command::ShowQueue:
        // Page 8 shows the queue inside the library; over the player it opens as a popup.
        if (ui.library_open) ui.show_page(8);
        else ui.open_playlist_popup(view);
        break;
    case Command::SeekTo:
        if (session) seek(command.wide);
        break;
    case Command::ChapterStep: {
        const auto& chapters = view.chapters;
        if (chapters.empty()) {
            ui.set_status("No chapters in this file.", now);
            break;
        }
        // Without a session the search runs from 0, and the chapter's name is still shown although
        // nothing seeks.
        const int64_t p = session ? std::max<int64_t>(position_at(now), 0) : 0;
        const demux::Chapter* chosen = nullptr;
        if (command.step() > 0) {
            // Both searches rely on chapters sorted by start. The half second steps over a chapter
            // about to begin: at 59.8 s, with starts at 60 and 120 s, this picks 120 s.
            const auto it = std::ranges::find_if(chapters, [&](const demux::Chapter& c) { return c.start > p + 500'000; });
            if (it == chapters.end()) {
                ui.set_status("That was the last chapter.", now);
                break;
            }
            chosen = &*it;
        } else {
            // Searching from the back finds the chapter that holds the position, and the next
            // reverse step is the one before it. With starts at 0, 60 and 120 s, 125 s returns to
            // 120 s, while 122 s, within the first 3 s, goes to 60 s. A position ahead of every
            // chapter takes the first.
            const auto holding = std::ranges::find_if(chapters.rbegin(), chapters.rend(),
                                                      [&](const demux::Chapter& c) { return c.start <= p; });
            if (holding == chapters.rend()) chosen = &chapters.front();
            else if (holding + 1 == chapters.rend() || p - holding->start > 3'000'000) chosen = &*holding;
            else chosen = &*(holding + 1);
        }
        if (session) seek(chosen->start);
        ui.set_status("Chapter: " + (chosen->title.empty() ? std::string("Chapter") : chosen->title), now);
        break;
    }
    case Command::SetLibraryOpen:
    case Command::ToggleLibrary:
        ui.set_library_open(command.command() == Command::ToggleLibrary ? !ui.library_open : command.byte != 0);
        // view_dirty makes draw() renew the backdrop, and redraw_needed keeps it from returning
        // early or drawing only parts of the frame.
        view_dirty = redraw_needed = true;
        break;
    case Command::ShowLibraryPage:
        ui.show_page(command.byte);
        break;
    case Command::ToggleVisualizerPage:
        ui.toggle_visualizer_page(view, library_context());
        view_dirty = redraw_needed = true;
        break;
    case Command::OpenDetail:
        ui.open_detail(command.byte, command.value);
        view_dirty = redraw_needed = true;
        break;
    case Command::LibraryBack:
        ui.library_back(view, library_context());
        view_dirty = redraw_needed = true;
        break;
    case Command::FavoriteCurrent: {
        const player::QueueEntry* current = queue.current();
        // A favorite is kept by library id, so a queue entry without one is refused with a status.
        if (!current || !current->library_id) ui.set_status("Only what is in your library can be a favorite", now);
        else run_library_command(host, ui::library_action::toggle_favorite(*current->library_id), now);
        break;
    }
    case Command::ToggleShortcuts:
        ui.toggle_shortcuts_page();
        break;
    case Command::Quit:
        // Quitting is only queued as a request to the host, and the command is ignored where the
        // application may not quit.
        if (can_quit) host_requests.emplace_back(host::request::Quit{});
        break;
    case Command::OpenAudioPanel:
        ui.open_audio_panel();
        break;
    case Command::SetCrossfade:
        change_audio([&](auto& a) { a.crossfade = command.byte != 0; },
                     [](const auto& a) {
                         return a.crossfade ? "Crossfade on (" + std::to_string(a.crossfade_secs) + " s)"
                                            : std::string("Crossfade off");
                     });
        break;
    case Command::SetCrossfadeSecs:
        // The byte is taken as it comes; clamping in store_audio_settings brings it into range
        // before the status reads it.
        change_audio([&](auto& a) { a.crossfade_secs = command.byte; },
                     [](const auto& a) { return "Crossfade " + std::to_string(a.crossfade_secs) + " s"; });
        break;
    case Command::SetAutoLevel:
        change_audio([&](auto& a) { a.auto_level = command.byte != 0; },
                     [](const auto& a) {
                         return a.auto_level ? "Auto-level on (" + std::to_string(a.target_lufs) + " LUFS)"
                                             : std::string("Auto-level off");
                     });
        break;
    case Command::SetTargetLufs:
        change_audio([&](auto& a) { a.target_lufs = command.step(); },
                     [](const auto& a) { return "Level target " + std::to_string(a.target_lufs) + " LUFS"; });
        break;
    case Command::SetLevelMode:
        change_audio([&](auto& a) { a.level_mode = command.byte == 0 ? player::LevelMode::Track : player::LevelMode::Album; },
                     [](const auto& a) {
                         return std::string(a.level_mode == player::LevelMode::Track ? "Leveling each track"
                                                                                     : "Leveling whole albums");
                     });
        break;
    case Command::CheckForUpdates: check_for_updates(host, now); break;
    case Command::ToggleAppMenuEntry:
        toggle_menu_entry(host, now);
        // The view is built again at once, so that it reflects the entry's new state.
        build_view(now);
        break;
    case Command::OpenSettings: open_settings(now); break;
    case Command::SettingsAtAudio: open_settings_at_audio(now); break;
    case Command::ServicesButton: settings_action(host, command.byte, now); break;
    case Command::ServicesSwitch: toggle_settings_row(host, command.byte, now); break;
    case Command::DeclineOffer: dismiss_services_dialog(host, now); break;
    case Command::ServicesBack: services_back(now); break;
    case Command::ThemePasteChar: theme_paste_char(command.value, now); break;
    case Command::ThemePasteBackspace: theme_paste_backspace(now); break;
    default:
        // The desktop services' commands arrive with those services.
        break;
    }
}

}  // namespace kwz::app
