// The small pieces the library pages share: text helpers, pill buttons, cover and poster
// tiles with their placeholders, the favourite heart, the playing indicator and the logo.
#include <algorithm>
#include <array>
#include <cmath>

#include "kwz-ui/src/lib_ui/draw/paint.h"
#include "kwz-ui/src/theming.h"

namespace kwz::ui {
namespace {

// The step from the middle line that callers pass to the y that draw_text takes, as a share of the
// font size: 5.4 at size 15. Code that calls draw_text directly does not get it.
constexpr float line_drop = 0.36f;

// |pw - ph| < 1.5 (covers) or aspect within 0.05 (posters) fill; others fit centred on a tile.
void draw_picture(Painter& p, const Rect& r, float radius, const std::shared_ptr<const library::DrawableThumbnail>& pic,
                  bool fills, Slot under, float opacity) {
    ScaledCopy& copy = p.ui.scaled_covers.copy_for(pic);
    if (fills) {
        p.canvas.blit_scaled_rounded(r, radius, pic->pixels, pic->width, pic->height, copy);
        return;
    }
    p.canvas.fill_round_rect(r, radius, Paint::solid(color(under)), opacity);
    // The smaller ratio keeps the whole picture inside. A 1600x900 picture in a 200x200 tile gets
    // 0.125, so it is drawn 200x112.5 with 43.75 free above and below. The corner radius is then
    // capped at half the drawn sides, as a narrow picture may be thinner than the tile's rounding.
    const float k = std::min(r.w / float(pic->width), r.h / float(pic->height));
    const float w = float(pic->width) * k, h = float(pic->height) * k;
    p.canvas.blit_scaled_rounded({r.x + (r.w - w) / 2, r.y + (r.h - h) / 2, w, h}, std::min({radius, w / 2, h / 2}),
                                 pic->pixels, pic->width, pic->height, copy);
}

// The gradient tile of a missing picture, one of three by the seed.
void placeholder(Painter& p, const Rect& r, float radius, uint32_t seed, float opacity) {
    static constexpr std::array<std::pair<Slot, Slot>, 3> pairs{
        {{Slot::Violet600, Slot::Magenta700}, {Slot::Cyan600, Slot::Violet600}, {Slot::Magenta700, Slot::Ink600}}};
    // The same seed gives the same pair each time, so an item keeps its colours between frames.
    const auto [top, bottom] = pairs[seed % 3];
    p.canvas.fill_round_rect(r, radius, Paint::vertical(color(top).times(0.55f), color(bottom).times(0.55f)), opacity);
}

std::shared_ptr<const library::DrawableThumbnail> cached(const Painter& p, uint64_t art) {
    return cached_picture(p.ui, p.library(), art);
}

// Each pixel is computed from its centre: first how much of it the rounded square covers, then the
// gradient colour, then white where the triangle lies.
std::vector<uint8_t> make_logo(uint32_t n) {
    // A rounded square in the accent gradient with a white play triangle, premultiplied.
    std::vector<uint8_t> out(size_t(n) * n * 4);
    const float r = float(n) * 0.22f, half = float(n) / 2;
    for (uint32_t y = 0; y < n; ++y) {
        for (uint32_t x = 0; x < n; ++x) {
            const float px = float(x) + 0.5f, py = float(y) + 0.5f;
            // dx and dy measure how far the pixel lies beyond the centres of the corner arcs, and
            // are 0 between them. Their hypotenuse compared with r gives the distance to the edge,
            // and the added 0.5 spreads the edge over one pixel. For n = 64, r is 14.08: pixel (0,
            // 32) has dx 13.58 and cover 1, while the corner pixel (0, 0) is about 19.2 away and
            // gets 0.
            const float dx = std::max(std::fabs(px - half) - (half - r), 0.0f);
            const float dy = std::max(std::fabs(py - half) - (half - r), 0.0f);
            const float cover = std::clamp(r - std::hypot(dx, dy) + 0.5f, 0.0f, 1.0f);
            // t runs along the diagonal from almost 0 at the top left to almost 1 at the bottom
            // right, taking red from 0.91 to 0.46 and blue from 0.62 to 0.92.
            const float t = (px + py) / (2 * float(n));
            float red = 0.91f - 0.45f * t, green = 0.25f + 0.2f * t, blue = 0.62f + 0.3f * t;
            // The triangle: left edge at 0.38, tip at 0.72 of the side.
            const float u = px / float(n), v = py / float(n);
            // Half the triangle's height at this column: 0.31 at the left edge, falling evenly to
            // 0 at the tip.
            const float spread = (0.72f - u) * 0.5f / 0.34f * 0.62f;
            if (u >= 0.38f && u <= 0.72f && std::fabs(v - 0.5f) <= spread) red = green = blue = 1.0f;
            uint8_t* o = &out[(size_t(y) * n + x) * 4];
            o[0] = uint8_t(std::lround(red * cover * 255));
            o[1] = uint8_t(std::lround(green * cover * 255));
            o[2] = uint8_t(std::lround(blue * cover * 255));
            o[3] = uint8_t(std::lround(cover * 255));
        }
    }
    return out;
}

}  // namespace

// Gives a picture only when both sides are non-zero and the buffer holds at least height rows of
// four bytes a pixel; otherwise null, which callers draw as a placeholder. The zero tests must
// come first because width is a divisor. Dividing the size also avoids a product that could
// overflow: 40000 bytes at width 100 make 100 rows, so a height of 101 is refused.
std::shared_ptr<const library::DrawableThumbnail> cached_picture(Ui& ui, const library::Library& lib, uint64_t art) {
    auto pic = lib.image_cache.drawable(ui.drawables, lib.change_counter, art);
    if (!pic || pic->width == 0 || pic->height == 0 || pic->pixels.size() / 4 / pic->width < pic->height) return nullptr;
    return pic;
}

// The page being selected is not enough: an open detail hides it, and so does the home state until
// the library is opened.
bool now_playing_shown(const Ui& ui) {
    return ui.library_page == page::now_playing && !ui.detail.open() && !(ui.home && !ui.library_open);
}

bool Ui::library_shows_picture() const { return now_playing_shown(*this); }

// Shown while now is 0 to 529,999, hidden for the next 530,000, and so on. A negative now counts
// as 0, so the caret shows.
bool caret_shown(int64_t now) { return (std::max<int64_t>(now, 0) / 530'000) % 2 == 0; }

void Painter::text(uint8_t face, float size, float x, float line_y, std::string_view t, Rgba colour, float opacity,
                   float spacing) {
    ui.fonts.draw_text(canvas, face, size, x, line_y + line_drop * size, t, colour, opacity, spacing);
}

// The spacing must go into both the measuring and the drawing, or spaced text would sit off
// centre.
void Painter::text_centred(uint8_t face, float size, float x, float line_y, std::string_view t, Rgba colour,
                           float spacing) {
    text(face, size, x - measure(face, size, t, spacing) / 2, line_y, t, colour, 1, spacing);
}

void Painter::text_right(uint8_t face, float size, float x, float line_y, std::string_view t, Rgba colour) {
    text(face, size, x - measure(face, size, t), line_y, t, colour);
}

float Painter::measure(uint8_t face, float size, std::string_view t, float spacing) {
    return ui.fonts.measure(face, t, size, spacing);
}

std::string Painter::elide(uint8_t face, float size, std::string_view t, float width) {
    return ui.fonts.elide(face, size, t, width);
}

void Painter::icon(uint8_t index, float cx, float cy, float size, Rgba colour, float opacity, bool filled) {
    icon::draw(ui.icons, canvas, index, cx, cy, size, colour, opacity, filled);
}

// The icon and label follow the shrunken rectangle, but b.rect itself is not changed, so the hit
// area stays put while the button is down.
void draw_round_button(Painter& p, const PageButton& b, bool hovered, bool pressed) {
    const float s = p.s;
    Rect r = b.rect;
    // Taking 1.5 percent off each side leaves 97 percent of the size around the same centre.
    if (pressed) r = {r.x + r.w * 0.015f, r.y + r.h * 0.015f, r.w * 0.97f, r.h * 0.97f};
    const float radius = r.h / 2;
    // Labels on the accent take the button label colour; elsewhere one that reads on the page.
    Rgba content = b.primary ? color(Slot::White) : white_on_page();
    // The order matters: the glow goes under the fill, and the faint white layer that brightens a
    // hovered button goes over it.
    if (b.primary) {
        if (hovered) p.canvas.draw_shadow(r, radius, 0, 20 * s, color(Slot::Magenta500), 0.5f);
        p.canvas.fill_round_rect(r, radius, shimmer_paint(), 1);
        if (hovered) p.canvas.fill_round_rect(r, radius, Paint::solid(color(Slot::White)), 0.12f);
    } else if (hovered) {
        p.canvas.fill_round_rect(r, radius, Paint::solid(white_on_page().times(0.1f)), 1);
        p.canvas.stroke_round_rect(r, radius, s, color(Slot::Cyan500).times(0.7f), 1);
    } else {
        p.canvas.stroke_round_rect(r, radius, s, white_on_page().times(0.22f), 1);
        content = color(Slot::TextBody);
    }
    const float cy = r.y + r.h / 2;
    // A button without a label is just its icon, centred in the rectangle.
    if (b.label.empty()) {
        p.icon(b.icon, r.x + r.w / 2, cy, 18 * s, content);
        return;
    }
    p.icon(b.icon, r.x + 24 * s, cy, 17 * s, content);
    p.text(face_medium, 13 * s, r.x + 40 * s, cy, b.label, content, 1, 0.2f * s);
}

// Draws the button and records it as a hit region in one step, so what is seen and what can be
// clicked share one rectangle.
void draw_action_button(Painter& p, const PageButton& b, std::vector<PageButton>& regions) {
    const HoverTarget target{18, b.action};
    draw_round_button(p, b, p.ui.hover.eq(target), p.ui.is_pressed(target));
    regions.push_back(b);
}

void draw_cover(Painter& p, const Rect& r, float radius, uint64_t art, uint32_t seed, float opacity) {
    if (const auto pic = cached(p, art)) {
        // Sides that differ by less than 1.5 pixels count as square: 300x301 fills the tile,
        // 300x302 is fitted inside it.
        draw_picture(p, r, radius, pic, std::fabs(float(pic->width) - float(pic->height)) < 1.5f, Slot::Ink800, opacity);
    } else {
        placeholder(p, r, radius, seed, opacity);
        // The width is divided by the scale so that the limits 12 and 64 hold in unscaled units,
        // then multiplied back. A tile 200 wide at scale 2 gives 38, drawn as 76.
        const float size = std::clamp(r.w / p.s * 0.38f, 12.0f, 64.0f) * p.s;
        p.icon(23, r.x + r.w / 2, r.y + r.h / 2, size, color(Slot::PinkWhite), opacity * 0.55f);
    }
    // The outline comes last so that it lies over the edge of a picture and a placeholder alike.
    p.canvas.stroke_round_rect(r, radius, p.s, white_on_page().times(0.1f), opacity);
}

void draw_poster(Painter& p, const Rect& r, float radius, uint64_t art, uint32_t seed) {
    if (const auto pic = cached(p, art)) {
        // In a 2:3 slot, 500x700 is 0.714 against 0.667 and fills, while 500x680 is 0.735 and is
        // fitted. cached_picture has already refused a height of 0, so the division holds.
        const bool fills = std::fabs(float(pic->width) / float(pic->height) - r.w / r.h) < 0.05f;
        draw_picture(p, r, radius, pic, fills, Slot::Ink900, 1);
    } else {
        placeholder(p, r, radius, seed, 1);
        const float size = std::clamp(r.h / p.s * 0.34f, 12.0f, 56.0f) * p.s;
        p.icon(21, r.x + r.w / 2, r.y + r.h / 2, size, color(Slot::PinkWhite), 0.55f);
    }
    p.canvas.stroke_round_rect(r, radius, p.s, white_on_page().times(0.1f), 1);
}

// A favourite's heart is drawn even when shown is false; any other heart appears only when the
// caller asks for it.
void draw_heart_toggle(Painter& p, const Rect& r, bool favourite, bool shown, bool hovered) {
    if (!favourite && !shown) return;
    if (hovered) p.canvas.fill_round_rect(r, r.h / 2, Paint::solid(white_on_page().times(0.1f)), 1);
    const Rgba colour = favourite ? color(Slot::Magenta400) : hovered ? white_on_page() : color(Slot::TextDim);
    p.icon(54, r.x + r.w / 2, r.y + r.h / 2, 17 * p.s, colour, 1, favourite);
}

void draw_playing_bars(Painter& p, float cx, float cy, float size, Rgba colour, bool animate) {
    static constexpr float table[] = {0.35f, 0.8f, 0.55f, 1.0f, 0.45f, 0.7f, 0.9f};
    float heights[3] = {0.5f, 0.9f, 0.65f};
    if (animate) {
        const int64_t step = p.ui.reduce_motion ? 0 : std::max<int64_t>(p.ui.now, 0) / 130'000;
        // The offset of 5 entries puts the three bars at different places in the table. Step 0
        // reads entries 0, 5 and 3, step 1 reads 1, 6 and 4, and the pattern repeats after 7
        // steps. Clamping now at 0 keeps the index from going negative.
        for (int k = 0; k < 3; ++k) heights[k] = table[(step + 5 * k) % 7];
    }
    const float b = 0.22f * size, pitch = b + 0.14f * size, base = cy + size / 2;
    // Only bars that really move add to playing_bars_box. The box takes the full height, because a
    // bar can reach 1.0, plus a pixel on each side, so it covers every step and not just this one.
    // Several indicators in one frame are joined into one box, which this function only ever
    // widens.
    if (animate && !p.ui.reduce_motion) {
        const Rect moving{cx - pitch - b / 2 - 1, base - size - 1, 2 * pitch + b + 2, size + 2};
        const PixelBox box = covering_box(moving, p.canvas.width(), p.canvas.height());
        std::optional<PixelBox>& all = p.ui.playing_bars_box;
        all = !all ? box : PixelBox{std::min(all->x0, box.x0), std::min(all->y0, box.y0), std::max(all->x1, box.x1),
                                    std::max(all->y1, box.y1)};
    }
    for (int k = 0; k < 3; ++k) {
        const float h = heights[k] * size;
        p.canvas.fill_round_rect({cx + float(k - 1) * pitch - b / 2, base - h, b, h}, 0.4f * b, Paint::solid(colour), 1);
    }
}

// Both sizes are built on the first call and live until the program ends, so the returned span
// stays valid. The side given along with the data must be 64 or 192 to match it.
std::span<const uint8_t> logo_picture(uint32_t side) {
    static const std::vector<uint8_t> small = make_logo(64), large = make_logo(192);
    return side <= 64 ? std::span<const uint8_t>(small) : std::span<const uint8_t>(large);
}

void draw_logo(Painter& p, const Rect& square) {
    // The choice is made in canvas pixels: a logo of 72 uses the 64 picture at scale 1, but at
    // scale 1.25 it is 90 wide and takes the 192 one.
    const uint32_t side = square.w <= 80 ? 64 : 192;
    p.canvas.draw_square_image(square, logo_picture(side), side, 1);
}

}  // namespace kwz::ui
