#include "kwz-ui/src/draw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "kwz-core/src/color.h"
#include "kwz-ui/src/kernels.h"
#include "kwz-ui/src/pixel_math.h"

namespace kwz::ui {
namespace {

// Bilinear sample position along one axis: the two neighbours and the 8-bit share of the
// second one.
struct Tap {
    uint32_t i0, i1, f;
};
Tap tap(uint32_t dst, float origin, float scale, uint32_t src_size) {
    const float u = std::clamp((float(dst) + 0.5f - origin) * scale - 0.5f, 0.0f, float(src_size - 1));
    const auto i0 = uint32_t(u);
    return Tap{i0, std::min(i0 + 1, src_size - 1), uint32_t((u - float(i0)) * 256)};
}

// The RGBA source rows of a blit: packed RGBA bytes, or a decoded frame whose rows are
// converted when a band first reads them, two at a time (the rows of one chroma row), so a
// picture is converted only where it is scaled and never held whole as RGBA.
class SourceRows {
public:
    SourceRows(const uint8_t* rgba, const core::VideoFrame* frame, uint32_t width)
        : rgba_(rgba), frame_(frame), stride_(size_t(width) * 4) {
        if (frame_) pairs_.resize(4 * stride_);
    }
    size_t stride() const { return stride_; }

    // Row j; a frame's rows j and j + 1 stay valid together (they lie in neighbouring pairs).
    const uint8_t* row(uint32_t j) {
        if (!frame_) return rgba_ + j * stride_;
        const uint32_t pair = j / 2, slot = pair % 2;
        uint8_t* base = pairs_.data() + slot * 2 * stride_;
        if (held_[slot] != pair) {
            const uint32_t first = pair * 2, end = std::min(first + 2, frame_->height);
            core::rows_to_rgba(*frame_, {base, (end - first) * stride_}, first, end);
            held_[slot] = pair;
        }
        return base + (j % 2) * stride_;
    }

private:
    const uint8_t* rgba_;
    const core::VideoFrame* frame_;
    size_t stride_;
    std::vector<uint8_t> pairs_;  // two converted row pairs
    uint32_t held_[2] = {UINT32_MAX, UINT32_MAX};
};

// One scaled picture drawn into a row range of the canvas; bands only read the shared
// parameters and write their own rows.
struct ScaledBlit {
    const uint8_t* rgba;
    const core::VideoFrame* frame;  // converted on the way when set, else rgba is read
    uint32_t pic_w, pic_h;
    float y, sy;
    std::vector<kernels::Column> columns;  // one per destination column from x0
    uint8_t* dst;                          // canvas pixel (x0, 0)
    size_t dst_stride;

    bool one_to_one = false;  // columns take whole consecutive source pixels

    void find_one_to_one() {
        one_to_one = true;
        for (size_t k = 0; k < columns.size() && one_to_one; ++k) {
            one_to_one = columns[k].weights == kernels::pack_weights(0) && columns[k].i0 == columns[0].i0 + k;
        }
    }

