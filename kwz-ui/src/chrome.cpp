/*
 * Computes where the player's controls lie and turns presses and keyboard steps into interface
 * state and commands. Presses and focus moves each build the layout afresh from the window size,
 * scale and playback state, so no stored rectangle can go stale after a resize. A press is
 * hit-tested against that layout and recorded; a press on a bar also starts a drag and sends its
 * first command. Buttons get their command from the activation function instead. Open menus take a
 * point before anything under them.
 */
#include "kwz-ui/src/chrome.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "kwz-ui/src/menu_stack.h"
#include "kwz-ui/src/menus.h"

namespace kwz::ui {
namespace {

using ui::Command;
using ui::UiCommand;

// The order in which the keyboard visits the controls, kept apart from the order of the layout's
// regions. Kinds that the current layout lacks are skipped by move_chrome_focus, so the table can
// name them all.
constexpr std::array<uint8_t, 14> focus_order = {region::previous, region::back,     region::play_pause,
                                                 region::forward,  region::next,     region::mute,
                                                 region::speed,    region::tracks,   region::playlist,
                                                 region::shuffle,  region::repeat,   region::open,
                                                 region::library,  region::fullscreen};

// Replaces the seek bar's rectangles with taller ones and stacks two centred button rows below.
// There is no volume slider, shuffle or repeat at this width.
void narrow_rows(ChromeLayout& l, float c, float W, float H) {
    l.seek_hit = {16 * c, H - 166 * c, W - 32 * c, 36 * c};
    l.seek_track = {16 * c, H - 150 * c, W - 32 * c, 4 * c};
    l.shade_top = H - 204 * c;
    l.time_x = 16 * c;
    l.time_y = H - 172 * c;
    // 264 is the width of the transport row: four 44 buttons, the 56 play button and four gaps of
    // 8. Changing a size or gap means changing this sum and the offsets below, or the row is no
    // longer centred.
    const float x0 = (W - 264 * c) / 2;
    auto small = [&](uint8_t kind, float x) { l.regions.push_back({kind, {x, H - 118 * c, 44 * c, 44 * c}}); };
    small(region::previous, x0);
    small(region::back, x0 + 52 * c);
    l.regions.push_back({region::play_pause, {x0 + 104 * c, H - 124 * c, 56 * c, 56 * c}});
    small(region::forward, x0 + 168 * c);
    small(region::next, x0 + 220 * c);
    // 348 is likewise six 44 buttons, the 60 speed pill and six gaps of 4.
    const float x1 = (W - 348 * c) / 2;
    auto tool = [&](uint8_t kind, float x) { l.regions.push_back({kind, {x, H - 56 * c, 44 * c, 44 * c}}); };
    tool(region::mute, x1);
    tool(region::library, x1 + 48 * c);
    tool(region::playlist, x1 + 96 * c);
    tool(region::tracks, x1 + 144 * c);
    l.regions.push_back({region::speed, {x1 + 192 * c, H - 52 * c, 60 * c, 36 * c}});
    tool(region::open, x1 + 256 * c);
    tool(region::fullscreen, x1 + 304 * c);
}

// Lays out one row from both ends: transport, mute, volume and time from the left, the tools from
// the right. As the window narrows, controls drop out in steps: shuffle and repeat below 880, the
// volume slider below 760, previous and next below 680, all times the scale.
void wide_row(ChromeLayout& l, float c, float W, float H) {
    l.time_y = H - 38 * c;
    auto small = [&](uint8_t kind, float x) { l.regions.push_back({kind, {x, H - 56 * c, 36 * c, 36 * c}}); };
    const bool transport = W >= 680 * c;
    float x0 = 20 * c;
    if (transport) {
        small(region::previous, 20 * c);
        x0 = 58 * c;
    }
    small(region::back, x0);
    l.regions.push_back({region::play_pause, {x0 + 40 * c, H - 60 * c, 44 * c, 44 * c}});
    small(region::forward, x0 + 88 * c);
    // Holds the left edge of the last transport button, from which mute, the slider and the time
    // are placed. At scale 1 and width 1000, forward is at 146, next at 184, mute at 226 and the
    // time at 362.
    float last = x0 + 88 * c;
    if (transport) {
        last += 38 * c;
        small(region::next, last);
    }
    const float xm = last + 42 * c;
    small(region::mute, xm);
    if (W >= 760 * c) {
        // The area that takes the pointer is larger than the track, by 6 at each end and 12 above
        // and below, while values are measured on the track.
        l.volume_hit = Rect{xm + 38 * c, H - 52 * c, 84 * c, 28 * c};
        l.volume_track = {xm + 44 * c, H - 40 * c, 72 * c, 4 * c};
        l.time_x = xm + 136 * c;
    } else {
        l.time_x = xm + 48 * c;
    }
    const float R = W - 20 * c;
    small(region::fullscreen, R - 36 * c);
    small(region::open, R - 74 * c);
    small(region::tracks, R - 112 * c);
    small(region::playlist, R - 150 * c);
    // Library takes the slot of repeat when that is absent, and otherwise moves left past shuffle.
    // The speed pill follows it, ending 6 to its left.
    float library_x = R - 188 * c;
    if (W >= 880 * c) {
        small(region::repeat, R - 188 * c);
        small(region::shuffle, R - 226 * c);
        library_x = R - 264 * c;
    }
    small(region::library, library_x);
    l.regions.push_back({region::speed, {library_x - 62 * c, H - 52 * c, 56 * c, 28 * c}});
}

// A duration of zero counts as present here.
bool has_duration(const ui::ViewModel& view) { return view.duration.has_value(); }

}  // namespace

// The pointer leads into regions, so it is good only until that vector changes or the layout is
// destroyed. Null means the control is not laid out at this size or state.
const ChromeRegion* ChromeLayout::find(uint8_t kind) const {
    const auto it = std::ranges::find(regions, kind, &ChromeRegion::kind);
    return it == regions.end() ? nullptr : &*it;
}

float ChromeLayout::controls_top() const {
    // The time's y is its middle line, hence the 16 taken off for its upper half. In a narrow
    // window 800 high at scale 1, the seek area starts at 634 but the time at 628 - 16 = 612, so
    // the result is 612.
    float top = std::min(seek_hit.y, time_y - 16 * scale);
    for (const ChromeRegion& r : regions) top = std::min(top, r.rect.y);
    return std::floor(top);
}

bool contains(const Rect& r, float x, float y) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; }

