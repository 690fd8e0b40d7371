#pragma once
// The software frame buffer the whole window is drawn into, its colours, rectangles and
// fills, and the primitives every screen draws with. Coordinates are canvas pixels.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "kwz-core/src/par.h"
#include "kwz-core/src/picture.h"

namespace kwz::ui {

// Straight (not premultiplied) colour: red in the lowest byte, alpha in the highest, so a
// canvas pixel read as a little-endian u32 is an Rgba.
struct Rgba {
    uint32_t value = 0;

    static constexpr Rgba from_rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
        return Rgba{uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24};
    }
    // 0xRRGGBB, opaque.
    static constexpr Rgba from_rgb_hex(uint32_t rgb) {
        return from_rgba(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
    }
    constexpr uint8_t r() const { return uint8_t(value); }
    constexpr uint8_t g() const { return uint8_t(value >> 8); }
    constexpr uint8_t b() const { return uint8_t(value >> 16); }
    constexpr uint8_t a() const { return uint8_t(value >> 24); }
    constexpr Rgba with_alpha(uint8_t alpha) const {
        return Rgba{(value & 0x00ffffffu) | uint32_t(alpha) << 24};
    }
    // The colour with its alpha multiplied by k (half up, clamped): a palette role "x k".
    Rgba times(float k) const;

    friend constexpr bool operator==(Rgba, Rgba) = default;
};

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Whole pixels: columns [x0, x1) of rows [y0, y1).
struct PixelBox {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool empty() const { return x1 <= x0 || y1 <= y0; }
    PixelBox intersect(const PixelBox& o) const;
    friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// The pixels a rectangle touches (its edges rounded outwards), within a width x height canvas.
PixelBox covering_box(const Rect& rect, uint32_t width, uint32_t height);

struct GradientStop {
    float pos = 0;
    Rgba color;
    friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

// Three stops in order; positions are normally 0..1 and ascending.
struct GradientStops {
    std::array<GradientStop, 3> stops;

    // Colour at t (clamped to 0..1), all four channels mixed linearly between stops.
    Rgba sample(float t) const;
    friend bool operator==(const GradientStops&, const GradientStops&) = default;
};

class PreparedPaint;

// The fill of rectangles.
struct Paint {
    enum class Kind : uint8_t {
        Solid = 0,
        Vertical = 1,     // first colour at the top, second at the bottom
        Horizontal = 2,   // first colour at the left, second at the right
        Angled = 3,       // three stops along an angle (0 degrees points up, 90 right)
        AngledAlpha = 4,  // as Angled, alpha of every sample times alpha_factor
    };
    Kind kind = Kind::Solid;
    Rgba first;
    Rgba second;
    GradientStops stops;
    float angle = 0;
    float alpha_factor = 1;

    static Paint solid(Rgba color) { return two_colour(Kind::Solid, color, color); }
    static Paint vertical(Rgba top, Rgba bottom) { return two_colour(Kind::Vertical, top, bottom); }
    static Paint horizontal(Rgba left, Rgba right) { return two_colour(Kind::Horizontal, left, right); }
    static Paint angled(const GradientStops& stops, float degrees) {
        return three_stop(Kind::Angled, stops, degrees, 1.0f);
    }
    static Paint angled_alpha(const GradientStops& stops, float degrees, float alpha) {
        return three_stop(Kind::AngledAlpha, stops, degrees, alpha);
    }

    // The paint laid out over the rectangle being filled.
    PreparedPaint prepare(const Rect& rect) const;

private:
    static Paint two_colour(Kind kind, Rgba first, Rgba second) {
        Paint p;
        p.kind = kind;
        p.first = first;
        p.second = second;
        return p;
    }
    static Paint three_stop(Kind kind, const GradientStops& stops, float degrees, float alpha) {
        Paint p;
        p.kind = kind;
        p.stops = stops;
        p.angle = degrees;
        p.alpha_factor = alpha;
        return p;
    }
};

// An angled three-stop gradient laid out along one row of a rectangle.
struct GradientRow {
    GradientStops stops;
    int32_t col0 = 0;  // the first column drawn
    float centre_x = 0, dir_x = 0, row_term = 0, length = 1;
    bool scale_alpha = false;
    float alpha_factor = 1;  // 0..1, applied when scale_alpha
    float opacity = 1;

