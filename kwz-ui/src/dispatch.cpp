// The player view's input: one event routed through the overlays to the key, pointer and
// wheel handlers, which answer with commands for the application.
#include <cmath>
#include <optional>
#include <variant>

#include "kwz-ui/src/actions.h"
#include "kwz-ui/src/audio_panel.h"
#include "kwz-ui/src/chrome.h"
#include "kwz-ui/src/dialog.h"
#include "kwz-ui/src/lib_ui/input/input.h"
#include "kwz-ui/src/ui.h"

namespace kwz::ui {
namespace {

using ui::Command;
using ui::UiCommand;
using Commands = std::vector<UiCommand>;

// Smallest gap, on the event clock, between two seeks sent while the seek bar is dragged. The seek
// sent on release ignores it.
constexpr int64_t live_seek_interval = 180'000;

// Commands that may fire again while a key is held down. All others, such as toggles, run once per
// press, or holding the key would flip them back and forth.
bool repeats(const UiCommand& c) {
    const Command k = c.command();
    return k == Command::SeekBy || k == Command::VolumeStep || k == Command::SpeedStep || k == Command::FrameStep;
}

// The first taker wins: an open menu gets every key, then come Enter and Escape, focus movement,
// the menu keys and last the shortcuts. Enter and Escape return even when they had nothing to do,
// so they never reach shortcut_key.
void key_event(Ui& ui, const core::input::KeyDown& key, int64_t now, const ui::ViewModel& view, Commands& out) {
    ui.last_activity = now;
    ui.keyboard_mode = true;
    if (ui.menu_open()) {
        ui.menu_key(key.key, out);
        return;
    }
    if (const auto* named = std::get_if<core::NamedKey>(&key.key.value)) {
        if (*named == core::NamedKey::Enter) {
            // A focused control wins over the idle view's file prompt. Its regions are laid out
            // afresh, so they match the current view.
            if (ui.chrome_focus) {
                activate_chrome_region(ui, *ui.chrome_focus, view, player_chrome::layout(ui, view).regions, out);
            } else if (view.state == ui::PlaybackState::Idle) {
                out.push_back(UiCommand::of(Command::OpenFiles));
            }
            return;
        }
        if (*named == core::NamedKey::Escape) {
            // One press undoes one layer: with a control focused in fullscreen, the first Escape
            // drops the focus and the second leaves fullscreen.
            if (ui.chrome_focus) ui.chrome_focus.reset();
            else if (view.fullscreen) out.push_back(UiCommand::of(Command::ToggleFullscreen));
            return;
        }
    }
    if (is_key_named(key.key, "Tab")) {
        move_chrome_focus(ui, key.mods.shift, view);
        return;
    }
    if ((is_key_named(key.key, "F10") && key.mods.shift) || is_key_named(key.key, "ContextMenu")) {
        ui.open_player_menu(view);
        return;
    }
    shortcut_key(key, view, out);
}

// What lies under the pointer at (x, y) when no drag runs: the seek preview, the menu row and
// the control whose tooltip delay runs.
void hover_at(Ui& ui, float x, float y, int64_t now, const ui::ViewModel& view, const ChromeLayout& layout) {
    const PointerHit hit = hit_test_player(ui, x, y, layout, view.state);
    if (hit.kind == PointerHit::Kind::SeekBar) ui.seek_hover = player_chrome::track_fraction(layout.seek_track, x);
    else ui.seek_hover.reset();
    if (hit.kind == PointerHit::Kind::MenuRow && hit.row) ui.open_submenu(hit.level, *hit.row);
    // The time changes only when the target does, so moving about within one control does not
    // restart its tooltip delay.
    if (!hit.same(ui.chrome_hover)) {
        ui.chrome_hover = hit;
        ui.chrome_hover_since = now;
    }
}

void pointer_moved(Ui& ui, float x, float y, int64_t now, const ui::ViewModel& view, Commands& out) {
    // Jitter does not count as activity: a move of 0.3 by 0.1 sums to 0.4 and is ignored, one of
    // 0.3 by 0.3 sums to 0.6 and counts. The position is stored either way, so each move is
    // measured from the one before. The first known position always counts.
    if (!ui.pointer || std::fabs(x - ui.pointer->first) + std::fabs(y - ui.pointer->second) > 0.5f) {
        ui.last_activity = now;
        ui.keyboard_mode = false;
    }
    ui.pointer = {x, y};
    const ChromeLayout layout = player_chrome::layout(ui, view);
    // A running drag keeps the pointer wherever it goes, and returns before any hovering is worked
    // out.
    if (ui.chrome_drag == ChromeDrag::Seek) {
        const float f = player_chrome::track_fraction(layout.seek_track, x);
        ui.seek_drag = f;
        // The dragged position follows every move, but seeks are thinned out. After a seek at 0, a
        // move at 100'000 sends nothing and one at 200'000 sends the next.
        if (now - ui.last_live_seek >= live_seek_interval) {
            ui.last_live_seek = now;
            out.push_back(UiCommand::with_float(Command::SeekToFraction, f));
        }
        return;
    }
    // Volume has no such limit: each move sends its value.
    if (ui.chrome_drag == ChromeDrag::Volume) {
        out.push_back(UiCommand::with_float(Command::SetVolume, player_chrome::track_fraction(layout.volume_track, x)));
        return;
    }
    hover_at(ui, x, y, now, view, layout);
}

// A click on the picture itself, reached once press and release both hit no control. With nothing
// open it does nothing.
void picture_click(Ui& ui, float x, float y, int64_t now, const ui::ViewModel& view, Commands& out) {
    if (view.state == ui::PlaybackState::Idle) return;
    // In a narrow window (below 900 pixels at scale 1.5) with the controls mostly faded out, the
    // click only counts as activity. It is not recorded either, so it cannot be the first half of
    // a double click.
    if (float(ui.width) < 600 * ui.scale && ui.chrome_visibility <= 0.3f) {
        ui.last_activity = now;
        return;
    }
    // Sent at once, without waiting for a possible second click. A double click therefore sends
    // PlayPause twice, the second undoing the first, and then toggles fullscreen.
    out.push_back(UiCommand::of(Command::PlayPause));
    if (ui.last_picture_click && ui.last_picture_click->pairs_with(now, x, y, ui.scale)) {
        out.push_back(UiCommand::of(Command::ToggleFullscreen));
        // Forgetting the pair makes a third quick click start a new one instead of toggling
        // fullscreen back.
        ui.last_picture_click.reset();
    } else {
        ui.last_picture_click = Ui::Click{now, x, y};
    }
}

void pointer_released(Ui& ui, const core::input::ButtonUp& up, int64_t now, const ui::ViewModel& view,
                      Commands& out) {
    ui.pointer = {up.x, up.y};
    // Releasing another button leaves a left press or drag running.
    if (up.button != core::input::Button::Left) return;
    // Press and drag are both taken and cleared before any later return, so no path leaves one
    // behind for the next release.
    const auto press = std::exchange(ui.chrome_press, std::nullopt);
    const ChromeDrag drag = std::exchange(ui.chrome_drag, ChromeDrag::None);
    const ChromeLayout layout = player_chrome::layout(ui, view);
    if (drag != ChromeDrag::None) {
        if (drag == ChromeDrag::Seek) {
            ui.seek_drag.reset();
            // The final position is always sent, since the last move of the drag may have fallen
            // inside the interval.
            out.push_back(UiCommand::with_float(Command::SeekToFraction, player_chrome::track_fraction(layout.seek_track, up.x)));
        } else {
            out.push_back(UiCommand::with_float(Command::SetVolume, player_chrome::track_fraction(layout.volume_track, up.x)));
        }
        // The moves of the drag hovered nothing: the preview and the tooltip follow the
        // pointer from where it was let go, not from where the drag began, and the tooltip
        // waits for the pointer to rest again.
        hover_at(ui, up.x, up.y, now, view, layout);
        ui.chrome_hover_since = now;
        return;
    }
    const PointerHit hit = hit_test_player(ui, up.x, up.y, layout, view.state);
    // A click needs press and release on the same kind of target, so sliding off a control before
    // letting go cancels it. A release with no recorded press does nothing.
    if (!press || press->kind != hit.kind) return;
    switch (hit.kind) {
    case PointerHit::Kind::Nothing:
        picture_click(ui, up.x, up.y, now, view, out);
        break;
    case PointerHit::Kind::Region:
        if (press->region == hit.region) activate_chrome_region(ui, hit.region, view, layout.regions, out);
        break;
    case PointerHit::Kind::MenuRow:
        // Two absent rows compare equal, hence the separate check that there is a row.
        if (press->level == hit.level && press->row == hit.row && hit.row) ui.menu_row_released(hit.level, *hit.row, out);
        break;
    default:
        // The bars act on press and drag.
        break;
    }
}

void wheel(Ui& ui, float delta, bool something_open, Commands& out) {
    if (ui.menu_wheel(delta) || !something_open) return;
    ui.wheel_accumulator += delta;
    // Small deltas add up until they make a step of 40, and the rest is kept. A delta of -100 from
    // zero gives two steps and leaves -20.
    while (std::fabs(ui.wheel_accumulator) >= 40) {
        const bool away = ui.wheel_accumulator < 0;
        // Over the seek bar the wheel seeks by five seconds, elsewhere it changes the volume; a
        // negative sum means forward or louder.
        if (ui.chrome_hover.kind == PointerHit::Kind::SeekBar)
            out.push_back(UiCommand::with_ms(Command::SeekBy, away ? 5000 : -5000));
        else
            out.push_back(UiCommand::with_step(Command::VolumeStep, away ? 5 : -5));
        ui.wheel_accumulator += away ? 40.0f : -40.0f;
    }
}

// The commands of an overlay that takes the event before the view: a dialog, the page, the
// audio panel; none when no overlay is open.
std::optional<Commands> overlay_event(Ui& ui, const UiEvent& event, int64_t now, const ui::ViewModel& view) {
    // An overlay has the pointer now: what lies under it is hovered no more, so that neither
    // its highlight nor its tooltip comes back when the overlay closes with the pointer elsewhere.
    if (view.services_panel) {
        ui.forget_view_hover();
        Commands out;
        dialog::handle_event(ui, out, event, now, *view.services_panel);
        return out;
    }
    // No dialog is wanted any more, so whatever state the last one left is cleared before another
    // can inherit it.
    if (ui.dialog_shown || ui.dialog_focus || ui.dialog_hover || !ui.dialog_focus_signature.empty()) dialog::reset(ui);
    if (ui.page_state != 255) {
        ui.forget_view_hover();
        ui.page_event(event, now, view);  // the page answers with no commands
        return Commands{};
    }
    if (ui.audio_panel != audio_panel::closed) {
        ui.forget_view_hover();
        return audio_panel::handle_event(ui, event, view, now);
    }
    // Only nullopt passes the event on to the view; an empty list still means it was taken.
    return std::nullopt;
}

}  // namespace

void shortcut_key(const core::input::KeyDown& key, const ui::ViewModel& view, Commands& out) {
    const auto command = shortcut_for_key(key.key, key.mods);
    if (!command) return;
    if (command->command() == Command::Quit && !view.can_quit) return;
    // Auto-repeat gets through only for the commands that repeats() accepts.
    if (!key.repeat || repeats(*command)) out.push_back(*command);
}

// Overlays are asked first, and an event they take leaves now and needs_redraw untouched here.
// Event types without a branch below, such as Paste, do nothing in this view.
Commands Ui::handle_event(const UiEvent& event, int64_t at, const ui::ViewModel& view) {
    if (auto taken = overlay_event(*this, event, at, view)) return std::move(*taken);
    Commands out;
    now = at;
    needs_redraw = true;
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            namespace in = core::input;
            if constexpr (std::is_same_v<E, in::KeyDown>) key_event(*this, e, at, view, out);
            else if constexpr (std::is_same_v<E, in::PointerMoved>) pointer_moved(*this, e.x, e.y, at, view, out);
            else if constexpr (std::is_same_v<E, in::ButtonDown>) player_pointer_press(*this, e.x, e.y, e.button, at, view, out);
            else if constexpr (std::is_same_v<E, in::ButtonUp>) pointer_released(*this, e, at, view, out);
            else if constexpr (std::is_same_v<E, in::Wheel>) wheel(*this, e.dy, view.state != ui::PlaybackState::Idle, out);
            else if constexpr (std::is_same_v<E, in::Resized>) set_size(e.width, e.height, e.scale);
            else if constexpr (std::is_same_v<E, in::OpenPath>) file_hover = false;
            else if constexpr (std::is_same_v<E, in::FileHover>) file_hover = e.inside;
            else if constexpr (std::is_same_v<E, in::Focus>) {
                window_focused = e.focused;
                // The release may never arrive once the window has lost focus, so the drag and the
                // press are dropped without a final seek. A release that does come later then
                // finds no press and is ignored.
                if (!e.focused) {
                    chrome_drag = ChromeDrag::None;
                    seek_drag.reset();
                    chrome_press.reset();
                }
            }
        },
        event);
    return out;
}

