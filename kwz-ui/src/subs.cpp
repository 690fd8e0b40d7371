// Subtitles over the picture: plain text lines on dark boxes near the bottom; styled runs
// with sizes, colours, outlines, alignment, margins, positions and stacking; and bitmap
// subtitles scaled from their own canvas onto the picture.
#include <algorithm>
#include <cmath>

#include "kwz-core/src/num.h"
#include "kwz-ui/src/player.h"
#include "kwz-ui/src/text.h"
#include "kwz-ui/src/theming.h"

namespace kwz::ui {
namespace {

// The word holds red in its top byte, then green, then blue; the low byte is left out and the
// result is opaque. draw_piece reads that byte separately as opacity, so 0xff000080 is full red
// drawn at 128/255.
Rgba from_word(uint32_t word) {
    return Rgba::from_rgba(uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), 255);
}

// Rounding goes through core::sat_cast because a plain cast of a float outside the range of
// int64_t is undefined behaviour.
int64_t floor_sat(float v) { return core::sat_cast<int64_t>(std::floor(v)); }
int64_t ceil_sat(float v) { return core::sat_cast<int64_t>(std::ceil(v)); }

// Scales by averaging: each screen pixel takes the mean of the source pixels it covers, then is
// blended over what the canvas already holds.
void draw_bitmap_object(Canvas& canvas, const subs::BitmapObject& object, const Rect& p, float sx, float sy) {
    const uint32_t w = object.width, h = object.height;
    // Dividing the byte count avoids overflowing w * h * 4 in 32 bits. For 100 by 50, 20000 bytes
    // give 50 rows and pass; 19999 give 49 and the object is dropped.
    if (w == 0 || h == 0 || object.rgba.size() / 4 / w < h) return;
    if (float(w) * sx < 1 || float(h) * sy < 1) return;
    const float fx = p.x + float(object.x) * sx, fy = p.y + float(object.y) * sy;
    const PixelBox& clip = canvas.clip();
    // Edges round outward, so partly covered border pixels are drawn too, and the clip then bounds
    // both loops.
    const int64_t x0 = std::max<int64_t>(clip.x0, floor_sat(fx)), x1 = std::min<int64_t>(clip.x1, ceil_sat(fx + float(w) * sx));
    const int64_t y0 = std::max<int64_t>(clip.y0, floor_sat(fy)), y1 = std::min<int64_t>(clip.y1, ceil_sat(fy + float(h) * sy));
    // The half-open range of source columns or rows under screen pixel X. With f = 10 and s = 0.5,
    // X = 12 covers 4 to 6, so pixels 4 and 5 are averaged; with s = 2, X = 13 covers only pixel
    // 1. The clamps keep the range inside n and at least one pixel long, so the sample count below
    // is not 0.
    auto source_span = [](int64_t X, float f, float s, uint32_t n) {
        const int64_t u0 = std::min<int64_t>(n - 1, core::sat_cast<int64_t>(std::max(0.0f, (float(X) - f) / s)));
        const int64_t u1 = std::max<int64_t>(u0 + 1, std::min<int64_t>(n, ceil_sat((float(X) + 1 - f) / s)));
        return std::pair{u0, u1};
    };
    uint8_t* pixels = canvas.pixels().data();
    for (int64_t Y = y0; Y < y1; ++Y) {
        const auto [v0, v1] = source_span(Y, fy, sy, h);
        for (int64_t X = x0; X < x1; ++X) {
            const auto [u0, u1] = source_span(X, fx, sx, w);
            // Colours are summed weighted by their alpha, so the hidden colour of transparent
            // pixels does not bleed in. One opaque white and one transparent black pixel give
            // white at k = 0.5, not grey.
            uint64_t r = 0, g = 0, b = 0, alpha = 0, n = 0;
            for (int64_t v = v0; v < v1; ++v)
                for (int64_t u = u0; u < u1; ++u) {
                    const uint8_t* s = object.rgba.data() + (size_t(v) * w + size_t(u)) * 4;
                    r += uint64_t(s[0]) * s[3];
                    g += uint64_t(s[1]) * s[3];
                    b += uint64_t(s[2]) * s[3];
                    alpha += s[3];
                    ++n;
                }
            // Also guards the divisions by alpha below.
            if (alpha == 0) continue;
            const float k = float(alpha) / (float(n) * 255);
            if (k <= 0.002f) continue;
            uint8_t* d = pixels + (size_t(Y) * canvas.width() + size_t(X)) * 4;
            const uint64_t src[3] = {r / alpha, g / alpha, b / alpha};
            for (int i = 0; i < 3; ++i) {
                // Nearly opaque pixels are copied directly; others move from the canvas colour
                // toward the source by k, with 0.5 added so that the cast rounds instead of
                // truncating.
                if (k >= 0.998f) d[i] = uint8_t(src[i]);
                else d[i] = uint8_t(std::clamp(float(d[i]) + (float(src[i]) - float(d[i])) * k + 0.5f, 0.0f, 255.0f));
            }
            d[3] = 255;
        }
    }
}

void draw_bitmap_cue(Canvas& canvas, const subs::SubtitleBitmap& bitmap, const Rect& p) {
    // The two axes scale separately, so the bitmap's canvas is stretched to fill the picture
    // exactly. A canvas size of 0 counts as 1 to avoid dividing by zero.
    const float sx = p.w / float(std::max(bitmap.canvas_width, 1u)), sy = p.h / float(std::max(bitmap.canvas_height, 1u));
    for (const auto& object : bitmap.objects) draw_bitmap_object(canvas, object, p, sx, sy);
}

struct Piece {
    std::string text;
    // Points into the cue's style, which must outlive the piece; layout_lines sets it on each
    // piece it makes.
    const subs::TextRun* run = nullptr;
    float width = 0;
    float size = 0;
    uint8_t face = face_medium;
};
struct Line {
    std::vector<Piece> pieces;
    // The width includes trailing spaces; the height is 1.25 times the largest text size on the
    // line.
    float width = 0, height = 0;
};

// The run's text cut after every space, the spaces kept at the ends of their pieces.
std::vector<std::string> split_after_spaces(std::string_view text) {
    // Joining the pieces gives the text back unchanged: "a  b" becomes "a ", " " and "b". Empty
    // text gives no pieces.
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == ' ') {
            out.emplace_back(text.substr(start, i + 1 - start));
            start = i + 1;
        }
    if (start < text.size()) out.emplace_back(text.substr(start));
    return out;
}

