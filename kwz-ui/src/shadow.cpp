#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "kwz-ui/src/draw.h"
#include "kwz-ui/src/kernels.h"
#include "kwz-ui/src/pixel_math.h"

namespace kwz::ui {
namespace {

float logistic_shadow(float d, float radius, float softness) {
    return 1.0f / (1.0f + std::exp(1.702f * (d - radius) / softness));
}

// A soft shadow's area and grid. Bands of its rows only read these and write their own rows of
// the canvas, so that several threads may draw bands at once.
struct ShadowArea {
    Rect shape;
    float radius = 0, softness = 0, opacity = 0;
    Rgba color;
    Span cols, rows;  // the area within the canvas, whatever the clip
    Span clip_x;      // the clip's columns
    uint8_t* pixels = nullptr;
    uint32_t width = 0;
    // The exponential is evaluated on a coarser grid once the shadow is soft, then interpolated.
    uint32_t shift = 0, step = 1, cell = 0, grid_w = 0;
    // Columns [left, right) of the area, in rows `skip_rows`, lie under what the caller covers
    // opaquely next; such rows need only the grid cells and alphas on either side.
    Span skip_cols, skip_rows;
    bool has_gap = false, split = false;
    uint32_t left = 0, right = 0, right_from = 0, left_cells = 0, right_cells = 0;

