// The player view: state content over the picture, subtitles, control bar, toast and the
// drop frame, drawn fresh every frame over the finished picture layer.
#include <cmath>
#include <limits>
#include <numbers>

#include "kwz-core/src/num.h"
#include "kwz-ui/src/audio_panel.h"
#include "kwz-ui/src/dialog.h"
#include "kwz-ui/src/failure.h"
#include "kwz-ui/src/menu_stack.h"
#include "kwz-ui/src/player.h"
#include "kwz-ui/src/shortcut_page.h"
#include "kwz-ui/src/text.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/src/tooltip.h"

namespace kwz::ui {
namespace {

using ui::PlaybackState;

Paint solid(Rgba c) { return Paint::solid(c); }

// A text centred on the column x with its baseline given.
void centred_text(Ui& ui, Canvas& canvas, uint8_t face, float size, float x, float baseline, std::string_view text,
                  Rgba colour, float opacity) {
    const float w = ui.fonts.measure(face, text, size, 0);
    ui.fonts.draw_text(canvas, face, size, x - w / 2, baseline, text, colour, opacity, 0);
}

// Centred on the line cy (the window's middle unless the controls need it elsewhere).
void audio_badge(Ui& ui, Canvas& canvas, const ui::ViewModel& view, float W, float cy, float c) {
    const Rect disc{W / 2 - 56 * c, cy - 76 * c, 112 * c, 112 * c};
    canvas.fill_round_rect(disc, 56 * c, solid(color(Slot::Ink700).times(0.9f)), 1);
    canvas.stroke_round_rect(disc, 56 * c, 1.5f * c, color(Slot::Violet500).times(0.7f), 1);
    icon::draw(ui.icons, canvas, icon::Sound, W / 2, cy - 20 * c, 48 * c, color(Slot::Violet400), 1, false);
    const std::string title = ui.fonts.elide(face_medium, 18 * c, view.title, W - 80 * c);
    centred_text(ui, canvas, face_medium, 18 * c, W / 2, cy - 20 * c + 86 * c + 0.36f * 18 * c, title,
                 color(Slot::TextBody), 1);
}

// Around the line cy, as the badge is.
void spinner(Ui& ui, Canvas& canvas, float W, float cy, float c) {
    const int64_t n = ui.now / 90'000;
    for (int i = 0; i < 8; ++i) {
        const float angle = float(i) * std::numbers::pi_v<float> / 4;
        const float x = W / 2 + 20 * c * std::sin(angle), y = cy - 12 * c - 20 * c * std::cos(angle);
        const float opacity =
            ui.reduce_motion ? 0.7f : std::max(0.15f, 1 - 0.11f * float(core::rem_euclid<int64_t>(i - n, 8)));
        canvas.fill_round_rect({x - 3 * c, y - 3 * c, 6 * c, 6 * c}, 3 * c, solid(color(Slot::Cyan500)), opacity);
    }
}

void big_play_button(Ui& ui, Canvas& canvas, float W, float cy, float c) {
    const Rect disc{W / 2 - 42 * c, cy - 54 * c, 84 * c, 84 * c};
    canvas.fill_round_rect(disc, 42 * c, solid(color(Slot::Ink900).times(0.58f)), 1);
    canvas.stroke_round_rect(disc, 42 * c, 1.5f * c, white_on_page().times(0.3f), 1);
    icon::draw(ui.icons, canvas, icon::Play, W / 2 + 2 * c, cy - 12 * c, 34 * c, white_on_page(), 0.95f, true);
}

// The line a centre piece reaching `above` over it and `below` under it is drawn on: the
// window's middle, raised when that would put it on the controls or on the subtitles resting
// above them (`floor`); none when it fits nowhere between the title line at the top and those.
std::optional<float> centre_line(float floor, float H, float c, float above, float below) {
    const float cy = std::min(H / 2, floor - 8 * c - below);
    if (cy - above < 48 * c) return std::nullopt;
    return cy;
}

struct CardLook {
    std::string_view heading;
    std::string_view footer;  // none when empty
    Rgba border;
    uint8_t icon = 0;
    Rgba icon_colour;
};

// A heading and a wrapped message on a card in the middle of the window, raised to end above
// `floor` where the window has the room.
void message_card(Ui& ui, Canvas& canvas, std::string_view message, const CardLook& look, float W, float H, float c,
                  float floor) {
    const float cw = std::max(200 * c, std::min(440 * c, W - 32 * c));
    const auto lines = text::wrap_to_width(ui.fonts, c, face_regular, 14, message, cw - 48 * c, 8);
    const float ch = (22 * float(lines.size()) + (look.footer.empty() ? 112 : 158)) * c;
    const float y = std::max(8 * c, std::min(H / 2 - ch / 2, floor - 8 * c - ch));
    const Rect card{W / 2 - cw / 2, y, cw, std::min(ch, H - 16 * c)};
    canvas.draw_shadow(card, 20 * c, 16 * c, 48 * c, Rgba::from_rgb_hex(0x05020f).with_alpha(166), 1);
    canvas.fill_round_rect(card, 20 * c, solid(color(Slot::Ink800).times(0.96f)), 1);
    canvas.stroke_round_rect(card, 20 * c, c, look.border, 1);
    icon::draw(ui.icons, canvas, look.icon, card.x + 44 * c, card.y + 48 * c, 28 * c, look.icon_colour, 1, false);
    ui.fonts.draw_text(canvas, face_bold, 20 * c, card.x + 72 * c, card.y + 48 * c + 0.36f * 20 * c, look.heading,
                       color(Slot::TextStrong), 1, -0.2f * c);
    for (size_t i = 0; i < lines.size(); ++i)
        ui.fonts.draw_text(canvas, face_regular, 14 * c, card.x + 24 * c,
                           card.y + 88 * c + 22 * c * float(i) + 0.36f * 14 * c, lines[i], color(Slot::TextMuted), 1, 0);
    if (!look.footer.empty())
        ui.fonts.draw_text(canvas, face_mono, 11.5f * c, card.x + 24 * c, card.y + card.h - 24 * c + 0.36f * 11.5f * c,
                           look.footer, color(Slot::TextDim), 1, 0);
}

void error_card(Ui& ui, Canvas& canvas, const ui::ViewModel& view, float W, float H, float c) {
    const CardLook look{"Can't play this one.", "Press O to pick another file.", color(Slot::Danger).times(0.6f),
                        icon::Error, color(Slot::Danger)};
    message_card(ui, canvas, failure_text(view), look, W, H, c, std::numeric_limits<float>::infinity());
}

// Over a picture that can't be shown while the sound plays on, for as long as it is missing.
void picture_note_card(Ui& ui, Canvas& canvas, std::string_view note, float W, float H, float c, float floor) {
    const CardLook look{"Can't show the picture.", {}, color(Slot::Ink500), icon::Info, color(Slot::Violet400)};
    message_card(ui, canvas, note, look, W, H, c, floor);
}

void centre_content(Ui& ui, Canvas& canvas, const ui::ViewModel& view, const ChromeLayout& l) {
    const float W = l.window_w, H = l.window_h, c = l.scale;
    const float floor = std::min(l.controls_top(), bottom_subtitles_top(ui, view, l).value_or(H));
    const auto badge = [&] {
        const auto cy = centre_line(floor, H, c, 76 * c, 80 * c);
        if (cy) audio_badge(ui, canvas, view, W, *cy, c);
        return cy;
    };
    switch (view.state) {
    case PlaybackState::Opening:
    case PlaybackState::Buffering: {
        // Waiting is shown even where nothing else fits.
        auto cy = view.state == PlaybackState::Buffering && !view.has_video ? badge() : std::nullopt;
        if (!cy) cy = centre_line(floor, H, c, 35 * c, 11 * c);
        spinner(ui, canvas, W, cy.value_or(H / 2), c);
        break;
    }
    case PlaybackState::Paused:
    case PlaybackState::Ended:
    case PlaybackState::Playing:
        if (shows_picture_note_card(view)) {
            picture_note_card(ui, canvas, *view.picture_note, W, H, c, floor);
        } else if (!view.has_video) {
            badge();
        } else if (view.state != PlaybackState::Playing) {
            if (const auto cy = centre_line(floor, H, c, 54 * c, 30 * c)) big_play_button(ui, canvas, W, *cy, c);
        }
        break;
    case PlaybackState::Failed:
        error_card(ui, canvas, view, W, H, c);
        break;
    case PlaybackState::Idle:
        break;
    }
}

}  // namespace

void draw_drop_frame(Canvas& canvas, float W, float H, float c) {
    canvas.stroke_round_rect({10 * c, 10 * c, W - 20 * c, H - 20 * c}, 24 * c, 2 * c, color(Slot::Magenta500), 0.9f);
    canvas.stroke_round_rect({13 * c, 13 * c, W - 26 * c, H - 26 * c}, 21 * c, 8 * c, color(Slot::Magenta500), 0.12f);
}

void Ui::draw_player(Canvas& canvas, const ui::ViewModel& view) {
    const ChromeLayout layout = player_chrome::layout(*this, view);
    const float W = float(width), H = float(height), c = scale;
    {
        // A video picture is no page: what lies on it takes the stage colours, which read on
        // the dark scrims whatever the theme. The error card brings its own surface.
        const StageColours stage(view.has_video && view.state != PlaybackState::Failed);
        const bool chrome = view.state != PlaybackState::Failed && chrome_visibility > 0.005f;
        if (chrome) draw_chrome_shades(*this, canvas, view, layout);
        centre_content(*this, canvas, view, layout);
        if (view.state != PlaybackState::Failed) {
            draw_subtitles(*this, canvas, view, layout);
            if (chrome) draw_control_bar(*this, canvas, view, layout);
        }
    }
    // The missing sound's line stays over the picture; the passing status messages rise above it.
    float toast_y = toast_base(*this, view, layout);
    if (const auto top = draw_sound_note_line(*this, canvas, view, toast_y)) toast_y = *top - 44 * c;
    draw_status_toast(*this, canvas, toast_y, c, W);
    if (const auto tip = chrome_tooltip(*this, view, layout)) draw_tooltip(*this, canvas, *tip, W, H);
    draw_audio_panel(*this, canvas, view);
    draw_shortcuts_page(canvas, *this, {view.can_edit_tags, view.can_quit});
    draw_dialog(*this, canvas, view);
    if (const auto tip = overlay_tooltip(*this, view)) draw_tooltip(*this, canvas, *tip, W, H);
    if (file_hover && (pointer || layout.card.w > 0)) draw_drop_frame(canvas, W, H, c);
    draw_menus(canvas, *this);
}

}  // namespace kwz::ui