// Wraps each styled line greedily at the limit. Pieces of different runs share a line, so a break
// may fall between runs as well as after a space.
std::vector<Line> layout_lines(Ui& ui, const subs::CueStyle& style, float ph, float limit) {
    std::vector<Line> lines;
    for (const auto& styled : style.lines) {
        Line current;
        bool any = false;
        for (const subs::TextRun& run : styled) {
            const float size = subtitle::run_size(run.size_milli, ph, ui.scale);
            const uint8_t face = run.bold ? face_bold : face_medium;
            for (std::string& piece : split_after_spaces(run.text)) {
                const float w = ui.fonts.measure(face, piece, size, 0);
                // The first piece of a line is taken however wide it is, so an overlong word
                // overflows the limit instead of leaving an empty line before it.
                if (!current.pieces.empty()) {
                    // A space at the end of the piece may hang past the limit. With a limit of 100
                    // and 60 used, a piece 45 wide whose space takes 6 still fits, as 60 + 45 - 6
                    // = 99.
                    const float trailing = piece.ends_with(' ') ? ui.fonts.measure(face, " ", size, 0) : 0;
                    if (current.width + w - trailing > limit) lines.push_back(std::exchange(current, {}));
                }
                current.width += w;
                current.height = std::max(current.height, 1.25f * size);
                current.pieces.push_back({std::move(piece), &run, w, size, face});
                any = true;
            }
        }
        // A line without text keeps some height, so blank lines still separate their neighbours.
        if (!any) current.height = 20 * ui.scale;
        lines.push_back(std::move(current));
    }
    return lines;
}