    // Position along the gradient of the pixel centre px.
    float position(float px) const { return ((px - centre_x) * dir_x + row_term) / length + 0.5f; }
    Rgba color(float t) const;
};

class PreparedPaint {
public:
    PreparedPaint(const Paint& paint, const Rect& rect);
    Rgba color_at(float px, float py) const;
    // Solid and vertical paints have one colour per row, so rows can be filled as runs.
    bool uniform_rows() const;
    bool angled() const;
    // The angled gradient along the row whose pixel centres lie at py.
    GradientRow gradient_row(float py, int32_t col0, float opacity) const;

private:
    Paint paint_;
    Rect rect_;
    float dir_x_ = 0, dir_y_ = 0, length_ = 1;  // angled kinds only
};

// Corner-radius factor of the active theme (0..2, 1.0 at start). Rounded rectangles and
// rounded pictures multiply their radius by it; shadows do not. Main thread only.
float radius_factor();
// Stores the factor clamped to 0..2; a value that is not a number restores 1.0.
void set_radius_factor(float factor);

// Distance of a pixel centre from the outline-relative "inner" box of a rounded rectangle
// with corner radius r: below r inside, r on the outline (shared by the shape rasterisers).
float round_rect_distance(const Rect& rect, float r, float px, float py);

struct RadialGradient;
struct Span;

// A picture as a scaled blit drew it in one rectangle, to draw there again without scaling: a
// grid of covers draws the same rectangles frame after frame. Kept once two blits running drew
// the same rectangle, so a rectangle that moves every frame (a page scrolling) is never copied.
struct ScaledCopy {
    Rect rect{};
    PixelBox box{};               // the canvas pixels the picture covers, clip or none
    std::vector<uint8_t> pixels;  // box's pixels, rows packed; empty until kept
};

// A run of drawing told by what it asks of a canvas: each primitive's arguments and clip, and
// the bytes of the masks and images it mixes in. Two runs told alike write the same pixels over
// the same pixels.
class DrawPrint {
public:
    void add_bytes(const void* data, size_t size);
    template <typename T>
        requires std::has_unique_object_representations_v<T> || std::is_floating_point_v<T>
    void add(const T& value) {
        add_bytes(&value, sizeof value);
    }
    void add(const Rect& r) { add_all(r.x, r.y, r.w, r.h); }
    void add(const Rgba& c) { add(c.value); }
    void add(const PixelBox& b) { add_all(b.x0, b.y0, b.x1, b.y1); }
    void add(const Paint& paint);
    template <typename... T>
    void add_all(const T&... parts) {
        (add(parts), ...);
    }
    uint64_t value() const { return hash_; }
    // Cleared by a primitive whose result the print cannot tell (a picture, pixels written directly).
    bool keepable = true;

private:
    uint64_t hash_ = 0x9e3779b97f4a7c15ull;
};

// A box of a canvas as a run of drawing left it, put back while the run is told alike and what
// lay beneath is the same. Kept once two runs in a row were told alike, so that a run that
// changes every frame costs no copy.
struct KeptDrawing {
    PixelBox box{};
    uint64_t print = 0;
    std::vector<uint8_t> pixels;  // box's pixels, rows packed; empty until kept
};

// What frames drew, for layout checks: the ink box of every text, the square of every icon and
// every rectangle filled nearly opaquely (it hides the texts drawn before it). Kept only while
// a log is attached.
struct DrawLog {
    struct Text {
        Rect ink;
        std::string text;
    };
    struct Cover {
        Rect rect;
        size_t texts_before;  // the texts drawn before this fill
    };
    std::vector<Text> texts;
    std::vector<Cover> covers;
    std::vector<Rect> icons;
};

// One u32 Rgba per pixel, rows packed from the top. Every primitive writes alpha 255, so
// the canvas stays opaque; primitives clip to the clip box (the whole canvas unless a
// ClipScope narrows it) and allocate nothing unless said. Inside the clip box a primitive
// writes exactly the bytes it writes unclipped.
class Canvas {
public:
    Canvas() = default;
    Canvas(uint32_t width, uint32_t height) { resize(width, height); }

    // New size, every pixel opaque #07060d; the clip box becomes the whole canvas.
    void resize(uint32_t width, uint32_t height);

    // Narrows the clip box to its intersection with `box` while it lives.
    class ClipScope {
    public:
        ClipScope(Canvas& canvas, const PixelBox& box) : canvas_(canvas), saved_(canvas.clip_) {
            canvas.clip_ = saved_.intersect(box);
        }
        ~ClipScope() { canvas_.clip_ = saved_; }
        ClipScope(const ClipScope&) = delete;
        ClipScope& operator=(const ClipScope&) = delete;

    private:
        Canvas& canvas_;
        PixelBox saved_;
    };
    const PixelBox& clip() const { return clip_; }
    // The source's pixels in the clip box, when the source has this canvas's size.
    void copy_from(const Canvas& source);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    std::span<uint8_t> pixels() {
        if (print_) print_->keepable = false;  // what is written through it goes untold
        settle();
        return pixels_;
    }
    std::span<const uint8_t> pixels() const {
        settle();
        return pixels_;
    }
    Rgba pixel(uint32_t col, uint32_t row) const;

