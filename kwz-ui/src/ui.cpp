/*
 * Keeps the interface's timers, fades and tooltip delays moving between frames, opens the player's
 * popup menus and draws the toast card. Each tick takes in the redraw request left by the other
 * methods, moves the chrome towards its wanted visibility, ends an expired status text and runs
 * the tooltip delays, then answers whether a new frame is due. The openers build a menu's entries
 * from the view model and hand them to the menu stack at the pointer or at a control. Times are
 * microseconds on the caller's clock, which tick copies into the shared record for the other code
 * to compare with.
 */
#include "kwz-ui/src/ui.h"

#include <algorithm>
#include <cmath>

#include "kwz-ui/src/chrome.h"
#include "kwz-ui/src/menus.h"
#include "kwz-ui/src/text.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/src/tooltip.h"

namespace kwz::ui {
namespace {

// A longer gap between ticks counts as 200 ms, so a stall cannot finish a 220 ms fade in one step.
constexpr int64_t frame_step_cap = 200'000;
constexpr float fade_in_us = 220'000, fade_out_us = 400'000;
constexpr int64_t idle_time = 2'500'000;
constexpr int64_t tooltip_delay = 450'000;
constexpr int64_t animation_interval = 120'000;
constexpr int64_t caret_period = 530'000;
constexpr int64_t toast_fade = 300'000;

// Buffering counts as playing, so a stall in mid-playback neither restarts the idle countdown nor
// brings the chrome back.
bool playing_state(ui::PlaybackState s) {
    return s == ui::PlaybackState::Buffering || s == ui::PlaybackState::Playing;
}

bool chrome_control(const PointerHit& hit) {
    using K = PointerHit::Kind;
    return hit.kind == K::SeekBar || hit.kind == K::VolumeSlider || hit.kind == K::Region;
}

// Gives only 0 or 1; tick does the easing. In the library the chrome hides just on the visualizer
// page, and there a menu, a drag, a hovered kind from 20 to 23 or recent activity keeps it up.
float target_visibility(const Ui& ui, const ui::ViewModel& view, bool playing) {
    const bool quiet = ui.now - ui.last_activity >= idle_time;
    if (ui.library_open || ui.home) {
        const bool hover_bar = ui.hover.kind >= 20 && ui.hover.kind <= 23;
        const bool hide = playing && ui.library_page == visualizer_page && !ui.menu_open() &&
                          ui.drag == no_library_drag && !hover_bar && quiet;
        return hide ? 0.0f : 1.0f;
    }
    // Must come before the next test: idle is not playing either and would otherwise show the
    // chrome.
    if (view.state == ui::PlaybackState::Idle) return 0.0f;
    if (!playing) return 1.0f;
    const bool hide = !ui.menu_open() && ui.chrome_drag == ChromeDrag::None && !ui.chrome_focus &&
                      !chrome_control(ui.chrome_hover) && ui.now - ui.last_activity > idle_time - 1;
    return hide ? 0.0f : 1.0f;
}

// The key of the dialog or audio-panel element whose tooltip delay runs.
std::optional<uint32_t> panel_key(const Ui& ui, const ui::ViewModel& view) {
    if (view.services_panel) {
        const uint64_t rows = view.services_panel->switches.size();
        if (ui.keyboard_mode) {
            if (!ui.dialog_focus) return std::nullopt;
            const uint64_t i = *ui.dialog_focus;
            // Rows are keyed from 0 and buttons from 100, as for the pointer below. With 3
            // switches, focus 4 is the second button: 100 + (4 - 3) = 101.
            return uint32_t(i < rows ? i : 100 + (i - rows));
        }
        if (!ui.dialog_hover) return std::nullopt;
        switch (ui.dialog_hover->kind) {
        case 0: return ui.dialog_hover->index;
        case 1: return 100u + ui.dialog_hover->index;
        default: return 99u;
        }
    }
    if (ui.audio_panel != 2) {
        // Audio-panel keys start at 1000 to stay apart from the dialog's; the focus is capped, so
        // the largest key here is 1005.
        if (ui.keyboard_mode) return uint32_t(1000 + std::min<uint64_t>(ui.audio_panel_focus, 5));
        if (ui.audio_panel_hover == 255) return std::nullopt;
        return 1000u + ui.audio_panel_hover;
    }
    return std::nullopt;
}

}  // namespace

// The fields that a kind does not use are ignored: two hits on the seek bar are the same whatever
// their region or row holds.
bool PointerHit::same(const PointerHit& other) const {
    if (kind != other.kind) return false;
    if (kind == Kind::Region) return region == other.region;
    if (kind == Kind::MenuRow) return level == other.level && row == other.row;
    return true;
}

bool HoverTarget::eq(const HoverTarget& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
    // Only the low byte of the index counts for these kinds, so 256 and 0 would compare equal.
    case 1: case 2: case 10: case 18: case 20: case 23: case 27:
        return uint8_t(first) == uint8_t(other.first);
    case 6: case 14: case 15: case 16: case 24: case 26:
        return first == other.first;
    case 25:
        return first == other.first && second == other.second;
    // For the remaining kinds the kind alone decides, including kind 0, nothing.
    default:
        return true;
    }
}