// The library view's counterpart of handle_event, with the same overlays in front. It also accepts
// pasted text and leaves focus changes to the library's own handler.
Commands Ui::on_library_event(const UiEvent& event, int64_t at, const ui::ViewModel& view, const LibraryContext& lib) {
    if (auto taken = overlay_event(*this, event, at, view)) return std::move(*taken);
    Commands out;
    now = at;
    // A pointer move alone does not ask for a redraw here, unlike in the player view.
    if (!std::holds_alternative<core::input::PointerMoved>(event)) needs_redraw = true;
    lib_input::Ctx c(*this, view, lib, out);
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            namespace in = core::input;
            if constexpr (std::is_same_v<E, in::KeyDown>) lib_input::library_key(c, e);
            else if constexpr (std::is_same_v<E, in::PointerMoved>) lib_input::pointer_moved(c, e.x, e.y);
            else if constexpr (std::is_same_v<E, in::ButtonDown>) lib_input::pointer_pressed(c, e.button, e.x, e.y);
            else if constexpr (std::is_same_v<E, in::ButtonUp>) lib_input::pointer_released(c, e.button, e.x, e.y);
            else if constexpr (std::is_same_v<E, in::Wheel>) lib_input::wheel(c, e.dy);
            else if constexpr (std::is_same_v<E, in::Resized>) set_size(e.width, e.height, e.scale);
            else if constexpr (std::is_same_v<E, in::Paste>) lib_input::text_input(c, e.text);
            else if constexpr (std::is_same_v<E, in::OpenPath>) file_hover = false;
            else if constexpr (std::is_same_v<E, in::FileHover>) file_hover = e.inside;
            else if constexpr (std::is_same_v<E, in::Focus>) lib_input::focus_changed(c, e.focused);
        },
        event);
    return out;
}

}  // namespace kwz::ui