    // Horizontal edges snap to whole pixels; the top and bottom rows get partial coverage.
    void fill_rect(const Rect& rect, const Paint& paint, float opacity);
    void fill_round_rect(const Rect& rect, float radius, const Paint& paint, float opacity);
    // The line lies inside the shape, from its edge inward by line_width.
    void stroke_round_rect(const Rect& rect, float radius, float line_width, Rgba color, float opacity);
    // Mixes a colour in through a coverage mask (0..255 per pixel, rows packed) whose
    // top-left pixel lands on (x, y). The mask holds at least mask_w x mask_h bytes.
    void blend_mask(int32_t x, int32_t y, int32_t mask_w, int32_t mask_h,
                    std::span<const uint8_t> mask, Rgba color, float opacity);
    // The one mixing rule: alpha is the effective alpha (coverage x colour alpha x opacity).
    void blend_pixel(int32_t col, int32_t row, Rgba color, float alpha);

    // Pictures: RGBA bytes, rows packed; the picture's alpha is ignored (pixels replaced).
    // Large blits are split into bands of rows over the executor.
    void blit_scaled(const Rect& rect, std::span<const uint8_t> rgba, uint32_t pic_w, uint32_t pic_h,
                     core::ParallelExecutor* executor = core::par::installed_executor());
    void blit_scaled_rounded(const Rect& rect, float radius, std::span<const uint8_t> rgba, uint32_t pic_w,
                             uint32_t pic_h, core::ParallelExecutor* executor = core::par::installed_executor());
    // The same, for one picture drawn again and again, through its copy: the pixels are those
    // of scaling it each time.
    void blit_scaled_rounded(const Rect& rect, float radius, std::span<const uint8_t> rgba, uint32_t pic_w,
                             uint32_t pic_h, ScaledCopy& copy);
    // A decoded picture drawn the same way, converted only as far as the scaling reads it:
    // the result equals converting it to RGBA whole and blitting that.
    void blit_frame(const Rect& rect, const core::VideoFrame& frame,
                    core::ParallelExecutor* executor = core::par::installed_executor());
    void blit_frame_rounded(const Rect& rect, float radius, const core::VideoFrame& frame,
                            core::ParallelExecutor* executor = core::par::installed_executor());
    // A premultiplied n x n picture blended over the canvas.
    void draw_square_image(const Rect& rect, std::span<const uint8_t> premultiplied, uint32_t n,
                           float opacity);
    // Soft shadow of the rounded rectangle moved down by y_offset (radius not scaled). Pixels
    // inside `hidden`, which the caller covers opaquely next, are left alone. `beneath`, when
    // set, draws what lies under the shadow in rows [row0, row1): it is called over every row
    // of the canvas, each row just before the shadow blends it, so that a row is read from
    // memory once for both. A large shadow is drawn in bands of rows over the executor: then
    // `beneath` is called from several threads at once, for rows that never overlap.
    using RowPainter = std::function<void(uint32_t row0, uint32_t row1)>;
    void draw_shadow(const Rect& rect, float radius, float y_offset, float blur, Rgba color, float opacity,
                     const Rect* hidden = nullptr, const RowPainter& beneath = {},
                     core::ParallelExecutor* executor = core::par::installed_executor());
    // Replaces every pixel with an elliptical three-stop gradient.
    void fill_radial_gradient(const RadialGradient& gradient);
    // Runs `draw` clipped to `box`, or puts back what it left there before when a dry run of it
    // (which writes nothing) is told as the runs before and `beneath` names the same pixels
    // under the box. Runs it plainly where the clip cuts the box or a log is attached.
    void draw_kept(KeptDrawing& kept, const PixelBox& box, uint64_t beneath, const std::function<void()>& draw);

    // Pixels whose content `fill` gives, written a tile at a time only when something first
    // draws over or reads the tile: a frame's backdrop then goes into each part of the canvas
    // just before the page, rail or bar blends over it, while it is still in the processor's
    // near caches, rather than into the whole canvas before any of them. The tiles are bands of
    // tile_rows rows, cut in two at column `split` when it lies inside the canvas (where the
    // side rail ends: drawing seldom crosses it). `fill(pixels, col0, col1, row0, row1)` writes
    // columns [col0, col1) of rows [row0, row1) of this canvas, whose rows of width() pixels
    // start at `pixels`; each pixel once, in any order of tiles. Under a clip, only the
    // clip's pixels are deferred; the others keep what they hold.
    using TileFill = std::function<void(uint8_t* pixels, uint32_t col0, uint32_t col1, uint32_t row0, uint32_t row1)>;
    void defer_tiles(TileFill fill, uint32_t split = 0);
    // Every deferred pixel written.
    void settle() const { ready(0, width_, 0, height_); }
    static constexpr uint32_t tile_rows = 32;

