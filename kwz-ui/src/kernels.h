#pragma once
// Row kernels of the canvas hot paths, in a plain version and SSE2/AVX2 versions that give
// identical bytes. The table is chosen once from the CPU; tests call each version directly.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kwz-ui/src/gfx.h"

namespace kwz::ui::kernels {

// One destination column of a scaled picture row: source columns i0 and i1 (both inside the
// row) and the packed weights (256 - f) | f << 16, f = 0..255 being the share of i1.
struct Column {
    uint32_t i0 = 0;
    uint32_t i1 = 0;
    uint32_t weights = 256;
};
constexpr uint32_t pack_weights(uint32_t f) { return (256 - f) | f << 16; }

// n pixels: each colour channel c becomes c + (((s - c) * weight) >> 8) (weight 1..256),
// alpha 255.
using RunBlendFn = void (*)(uint8_t* pixels, size_t n, Rgba color, uint32_t weight);
// n pixels: each byte (a * (256 - g) + b * g) >> 8 from rows a and b (g 0..256), alpha 255.
using BlendRowsFn = void (*)(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n, uint32_t g);
// n destination pixels from one source row through the column table, alpha 255.
using ScaleRowFn = void (*)(uint8_t* out, const uint8_t* src, const Column* columns, size_t n);

// n pixels, each given the pixel blend with its own effective alpha (nothing up to 0.002,
// the colour from 0.998, else the channels mixed in single precision), alpha 255 where drawn.
using BlendAlphaRowFn = void (*)(uint8_t* pixels, const float* alpha, size_t n, Rgba color);
// The same over `rows` rows of n pixels (`stride` bytes apart) with pixel i's alpha
// table[mask[i]], from a table of the 256 mask values' alphas; the mask's rows lie mask_stride
// bytes apart, and bytes past a row's n may be read up to mask_end (not past it).
struct MaskRows {
    const uint8_t* mask;
    size_t mask_stride;
    const uint8_t* mask_end;
    const float* table;
};
using BlendMaskFn = void (*)(uint8_t* pixels, size_t stride, size_t n, size_t rows, const MaskRows& mask, Rgba color);

// n alphas of a soft shadow's row from two rows of its coarse grid, whose cells are 1 << shift
// pixels wide (shift 0..2): the intensity is interpolated between a cell's four corners (fy of
// the way down), and the alpha is intensity * opacity * ink / 255, 0 where the intensity is at
// most 0.004. Each grid row holds at least ((n - 1) >> shift) + 2 values.
using ShadowRowFn = void (*)(float* alpha, const float* g0, const float* g1, size_t n, uint32_t shift, float fy,
                             float opacity, float ink);

// n pixels of a shape's fully covered inside, each given the pixel blend with its gradient
// colour (GradientRow::color at its column's centre) at alpha a / 255 * opacity.
using GradientRowFn = void (*)(uint8_t* pixels, size_t n, const GradientRow& row);

// A rounded shape's coverage along one row, for the edge pixels of Canvas::fill_round_rect and
// Canvas::stroke_round_rect: a pixel centre px lies at round_rect_distance d (from the column
// term |px - cx| + k and the row's own term dy), and its alpha is the fill's or the stroke's.
struct EdgeRow {
    float cx = 0, k = 0, dy = 0;
    float r = 0;           // the corner radius drawn
    float line_width = 0;  // a stroke's
    float ink = 255;       // the colour's alpha, 0..255
    float opacity = 1;
    bool stroke = false;

    float distance(float dx) const { return dx > 0 && dy > 0 ? std::sqrt(dx * dx + dy * dy) : std::max(dx, dy); }
    // A fill's ink / 255 x min(r - d + 0.5, 1) x opacity; a stroke's coverage (inside the
    // outline and within the line's width, each edge a one-pixel ramp) x opacity x ink / 255;
    // 0 where the coverage is not above 0.
    float alpha(float d) const {
        if (stroke) {
            const float e = d - r;
            const float cov = std::clamp(0.5f - e, 0.0f, 1.0f) * std::clamp(e + line_width + 0.5f, 0.0f, 1.0f);
            return cov > 0 ? cov * opacity * ink / 255 : 0.0f;
        }
        const float c = r - d + 0.5f;
        return c > 0 ? ink / 255 * std::min(c, 1.0f) * opacity : 0.0f;
    }
};
// n alphas of the pixels from column col0 of an edge row.
using EdgeRowFn = void (*)(float* alpha, int32_t col0, size_t n, const EdgeRow& row);

// One destination column of a premultiplied square picture drawn scaled: its two texel
// columns and the share of the second.
struct SquareTap {
    uint32_t x0 = 0, x1 = 0;
    float fu = 0;
};
// n pixels of one row of Canvas::draw_square_image from two texel rows (fv of the way to the
// second): each of the four channels mixed bilinearly in single precision, then where the
// mixed alpha x opacity / 255 is above 0.002, each colour channel c becomes c x (1 - a) +
// value x opacity, half up and clamped; alpha 255.
using SquareRowFn = void (*)(uint8_t* pixels, size_t n, const uint8_t* row0, const uint8_t* row1,
                             const SquareTap* taps, float fv, float opacity);

struct Kernels {
    const char* name;
    RunBlendFn run_blend;
    BlendRowsFn blend_rows;
    ScaleRowFn scale_row;
    BlendAlphaRowFn blend_alpha_row;
    BlendMaskFn blend_mask;
    ShadowRowFn shadow_row;
    GradientRowFn gradient_row;
    EdgeRowFn edge_row;
    SquareRowFn square_row;
};

const Kernels& scalar();
const Kernels& sse2();
const Kernels* avx2();  // null when the CPU has no AVX2
// The fastest version this CPU runs.
const Kernels& active();

}  // namespace kwz::ui::kernels
