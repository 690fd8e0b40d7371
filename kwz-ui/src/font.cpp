/*
 * Turns characters into cached coverage bitmaps with FreeType, and measures, draws and shortens
 * text with them. All text work goes through glyph(), which looks in the cache first, then picks a
 * face with covers(), asks the fallback for a font if no face has the character, and rasterises
 * into a shared buffer that the cache copies. Faces, cache and the record of missing characters
 * live in one State, whose FreeType library must outlive its faces.
 */
#include "kwz-ui/src/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <set>

#include "kwz-core/src/fatal.h"
#include "kwz-ui/src/font_cache.h"
#include "kwz-ui/src/font_data.h"
#include "kwz-ui/src/pixel_math.h"
#include "kwz-ui/src/text.h"

namespace kwz::ui {
namespace {

// The union of a text's glyph boxes, for a canvas that keeps a draw log.
struct InkBox {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Until the first add the zero corners mean nothing; without this flag each union would
    // stretch to the origin.
    bool any = false;
    void add(float x, float y, float w, float h) {
        x0 = any ? std::min(x0, x) : x;
        y0 = any ? std::min(y0, y) : y;
        x1 = any ? std::max(x1, x + w) : x + w;
        y1 = any ? std::max(y1, y + h) : y + h;
        any = true;
    }
    void record(Canvas& canvas, std::string_view text) const {
        if (DrawLog* log = canvas.log(); log && any) log->texts.push_back({{x0, y0, x1 - x0, y1 - y0}, std::string(text)});
    }
};

// Larger requests are drawn at this size: no screen asks for more, and it bounds one raster.
constexpr float max_raster_size = 2048.0f;

// One parsed face; the file bytes stay alive as long as FreeType may read them.
class Face {
public:
    static std::unique_ptr<Face> parse(FT_Library lib, std::span<const uint8_t> bytes, uint32_t index,
                                       std::vector<uint8_t> owned = {}) {
        auto face = std::unique_ptr<Face>(new Face(std::move(owned)));
        // FreeType reads the bytes in place for the face's whole life. Owned bytes are therefore
        // moved into the heap-held Face before their address is taken; borrowed ones must be kept
        // alive by the caller.
        const std::span<const uint8_t> data = face->owned_.empty() ? bytes : face->owned_;
        if (FT_New_Memory_Face(lib, data.data(), FT_Long(data.size()), FT_Long(index), &face->ft_) != 0) {
            return nullptr;
        }
        return face;
    }
    ~Face() {
        if (ft_) FT_Done_Face(ft_);
    }
    // A copy would release the same FreeType face twice.
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    uint32_t index_of(char32_t c) const { return FT_Get_Char_Index(ft_, FT_ULong(c)); }