    void attach_log(DrawLog* log) { log_ = log; }
    DrawLog* log() const { return log_; }

private:
    uint8_t* at(uint32_t col, uint32_t row) { return pixels_.data() + (size_t(row) * width_ + col) * 4; }
    // The deferred tiles over columns [col0, col1) of rows [row0, row1) written: every primitive
    // asks for what it touches first, row by row where it covers much.
    void ready(uint32_t col0, uint32_t col1, uint32_t row0, uint32_t row1) const {
        if (!pending_) return;
        // Most primitives (a glyph, an icon) lie in one tile, mostly written already.
        const uint32_t ty = row0 / tile_rows, tx = col0 >= split_;
        if (col0 < col1 && row0 < row1 && ty == (row1 - 1) / tile_rows && tx == (col1 - 1 >= split_) &&
            written_[2 * size_t(ty) + tx])
            return;
        write_tiles(col0, col1, row0, row1);
    }
    // Row `row` of a primitive over columns [col0, col1) whose rows start at `first`: the tiles
    // of each tile row it enters.
    void ready_row(uint32_t col0, uint32_t col1, uint32_t row, uint32_t first) const {
        if (pending_ && (row == first || row % tile_rows == 0)) write_tiles(col0, col1, row, row + 1);
    }
    void write_tiles(uint32_t col0, uint32_t col1, uint32_t row0, uint32_t row1) const;
    // Columns `cols` of a row a few below the one being drawn asked of memory early: a short
    // row of a tall shape starts with a miss that the hardware's prefetch does not hide, as
    // it follows one row at a time.
    void prefetch_row(uint32_t row, const Span& cols) const;
    static constexpr uint32_t prefetch_ahead = 3;
    // The pixels of band `band`'s columns [col0, col1) that the deferred fill writes.
    PixelBox tile_fill_box(uint32_t band, uint32_t col0, uint32_t col1) const;
    // Before every pixel of `box` is replaced: the deferred ones there are written first
    // (pixels outside it still come from the fill), or all dropped when it is the canvas.
    void replacing(const PixelBox& box);
    void blit_picture(const Rect& rect, const uint8_t* rgba, const core::VideoFrame* frame, uint32_t pic_w,
                      uint32_t pic_h, core::ParallelExecutor* executor);
    // Runs the blit, then mixes the rims of its rounded corners back over what lay beneath.
    void round_corners(const Rect& rect, float radius, const std::function<void()>& draw);
    // The pixels a picture blit at rect writes within the canvas, whatever the clip.
    PixelBox picture_box(const Rect& rect) const;
    void blit_through(const Rect& rect, std::span<const uint8_t> rgba, uint32_t pic_w, uint32_t pic_h,
                      ScaledCopy& copy);
    // Column or row range [lo, hi) limited to the clip box (defined in pixel_math.h).
    inline Span clip_cols(int64_t lo, int64_t hi) const;
    inline Span clip_rows(int64_t lo, int64_t hi) const;
    void blend_run(uint32_t row, uint32_t col0, uint32_t col1, Rgba color, float coverage, float opacity);
    void round_rect_pixels(uint32_t row, int64_t col0, int64_t col1, const Rect& rect, float r,
                           const PreparedPaint& paint, Rgba row_color, float opacity);

    // During a dry run: the primitive's arguments and the clip told, and true (it draws nothing).
    template <typename... T>
    bool told(const T&... parts) {
        if (!print_) return false;
        print_->add_all(clip_, parts...);
        return true;
    }
    // During a dry run: the primitive cannot be told, and true.
    bool untold() {
        if (!print_) return false;
        print_->keepable = false;
        return true;
    }
    // Deferred tiles that lie wholly in `box` dropped unwritten (the caller writes every pixel
    // of it), those it cuts written.
    void dropping(const PixelBox& box);
    // A box's pixels into `pixels`, rows packed; and back, those of `part` (within the box).
    void keep(std::vector<uint8_t>& pixels, const PixelBox& box) const;
    void put_back(std::span<const uint8_t> pixels, const PixelBox& box, const PixelBox& part);

    std::vector<uint8_t> pixels_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    PixelBox clip_;
    DrawLog* log_ = nullptr;
    // Deferred tiles: those not yet marked in `written_` are still to come from pending_.
    // Written from const accessors too, as a cache is filled: the pixels live in the vector's
    // heap block.
    mutable TileFill pending_;
    mutable std::vector<uint8_t> written_;  // 1 per tile written: two a band, left and right of split_
    mutable size_t unwritten_ = 0;
    uint32_t split_ = 0;
    PixelBox fill_box_;  // the clip when the tiles were deferred
    DrawPrint* print_ = nullptr;  // set during a dry run
};

}  // namespace kwz::ui