    void band(uint32_t row0, uint32_t row1) const {
        const kernels::Kernels& k = kernels::active();
        SourceRows src(rgba, frame, pic_w);
        if (one_to_one) {  // a picture at its own width: rows are mixed straight into the canvas
            const size_t first = size_t(columns[0].i0) * 4;
            for (uint32_t r = row0; r < row1; ++r) {
                const Tap v = tap(r, y, sy, pic_h);
                const uint8_t* a = src.row(v.i0) + first;
                const uint8_t* b = src.row(v.i1) + first;
                k.blend_rows(dst + r * dst_stride, a, b, columns.size(), v.f);
            }
            return;
        }
        std::vector<uint8_t> mixed(src.stride());
        for (uint32_t r = row0; r < row1; ++r) {
            const Tap v = tap(r, y, sy, pic_h);
            const uint8_t* row = src.row(v.i0);
            if (v.i1 != v.i0 && v.f != 0) {
                k.blend_rows(mixed.data(), row, src.row(v.i1), pic_w, v.f);
                row = mixed.data();
            }
            k.scale_row(dst + r * dst_stride, row, columns.data(), columns.size());
        }
    }
};

}  // namespace

uint32_t blit_band_rows(uint64_t cols, uint32_t rows, uint64_t threads) {
    if (threads < 2 || cols * rows < parallel_blit_pixels) return rows;
    const uint64_t per = (rows + 2 * threads - 1) / (2 * threads);
    return uint32_t(std::max<uint64_t>(per, 8));
}

void Canvas::blit_scaled(const Rect& rect, std::span<const uint8_t> rgba, uint32_t pic_w, uint32_t pic_h,
                         core::ParallelExecutor* executor) {
    if (untold() || pic_w == 0 || pic_h == 0 || rgba.size() / 4 / pic_w < pic_h) return;
    blit_picture(rect, rgba.data(), nullptr, pic_w, pic_h, executor);
}

void Canvas::blit_frame(const Rect& rect, const core::VideoFrame& frame, core::ParallelExecutor* executor) {
    if (untold() || frame.width == 0 || frame.height == 0) return;
    blit_picture(rect, nullptr, &frame, frame.width, frame.height, executor);
}

PixelBox Canvas::picture_box(const Rect& rect) const {
    if (!(rect.w >= 1) || !(rect.h >= 1)) return {};
    const Span cols = clip_span(trunc_i32(std::max(rect.x, 0.0f)), trunc_i32(rect.x + rect.w + 0.5f), width_);
    const Span rows = clip_span(trunc_i32(std::max(rect.y, 0.0f)), trunc_i32(rect.y + rect.h + 0.5f), height_);
    return {cols.lo, rows.lo, cols.hi, rows.hi};
}

void Canvas::blit_picture(const Rect& rect, const uint8_t* rgba, const core::VideoFrame* frame, uint32_t pic_w,
                          uint32_t pic_h, core::ParallelExecutor* executor) {
    const PixelBox box = picture_box(rect).intersect(clip_);
    if (box.empty()) return;
    const Span cols{box.x0, box.x1}, rows{box.y0, box.y1};
    ready(cols.lo, cols.hi, rows.lo, rows.hi);

    ScaledBlit blit{rgba, frame, pic_w, pic_h, rect.y, float(pic_h) / rect.h, {}, at(cols.lo, 0), size_t(width_) * 4};
    const float sx = float(pic_w) / rect.w;
    blit.columns.reserve(cols.hi - cols.lo);
    for (uint32_t c = cols.lo; c < cols.hi; ++c) {
        const Tap t = tap(c, rect.x, sx, pic_w);
        blit.columns.push_back({t.i0, t.i1, kernels::pack_weights(t.f)});
    }
    blit.find_one_to_one();

    const uint64_t threads = executor ? executor->threads() : 1;
    const uint32_t count = rows.hi - rows.lo;
    const uint32_t band = blit_band_rows(cols.hi - cols.lo, count, threads);
    const uint32_t bands = (count + band - 1) / band;
    const auto run = [&](uint64_t k) {
        const uint32_t row0 = rows.lo + uint32_t(k) * band;
        blit.band(row0, std::min(rows.hi, row0 + band));
    };
    core::par::for_each(bands, run, executor);
}

void Canvas::blit_scaled_rounded(const Rect& rect, float radius, std::span<const uint8_t> rgba, uint32_t pic_w,
                                 uint32_t pic_h, core::ParallelExecutor* executor) {
    if (untold()) return;
    round_corners(rect, radius, [&] { blit_scaled(rect, rgba, pic_w, pic_h, executor); });
}

void Canvas::blit_scaled_rounded(const Rect& rect, float radius, std::span<const uint8_t> rgba, uint32_t pic_w,
                                 uint32_t pic_h, ScaledCopy& copy) {
    if (untold()) return;
    round_corners(rect, radius, [&] { blit_through(rect, rgba, pic_w, pic_h, copy); });
}

void Canvas::blit_through(const Rect& rect, std::span<const uint8_t> rgba, uint32_t pic_w, uint32_t pic_h,
                          ScaledCopy& copy) {
    const bool drawable = pic_w != 0 && pic_h != 0 && rgba.size() / 4 / pic_w >= pic_h;
    const PixelBox whole = drawable ? picture_box(rect) : PixelBox{};
    const PixelBox live = whole.intersect(clip_);
    if (copy.rect == rect && copy.box == whole && !copy.pixels.empty()) {
        if (live.empty()) return;
        ready(live.x0, live.x1, live.y0, live.y1);
        put_back(copy.pixels, whole, live);
        return;
    }
    const bool again = copy.rect == rect;
    copy.rect = rect;
    copy.pixels.clear();
    blit_scaled(rect, rgba, pic_w, pic_h);
    // Only a blit that drew every pixel of its box is kept.
    if (!again || whole.empty() || live != whole) return;
    copy.box = whole;
    keep(copy.pixels, whole);
}

void Canvas::blit_frame_rounded(const Rect& rect, float radius, const core::VideoFrame& frame,
                                core::ParallelExecutor* executor) {
    if (untold()) return;
    round_corners(rect, radius, [&] { blit_frame(rect, frame, executor); });
}

void Canvas::round_corners(const Rect& rect, float radius, const std::function<void()>& draw) {
    const float r = std::max(std::min({radius * radius_factor(), rect.w / 2, rect.h / 2}), 0.0f);
    if (!(r >= 0.75f)) {
        draw();
        return;
    }
    const Span cols = clip_span(floor_i32(rect.x), ceil_i32(rect.x + rect.w), width_);
    const Span rows = clip_span(floor_i32(rect.y), ceil_i32(rect.y + rect.h), height_);
    if (cols.empty() || rows.empty()) return;
    ready(cols.lo, cols.hi, rows.lo, rows.hi);

    // What lies under the four corner squares, so the rims can be mixed back over it.
    const uint32_t j = uint32_t(ceil_i32(r)) + 1;
    const auto in_corner = [j](uint32_t v, Span s) {
        return v < s.lo + j || v >= std::max(s.lo, s.hi > j ? s.hi - j : 0);
    };
    struct Saved {
        uint32_t col, row;
        uint8_t rgb[3];
    };
    // The squares sit at the corners of the canvas's box whatever the clip; only the pixels
    // the blit may change are kept.
    std::vector<Saved> saved;
    const Span live_cols = clip_cols(cols.lo, cols.hi), live_rows = clip_rows(rows.lo, rows.hi);
    // The corner columns: those of the left squares, then those of the right ones not among them.
    const uint32_t left_end = std::min(cols.lo + j, cols.hi);
    const Span corner_cols[2] = {{cols.lo, left_end}, {std::max(left_end, cols.hi > j ? cols.hi - j : 0), cols.hi}};
    for (uint32_t row = live_rows.lo; row < live_rows.hi; ++row) {
        if (!in_corner(row, rows)) continue;
        for (const Span& side : corner_cols) {
            for (uint32_t col = std::max(side.lo, live_cols.lo); col < std::min(side.hi, live_cols.hi); ++col) {
                const uint8_t* p = at(col, row);
                saved.push_back({col, row, {p[0], p[1], p[2]}});
            }
        }
    }
    draw();
    for (const Saved& s : saved) {
        const float d = round_rect_distance(rect, r, float(s.col) + 0.5f, float(s.row) + 0.5f);
        const float c = std::clamp(r - d + 0.5f, 0.0f, 1.0f);
        if (c >= 1) continue;
        uint8_t* p = at(s.col, s.row);
        for (int ch = 0; ch < 3; ++ch) p[ch] = mix_channel(s.rgb[ch], p[ch], c);
    }
}

void Canvas::draw_square_image(const Rect& rect, std::span<const uint8_t> premultiplied, uint32_t n,
                               float opacity) {
    if (n < 2 || !(rect.w >= 1) || !(rect.h >= 1) || premultiplied.size() / 4 / n < n) return;
    if (told(rect, n, opacity)) return print_->add_bytes(premultiplied.data(), size_t(n) * n * 4);
    const Span cols = clip_cols(floor_i32(rect.x), ceil_i32(rect.x + rect.w));
    const Span rows = clip_rows(floor_i32(rect.y), ceil_i32(rect.y + rect.h));
    ready(cols.lo, cols.hi, rows.lo, rows.hi);
    const float side = float(n), last = float(n - 1);
    const kernels::Kernels& k = kernels::active();
    // Columns in pieces, each piece's texel columns found once for all its rows.
    std::array<kernels::SquareTap, 64> taps;
    for (uint32_t col0 = cols.lo; col0 < cols.hi; col0 += uint32_t(taps.size())) {
        const uint32_t count = std::min(uint32_t(taps.size()), cols.hi - col0);
        for (uint32_t i = 0; i < count; ++i) {
            const float u = std::clamp((float(col0 + i) + 0.5f - rect.x) * side / rect.w - 0.5f, 0.0f, last);
            const auto x0 = uint32_t(u);
            taps[i] = {x0, std::min(x0 + 1, n - 1), u - float(x0)};
        }
        for (uint32_t row = rows.lo; row < rows.hi; ++row) {
            const float v = std::clamp((float(row) + 0.5f - rect.y) * side / rect.h - 0.5f, 0.0f, last);
            const auto y0 = uint32_t(v), y1 = std::min(y0 + 1, n - 1);
            k.square_row(at(col0, row), count, premultiplied.data() + size_t(y0) * n * 4,
                         premultiplied.data() + size_t(y1) * n * 4, taps.data(), v - float(y0), opacity);
        }
    }
}

void Canvas::fill_radial_gradient(const RadialGradient& gradient) {
    if (untold()) return;
    replacing(clip_);
    const float w = float(width_), h = float(height_);
    const float cx = gradient.centre_x * 0.01f * w, cy = gradient.centre_y * 0.01f * h;
    const float rx = std::max(gradient.radius_x * 0.01f * w, 1.0f);
    const float ry = std::max(gradient.radius_y * 0.01f * h, 1.0f);
    const auto fill_rows = [&](uint32_t row0, uint32_t row1) {
        for (uint32_t row = row0; row < row1; ++row) {
            const float dy = (float(row) + 0.5f - cy) / ry;
            uint8_t* p = at(clip_.x0, row);
            for (uint32_t col = clip_.x0; col < clip_.x1; ++col, p += 4) {
                const float dx = (float(col) + 0.5f - cx) / rx;
                const Rgba c = gradient.stops.sample(std::clamp(std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f));
                p[0] = c.r();
                p[1] = c.g();
                p[2] = c.b();
                p[3] = 255;
            }
        }
    };
    // A whole window of it costs tens of milliseconds on one thread (resizing repaints it per frame).
    core::ParallelExecutor* executor = core::par::installed_executor();
    const uint32_t rows = clip_.y1 - clip_.y0;
    const uint32_t band = blit_band_rows(clip_.x1 - clip_.x0, rows, executor ? executor->threads() : 1);
    if (band == 0) return;
    core::par::for_each((rows + band - 1) / band, [&](uint64_t k) {
        const uint32_t row0 = clip_.y0 + uint32_t(k) * band;
        fill_rows(row0, std::min(clip_.y1, row0 + band));
    }, executor);
}

void GradientCache::paint(Canvas& canvas, const RadialGradient& gradient) {
    if (width_ != canvas.width() || height_ != canvas.height() || gradient_ != gradient) {
        Canvas painted(canvas.width(), canvas.height());
        painted.fill_radial_gradient(gradient);
        runs_.clear();
        row_starts_.clear();
        key_rows_.clear();
        const std::span<const uint8_t> px = painted.pixels();
        const size_t stride = size_t(painted.width()) * 4;
        const auto pixel_at = [&](size_t offset) {
            uint32_t pixel;
            std::memcpy(&pixel, px.data() + offset, 4);
            return pixel;
        };
        // Each row keeps the pixels that differ from the row above (the first row all of its
        // pixels), as runs of one colour.
        for (uint32_t row = 0; row < painted.height(); ++row) {
            row_starts_.push_back(uint32_t(runs_.size()));
            const size_t offset = row * stride;
            if (row % key_step == 0) {
                key_rows_.resize(key_rows_.size() + painted.width());
                if (stride > 0)  // an empty canvas has no pixels to copy
                    std::memcpy(key_rows_.data() + key_rows_.size() - painted.width(), px.data() + offset, stride);
            }
            bool open = false;
            for (uint32_t col = 0; col < painted.width(); ++col) {
                const uint32_t pixel = pixel_at(offset + col * 4);
                if (row > 0 && pixel == pixel_at(offset - stride + col * 4)) {
                    open = false;
                } else if (open && pixel == runs_.back().pixel) {
                    runs_.back().end = col + 1;
                } else {
                    runs_.push_back({pixel, col, col + 1});
                    open = true;
                }
            }
        }
        row_starts_.push_back(uint32_t(runs_.size()));
        width_ = canvas.width();
        height_ = canvas.height();
        gradient_ = gradient;
    }
    repaint(canvas);
}

bool GradientCache::repaint(Canvas& canvas) {
    if (!fits(canvas)) return false;
    // Only the clip's pixels; the rows above it are made from the key row above them.
    const PixelBox& clip = canvas.clip();
    paint_part(canvas.pixels().data(), clip.x0, clip.x1, clip.y0, clip.y1);
    return true;
}

bool GradientCache::defer(Canvas& canvas, uint32_t split) {
    if (!fits(canvas)) return false;
    canvas.defer_tiles([this](uint8_t* pixels, uint32_t col0, uint32_t col1, uint32_t row0, uint32_t row1) {
        paint_part(pixels, col0, col1, row0, row1);
    }, split);
    return true;
}

bool GradientCache::fits(const Canvas& canvas) const {
    return gradient_ && width_ == canvas.width() && height_ == canvas.height();
}

void GradientCache::paint_part(uint8_t* pixels, uint32_t col0, uint32_t col1, uint32_t row0, uint32_t row1) {
    if (col0 >= col1 || row0 >= row1) return;
    // The row is made where it stays in the first-level cache, from the row above, starting
    // at the key row, and then copied, which writes the canvas as a plain copy does.
    line_.resize(width_);
    const uint32_t key = row0 / key_step, n = col1 - col0;
    uint32_t* line = line_.data() + col0;
    std::memcpy(line, key_rows_.data() + size_t(key) * width_ + col0, size_t(n) * 4);
    for (uint32_t row = key * key_step; row < row1; ++row) {
        if (row > key * key_step) {
            // Runs lie left to right and apart: those of this row ending after col0, up to col1.
            const Run* first = runs_.data() + row_starts_[row];
            const Run* end = runs_.data() + row_starts_[row + 1];
            const Run* run = col0 == 0 ? first : std::partition_point(first, end, [&](const Run& r) { return r.end <= col0; });
            for (; run != end && run->begin < col1; ++run)
                std::fill(line_.begin() + std::max(run->begin, col0), line_.begin() + std::min(run->end, col1), run->pixel);
        }
        if (row >= row0) std::memcpy(pixels + (size_t(row) * width_ + col0) * 4, line, size_t(n) * 4);
    }
}

}  // namespace kwz::ui