Ui::Ui(bool reduce_motion) : reduce_motion(reduce_motion), fonts(FontSet::load()) {}

void Ui::set_size(uint32_t w, uint32_t h, float s) {
    // NaN needs its own test, because std::max with NaN as its first argument gives NaN back.
    const float new_scale = std::isnan(s) ? 0.5f : std::max(s, 0.5f);
    w = std::max(w, 1u);
    h = std::max(h, 1u);
    // An unchanged size must leave open menus and running tooltips alone. A tiny scale change is
    // not stored, so small steps add up against the old value until they pass 0.001.
    if (w == width && h == height && std::fabs(new_scale - scale) <= 0.001f) return;
    width = w;
    height = h;
    scale = new_scale;
    close_menus();
    // Everything moved under a resting pointer: the views and the audio panel hover nothing
    // until it moves (a dialog finds its part again as it lays itself out), and a tooltip
    // showing waits for a new rest.
    forget_view_hover();
    audio_panel_hover = 255;
    // Without a remembered target, tick takes one that is still there as new and starts its delay
    // again. The chrome's focus remembers no target, so its start time is moved instead.
    tooltip_timer_target.reset();
    chrome_focus_since = now;
    panel_tooltip_key.reset();
    needs_redraw = true;
}

int64_t status_time_us(std::string_view text) {
    constexpr int64_t shortest = 11;  // characters of "Volume 80 %"
    constexpr int64_t per_character = 1'000'000 / 15;
    // Signed on purpose: a text shorter than eleven characters gives a negative difference, which
    // is cut to 0 below instead of wrapping round.
    const auto characters = static_cast<int64_t>(text::char_count(text));
    return status_duration_us + std::max<int64_t>(characters - shortest, 0) * per_character;
}

void Ui::set_status(std::string text, int64_t at, int64_t least) {
    // The reading time is taken before the next line moves the text away.
    status_deadline = at + std::max(least, status_time_us(text));
    status = std::move(text);
    status_set_at = at;
    needs_redraw = true;
}

