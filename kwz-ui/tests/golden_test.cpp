// Whole sheets compared with committed pictures: every primitive, every face and every icon.
// Rewrite them with KWZ_UPDATE_GOLDEN=1 and look at each sheet before committing it.
#include <gtest/gtest.h>

#include <cmath>

#include "kwz-ui/src/draw.h"
#include "kwz-ui/src/font.h"
#include "kwz-ui/src/icon.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/tests/canvas_util.h"

namespace kwz::ui {
namespace {

// A colourful test picture: hue bands across, brightness down, a white frame.
std::vector<uint8_t> test_picture(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            const bool frame = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            p[0] = frame ? 255 : uint8_t(x * 255 / w);
            p[1] = frame ? 255 : uint8_t(y * 255 / h);
            p[2] = frame ? 255 : uint8_t(((x / 4 + y / 4) % 2) * 200);
            p[3] = 255;
        }
    }
    return px;
}

// A premultiplied disc with a soft rim, like the application's logo.
std::vector<uint8_t> test_logo(uint32_t n) {
    std::vector<uint8_t> px(size_t(n) * n * 4);
    for (uint32_t y = 0; y < n; ++y) {
        for (uint32_t x = 0; x < n; ++x) {
            const float d = std::hypot(float(x) + 0.5f - float(n) / 2, float(y) + 0.5f - float(n) / 2);
            const float a = std::clamp(float(n) / 2 - d, 0.0f, 1.0f);
            uint8_t* p = &px[(size_t(y) * n + x) * 4];
            p[0] = uint8_t(255 * a);
            p[1] = uint8_t(43 * a);
            p[2] = uint8_t(214 * a);
            p[3] = uint8_t(255 * a);
        }
    }
    return px;
}

TEST(GoldenSheet, Primitives) {
    Palette::builtin().apply_globals();
    Canvas c(480, 360);
    c.fill_radial_gradient({gradient(Gradient::Night, 0, 0.45f, 1), 90, 80, 30, 0});
    // Rectangles: solid with fractional rows, the four gradient kinds, a translucent veil.
    c.fill_rect({10.5f, 10.25f, 60, 30.5f}, Paint::solid(color(Slot::Magenta500)), 1);
    c.fill_rect({80, 10, 60, 31}, Paint::vertical(color(Slot::Cyan500), color(Slot::Violet600)), 1);
    c.fill_rect({150, 10, 60, 31}, Paint::horizontal(color(Slot::Warning), color(Slot::Danger).with_alpha(0)), 1);
    c.fill_rect({220, 10, 120, 31}, shimmer_paint(), 1);
    c.fill_rect({350, 10, 120, 31}, shimmer_accent(), 0.7f);
    c.fill_rect({0, 50, 480, 20}, Paint::solid(Rgba::from_rgba(0, 0, 0, 140)), 1);
    // Rounded shapes: radii from square to stadium, outlines of several widths.
    for (int i = 0; i < 5; ++i) {
        const Rect r{10.0f + float(i) * 94, 80.3f, 84, 50};
        c.draw_shadow(r, float(i) * 6, 6, float(i) * 7, Rgba::from_rgb_hex(0x05020f), 0.8f);
        c.fill_round_rect(r, float(i) * 6, Paint::solid(color(Slot::Ink700)), 1);
        c.stroke_round_rect(r, float(i) * 6, 0.5f + float(i) * 0.75f, color(Slot::Cyan400), 1);
    }
    c.fill_round_rect({10.4f, 150, 200, 36}, 100, shimmer_paint(), 1);
    c.fill_round_rect({220, 150, 120, 36}, 10, Paint::vertical(color(Slot::Ink500), color(Slot::Ink900)), 0.9f);
    c.stroke_round_rect({350, 150, 120, 36}, 18, 2, color(Slot::FocusRing), 0.8f);
    // Pictures: scaled up, scaled down, rounded, clipped at the left edge; the square logo.
    const std::vector<uint8_t> pic = test_picture(37, 23);
    c.blit_scaled({-20.4f, 200.6f, 150, 90}, pic, 37, 23);
    c.blit_scaled({140, 200, 18, 11}, pic, 37, 23);
    c.blit_scaled_rounded({170, 200, 150, 90}, 16, pic, 37, 23);
    c.blit_scaled_rounded({330, 200, 90, 90}, 45, pic, 37, 23);
    const std::vector<uint8_t> logo = test_logo(64);
    c.draw_square_image({425, 200, 48, 48}, logo, 64, 1);
    c.draw_square_image({425, 255, 30.5f, 30.5f}, logo, 64, 0.5f);
    // Masks through blend_mask directly, partly off the canvas.
    std::vector<uint8_t> ramp(64 * 16);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t((i % 64) * 4);
    c.blend_mask(-8, 300, 64, 16, ramp, color(Slot::Lime500), 1);
    c.blend_mask(440, 340, 64, 16, ramp, color(Slot::White), 0.5f);
    EXPECT_EQ(compare_golden(c, "sheet_primitives", 0), "");
}

