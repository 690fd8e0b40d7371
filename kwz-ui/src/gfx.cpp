#include "kwz-ui/src/gfx.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <utility>

#include <xmmintrin.h>

#include "kwz-ui/src/kernels.h"
#include "kwz-ui/src/pixel_math.h"

namespace kwz::ui {
namespace {

float g_radius_factor = 1.0f;

constexpr uint8_t backdrop[4] = {0x07, 0x06, 0x0d, 0xff};

Rgba mix_rgba(Rgba a, Rgba b, float f) { return Rgba{mix_bytes_sse2(a.value, b.value, f)}; }

// The corner radius actually drawn: never more than half a side, never negative (a value
// that is not a number counts as 0).
float shape_radius(float radius, const Rect& rect) {
    const float r = std::min({radius, rect.w / 2, rect.h / 2});
    return r > 0 ? r : 0.0f;
}

// Scan box of the rounded shapes: one pixel of margin before, two after.
struct Box {
    Span cols, rows;
};
Box round_rect_box(const Rect& rect, const PixelBox& clip) {
    return Box{clip_span(int64_t(floor_i32(rect.x)) - 1, int64_t(trunc_i32(rect.x + rect.w)) + 2, clip.x0, clip.x1),
               clip_span(int64_t(floor_i32(rect.y)) - 1, int64_t(trunc_i32(rect.y + rect.h)) + 2, clip.y0, clip.y1)};
}

// The own terms of a pixel centre's row and column in round_rect_distance.
float row_term(const Rect& rect, float r, float py) { return std::fabs(py - (rect.y + rect.h / 2)) + (r - rect.h / 2); }
float column_term(const Rect& rect, float r, float px) { return std::fabs(px - (rect.x + rect.w / 2)) + (r - rect.w / 2); }

// Columns of the row whose own term is dyv whose pixel centres all lie within distance q of the
// rounded rectangle's inner box (round_rect_distance <= q), found from the row's geometry, with
// a column of margin on each side against rounding; empty when there are none.
Span inner_span(const Rect& rect, float r, float dyv, float q, const Span& clip) {
    if (!(dyv <= q)) return {};
    const float half = rect.w / 2 - r + (dyv > 0 ? std::sqrt(q * q - dyv * dyv) : q);
    const float cx = rect.x + rect.w / 2;
    const int64_t lo = std::clamp<int64_t>(int64_t(floor_i32(cx - half - 0.5f)) + 2, clip.lo, clip.hi);
    const int64_t hi = std::clamp<int64_t>(floor_i32(cx + half - 0.5f), lo, clip.hi);
    return Span{uint32_t(lo), uint32_t(hi)};
}

// The edge pixels in `cols` of the row starting at `line`, each given the pixel blend at its
// alpha along the edge row.
void blend_edge_row(uint8_t* line, Span cols, const kernels::EdgeRow& edge, Rgba color) {
    std::array<float, 256> alphas;
    const kernels::Kernels& k = kernels::active();
    for (uint32_t col = cols.lo; col < cols.hi; col += uint32_t(alphas.size())) {
        const uint32_t n = std::min(uint32_t(alphas.size()), cols.hi - col);
        k.edge_row(alphas.data(), int32_t(col), n, edge);
        k.blend_alpha_row(line + size_t(col) * 4, alphas.data(), n, color);
    }
}

// The columns of [col0, col1) in the row at py whose pixel centres may lie nearer than r + 0.5
// to the inner box, the only ones a fill or stroke of the shape inks, with margin against
// rounding; the others are skipped rather than found empty one by one.
Span near_columns(const Rect& rect, float r, float py, uint32_t col0, uint32_t col1) {
    const float dy = row_term(rect, r, py), reach = r + 0.51f;
    if (std::isnan(dy + rect.x + rect.w)) return {col0, col1};
    if (dy >= reach) return {col0, col0};
    const float half = rect.w / 2 - r + (dy > 0 ? std::sqrt(reach * reach - dy * dy) : reach);
    const float cx = rect.x + rect.w / 2;
    const int64_t lo = std::clamp<int64_t>(int64_t(floor_i32(cx - half - 0.5f)) - 1, col0, col1);
    const int64_t hi = std::clamp<int64_t>(int64_t(ceil_i32(cx + half - 0.5f)) + 2, lo, col1);
    return Span{uint32_t(lo), uint32_t(hi)};
}

// The columns of one straight side that take ink, with their coverage (or alpha).
struct SideInk {
    static constexpr size_t room = 32;
    std::array<std::pair<uint32_t, float>, room> ink{};
    uint32_t inked = 0;
    std::span<const std::pair<uint32_t, float>> columns() const { return {ink.data(), inked}; }
};

// Along the straight left and right sides of a rounded shape, a row whose own term is at most
// zero and at most that of every edge column has the distance of each column alone: the rows
// of this band share one middle span (inner_span at q) and the ink of their edge columns, worked
// out once here rather than row by row. `ink` gives a column's coverage from its own term.
struct SideBand {
    float limit = -std::numeric_limits<float>::infinity();  // the band's rows have own terms up to it
    Span middle;
    SideInk left, right;