bool Ui::tick(int64_t at, const ui::ViewModel& view) {
    // A clock that steps back counts as no time passed, so a fade never runs in reverse.
    const int64_t dt = std::clamp<int64_t>(at - last_tick, 0, frame_step_cap);
    last_tick = at;
    now = at;
    bool result = std::exchange(needs_redraw, false);

    const bool playing = playing_state(view.state);
    // Starting or stopping counts as activity, and is noted before the visibility is worked out,
    // so the chrome stays for a full idle time after playback starts.
    if (playing != was_playing) {
        was_playing = playing;
        last_activity = at;
        result = true;
    }

    const float target = target_visibility(*this, view, playing);
    if (std::fabs(chrome_visibility - target) > 0.001f) {
        if (reduce_motion) {
            chrome_visibility = target;
        } else if (chrome_visibility < target) {
            // A 22 ms step adds 0.1; std::min stops the last step at the target.
            chrome_visibility = std::min(target, chrome_visibility + float(dt) / fade_in_us);
        } else {
            chrome_visibility = std::max(target, chrome_visibility - float(dt) / fade_out_us);
        }
        result = true;
    }

    // Must run before the expiry test, or a slow first frame could drop a message unseen. Set at
    // 1'000'000 for 1'400'000 and first ticked at 1'300'000, the text ends at 2'700'000 instead of
    // 2'400'000.
    if (status && status_set_at && at > *status_set_at) status_deadline += at - *status_set_at;
    status_set_at.reset();
    if (status && at >= status_deadline) {
        status.reset();
        result = true;
    }

    if (tooltips_enabled && (chrome_control(chrome_hover) || chrome_focus)) {
        const int64_t since = chrome_focus && keyboard_mode ? chrome_focus_since : chrome_hover_since;
        // Only the frame in which the delay runs out is asked for.
        const int64_t e = at - since;
        // With a step of 16'000 and 460'000 elapsed, the previous tick stood at 444'000, so this
        // one crosses the delay; the next starts beyond it and asks for nothing.
        if (e >= tooltip_delay && e - dt < tooltip_delay) result = true;
    }

    if (!reduce_motion && (view.state == ui::PlaybackState::Opening || view.state == ui::PlaybackState::Buffering))
        result = true;

    if (tooltips_enabled) {
        const auto key = panel_key(*this, view);
        if (!key) {
            panel_tooltip_key.reset();
            panel_tooltip_since = 0;
            panel_tooltip_shown = false;
        } else if (panel_tooltip_key == key) {
            if (!panel_tooltip_shown && at - panel_tooltip_since >= tooltip_delay) {
                panel_tooltip_shown = true;
                result = true;
            }
        } else {
            panel_tooltip_key = key;
            panel_tooltip_since = at;
            panel_tooltip_shown = false;
        }
    }

    if (library_open || home) {
        const auto target_now = tooltip_target(*this);
        // Two absent targets are the same; the timer's target is read only when both exist.
        const bool same = target_now.has_value() == tooltip_timer_target.has_value() &&
                          (!target_now || target_now->eq(*tooltip_timer_target));
        if (!same) {
            tooltip_timer_target = target_now;
            tooltip_timer_since = at;
            tooltip_shown = false;
        } else if (target_now && !tooltip_shown && at - tooltip_timer_since >= tooltip_delay) {
            tooltip_shown = true;
            result = true;
        }
        // The caret is on in even periods: at 600'000 the quotient is 1, so it is off.
        const bool phase = (at / caret_period) % 2 == 0;
        if ((focus_area == 3 || playlist_prompt || tag_form) && phase != caret_on) result = true;
        caret_on = phase;
        if (!reduce_motion && page_animating && at - last_animation_redraw >= animation_interval) {
            last_animation_redraw = at;
            // Has to follow every other check: only then does an unset result mean that the
            // animation is the sole reason for this frame.
            bars_step_alone = !result;
            return true;
        }
    }
    bars_step_alone = false;
    return result;
}

void Ui::open_player_menu(const ui::ViewModel& view) {
    std::vector<MenuItem> entries = player_menu(view);
    const auto first = std::ranges::find_if(entries, &MenuItem::enabled);
    // The index is taken while the entries are still here, before they are moved into the menu.
    // With no enabled entry, nothing is selected.
    const std::optional<size_t> selected =
        first == entries.end() ? std::nullopt : std::optional<size_t>(size_t(first - entries.begin()));
    const auto [x, y] = pointer.value_or(std::pair{float(width) / 2, float(height) / 2});
    open_menu(std::move(entries), x, y, selected);
}