namespace player_chrome {

// The seek bar, shade and card are set for each state, but the regions depend on it. Idle has just
// the file button on the card. Failed still gets the bar's regions, so callers have to rule that
// state out themselves, as hit_test_player and move_chrome_focus do.
ChromeLayout layout(const Ui& ui, const ui::ViewModel& view) {
    const float c = ui.scale, W = float(ui.width), H = float(ui.height);
    ChromeLayout l;
    l.scale = c;
    l.window_w = W;
    l.window_h = H;
    l.seek_hit = {20 * c, H - 84 * c, W - 40 * c, 20 * c};
    l.seek_track = {20 * c, H - 76 * c, W - 40 * c, 4 * c};
    l.shade_top = H - 160 * c;
    const float cw = std::min(560 * c, W - 40 * c), ch = std::min(330 * c, H - 40 * c);
    l.card = {(W - cw) / 2, (H - ch) / 2, cw, ch};
    if (view.state == ui::PlaybackState::Idle) {
        l.regions.push_back(
            {region::choose_file, {l.card.x + l.card.w / 2 - 84 * c, l.card.y + l.card.h - 112 * c, 168 * c, 48 * c}});
    } else if (W < 600 * c) {
        // Must run after the seek rectangles above are set, because it overwrites them.
        narrow_rows(l, c, W, H);
    } else {
        wide_row(l, c, W, H);
    }
    return l;
}

// On a track at x 20 and 200 wide, x 70 gives 50 / 200 = 0.25. Points beyond the ends give 0 or 1,
// so a value stays in range wherever the pointer is.
float track_fraction(const Rect& track, float x) { return std::clamp((x - track.x) / std::max(track.w, 1.0f), 0.0f, 1.0f); }

}  // namespace player_chrome

PointerHit hit_test_player(const Ui& ui, float x, float y, const ChromeLayout& layout, ui::PlaybackState state) {
    // Open menu levels come first, topmost first.
    if (const auto hit = menu_hit(ui, x, y)) return *hit;
    // Idle is settled before the visibility test, so the file button answers even when the chrome
    // has faded.
    if (state == ui::PlaybackState::Idle) {
        const ChromeRegion* choose = layout.find(region::choose_file);
        if (choose && contains(choose->rect, x, y)) return PointerHit::on_region(region::choose_file);
        return {};
    }
    // A failed item shows its error card in place of the bar, whose regions are not there.
    if (state == ui::PlaybackState::Failed || ui.chrome_visibility <= 0.3f) return {};
    for (const ChromeRegion& r : layout.regions)
        if (contains(r.rect, x, y)) return PointerHit::on_region(r.kind);
    if (contains(layout.seek_hit, x, y)) return PointerHit::of(PointerHit::Kind::SeekBar);
    if (layout.volume_hit && contains(*layout.volume_hit, x, y)) return PointerHit::of(PointerHit::Kind::VolumeSlider);
    return {};
}