    bool holds(float dy) const { return dy <= limit; }

    template <typename Ink>
    SideBand(const Rect& rect, float r, float q, const Span& box, const Ink& ink) {
        const float top = std::min(q, 0.0f);
        middle = inner_span(rect, r, top, q, box);
        if (middle.empty() || middle.lo - box.lo > left.ink.size() || box.hi - middle.hi > right.ink.size()) return;
        float least = top;
        const auto side = [&](uint32_t lo, uint32_t hi, SideInk& out) {
            for (uint32_t col = lo; col < hi; ++col) {
                const float dx = column_term(rect, r, float(col) + 0.5f);
                least = std::min(least, dx);
                if (const float a = ink(dx); a != 0) out.ink[out.inked++] = {col, a};
            }
        };
        side(box.lo, middle.lo, left);
        side(middle.hi, box.hi, right);
        limit = least;
    }
};

}  // namespace

Rgba Rgba::times(float k) const { return with_alpha(channel_half_up(float(a()) * k)); }

Rgba GradientStops::sample(float t) const {
    t = std::clamp(t, 0.0f, 1.0f);
    const auto mix = [t](const GradientStop& a, const GradientStop& b) {
        const float f = std::clamp((t - a.pos) / std::max(b.pos - a.pos, 0.000001f), 0.0f, 1.0f);
        return mix_rgba(a.color, b.color, f);
    };
    if (stops[0].pos >= t) return stops[0].color;
    if (stops[1].pos >= t) return mix(stops[0], stops[1]);
    if (stops[2].pos >= t) return mix(stops[1], stops[2]);
    return stops[2].color;
}

PreparedPaint Paint::prepare(const Rect& rect) const { return PreparedPaint(*this, rect); }

PreparedPaint::PreparedPaint(const Paint& paint, const Rect& rect) : paint_(paint), rect_(rect) {
    if (angled()) {
        const float a = paint.angle * std::numbers::pi_v<float> / 180.0f;
        dir_x_ = std::sin(a);
        dir_y_ = -std::cos(a);
        length_ = std::max(std::fabs(dir_x_ * rect.w) + std::fabs(dir_y_ * rect.h), 1.0f);
    }
}

bool PreparedPaint::uniform_rows() const {
    return paint_.kind == Paint::Kind::Solid || paint_.kind == Paint::Kind::Vertical;
}

bool PreparedPaint::angled() const {
    return paint_.kind == Paint::Kind::Angled || paint_.kind == Paint::Kind::AngledAlpha;
}

GradientRow PreparedPaint::gradient_row(float py, int32_t col0, float opacity) const {
    return GradientRow{paint_.stops,
                       col0,
                       rect_.x + rect_.w / 2,
                       dir_x_,
                       (py - (rect_.y + rect_.h / 2)) * dir_y_,
                       length_,
                       paint_.kind == Paint::Kind::AngledAlpha,
                       std::clamp(paint_.alpha_factor, 0.0f, 1.0f),
                       opacity};
}

Rgba GradientRow::color(float t) const {
    const Rgba c = stops.sample(t);
    return scale_alpha ? c.with_alpha(channel_half_up(alpha_factor * float(c.a()))) : c;
}

Rgba PreparedPaint::color_at(float px, float py) const {
    switch (paint_.kind) {
        case Paint::Kind::Solid:
            return paint_.first;
        case Paint::Kind::Vertical:
            return mix_rgba(paint_.first, paint_.second,
                            std::clamp((py - rect_.y) / std::max(rect_.h, 1.0f), 0.0f, 1.0f));
        case Paint::Kind::Horizontal:
            return mix_rgba(paint_.first, paint_.second,
                            std::clamp((px - rect_.x) / std::max(rect_.w, 1.0f), 0.0f, 1.0f));
        case Paint::Kind::Angled:
        case Paint::Kind::AngledAlpha: {
            const GradientRow row = gradient_row(py, 0, 1);
            return row.color(row.position(px));
        }
    }
    return paint_.first;
}

float radius_factor() { return g_radius_factor; }

void set_radius_factor(float factor) {
    g_radius_factor = std::isnan(factor) ? 1.0f : std::clamp(factor, 0.0f, 2.0f);
}

float round_rect_distance(const Rect& rect, float r, float px, float py) {
    const float dx = std::fabs(px - (rect.x + rect.w / 2)) + (r - rect.w / 2);
    const float dy = std::fabs(py - (rect.y + rect.h / 2)) + (r - rect.h / 2);
    return dx > 0 && dy > 0 ? std::sqrt(dx * dx + dy * dy) : std::max(dx, dy);
}

PixelBox PixelBox::intersect(const PixelBox& o) const {
    const PixelBox both{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    return both.empty() ? PixelBox{} : both;
}

PixelBox covering_box(const Rect& rect, uint32_t width, uint32_t height) {
    const Span cols = clip_span(floor_i32(rect.x), ceil_i32(rect.x + rect.w), width);
    const Span rows = clip_span(floor_i32(rect.y), ceil_i32(rect.y + rect.h), height);
    return cols.empty() || rows.empty() ? PixelBox{} : PixelBox{cols.lo, rows.lo, cols.hi, rows.hi};
}

void Canvas::resize(uint32_t width, uint32_t height) {
    pending_ = nullptr;
    width_ = width;
    height_ = height;
    clip_ = {0, 0, width, height};
    pixels_.resize(size_t(width) * height * 4);
    for (size_t i = 0; i < pixels_.size(); i += 4) std::copy_n(backdrop, 4, pixels_.data() + i);
}

void Canvas::copy_from(const Canvas& source) {
    if (untold()) return;
    if (source.width_ != width_ || source.height_ != height_ || clip_.empty()) return;
    replacing(clip_);
    source.ready(clip_.x0, clip_.x1, clip_.y0, clip_.y1);
    const size_t stride = size_t(width_) * 4, first = size_t(clip_.x0) * 4, bytes = size_t(clip_.x1 - clip_.x0) * 4;
    if (bytes == stride) {  // whole rows: one copy
        std::memcpy(at(0, clip_.y0), source.pixels_.data() + clip_.y0 * stride, (clip_.y1 - clip_.y0) * stride);
        return;
    }
    for (uint32_t row = clip_.y0; row < clip_.y1; ++row)
        std::memcpy(at(clip_.x0, row), source.pixels_.data() + row * stride + first, bytes);
}

void Canvas::defer_tiles(TileFill fill, uint32_t split) {
    if (untold()) return;
    // Without a split inside, every band is its right tile; its left one is empty.
    split_ = split < width_ ? split : 0;
    // Under a clip the pixels outside it stay as they are: the tiles cover the clip alone.
    fill_box_ = clip_;
    const size_t bands = (height_ + tile_rows - 1) / tile_rows;
    const uint32_t edges[3] = {0, split_, width_};
    written_.assign(2 * bands, 1);
    unwritten_ = 0;
    for (size_t band = 0; band < bands; ++band)
        for (size_t tx = 0; tx < 2; ++tx)
            if (!tile_fill_box(uint32_t(band), edges[tx], edges[tx + 1]).empty()) {
                written_[2 * band + tx] = 0;
                ++unwritten_;
            }
    pending_ = unwritten_ ? std::move(fill) : nullptr;
}

PixelBox Canvas::tile_fill_box(uint32_t band, uint32_t col0, uint32_t col1) const {
    const PixelBox tile{col0, band * tile_rows, col1, std::min((band + 1) * tile_rows, height_)};
    return tile.intersect(fill_box_);
}

void Canvas::write_tiles(uint32_t col0, uint32_t col1, uint32_t row0, uint32_t row1) const {
    col1 = std::min(col1, width_);
    row1 = std::min(row1, height_);
    if (col0 >= col1 || row0 >= row1) return;
    const uint32_t tx0 = col0 >= split_, tx1 = col1 > split_ ? 2 : 1;
    const uint32_t edges[3] = {0, split_, width_};
    // The vector's elements are not const objects, whatever this canvas is.
    uint8_t* pixels = const_cast<uint8_t*>(pixels_.data());
    for (uint32_t ty = row0 / tile_rows; ty <= (row1 - 1) / tile_rows; ++ty) {
        uint8_t* written = written_.data() + 2 * size_t(ty);
        // Both tiles of a band unwritten are filled in one call.
        for (uint32_t tx = tx0; tx < tx1;) {
            if (written[tx]) {
                ++tx;
                continue;
            }
            uint32_t end = tx;
            for (; end < tx1 && !written[end]; ++end) written[end] = 1;
            const PixelBox box = tile_fill_box(ty, edges[tx], edges[end]);
            pending_(pixels, box.x0, box.x1, box.y0, box.y1);
            unwritten_ -= end - tx;
            tx = end;
        }
    }
    if (unwritten_ == 0) pending_ = nullptr;
}

void Canvas::replacing(const PixelBox& box) {
    if (box.x0 == 0 && box.y0 == 0 && box.x1 == width_ && box.y1 == height_) pending_ = nullptr;
    else ready(box.x0, box.x1, box.y0, box.y1);
}

Rgba Canvas::pixel(uint32_t col, uint32_t row) const {
    ready(col, col + 1, row, row + 1);
    const uint8_t* p = pixels_.data() + (size_t(row) * width_ + col) * 4;
    return Rgba::from_rgba(p[0], p[1], p[2], p[3]);
}

void Canvas::blend_pixel(int32_t col, int32_t row, Rgba color, float alpha) {
    if (told(col, row, color, alpha)) return;
    if (col < int64_t(clip_.x0) || row < int64_t(clip_.y0) || col >= int64_t(clip_.x1) || row >= int64_t(clip_.y1))
        return;
    ready(uint32_t(col), uint32_t(col) + 1, uint32_t(row), uint32_t(row) + 1);
    blend_into_sse2(at(uint32_t(col), uint32_t(row)), color.r(), color.g(), color.b(), alpha);
}

void Canvas::blend_run(uint32_t row, uint32_t col0, uint32_t col1, Rgba color, float coverage, float opacity) {
    // Opacity above 1 is a caller slip; the run weight never passes 256.
    const int32_t a = std::min(trunc_i32(coverage * float(color.a()) * opacity + 0.5f), 255);
    if (a <= 0 || col1 <= col0) return;
    if (a == 255) {  // full weight gives the colour itself: a plain store, copied in doubling runs
        const uint32_t v = color.value | 0xff000000u;
        uint8_t* p = at(col0, row);
        const size_t bytes = size_t(col1 - col0) * 4;
        std::memcpy(p, &v, 4);
        for (size_t done = 4; done < bytes; done *= 2) std::memcpy(p + done, p, std::min(done, bytes - done));
        return;
    }
    kernels::active().run_blend(at(col0, row), col1 - col0, color, uint32_t(a + (a >> 7)));
}

void Canvas::fill_rect(const Rect& rect, const Paint& paint, float opacity) {
    if (told(uint8_t(1), rect, paint, opacity)) return;
    if (log_ && paint.kind <= Paint::Kind::Horizontal &&
        float(std::min(paint.first.a(), paint.second.a())) / 255 * opacity >= 0.9f)
        log_->covers.push_back({rect, log_->texts.size()});
    const Span cols = clip_cols(round_i32(rect.x), round_i32(rect.x + rect.w));
    if (cols.empty()) return;
    const Span rows = clip_rows(floor_i32(rect.y), int64_t(trunc_i32(rect.y + rect.h)) + 1);
    const PreparedPaint prepared = paint.prepare(rect);
    for (uint32_t n = rows.lo; n < rows.hi; ++n) {
        ready_row(cols.lo, cols.hi, n, rows.lo);
        const float top = float(n);
        const float v = std::max(0.0f, std::min(top + 1, rect.y + rect.h) - std::max(rect.y, top));
        if (!(v > 0)) continue;
        if (prepared.uniform_rows()) {
            blend_run(n, cols.lo, cols.hi, prepared.color_at(rect.x, top + 0.5f), v, opacity);
            continue;
        }
        for (uint32_t col = cols.lo; col < cols.hi; ++col) {
            const Rgba c = prepared.color_at(float(col) + 0.5f, top + 0.5f);
            blend_pixel(int32_t(col), int32_t(n), c, float(c.a()) / 255 * v * opacity);
        }
    }
}

void Canvas::round_rect_pixels(uint32_t row, int64_t first, int64_t end, const Rect& rect, float r,
                               const PreparedPaint& paint, Rgba row_color, float opacity) {
    const auto col0 = uint32_t(first), col1 = uint32_t(end);  // columns of a clipped box
    if (col1 <= col0) return;
    const float py = float(row) + 0.5f;
    const Span near = near_columns(rect, r, py, col0, col1);
    // A paint of one colour per row was sampled once for the row, as `row_color`.
    if (paint.uniform_rows()) {
        const kernels::EdgeRow edge{rect.x + rect.w / 2, r - rect.w / 2, row_term(rect, r, py), r, 0,
                                    float(row_color.a()), opacity, false};
        blend_edge_row(at(0, row), near, edge, row_color);
        return;
    }
    for (uint32_t col = near.lo; col < near.hi; ++col) {
        const float px = float(col) + 0.5f;
        const float c = r - round_rect_distance(rect, r, px, py) + 0.5f;
        if (!(c > 0)) continue;
        const Rgba color = paint.color_at(px, py);
        const float a = float(color.a()) / 255 * std::min(c, 1.0f) * opacity;
        if (a != 0) blend_into_sse2(at(col, row), color.r(), color.g(), color.b(), a);
    }
}

void Canvas::fill_round_rect(const Rect& rect, float radius, const Paint& paint, float opacity) {
    if (told(uint8_t(2), rect, radius, paint, opacity)) return;
    const float r = shape_radius(radius * radius_factor(), rect);
    const Box box = round_rect_box(rect, clip_);
    const PreparedPaint prepared = paint.prepare(rect);
    // The fully covered columns of each row are filled as one span (a run of one colour where
    // the paint allows), the edges pixel by pixel.
    const bool horizontal = paint.kind == Paint::Kind::Horizontal;
    const bool spans = prepared.uniform_rows() || prepared.angled() || horizontal;
    // A horizontal paint's colour depends on the column alone: made once a column.
    std::vector<Rgba> columns;
    for (uint32_t col = box.cols.lo; horizontal && col < box.cols.hi; ++col)
        columns.push_back(prepared.color_at(float(col) + 0.5f, 0));
    const auto cover = [&](float dx) {
        const float c = r - dx + 0.5f;
        return c > 0 ? std::min(c, 1.0f) : 0.0f;
    };
    const std::optional<SideBand> band =
        spans ? std::optional<SideBand>(std::in_place, rect, r, r - 0.5f, box.cols, cover) : std::nullopt;
    const auto middle = [&](uint32_t row, float centre, const Span& full, Rgba row_color) {
        if (prepared.uniform_rows()) {
            blend_run(row, full.lo, full.hi, row_color, 1.0f, opacity);
        } else if (horizontal) {
            for (uint32_t col = full.lo; col < full.hi; ++col) {
                const Rgba c = columns[col - box.cols.lo];
                const float a = float(c.a()) / 255 * opacity;
                if (a != 0) blend_into_sse2(at(col, row), c.r(), c.g(), c.b(), a);
            }
        } else {
            kernels::active().gradient_row(at(full.lo, row), full.hi - full.lo,
                                           prepared.gradient_row(centre, int32_t(full.lo), opacity));
        }
    };
    // The band's edge pixels in a paint of one colour a row: their alphas are made again only
    // when the row colour's alpha changes.
    std::array<float, 2 * SideInk::room> alphas;
    int alphas_ink = -1;
    const auto band_edges = [&](uint32_t row, Rgba row_color) {
        const SideInk* sides[2] = {&band->left, &band->right};
        if (row_color.a() != alphas_ink) {
            alphas_ink = row_color.a();
            for (size_t i = 0; i < 2; ++i)
                for (size_t k = 0; k < sides[i]->inked; ++k)
                    alphas[i * SideInk::room + k] = float(row_color.a()) / 255 * sides[i]->ink[k].second * opacity;
        }
        const InkLanes row_ink(row_color.r(), row_color.g(), row_color.b());
        for (size_t i = 0; i < 2; ++i) {
            for (size_t k = 0; k < sides[i]->inked; ++k) {
                const float a = alphas[i * SideInk::room + k];
                if (a != 0) blend_into_sse2(at(sides[i]->ink[k].first, row), row_ink, a);
            }
        }
    };
    for (uint32_t row = box.rows.lo; row < box.rows.hi; ++row) {
        ready_row(box.cols.lo, box.cols.hi, row, box.rows.lo);
        prefetch_row(row + prefetch_ahead, box.cols);
        const float centre = float(row) + 0.5f;
        const Rgba row_color = prepared.uniform_rows() ? prepared.color_at(rect.x, centre) : Rgba{};
        const float dy = row_term(rect, r, centre);
        if (band && band->holds(dy)) {
            middle(row, centre, band->middle, row_color);
            if (prepared.uniform_rows()) {
                band_edges(row, row_color);
                continue;
            }
            for (const SideInk* side : {&band->left, &band->right}) {
                for (const auto& [col, c] : side->columns()) {
                    const Rgba color = prepared.color_at(float(col) + 0.5f, centre);
                    const float a = float(color.a()) / 255 * c * opacity;
                    if (a != 0) blend_into_sse2(at(col, row), color.r(), color.g(), color.b(), a);
                }
            }
            continue;
        }
        const Span full = spans ? inner_span(rect, r, dy, r - 0.5f, box.cols) : Span{};
        if (full.empty()) {
            round_rect_pixels(row, box.cols.lo, box.cols.hi, rect, r, prepared, row_color, opacity);
            continue;
        }
        round_rect_pixels(row, box.cols.lo, full.lo, rect, r, prepared, row_color, opacity);
        middle(row, centre, full, row_color);
        round_rect_pixels(row, full.hi, box.cols.hi, rect, r, prepared, row_color, opacity);
    }
}

void Canvas::prefetch_row(uint32_t row, const Span& cols) const {
    if (row >= height_ || cols.empty()) return;
    const uint8_t* p = pixels_.data() + (size_t(row) * width_ + cols.lo) * 4;
    const uint8_t* end = p + size_t(cols.hi - cols.lo) * 4;
    for (; p < end; p += 64) _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
}

void Canvas::stroke_round_rect(const Rect& rect, float radius, float line_width, Rgba color, float opacity) {
    if (told(uint8_t(3), rect, radius, line_width, color, opacity)) return;
    const float r = shape_radius(radius * radius_factor(), rect);
    const Box box = round_rect_box(rect, clip_);
    kernels::EdgeRow edge{rect.x + rect.w / 2, r - rect.w / 2, 0, r, line_width, float(color.a()), opacity, true};
    const auto stroke = [&](uint32_t row, uint32_t col0, uint32_t col1) {
        blend_edge_row(at(0, row), near_columns(rect, r, float(row) + 0.5f, col0, col1), edge, color);
    };
    // Inside the line there is no ink: each row is stroked on either side of that gap.
    const float q = r - line_width - 0.5f;
    const SideBand band(rect, r, q, box.cols, [&](float dx) { return edge.alpha(dx); });
    const InkLanes ink(color.r(), color.g(), color.b());
    for (uint32_t row = box.rows.lo; row < box.rows.hi; ++row) {
        ready_row(box.cols.lo, box.cols.hi, row, box.rows.lo);
        edge.dy = row_term(rect, r, float(row) + 0.5f);
        if (band.holds(edge.dy)) {
            for (const SideInk* side : {&band.left, &band.right})
                for (const auto& [col, a] : side->columns()) blend_into_sse2(at(col, row), ink, a);
            continue;
        }
        const Span gap = inner_span(rect, r, edge.dy, q, box.cols);
        if (gap.empty()) {
            stroke(row, box.cols.lo, box.cols.hi);
            continue;
        }
        stroke(row, box.cols.lo, gap.lo);
        stroke(row, gap.hi, box.cols.hi);
    }
}

void Canvas::blend_mask(int32_t x, int32_t y, int32_t mask_w, int32_t mask_h, std::span<const uint8_t> mask,
                        Rgba color, float opacity) {
    if (mask_w < 1 || mask_h < 1 || mask.size() < size_t(mask_w) * size_t(mask_h)) return;
    if (told(x, y, mask_w, mask_h, color, opacity))
        return print_->add_bytes(mask.data(), size_t(mask_w) * size_t(mask_h));
    const Span rows = clip_rows(y, int64_t(y) + mask_h);
    const Span cols = clip_cols(x, int64_t(x) + mask_w);
    ready(cols.lo, cols.hi, rows.lo, rows.hi);
    // The rows go to the mask kernel with the table of the 256 mask values' alphas, kept for
    // the next mask of the same ink (a text's glyphs).
    thread_local std::array<float, 256> table{};
    thread_local uint32_t table_opacity = ~0u;
    thread_local int table_ink = -1;
    if (std::bit_cast<uint32_t>(opacity) != table_opacity || color.a() != table_ink) {
        for (uint32_t m = 0; m < 256; ++m) table[m] = float(m) / 255 * opacity * float(color.a()) / 255;
        table_opacity = std::bit_cast<uint32_t>(opacity);
        table_ink = color.a();
    }
    if (cols.empty()) return;
    if (rows.empty()) return;
    const uint8_t* first = mask.data() + size_t(int64_t(rows.lo) - y) * size_t(mask_w) + size_t(int64_t(cols.lo) - x);
    const kernels::MaskRows m{first, size_t(mask_w), mask.data() + mask.size(), table.data()};
    kernels::active().blend_mask(at(cols.lo, rows.lo), size_t(width_) * 4, cols.hi - cols.lo, rows.hi - rows.lo, m, color);
}

}  // namespace kwz::ui
