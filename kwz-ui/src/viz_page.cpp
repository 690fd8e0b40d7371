// The Visualizer page: entering and leaving it, the visualizer's picture as the library
// view's backdrop, the overlay over it, and its keys.
#include <algorithm>

#include "kwz-ui/src/actions.h"
#include "kwz-ui/src/draw.h"
#include "kwz-ui/src/player.h"
#include "kwz-ui/src/text.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/src/viz_page.h"

namespace kwz::ui {
namespace {

const Rgba shadow_ink = Rgba::from_rgb_hex(0x05020f);
// Hover kind of the toolbar's buttons; hover.first then carries the button's kind.
constexpr uint8_t toolbar_hover = 23;

bool picture_usable(const BackdropPicture* p) {
    // The order of the tests matters: the null and zero-width checks guard the divisions. Dividing
    // the byte count by 4 and then by the width counts whole rows without a width * height product
    // that could overflow. Extra bytes after the last row are accepted.
    return p && p->width > 0 && p->pixels.size() / 4 / p->width >= p->height;
}

// Texts are placed by their line; the baseline sits 0.36 of the size below it.
float baseline(float line, float size) { return line + 0.36f * size; }

void centred(Ui& ui, Canvas& canvas, uint8_t face, float size, float cx, float line, std::string_view text, Rgba colour,
             float spacing) {
    const float w = ui.fonts.measure(face, text, size, spacing);
    ui.fonts.draw_text(canvas, face, size, cx - w / 2, baseline(line, size), text, colour, 1, spacing);
}

// The title, artist and clocks from line y0 down, clear of the toolbar while it shows: lifted
// over it when its texts would reach the toolbar, and left out when they fit nowhere between
// it and the back pill.
void draw_title(Ui& ui, Canvas& canvas, const ui::ViewModel& view, float W, float H, float s) {
    // The page draws the toolbar from a visibility of 0.01 on, but the title makes way for it only
    // above 0.3.
    const bool chrome = ui.chrome_visibility > 0.3f;
    float y0 = H - 190 * s - (chrome ? 12 * s : 0);
    const std::string clocks = format_clock(view.position) + " / " + (view.duration ? format_clock(*view.duration) : "--:--");
    if (chrome) {
        const std::vector<VisualizerButton> bar = visualizer_toolbar(ui);
        // The drawn pill starts 14 s left of its first button and 8 s above it, so these edges
        // keep 8 s more clear. At scale 1 in a 1920 x 1080 window they are 731 and 898: with y0 at
        // 878 an artist line reaches down to 924, and if it also runs right of 731 the block moves
        // up to 828.
        const float pill_x = bar.front().rect.x - 22 * s, pill_y = bar.front().rect.y - 16 * s;
        // Each line: how far below y0 its glyphs reach, and how far right.
        const std::pair<float, float> lines[] = {
            {20 * s, 40 * s + std::min(ui.fonts.measure(face_bold, view.title, 34 * s, -0.4f * s), W - 80 * s)},
            {46 * s, 40 * s + std::min(ui.fonts.measure(face_medium, view.artist, 20 * s, 0), W - 80 * s)},
            {70 * s, 40 * s + ui.fonts.measure(face_mono, clocks, 13 * s, 0)}};
        // One colliding line lifts all three: the clocks, which reach lowest, then end at pill_y.
        // A second hit would only set the same y0 again.
        for (const auto& [below, right] : lines)
            if (y0 + below > pill_y && right > pill_x) y0 = pill_y - 70 * s;
        // The back pill ends at 58 s, so a title reckoned to rise 30 s above its line has to start
        // at least 8 s below that.
        if (y0 - 30 * s < 66 * s) return;  // no room under the back pill
    }
    const std::string title = ui.fonts.elide(face_bold, 34 * s, view.title, W - 80 * s);
    ui.fonts.draw_text(canvas, face_bold, 34 * s, 40 * s, baseline(y0, 34 * s), title, color(Slot::TextStrong), 1, -0.4f * s);
    if (!view.artist.empty()) {
        const std::string artist = ui.fonts.elide(face_medium, 20 * s, view.artist, W - 80 * s);
        ui.fonts.draw_text(canvas, face_medium, 20 * s, 40 * s, baseline(y0 + 34 * s, 20 * s), artist, color(Slot::TextBody), 1, 0);
    }
    ui.fonts.draw_text(canvas, face_mono, 13 * s, 40 * s, baseline(y0 + 62 * s, 13 * s), clocks, color(Slot::Cyan400), 1, 0);
}

void draw_back_and_label(Ui& ui, Canvas& canvas, const ui::ViewModel& view, float W, float s, float v) {
    // The pill's middle is at 39 s (20 s plus half of 38 s), the line shared by the icon, both
    // texts and the label at the right.
    const Rect pill{24 * s, 20 * s, 110 * s, 38 * s};
    canvas.fill_round_rect(pill, 19 * s, Paint::solid(color(Slot::Ink900).times(0.7f)), v);
    canvas.stroke_round_rect(pill, 19 * s, 1 * s, white_on_page().times(0.2f), v);
    icon::draw(ui.icons, canvas, 42, 46 * s, 39 * s, 18 * s, color(Slot::TextBody), v, false);
    ui.fonts.draw_text(canvas, face_medium, 13 * s, 64 * s, baseline(39 * s, 13 * s), "Esc  Back", color(Slot::TextBody), v, 0);
    const std::string label = view.viz_effect + " \u00b7 " + view.viz_scheme;
    const float w = ui.fonts.measure(face_mono_bold, label, 11.5f * s, 1.2f * s);
    ui.fonts.draw_text(canvas, face_mono_bold, 11.5f * s, W - 28 * s - w, baseline(39 * s, 11.5f * s), label, color(Slot::Cyan400), v, 1.2f * s);
}

void draw_stopped_card(Ui& ui, Canvas& canvas, float W, float H, float s) {
    const float cx = W / 2, t = H / 2 - 110 * s;
    const Rect card{cx - 250 * s, t, 500 * s, 190 * s};
    canvas.fill_round_rect(card, 24 * s, Paint::solid(color(Slot::Ink800).times(0.94f)), 1);
    canvas.stroke_round_rect(card, 24 * s, 1 * s, color(Slot::BorderSubtle), 1);
    icon::draw(ui.icons, canvas, 46, cx, t + 52 * s, 30 * s, color(Slot::Violet400), 1, false);
    centred(ui, canvas, face_bold, 22 * s, cx, t + 100 * s,
            ui.reduce_motion ? "The visualizer is resting." : "The visualizer is off.", color(Slot::TextStrong), -0.2f * s);
    const std::string_view body = ui.reduce_motion
                                      ? "Motion is reduced on this device. Press Enter to start a calm version."
                                      : "Press Enter to start it.";
    // The wrapping takes the unscaled size beside the scale, while the drawing below takes 14 * s.
    // A second line lands at t + 152 s, still inside the card's 190 s.
    const auto lines = text::wrap_to_width(ui.fonts, s, face_regular, 14, body, 440 * s, 2);
    for (size_t i = 0; i < lines.size(); ++i)
        centred(ui, canvas, face_regular, 14 * s, cx, t + 130 * s + 22 * s * float(i), lines[i], color(Slot::TextMuted), 0);
}

uint8_t toolbar_icon(uint8_t kind, bool running) {
    // Indexed by button kind, so kind must be 0 to 5. Entry 4 only holds a place, since that
    // button's icon depends on whether the visualizer runs.
    static constexpr uint8_t icons[] = {42, 17, 46, 45, 0, 48};
    return kind == 4 ? (running ? 1 : 0) : icons[kind];
}

void draw_toolbar(Ui& ui, Canvas& canvas, const ui::ViewModel& view, float s, float v) {
    const std::vector<VisualizerButton> buttons = visualizer_toolbar(ui);
    const Rect& first = buttons.front().rect;
    const Rect& last = buttons.back().rect;
    const Rect pill{first.x - 14 * s, first.y - 8 * s, last.x + last.w - first.x + 28 * s, first.h + 16 * s};
    canvas.draw_shadow(pill, pill.h / 2, 6 * s, 20 * s, shadow_ink.with_alpha(0x96), v);
    canvas.fill_round_rect(pill, pill.h / 2, Paint::solid(color(Slot::Ink800).times(0.92f)), v);
    canvas.stroke_round_rect(pill, pill.h / 2, 1 * s, white_on_page().times(0.14f), v);
    for (const VisualizerButton& b : buttons) {
        const bool hovered = ui.hover.kind == toolbar_hover && ui.hover.first == b.kind;
        if (hovered) canvas.fill_round_rect(b.rect, b.rect.h / 2, Paint::solid(white_on_page().times(0.12f)), v);
        const bool active = (b.kind == 3 && ui.visualizer_title) || (b.kind == 4 && ui.visualizer) ||
                            (b.kind == 5 && view.viz_cycle);
        const Rgba colour = active || hovered ? color(Slot::Cyan400) : color(Slot::TextBody);
        icon::draw(ui.icons, canvas, toolbar_icon(b.kind, ui.visualizer), b.rect.x + b.rect.w / 2, b.rect.y + b.rect.h / 2,
                   18 * s, colour, v, false);
    }
    if (buttons.size() >= 2 && !view.viz_effect.empty()) {
        // The effect's name is centred in the 118 s that visualizer_toolbar leaves between the
        // first two buttons.
        const float gap_centre = (first.x + first.w + buttons[1].rect.x) / 2;
        const float mid = first.y + first.h / 2;
        const float w = ui.fonts.measure(face_medium, view.viz_effect, 13 * s, 0);
        ui.fonts.draw_text(canvas, face_medium, 13 * s, gap_centre - w / 2, baseline(mid, 13 * s), view.viz_effect,
                           color(Slot::TextStrong), v, 0);
    }
}

}  // namespace

// The row is 414 s wide: six buttons of 44 s, five gaps of 8 s, and 110 s more after the first
// button for the effect's name. At scale 1 in a window 1000 wide the buttons start at 293, 455,
// 507, 559, 611 and 663, and the last ends at 707, as far from the right edge as the first is from
// the left. The painters call front() and back() unchecked, so the list must stay non-empty and in
// this order.
std::vector<VisualizerButton> visualizer_toolbar(const Ui& ui) {
    const float W = float(ui.width), H = float(ui.height), s = ui.scale;
    // Below a width of 600 s the player bar is reckoned at 152 s instead of 96 s. The buttons
    // start 70 s above it and are 40 s high, which leaves 30 s free.
    const float bar_height = (W < 600 * s ? 152 : 96) * s;
    const float y = H - bar_height - 70 * s;
    const float x0 = (W - (5 * 8 + 6 * 44 + 110) * s) / 2;
    std::vector<VisualizerButton> out;
    for (uint8_t k = 0; k < 6; ++k)
        out.push_back({k, {k == 0 ? x0 : x0 + 110 * s + float(k) * 52 * s, y, 44 * s, 40 * s}});
    return out;
}

void Ui::update_backdrop(Canvas& layer, const ui::ViewModel&, const BackdropPicture* picture) {
    // Numbers each painting of the layer; copy_backdrop stores the number in frame_backdrop to
    // tell which backdrop a frame was given.
    ++backdrops_painted;
    const bool page = library_page == now_playing_page || library_page == visualizer_page;
    // The picture may be null up to here. Past the early return below it is non-null and holds at
    // least width * height * 4 bytes, which the copy further down relies on.
    picture_backdrop = page && !detail.open() && visualizer && picture_usable(picture);
    if (!picture_backdrop) {
        night_glow_cache.paint(layer, night_glow());
        return;
    }
    const Rect whole{0, 0, float(layer.width()), float(layer.height())};
    const uint32_t w = uint32_t(picture->width), h = uint32_t(picture->height);
    if (library_page == visualizer_page) {
        layer.blit_scaled(whole, picture->pixels, w, h);
        return;
    }
    // The picture is const, so the now-playing page dims a copy. Widening w first keeps the byte
    // count from being multiplied in 32 bits.
    dimmed_backdrop.assign(picture->pixels.begin(), picture->pixels.begin() + ptrdiff_t(size_t(w) * h * 4));
    for (size_t i = 0; i < dimmed_backdrop.size(); i += 4) {
        // 220206 / 2^19 is just over 0.42, so the truncating shift keeps exact products whole: 100
        // becomes 42, and 255 becomes 107.
        for (size_t c = 0; c < 3; ++c) dimmed_backdrop[i + c] = uint8_t((uint32_t(dimmed_backdrop[i + c]) * 220206) >> 19);
        dimmed_backdrop[i + 3] = 255;
    }
    layer.blit_scaled(whole, dimmed_backdrop, w, h);
}

void Ui::copy_backdrop(const Canvas& layer, Canvas& frame) {
    // The tiles are cut where the side rail ended last frame, which the page seldom crosses.
    const std::optional<LibraryGeometry>& g = last_geometry;
    // A rail ending left of the window would give a negative float, which must not be converted to
    // unsigned. A narrow layout, or no geometry yet, gives 0.
    const uint32_t rail_end = g && !g->narrow ? uint32_t(std::max(g->rail.x + g->rail.w, 0.0f)) : 0;
    frame_backdrop = backdrops_painted;
    // Relies on update_backdrop having set picture_backdrop for this layer. When the cache takes
    // over the glow, the full copy is skipped.
    if (!picture_backdrop && night_glow_cache.defer(frame, rail_end)) return;
    frame.copy_from(layer);
}

void Ui::draw_visualizer_page(Canvas& canvas, const ui::ViewModel& view) {
    const float W = float(width), H = float(height), s = scale, v = chrome_visibility;
    const Rgba ink = color(Slot::Ink900);
    canvas.fill_rect({0, 0, W, 84 * s}, Paint::vertical(ink.times(0.7f), ink.with_alpha(0)), std::max(v, 0.0f));
    // This shade stays at full strength while the top one fades with the controls, because the
    // title and clocks are still drawn over it.
    canvas.fill_rect({0, H - 210 * s, W, 210 * s}, Paint::vertical(ink.with_alpha(0), ink.times(0.78f)), 1);
    if (visualizer_title && view.state != ui::PlaybackState::Idle) draw_title(*this, canvas, view, W, H, s);
    if (v > 0.01f) draw_back_and_label(*this, canvas, view, W, s, v);
    if (!visualizer) draw_stopped_card(*this, canvas, W, H, s);
    if (v > 0.01f) draw_toolbar(*this, canvas, view, s, v);
}

// Pushes exactly one command when it returns true and leaves out untouched when it returns false.
bool visualizer_key(const core::input::KeyDown& key, std::vector<ui::UiCommand>& out) {
    using ui::VisualizerAction;
    const auto action = [](VisualizerAction a) { return ui::UiCommand{uint8_t(a)}; };
    if (key.mods.alt || key.mods.ctrl || key.mods.logo) return false;
    // With Shift only V is taken; Shift+C or a shifted arrow goes to the shortcut table. Both
    // letter cases are tested because Caps Lock can swap them.
    if (key.mods.shift) {
        if (!key.key.is_character('v') && !key.key.is_character('V')) return false;
        out.push_back(action(VisualizerAction::ToggleEffectCycling));
        return true;
    }
    // A plain V matches nothing here and is left to the table. Left sends its step of -1 as the
    // byte 255, the same bits as an int8_t.
    if (key.key.is_character('c') || key.key.is_character('C')) out.push_back(action(VisualizerAction::NextColorScheme));
    else if (key.key.is_character('t') || key.key.is_character('T')) out.push_back(action(VisualizerAction::ToggleTitle));
    else if (key.key == core::UiKey::named(core::NamedKey::Enter)) out.push_back(action(VisualizerAction::ToggleAnimation));
    else if (key.key == core::UiKey::named(core::NamedKey::Left))
        out.push_back(ui::UiCommand{uint8_t(VisualizerAction::StepEffect), uint8_t(int8_t(-1))});
    else if (key.key == core::UiKey::named(core::NamedKey::Right))
        out.push_back(ui::UiCommand{uint8_t(VisualizerAction::StepEffect), 1});
    else if (key.key == core::UiKey::named(core::NamedKey::Escape)) out.push_back(ui::UiCommand::of(ui::Command::ToggleVisualizerPage));
    else return false;
    return true;
}

}  // namespace kwz::ui