void Ui::open_chrome_menu(uint8_t region_kind, const Rect& anchor, const ui::ViewModel& view) {
    open_menu_at(region_kind == 4 ? speed_menu(view) : audio_and_subtitles_menu(view), anchor);
}

void Ui::open_playlist_popup(const ui::ViewModel& view) {
    // The layout is worked out afresh to find the button; when it has none, nothing opens and
    // menus already open stay.
    const ChromeLayout layout = player_chrome::layout(*this, view);
    if (const ChromeRegion* button = layout.find(region::playlist)) open_menu_at(playlist_menu(view), button->rect);
}

// The audio panel arrives with its own code; opening it closes the menus.
void Ui::open_audio_panel() {
    close_menus();
    audio_panel_hover = 255;
    audio_panel_drag = 255;
    audio_panel_scroll = 0;
    audio_panel = 0;
    audio_panel_focus = 0;
    needs_redraw = true;
}

float draw_toast_card(Ui& ui, Canvas& canvas, float base_y, float s, float window_width, std::string_view text,
                      const ToastLook& look) {
    const float o = look.opacity;
    const float room = look.icon ? 26 * s : 0;  // the icon's column before the text
    // Leaves 32 s beside the card and 36 s for its own padding. At scale 1 a 400-pixel window
    // gives 332, a wide one 560, and an icon takes 26 of that.
    const float limit = std::max(std::min(window_width - 32 * s - 36 * s, 560 * s), 120 * s) - room;
    const auto lines = text::wrap_to_width(ui.fonts, s, face_medium, 14, text, limit, 5);
    float w = 0;
    for (const auto& line : lines) w = std::max(w, ui.fonts.measure(face_medium, line, 14 * s, 0));
    w += room;
    const size_t n = lines.size();
    // Three lines give 20 * 3 + 16 = 76 s.
    const float h = n <= 1 ? 36 * s : (20.0f * float(n) + 16) * s;
    const float b = base_y > 0 ? base_y : 64 * s;
    // The bottom edge is fixed, so more lines grow the card upwards, until it is held 8 s below
    // the window's top and extends down instead.
    const float y = std::max(b + 36 * s - h, 8 * s);
    const float x = window_width / 2 - w / 2 - 18 * s;
    const Rect box{x, y, w + 36 * s, h};
    const float r = n <= 1 ? h / 2 : 18 * s;
    canvas.draw_shadow(box, r, 6 * s, 20 * s, Rgba::from_rgb_hex(0x05020f).with_alpha(0xa0), o);
    canvas.fill_round_rect(box, r, Paint::solid(color(Slot::Ink800).times(0.94f)), o);
    canvas.stroke_round_rect(box, r, s, look.border, o);
    if (look.icon)
        icon::draw(ui.icons, canvas, *look.icon, x + 18 * s + 9 * s, y + h / 2, 18 * s, look.border, o, false);
    for (size_t i = 0; i < n; ++i) {
        // Lines sit 20 s apart around the card's middle: three of them at -20 s, 0 and +20 s.
        const float centre = y + h / 2 + (float(i) - float(n - 1) / 2) * 20 * s;
        ui.fonts.draw_text(canvas, face_medium, 14 * s, x + 18 * s + room, centre + 0.36f * 14 * s, lines[i],
                           color(Slot::TextStrong), o, 0);
    }
    return y;
}

void draw_status_toast(Ui& ui, Canvas& canvas, float base_y, float s, float window_width) {
    if (!ui.status) return;
    // Opacity falls over the last 300 ms, so 150 ms before the deadline it is 0.5; with reduced
    // motion it stays full.
    const float o = ui.reduce_motion ? 1.0f
                                     : std::clamp(float(ui.status_deadline - ui.now) / float(toast_fade), 0.0f, 1.0f);
    draw_toast_card(ui, canvas, base_y, s, window_width, *ui.status, {o, color(Slot::Ink500), std::nullopt});
}

}  // namespace kwz::ui