void draw_piece(Ui& ui, Canvas& canvas, const Piece& piece, float x, float baseline, uint32_t outline_word) {
    const subs::TextRun& run = *piece.run;
    // The low byte of the run's colour is the opacity of the whole piece: fill, outline and rules.
    const float o = float(run.colour & 0xff) / 255;
    auto text_at = [&](float px, float py, Rgba colour, float opacity) {
        if (run.italic) ui.fonts.draw_text_slanted(canvas, piece.face, piece.size, px, py, piece.text, colour, opacity, 0.2f);
        else ui.fonts.draw_text(canvas, piece.face, piece.size, px, py, piece.text, colour, opacity, 0);
    };
    // The outline is eight copies of the text shifted by r, drawn first so that the fill covers
    // their middle. The outline's own low byte only switches it on; its strength comes from the
    // run's opacity. At size 40 the shift is 2.2 pixels.
    if ((outline_word & 0xff) != 0 && o > 0) {
        const float r = std::max(1.0f, 0.055f * piece.size);
        static constexpr float offsets[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
        for (const auto& d : offsets) text_at(x + d[0] * r, baseline + d[1] * r, from_word(outline_word), 0.9f * o);
    }
    const Rgba fill = from_word(run.colour);
    text_at(x, baseline, fill, o);
    const float th = std::max(1.0f, 0.06f * piece.size);
    if (run.underline) canvas.fill_round_rect({x, baseline + 0.12f * piece.size, piece.width, th}, 0, Paint::solid(fill), o);
    if (run.strikeout) canvas.fill_round_rect({x, baseline - 0.3f * piece.size, piece.width, th}, 0, Paint::solid(fill), o);
}

// Gives 0 to 8, with 0 treated as 1 and values above 9 as 9. Index % 3 is the column (left,
// centre, right) and index / 3 the row (bottom, middle, top): alignment 8 gives 7, the top centre.
int alignment_index(const subs::CueStyle& style) { return style.alignment == 0 ? 0 : std::min<int>(style.alignment, 9) - 1; }

// A styled text cue laid out and anchored: its lines and the top left of its block.
struct PlacedCue {
    std::vector<Line> lines;
    // x is the block's left edge, centre or right edge according to the column; draw_text_cue
    // turns it into a left edge for each line.
    float x, y;
};

// Also moves the stacking offsets in `place` through block_anchor, so call it once per cue and in
// cue order.
PlacedCue place_text_cue(Ui& ui, const subs::CueStyle& style, subtitle::Placement& place) {
    const Rect& p = place.picture;
    const float sx = p.w / float(std::max(1, style.play_res_x));
    const float ml = float(std::max(0, style.margin_l)) * sx, mr = float(std::max(0, style.margin_r)) * sx;
    // Margins are in the style's play_res units. A picture 1920 wide with play_res_x 384 and
    // margins of 20 loses 100 pixels on each side, leaving 1720. The 0.3 floor keeps huge margins
    // from squeezing the text to nothing; positioned cues ignore margins here.
    const float limit = style.position ? 0.9f * p.w : std::max(p.w - ml - mr, 0.3f * p.w);
    std::vector<Line> lines = layout_lines(ui, style, p.h, limit);
    float total = 0;
    for (const Line& line : lines) total += line.height;
    const auto [ax, ay] = subtitle::block_anchor(style, place, total);
    // A block taller than the room above it starts at the window's top, so its first lines stay
    // visible.
    return {std::move(lines), ax, std::max(0.0f, ay)};
}

void draw_text_cue(Ui& ui, Canvas& canvas, const subs::CueStyle& style, subtitle::Placement& place) {
    const auto [lines, ax, top] = place_text_cue(ui, style, place);
    const int column = alignment_index(style) % 3;
    float y = top;
    for (const Line& line : lines) {
        // Each line is aligned by its own width, not by the width of the block.
        float x = column == 0 ? ax : column == 1 ? ax - line.width / 2 : ax - line.width;
        // All pieces of a line share one baseline, so runs of different sizes stand level.
        const float baseline = y + 0.8f * line.height;
        for (const Piece& piece : line.pieces) {
            draw_piece(ui, canvas, piece, x, baseline, style.outline_colour);
            x += piece.width;
        }
        y += line.height;
    }
}

// The plain block's lines, their height and the block's top.
struct PlainBlock {
    std::vector<std::string> lines;
    float line_height, top;
};

// Used both for drawing and for bottom_subtitles_top, so that toasts avoid the place where the
// text really is.
PlainBlock plain_block(Ui& ui, std::string_view text, const ChromeLayout& layout) {
    const float H = layout.window_h, c = layout.scale, S = subtitle::plain_size(H, c);
    auto lines = subtitle::plain_lines(ui.fonts, text, S, 0.86f * layout.window_w);
    const float lh = 1.5f * S;
    // The block hangs from its bottom edge: more lines push the top up.
    const float top =
        subtitle::plain_bottom(H, c, subtitle::above_controls(layout), ui.chrome_visibility) - float(lines.size()) * lh;
    return {std::move(lines), lh, top};
}

subtitle::Placement placement(const Ui& ui, const ui::ViewModel& view, const ChromeLayout& layout) {
    subtitle::Placement place;
    place.scale = layout.scale;
    place.above_controls = subtitle::above_controls(layout);
    place.chrome_shown = ui.chrome_visibility > 0.05f;
    // Without video, or with a picture size of zero, the whole window serves as the picture.
    place.picture = view.has_video && view.picture_size.width && view.picture_size.height
                        ? picture_rect(layout.window_w, layout.window_h, view.picture_size.width, view.picture_size.height)
                        : Rect{0, 0, layout.window_w, layout.window_h};
    return place;
}

// A single styled or bitmap cue switches the whole view to cue drawing, and the plain
// subtitle_text is then not drawn.
bool styled_cues(const ui::ViewModel& view) {
    return std::ranges::any_of(view.cues, [](const subs::Cue& cue) { return cue.style || cue.bitmap; });
}

void draw_plain(Ui& ui, Canvas& canvas, std::string_view text, const ChromeLayout& layout) {
    // Switches the active palette until the end of this scope, so it must stay alive while color()
    // is called below.
    const StageColours stage(true);  // the boxes are dark whatever the theme
    const float W = layout.window_w, c = layout.scale;
    const float S = subtitle::plain_size(layout.window_h, c);
    const auto [lines, lh, top] = plain_block(ui, text, layout);
    for (size_t i = 0; i < lines.size(); ++i) {
        const float w = ui.fonts.measure(face_medium, lines[i], S, 0);
        const float y = top + float(i) * lh;
        // The box reaches 12 units past the text on each side and stops 2 short of the line's top
        // and bottom, leaving a gap of 4 between boxes.
        canvas.fill_round_rect({W / 2 - w / 2 - 12 * c, y + 2 * c, w + 24 * c, lh - 4 * c}, 8 * c,
                               Paint::solid(Rgba::from_rgb_hex(0x07060d).with_alpha(199)), 1);
        ui.fonts.draw_text(canvas, face_medium, S, W / 2 - w / 2, y + 0.5f * lh + 0.36f * S, lines[i],
                           color(Slot::TextStrong), 1, 0);
    }
}

}  // namespace

