/*
 * Paints a placeholder interface from flat rectangles, holds a timed status line and turns a few
 * keys into commands. set_status and set_library_open raise the redraw flag; tick ends an expired
 * status, then returns the flag and clears it, so each request is reported once. The player and
 * library handlers share one key mapping. The drawing methods only read the state, and their fixed
 * sizes are multiplied by scale.
 */
#include "kwz-app/src/ui_state.h"

#include <algorithm>
#include <variant>

namespace kwz::app {
namespace {

const ui::Rgba page = ui::Rgba::from_rgb_hex(0x07060d);
const ui::Rgba panel = ui::Rgba::from_rgb_hex(0x16131f);
const ui::Rgba status_band = ui::Rgba::from_rgb_hex(0x2b2540);

void fill(ui::Canvas& canvas, const ui::Rect& rect, ui::Rgba color, float opacity = 1.0f) {
    canvas.fill_rect(rect, ui::Paint::solid(color), opacity);
}

ui::Rect whole(const ui::Canvas& canvas) {
    return {0, 0, static_cast<float>(canvas.width()), static_cast<float>(canvas.height())};
}

// The keys the stand-in knows: B library or player, F full screen, O open.
std::vector<UiCommand> key_commands(const core::InputEvent& event) {
    const auto* key = std::get_if<core::input::KeyDown>(&event);
    // Shift is not tested, because it only changes the letter's case and both cases are matched
    // below.
    if (!key || key->mods.ctrl || key->mods.alt || key->mods.logo) return {};
    if (key->key.is_character(U'b') || key->key.is_character(U'B')) return {UiCommand::of(Command::ToggleLibrary)};
    if (key->key.is_character(U'f') || key->key.is_character(U'F')) return {UiCommand::of(Command::ToggleFullscreen)};
    if (key->key.is_character(U'o') || key->key.is_character(U'O')) return {UiCommand::of(Command::OpenFiles)};
    return {};
}

}  // namespace

void Ui::set_status(std::string text, int64_t now) {
    status = std::move(text);
    status_deadline = now + status_duration_us;
    redraw = true;
}

void Ui::set_library_open(bool open) {
    library_open = open;
    redraw = true;
}

void Ui::set_size(uint32_t w, uint32_t h, float s) {
    width = w;
    height = h;
    // A factor below 0.5 is raised to it, so 0.25 gives a 20 pixel status band rather than a 10
    // pixel one.
    scale = std::max(s, 0.5f);
}

// Must be given the clock that set_status was given: a status set at 1,000,000 is dropped by the
// first tick at or after 2,400,000.
bool Ui::tick(int64_t now) {
    if (status && now >= status_deadline) {
        status.reset();
        redraw = true;
    }
    return std::exchange(redraw, false);
}

std::vector<UiCommand> Ui::handle_event(const core::InputEvent& event) { return key_commands(event); }

std::vector<UiCommand> Ui::on_library_event(const core::InputEvent& event) { return key_commands(event); }

void Ui::update_backdrop(ui::Canvas& canvas) const { fill(canvas, whole(canvas), page); }

void Ui::draw_frame(ui::Canvas& canvas) const {
    fill(canvas, {0, 0, 240 * scale, static_cast<float>(canvas.height())}, panel);
    if (status) fill(canvas, {0, canvas.height() - 40 * scale, whole(canvas).w, 40 * scale}, status_band);
}

void Ui::draw_player(ui::Canvas& canvas) const {
    const ui::Rect all = whole(canvas);
    fill(canvas, {0, all.h - 72 * scale, all.w, 72 * scale}, panel, chrome);
    // Sits directly on the control bar: at height 720 and scale 1 it covers 608 to 648 and the bar
    // 648 to 720. It ignores chrome, so it stays readable when the controls fade.
    if (status) fill(canvas, {0, all.h - 112 * scale, all.w, 40 * scale}, status_band);
}

void draw_backdrop(ui::Canvas& canvas, const core::RgbaImage* picture) {
    const ui::Rect all = whole(canvas);
    fill(canvas, all, page);
    if (!picture || picture->height == 0) return;
    // The picture fitted inside the window, centred, keeping its shape.
    const float k = std::min(all.w / static_cast<float>(picture->width), all.h / static_cast<float>(picture->height));
    const float pw = picture->width * k, ph = picture->height * k;
    // A 640x480 picture in a 1280x720 window gets k = min(2, 1.5) = 1.5, so it is drawn 960x720
    // with 160 pixels of page colour on either side.
    canvas.blit_scaled({(all.w - pw) / 2, (all.h - ph) / 2, pw, ph}, picture->pixels, picture->width, picture->height);
}

}  // namespace kwz::app