void player_pointer_press(Ui& ui, float x, float y, core::input::Button button, int64_t now,
                          const ui::ViewModel& view, std::vector<UiCommand>& out) {
    using core::input::Button;
    // These run for every button, so any press counts as activity and takes the focus away from
    // the keyboard.
    ui.pointer = {x, y};
    ui.last_activity = now;
    ui.keyboard_mode = false;
    ui.chrome_focus.reset();
    switch (button) {
    case Button::Right:
        ui.open_menu(player_menu(view), x, y, std::nullopt);
        return;
    case Button::Middle:
        ui.close_menus();
        // There is nothing to pause or resume while idle, so the press then just closes the menus.
        if (view.state != ui::PlaybackState::Idle) out.push_back(UiCommand::of(Command::PlayPause));
        return;
    case Button::Back:
        ui.close_menus();
        out.push_back(UiCommand::of(Command::Previous));
        return;
    case Button::Forward:
        ui.close_menus();
        out.push_back(UiCommand::of(Command::Next));
        return;
    case Button::Left:
        break;
    }
    // The second press of a double click whose first click, in the library, brought the
    // player up: it neither pauses what that click started nor seeks.
    const auto library_click = std::exchange(ui.last_library_click, std::nullopt);
    if (library_click && library_click->pairs_with(now, x, y, ui.scale)) {
        ui.chrome_press.reset();
        return;
    }
    const ChromeLayout layout = player_chrome::layout(ui, view);
    const PointerHit hit = hit_test_player(ui, x, y, layout, view.state);
    // The press is kept for whatever it hit, including nothing. For a button or a menu row that is
    // all that happens here.
    ui.chrome_press = hit;
    // With a menu open, a press outside its rows only dismisses it. Clearing the stored press
    // keeps the control underneath from counting as pressed.
    if (ui.menu_open() && hit.kind != PointerHit::Kind::MenuRow) {
        ui.close_menus();
        ui.chrome_press.reset();
        return;
    }
    // Without a duration a fraction has no time to stand for, so neither a drag nor a command
    // starts.
    if (hit.kind == PointerHit::Kind::SeekBar && has_duration(view)) {
        const float f = player_chrome::track_fraction(layout.seek_track, x);
        ui.chrome_drag = ChromeDrag::Seek;
        ui.seek_drag = f;
        ui.last_live_seek = now;
        out.push_back(UiCommand::with_float(Command::SeekToFraction, f));
    } else if (hit.kind == PointerHit::Kind::VolumeSlider) {
        ui.chrome_drag = ChromeDrag::Volume;
        out.push_back(UiCommand::with_float(Command::SetVolume, player_chrome::track_fraction(layout.volume_track, x)));
    }
}

// Moves the focus one step without wrapping: a step past either end clears it, and the next step
// enters again from the end that suits the direction. From fullscreen, a forward step leaves no
// focus, and another lands on the first control laid out.
void move_chrome_focus(Ui& ui, bool backwards, const ui::ViewModel& view) {
    const ChromeLayout layout = player_chrome::layout(ui, view);
    std::vector<uint8_t> order;
    if (view.state == ui::PlaybackState::Idle) order.push_back(region::choose_file);
    else if (view.state != ui::PlaybackState::Failed)
        for (uint8_t kind : focus_order)
            if (layout.find(kind)) order.push_back(kind);
    // A focused kind that is no longer laid out, say after the window shrank, is not found and is
    // treated like no focus.
    const auto at = ui.chrome_focus ? std::ranges::find(order, *ui.chrome_focus) : order.end();
    std::optional<uint8_t> next;
    if (at == order.end()) {
        if (!order.empty()) next = backwards ? order.back() : order.front();
    } else if (backwards) {
        if (at != order.begin()) next = *(at - 1);
    } else if (at + 1 != order.end()) {
        next = *(at + 1);
    }
    ui.chrome_focus = next;
    if (next) ui.chrome_focus_since = ui.now;
}

// The caller passes the regions because the speed and track menus open at their button's
// rectangle; if the button is not among them, no menu opens.
void activate_chrome_region(Ui& ui, uint8_t kind, const ui::ViewModel& view, const std::vector<ChromeRegion>& regions,
                            std::vector<UiCommand>& out) {
    switch (kind) {
    case region::play_pause: out.push_back(UiCommand::of(Command::PlayPause)); break;
    // The payload is in milliseconds, so this and the forward case jump ten seconds.
    case region::back: out.push_back(UiCommand::with_ms(Command::SeekBy, -10000)); break;
    case region::forward: out.push_back(UiCommand::with_ms(Command::SeekBy, 10000)); break;
    case region::mute: out.push_back(UiCommand::of(Command::ToggleMute)); break;
    case region::speed:
    case region::tracks:
        if (const auto it = std::ranges::find(regions, kind, &ChromeRegion::kind); it != regions.end())
            ui.open_chrome_menu(kind, it->rect, view);
        break;
    case region::playlist: ui.open_playlist_popup(view); break;
    case region::open:
    case region::choose_file: out.push_back(UiCommand::of(Command::OpenFiles)); break;
    case region::fullscreen: out.push_back(UiCommand::of(Command::ToggleFullscreen)); break;
    case region::previous: out.push_back(UiCommand::of(Command::Previous)); break;
    case region::next:
        // With no next item the button sends nothing, which matches its dimmed look in the control
        // bar.
        if (view.has_next) out.push_back(UiCommand::of(Command::Next));
        break;
    case region::shuffle: out.push_back(UiCommand::of(Command::ToggleShuffle)); break;
    case region::repeat: out.push_back(UiCommand::of(Command::CycleRepeat)); break;
    case region::library: out.push_back(UiCommand::with_byte(Command::SetLibraryOpen, 1)); break;
    case region::favourite: out.push_back(UiCommand::of(Command::FavoriteCurrent)); break;
    default: break;
    }
}

}  // namespace kwz::ui