    // The area of the soft shadow of `rect` moved down by y_offset, within a width x height
    // canvas, and its grid; the pixels, clip and colour are the caller's to set.
    static ShadowArea lay_out(const Rect& rect, float radius, float y_offset, float blur, const Rect* hidden,
                              uint32_t width, uint32_t height);
    // Rows [row0, row1) of the area; `before(row)` runs just before a row is blended.
    void band(uint32_t row0, uint32_t row1, const std::function<void(uint32_t row)>& before) const;
};

ShadowArea ShadowArea::lay_out(const Rect& rect, float radius, float y_offset, float blur, const Rect* hidden,
                               uint32_t width, uint32_t height) {
    ShadowArea a;
    a.shape = {rect.x, rect.y + y_offset, rect.w, rect.h};
    a.radius = std::max(std::min({radius, rect.w / 2, rect.h / 2}), 0.0f);
    a.softness = std::max(blur / 2, 0.5f);
    const float margin = 1.5f * blur + 1;
    // The area is the canvas's whatever the clip, as the grid is laid from its corner.
    a.cols = clip_span(floor_i32(a.shape.x - margin), int64_t(trunc_i32(a.shape.x + a.shape.w + margin)) + 1, width);
    a.rows = clip_span(floor_i32(a.shape.y - margin), int64_t(trunc_i32(a.shape.y + a.shape.h + margin)) + 1, height);
    a.width = width;
    a.shift = blur < 8 ? 0 : blur < 16 ? 1 : 2;
    a.step = 1u << a.shift;
    a.cell = a.step - 1;
    a.grid_w = (a.cols.hi - a.cols.lo) / a.step + 2;
    const uint32_t w = a.cols.hi - a.cols.lo;
    a.skip_cols = hidden ? clip_span(ceil_i32(hidden->x), floor_i32(hidden->x + hidden->w), width) : Span{};
    a.skip_rows = hidden ? clip_span(ceil_i32(hidden->y), floor_i32(hidden->y + hidden->h), height) : Span{};
    a.has_gap = !a.skip_cols.empty() && a.skip_cols.lo >= a.cols.lo && a.skip_cols.hi <= a.cols.hi;
    a.left = a.has_gap ? a.skip_cols.lo - a.cols.lo : 0;
    a.right = a.has_gap ? a.skip_cols.hi - a.cols.lo : w;
    a.right_from = a.right & ~a.cell;  // a cell's left edge, as the row kernel needs
    a.left_cells = a.left ? ((a.left - 1) >> a.shift) + 2 : 0;
    a.right_cells = a.right_from >> a.shift;
    a.split = a.has_gap && a.left_cells < a.right_cells;
    return a;
}

void ShadowArea::band(uint32_t row0, uint32_t row1, const std::function<void(uint32_t row)>& before) const {
    if (row0 >= row1) return;
    const uint32_t w = cols.hi - cols.lo;
    // The band's grid rows: those of its cells and the row below the last.
    const uint32_t g_first = (row0 - rows.lo) >> shift;
    const uint32_t g_count = ((row1 - 1 - rows.lo) >> shift) + 2 - g_first;
    std::vector<float> grid(size_t(grid_w) * g_count);
    enum Made : uint8_t { none, sides, whole };
    // A grid row's middle is computed once a row drawn in full needs it (until then it holds 0).
    std::vector<uint8_t> made(g_count, none);
    const auto fill_grid = [&](uint32_t gj, uint32_t lo, uint32_t hi) {
        const float py = float(rows.lo + (g_first + gj) * step) + 0.5f;
        for (uint32_t gi = lo; gi < hi; ++gi) {
            const float px = float(cols.lo + gi * step) + 0.5f;
            const float d = round_rect_distance(shape, radius, px, py);
            grid[size_t(gj) * grid_w + gi] = logistic_shadow(d, radius, softness);
        }
    };
    const auto ensure = [&](uint32_t gj, uint8_t want) {
        if (made[gj] >= want) return;
        if (want == whole && made[gj] == sides) {
            fill_grid(gj, left_cells, right_cells);
        } else if (want == whole) {
            fill_grid(gj, 0, grid_w);
        } else {
            fill_grid(gj, 0, left_cells);
            fill_grid(gj, right_cells, grid_w);
        }
        made[gj] = want;
    };
    // Between the corners the grid rows repeat, so an interpolated row is made once for each
    // position within a cell and reused while its two grid rows stay the same.
    std::vector<float> alpha(size_t(w) * step);
    std::vector<int64_t> made_from(step, -1);
    std::vector<bool> made_whole(step, false);
    // Bit for bit: equal bits give equal alphas, whatever the values.
    const auto same_rows = [&](int64_t a, uint32_t b) {
        return a >= 0 && std::memcmp(grid.data() + a * grid_w, grid.data() + size_t(b) * grid_w,
                                     2 * size_t(grid_w) * sizeof(float)) == 0;
    };
    const float inv_step = 1.0f / float(step);
    const kernels::Kernels& kern = kernels::active();
    // Columns [lo, hi) of the area in the clip, from the row's alphas.
    const auto blend_cols = [&](uint32_t row, const float* out, uint32_t lo, uint32_t hi) {
        const Span c = clip_span(lo, hi, clip_x.lo, clip_x.hi);
        if (!c.empty())
            kern.blend_alpha_row(pixels + (size_t(row) * width + c.lo) * 4, out + (c.lo - cols.lo), c.hi - c.lo, color);
    };
    for (uint32_t row = row0; row < row1; ++row) {
        const uint32_t oy = row - rows.lo, gj = (oy >> shift) - g_first, k = oy & cell;
        const bool gap = has_gap && row >= skip_rows.lo && row < skip_rows.hi;
        const uint8_t want = gap && split ? sides : whole;
        before(row);
        ensure(gj, want);
        ensure(gj + 1, want);
        float* out = alpha.data() + size_t(k) * w;
        if (!same_rows(made_from[k], gj) || (want == whole && !made_whole[k])) {
            made_from[k] = gj;
            made_whole[k] = want == whole;
            const float* g0 = grid.data() + size_t(gj) * grid_w;
            const float* g1 = g0 + grid_w;
            const float fy = float(k) * inv_step, ink = float(color.a());
            if (want == whole) {
                kern.shadow_row(out, g0, g1, w, shift, fy, opacity, ink);
            } else {
                kern.shadow_row(out, g0, g1, left, shift, fy, opacity, ink);
                kern.shadow_row(out + right_from, g0 + right_cells, g1 + right_cells, w - right_from, shift, fy, opacity,
                                ink);
            }
        }
        if (!gap) {
            blend_cols(row, out, cols.lo, cols.hi);
            continue;
        }
        blend_cols(row, out, cols.lo, cols.lo + left);
        blend_cols(row, out, skip_cols.hi, cols.hi);
    }
}

// Rows per band of a shadow over cols x rows pixels: two bands a thread, none under
// band_pixels, as waking a thread can cost as much as blending tens of thousands of pixels.
uint32_t shadow_band_rows(uint32_t cols, uint32_t rows, uint64_t threads) {
    constexpr uint32_t band_pixels = 65536;
    if (threads < 2) return rows;
    const uint64_t even = (rows + 2 * threads - 1) / (2 * threads);
    return uint32_t(std::min<uint64_t>(rows, std::max<uint64_t>(even, band_pixels / std::max(cols, 1u) + 1)));
}

}  // namespace

void Canvas::draw_shadow(const Rect& rect, float radius, float y_offset, float blur, Rgba color, float opacity,
                         const Rect* hidden, const RowPainter& beneath, core::ParallelExecutor* executor) {
    const Rect no_hole{};
    if (beneath ? untold()
                : told(uint8_t(4), rect, radius, y_offset, blur, color, opacity, hidden ? *hidden : no_hole, !hidden))
        return;
    ShadowArea a = ShadowArea::lay_out(rect, radius, y_offset, blur, hidden, width_, height_);
    a.opacity = opacity;
    a.color = color;
    a.clip_x = {clip_.x0, clip_.x1};  // only the clip's rows and columns of the area are drawn
    a.pixels = pixels_.data();
    const Span live_cols = clip_cols(a.cols.lo, a.cols.hi);
    const Span drawn = live_cols.empty() ? Span{} : clip_rows(a.rows.lo, a.rows.hi);
    if (beneath) settle();  // what lies beneath is painted over whole rows
    // The rows to go through: with `beneath`, every row of the canvas.
    const Span all = beneath ? Span{0, height_} : drawn;
    if (all.empty()) return;
    const uint32_t count = all.hi - all.lo;
    const uint64_t threads = executor && !log_ ? executor->threads() : 1;
    const uint32_t band_rows = shadow_band_rows(beneath ? width_ : a.cols.hi - a.cols.lo, count, threads);
    // Bands on other threads find their pixels written: only the calling thread writes tiles.
    if (band_rows < count) ready(live_cols.lo, live_cols.hi, drawn.lo, drawn.hi);
    const auto under = [&](uint32_t row0, uint32_t row1) {
        const Span s = clip_rows(row0, row1);
        if (beneath && !s.empty()) beneath(s.lo, s.hi);
    };
    const auto run = [&](uint64_t k) {
        const uint32_t lo = all.lo + uint32_t(k) * band_rows, hi = std::min(all.hi, lo + band_rows);
        under(lo, std::min(hi, drawn.lo));
        const uint32_t d0 = std::max(lo, drawn.lo), d1 = std::min(hi, drawn.hi);
        a.band(d0, d1, [&](uint32_t row) {
            under(row, row + 1);
            ready_row(live_cols.lo, live_cols.hi, row, d0);
        });
        under(std::max(lo, drawn.hi), hi);
    };
    core::par::for_each((count + band_rows - 1) / band_rows, run, executor);
}

}  // namespace kwz::ui