namespace subtitle {

// The limits apply in logical units, before scaling back to pixels. At scale 1 a height of 720
// gives 30.24, while 1080 gives 45.36, cut to 34.
float plain_size(float H, float scale) { return std::clamp(0.042f * H / scale, 15.0f, 34.0f) * scale; }

std::vector<std::string> plain_lines(FontSet& fonts, std::string_view text, float size, float limit) {
    std::vector<std::string> out;
    size_t start = 0;
    // With no newline left, end is text.size() and start becomes one more, which ends the loop.
    // Paragraphs without words add no line.
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view paragraph = text.substr(start, end - start);
        std::string line, word;
        // Adds the finished word to the line, or starts a new line with it when the two do not
        // fit. A word alone on its line is kept whatever its width, and runs of white space shrink
        // to one space.
        auto take_word = [&] {
            if (word.empty()) return;
            const std::string candidate = line.empty() ? word : line + " " + word;
            if (line.empty() || fonts.measure(face_medium, candidate, size, 0) <= limit) {
                line = candidate;
            } else {
                out.push_back(std::exchange(line, word));
            }
            word.clear();
        };
        for (size_t pos = 0; pos < paragraph.size();) {
            const size_t at = pos;
            const char32_t ch = text::next_char(paragraph, pos);
            if (text::is_white_space(ch)) take_word();
            else word.append(paragraph.substr(at, pos - at));
        }
        // The last word has no white space after it to trigger this in the loop.
        take_word();
        if (!line.empty()) out.push_back(std::move(line));
        start = end + 1;
    }
    return out;
}

float above_controls(const ChromeLayout& layout) {
    const float c = layout.scale;
    // y grows downward, so the minimum is the higher of the two edges.
    return std::min(layout.shade_top + 40 * c, layout.controls_top() - 8 * c);
}

float plain_bottom(float H, float scale, float above_controls, float chrome_visibility) {
    // The same 0.05 threshold as in placement(), so plain and styled text give way to the controls
    // at the same moment.
    const float B = chrome_visibility > 0.05f ? above_controls : H - 36 * scale;
    return std::min(B, H - 24 * scale);
}