    // The metrics of a raster whose coverage goes to `coverage`.
    Glyph rasterise(uint32_t glyph_index, float size, std::vector<uint8_t>& coverage) {
        Glyph g;
        coverage.clear();
        // Written this way round, the test also turns away a size that is not a number.
        if (!(size > 0)) return g;
        // FreeType takes sizes in 64ths: 12.5 becomes 800. A tiny positive size such as 0.005
        // would round to 0, so it is raised to 1.
        const auto char_size = FT_F26Dot6(std::max(std::lround(std::min(size, max_raster_size) * 64), 1L));
        if (char_size != set_size_) {
            // At 72 dpi a point is a pixel. The size is remembered only on success, so a failed
            // one is tried again.
            if (FT_Set_Char_Size(ft_, 0, char_size, 72, 72) != 0) return g;
            set_size_ = char_size;
        }
        if (FT_Load_Glyph(ft_, glyph_index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return g;
        const FT_GlyphSlot slot = ft_->glyph;
        g.advance = float(slot->linearHoriAdvance) / 65536.0f;
        // The advance is already set here, so a glyph that fails to render still moves the pen.
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return g;
        const FT_Bitmap& bm = slot->bitmap;
        g.width = int32_t(bm.width);
        g.height = int32_t(bm.rows);
        g.x_offset = slot->bitmap_left;
        // With the top 9 rows above the baseline and a height of 12, this gives -3: the bitmap
        // reaches 3 rows below the baseline.
        g.y_offset = slot->bitmap_top - g.height;
        coverage.resize(size_t(bm.width) * bm.rows);
        for (uint32_t row = 0; row < bm.rows; ++row) {
            // A negative pitch means the top row lies last in memory: with 10 rows and a pitch of
            // -16, row 0 starts at byte 144 and row 9 at byte 0.
            const uint8_t* line = bm.buffer + (bm.pitch >= 0 ? ptrdiff_t(row) : ptrdiff_t(row) - ptrdiff_t(bm.rows) + 1) * bm.pitch;
            std::copy_n(line, bm.width, coverage.data() + size_t(row) * bm.width);
        }
        return g;
    }

private:
    explicit Face(std::vector<uint8_t> owned) : owned_(std::move(owned)) {}
    std::vector<uint8_t> owned_;
    FT_Face ft_ = nullptr;
    FT_F26Dot6 set_size_ = 0;
};

int32_t clamp_i32(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

uint32_t glyph_size_key(float size) { return core::sat_cast<uint32_t>(size * 4); }

struct FontSet::State {
    FT_Library lib = nullptr;
    std::vector<std::unique_ptr<Face>> faces;  // the five addressable faces
    std::vector<std::unique_ptr<Face>> extra;  // Noto Sans first, then faces from the fallback
    FontFallback fallback;
    std::set<char32_t> missing;
    GlyphCache cache;
    std::vector<uint8_t> raster;  // the coverage of the glyph being added

    // The faces must go before the library, which releases any face still open; left to the member
    // destructors, they would be released a second time.
    ~State() {
        faces.clear();
        extra.clear();
        if (lib) FT_Done_FreeType(lib);
    }

    // A character no face has falls to the requested face, where its index is 0. The face must
    // already be clamped.
    Face& face_for(uint8_t face, const FaceMatch& m) {
        return m.where == FaceMatch::Where::Extra ? *extra[m.extra] : *faces[face];
    }

    void offer_to_fallback(char32_t c) {
        if (!fallback) return;
        std::optional<FontFile> file = fallback(c);
        if (!file) return;
        const uint32_t index = file->face_index;
        // The new face is not checked for the character; glyph() calls covers() again to find out.
        // A file that doesn't parse adds nothing.
        if (auto face = Face::parse(lib, {}, index, std::move(file->bytes))) extra.push_back(std::move(face));
    }
};

FontSet::FontSet(std::unique_ptr<State> state) : state_(std::move(state)) {}
// A moved-from set has no state; assign to it before calling its other methods.
FontSet::FontSet(FontSet&&) noexcept = default;
FontSet& FontSet::operator=(FontSet&&) noexcept = default;
FontSet::~FontSet() = default;

FontSet FontSet::load() {
    auto state = std::make_unique<State>();
    if (FT_Init_FreeType(&state->lib) != 0) core::fatal("the font rasteriser cannot start");
    for (size_t i = 0; i < builtin_font_count; ++i) {
        auto face = Face::parse(state->lib, builtin_font_bytes(BuiltinFont(i)), 0);
        // The first five go to the addressable faces, the sixth becomes extra[0] and so is
        // searched before any fallback font.
        if (!face) core::fatal("a built-in typeface does not parse");
        (i < face_count ? state->faces : state->extra).push_back(std::move(face));
    }
    return FontSet(std::move(state));
}

void FontSet::set_fallback(FontFallback fallback) {
    State& s = *state_;
    s.fallback = std::move(fallback);
    s.missing.clear();
    // glyph() returns a cache hit before it thinks of the fallback, so an uncovered glyph left
    // here would hide the new one. Faces the old fallback supplied stay.
    s.cache.keep_if([](const Glyph& g) { return g.covered; });
}

FaceMatch FontSet::covers(uint8_t face, char32_t c) const {
    const State& s = *state_;
    face = std::min<uint8_t>(face, face_count - 1);
    // White space and control characters count as covered, so they never send a search to the
    // extra faces or the host.
    if (text::is_white_space(c) || text::is_control(c) || s.faces[face]->index_of(c) != 0) {
        return FaceMatch{FaceMatch::Where::Requested};
    }
    for (size_t k = 0; k < s.extra.size(); ++k) {
        if (s.extra[k]->index_of(c) != 0) return FaceMatch{FaceMatch::Where::Extra, k};
    }
    return FaceMatch{};
}

const Glyph& FontSet::glyph(uint8_t face, char32_t c, float size) {
    State& s = *state_;
    face = std::min<uint8_t>(face, face_count - 1);
    const GlyphKey key{face, c, glyph_size_key(size)};
    if (const Glyph* hit = s.cache.find(key)) return *hit;
    FaceMatch match = covers(face, c);
    // The record holds characters without size or face: one looked up in vain at size 12 is not
    // asked for again at size 20.
    if (match.where == FaceMatch::Where::None && !s.missing.contains(c)) {
        s.offer_to_fallback(c);
        match = covers(face, c);
        if (match.where == FaceMatch::Where::None) s.missing.insert(c);
    }
    Face& chosen = s.face_for(face, match);
    // The raster is made at the exact size of the request that missed. Sizes 12.3 and 12.4 share
    // key 49, so the first one asked for sets shape and advance for both while the entry lasts.
    Glyph g = chosen.rasterise(chosen.index_of(c), size, s.raster);
    g.covered = match.where != FaceMatch::Where::None;
    return s.cache.insert(key, g, s.raster);
}

float FontSet::measure(uint8_t face, std::string_view text, float size, float letter_spacing) {
    float width = 0;
    // The spacing also follows the last character: three advances of 8 with spacing 1 give 27.
    for (size_t pos = 0; pos < text.size();) width += glyph(face, text::next_char(text, pos), size).advance + letter_spacing;
    return width;
}

float FontSet::draw_text(Canvas& canvas, uint8_t face, float size, float x, float baseline_y, std::string_view text,
                         Rgba color, float opacity, float letter_spacing) {
    const int32_t baseline = round_i32(baseline_y);
    float pen = x;
    InkBox ink;
    for (size_t pos = 0; pos < text.size();) {
        const Glyph& g = glyph(face, text::next_char(text, pos), size);
        if (g.width != 0) {
            // Only the drawn position is rounded; the pen keeps its fraction, so rounding errors
            // don't add up along the line.
            const int32_t left = round_i32(pen) + g.x_offset, top = baseline - (g.y_offset + g.height);
            canvas.blend_mask(left, top, g.width, g.height, g.coverage, color, opacity);
            ink.add(float(left), float(top), float(g.width), float(g.height));
        }
        pen += g.advance + letter_spacing;
    }
    ink.record(canvas, text);
    return pen;
}

float FontSet::draw_text_slanted(Canvas& canvas, uint8_t face, float size, float x, float baseline_y,
                                 std::string_view text, Rgba color, float opacity, float slant) {
    const float m = std::round(baseline_y);
    const int32_t baseline = trunc_i32(m);
    float pen = x;
    InkBox ink;
    for (size_t pos = 0; pos < text.size();) {
        const Glyph& g = glyph(face, text::next_char(text, pos), size);
        if (g.width != 0 && g.height >= 1) {
            const int64_t left = int64_t(round_i32(pen)) + g.x_offset;
            const int64_t top = int64_t(baseline) - (int64_t(g.y_offset) + g.height);
            // The slant moves rows by at most its height times the slant, either way.
            const float lean = std::abs(slant) * float(g.height + std::abs(g.y_offset));
            ink.add(float(left) - lean, float(top), float(g.width) + 2 * lean, float(g.height));
            for (int32_t i = 0; i < g.height; ++i) {
                const int64_t row = top + i;
                // With the baseline at 100 and a slant of 0.2, row 90 moves 2 pixels right and row
                // 105 moves 1 left.
                const int64_t shift = round_i32((m - float(row)) * slant);
                for (int32_t j = 0; j < g.width; ++j) {
                    const uint8_t v = g.coverage[size_t(i) * size_t(g.width) + size_t(j)];
                    if (v == 0) continue;
                    // Clamping keeps a far-off position outside the canvas, where blend_pixel
                    // drops it, instead of letting it wrap into view.
                    canvas.blend_pixel(clamp_i32(left + shift + j), clamp_i32(row), color,
                                       float(v) / 255 * opacity * float(color.a()) / 255);
                }
            }
        }
        pen += g.advance;
    }
    ink.record(canvas, text);
    return pen;
}

std::string FontSet::elide(uint8_t face, float size, std::string_view text, float max_width) {
    constexpr std::string_view ellipsis = "\u2026";
    if (text.empty()) return max_width >= 0 ? std::string() : std::string(ellipsis);
    if (text::fits(*this, face, size, text, max_width)) return std::string(text);
    // Prefix widths are summed in the order measure() sums them, so a prefix plus the
    // ellipsis measures exactly as the candidate string would. The walk stops once past
    // max_width: a text of any length costs no more than the part of it that shows.
    const float dots = glyph(face, U'\u2026', size).advance + 0.0f;
    float prefix = 0;
    size_t end = 0;
    for (size_t pos = 0; pos < text.size();) {
        prefix += glyph(face, text::next_char(text, pos), size).advance + 0.0f;
        // With advances of 8, dots of 10 and a limit of 30, two characters fit (26) and a third
        // doesn't (34). If not even one fits, the ellipsis is returned alone, though it may be
        // wider than the limit.
        if (!(prefix + dots <= max_width)) break;
        end = pos;
    }
    return std::string(text.substr(0, end)) + std::string(ellipsis);
}

size_t FontSet::extra_face_count() const { return state_->extra.size(); }
size_t FontSet::cached_glyphs() const { return state_->cache.size(); }

}  // namespace kwz::ui