TEST(GoldenSheet, Faces) {
    FontSet fonts = FontSet::load();
    Canvas c(640, 420);
    c.fill_rect({0, 0, 640, 420}, Paint::solid(Rgba::from_rgb_hex(0x120c1f)), 1);
    const Rgba ink = Rgba::from_rgb_hex(0xffeffb);
    const char* sample = "Sonderquay \u2013 \u201cPlay\u201d 0:42 / 3:07 \u2022 caf\u00e9 \u00bd \u2026";
    float y = 26;
    for (uint8_t face = 0; face < face_count; ++face) {
        for (const float size : {12.0f, 17.5f, 24.0f}) {
            fonts.draw_text(c, face, size, 10, y, sample, ink, 1, 0);
            y += size + 6;
        }
    }
    // The first extra face: Vietnamese, Greek and Cyrillic through every fixed face.
    fonts.draw_text(c, face_regular, 18, 10, y + 4, "Ti\u1ebfng Vi\u1ec7t \u03a9\u03bc\u03ad\u03b3\u03b1 \u0416\u0443\u0440\u043d\u0430\u043b", ink, 1, 0);
    fonts.draw_text(c, face_mono, 18, 330, y + 4, "\u0141\u00f3d\u017a \u0161\u0165\u0159", ink, 1, 0);
    y += 30;
    // Letter spacing, slant, opacity and colour.
    fonts.draw_text(c, face_bold, 14, 10, y, "LIBRARY", Rgba::from_rgb_hex(0x19e3ff), 1, 2.5f);
    fonts.draw_text_slanted(c, face_regular, 22, 150, y, "An oblique subtitle line", ink, 1, 0.2f);
    fonts.draw_text(c, face_medium, 16, 450, y, "faded 40%", ink, 0.4f, 0);
    EXPECT_EQ(compare_golden(c, "sheet_faces", 1), "");
}

TEST(GoldenSheet, Icons) {
    IconCache cache;
    Canvas c(16 * 56, 8 * 56);
    c.fill_rect({0, 0, float(c.width()), float(c.height())}, Paint::solid(Rgba::from_rgb_hex(0x120c1f)), 1);
    const Rgba ink = Rgba::from_rgb_hex(0xffffff);
    for (uint8_t i = 0; i < icon::icon_count; ++i) {
        // Each icon at 24 px above its 48 px form, 59 of them over two bands of rows.
        const float x = 28.0f + float(i % 16) * 56, y = float(i / 16) * 112;
        icon::draw(cache, c, i, x, y + 20, 24, ink, 1, false);
        icon::draw(cache, c, i, x, y + 72, 48, ink, 1, false);
    }
    // The filled forms the screens use.
    const uint8_t filled[] = {icon::Play, icon::Pause, icon::Previous, icon::Next, icon::Heart};
    for (size_t k = 0; k < std::size(filled); ++k) {
        const float x = 28.0f + float(11 + k % 5) * 56;
        icon::draw(cache, c, filled[k], x, 3 * 112 + 20, 24, Rgba::from_rgb_hex(0xff2bd6), 1, true);
        icon::draw(cache, c, filled[k], x, 3 * 112 + 72, 48, Rgba::from_rgb_hex(0xff2bd6), 1, true);
    }
    EXPECT_EQ(compare_golden(c, "sheet_icons", 0), "");
}

}  // namespace
}  // namespace kwz::ui