// Returns the anchor x and the top y of a block `total` high. Unpositioned cues in the top and
// bottom rows also reserve their space in `place` for the cues after them.
std::pair<float, float> block_anchor(const subs::CueStyle& style, Placement& place, float total) {
    const Rect& p = place.picture;
    const float c = place.scale;
    const float sx = p.w / float(std::max(1, style.play_res_x));
    const float mv = float(std::max(0, style.margin_v)) * p.h / float(std::max(1, style.play_res_y));
    const float ml = float(std::max(0, style.margin_l)) * sx, mr = float(std::max(0, style.margin_r)) * sx;
    const int index = alignment_index(style);
    const int row = index / 3, column = index % 3;
    if (style.position) {
        // Positions outside the play_res area are clamped to the picture's edge.
        const float ax = p.x + std::clamp(float(style.position->x) / float(std::max(1, style.play_res_x)), 0.0f, 1.0f) * p.w;
        float ay = p.y + std::clamp(float(style.position->y) / float(std::max(1, style.play_res_y)), 0.0f, 1.0f) * p.h;
        // The position marks the block's bottom, middle or top according to the row. Positioned
        // cues neither use nor move the stacking offsets.
        if (row == 0) ay -= total;
        else if (row == 1) ay -= total / 2;
        return {ax, ay};
    }
    // Unequal margins shift the centre by half their difference: 100 left and 40 right move it 30
    // to the right.
    const float ax = column == 0 ? p.x + ml : column == 1 ? p.x + p.w / 2 + (ml - mr) / 2 : p.x + p.w - mr;
    if (row == 1) return {ax, p.y + (p.h - total) / 2};
    if (row == 2) {
        const float ay = p.y + mv + place.top_offset;
        // The next top cue starts below this one: after a block 50 high at scale 1, it begins 52
        // lower.
        place.top_offset += total + 2 * c;
        return {ax, ay};
    }
    const float floor_y = p.y + p.h - mv;
    // The controls lift the text only when they reach above its normal floor; a picture ending
    // higher up keeps its own floor.
    const float base = place.chrome_shown && place.above_controls <= floor_y ? place.above_controls : floor_y;
    const float ay = base - total - place.bottom_offset;
    place.bottom_offset += total + 2 * c;
    return {ax, ay};
}

float run_size(int32_t size_milli, float ph, float scale) {
    // In pictures shown under 40 units high the lower bound wins.
    return std::max(10 * scale, std::min(float(size_milli) * 0.001f * ph, 0.25f * ph));
}

}  // namespace subtitle

// Empty when no subtitle sits in the bottom row, or when playback has failed.
std::optional<float> bottom_subtitles_top(Ui& ui, const ui::ViewModel& view, const ChromeLayout& layout) {
    if (view.state == ui::PlaybackState::Failed) return std::nullopt;
    if (!styled_cues(view)) {
        if (!view.subtitle_text) return std::nullopt;
        return plain_block(ui, *view.subtitle_text, layout).top;
    }
    std::optional<float> top;
    // Repeats the layout of draw_subtitles with a fresh placement and the same cue order, so the
    // stacked positions match. Bitmap cues take no part.
    subtitle::Placement place = placement(ui, view, layout);
    for (const subs::Cue& cue : view.cues) {
        if (!cue.style || cue.bitmap) continue;
        const float y = place_text_cue(ui, *cue.style, place).y;
        // Cues with an explicit position do not count, even when they are aligned to the bottom.
        const bool bottom_row = alignment_index(*cue.style) / 3 == 0 && !cue.style->position;
        if (bottom_row) top = std::min(top.value_or(y), y);
    }
    return top;
}

float toast_base(Ui& ui, const ui::ViewModel& view, const ChromeLayout& layout) {
    // A one-line toast ends 36 s below its base: keep it 8 s clear of the subtitles.
    const auto top = bottom_subtitles_top(ui, view, layout);
    // With subtitles starting at 600 and scale 1, the base is at most 556.
    return top ? std::min(layout.shade_top, *top - 44 * layout.scale) : layout.shade_top;
}

void draw_subtitles(Ui& ui, Canvas& canvas, const ui::ViewModel& view, const ChromeLayout& layout) {
    if (!styled_cues(view)) {
        if (view.subtitle_text) draw_plain(ui, canvas, *view.subtitle_text, layout);
        return;
    }
    // One placement serves all cues, since it carries the stacking offsets from one to the next.
    subtitle::Placement place = placement(ui, view, layout);
    for (const subs::Cue& cue : view.cues) {
        // A cue with both a bitmap and a style is drawn as a bitmap only.
        if (cue.bitmap) draw_bitmap_cue(canvas, *cue.bitmap, place.picture);
        else if (cue.style) draw_text_cue(ui, canvas, *cue.style, place);
    }
}

}  // namespace kwz::ui
