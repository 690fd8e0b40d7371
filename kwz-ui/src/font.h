#pragma once
// The typefaces of the interface: five built-in faces addressed by index, extra faces searched
// for characters a face lacks (the built-in Noto Sans first, then system fonts offered by the
// host's fallback), a bounded glyph cache, and drawing of text one character at a time
// (no shaping, no kerning).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-ui/src/gfx.h"

namespace kwz::ui {

// Face indices callers pass: 0 regular, 1 medium, 2 bold, 3 monospaced, 4 monospaced bold
// (larger indices act as 4).
inline constexpr uint8_t face_regular = 0;
inline constexpr uint8_t face_medium = 1;
inline constexpr uint8_t face_bold = 2;
inline constexpr uint8_t face_mono = 3;
inline constexpr uint8_t face_mono_bold = 4;
inline constexpr uint8_t face_count = 5;

// A rasterised character.
struct Glyph {
    std::span<const uint8_t> coverage;  // width x height bytes, top row first, held by the cache
    int32_t x_offset = 0;           // pen position to the bitmap's left edge
    int32_t y_offset = 0;           // baseline up to the bitmap's bottom edge
    int32_t width = 0;
    int32_t height = 0;
    float advance = 0;  // pixels the pen moves after this character
    bool covered = false;  // false: no face had the character, this is glyph 0 of the face asked for
};

// A font file offered for a character: the whole file and the face within a collection.
struct FontFile {
    std::vector<uint8_t> bytes;
    uint32_t face_index = 0;
};
// The host's system-font lookup, asked at most once per character no face has.
using FontFallback = std::move_only_function<std::optional<FontFile>(char32_t)>;

// Where FontSet::covers found a character.
struct FaceMatch {
    enum class Where : uint8_t { Requested, Extra, None };
    Where where = Where::None;
    size_t extra = 0;  // position in the extra-face list when where == Extra
    friend bool operator==(const FaceMatch&, const FaceMatch&) = default;
};

// Cached glyph sizes step in quarter pixels: trunc(size x 4), saturating.
uint32_t glyph_size_key(float size);

// Glyph coverage bytes the cache keeps; past it the least recently used glyphs are dropped until
// a quarter of it is free.
inline constexpr size_t glyph_cache_budget = 16u << 20;

class FontSet {
public:
    // Parses the built-in faces; the program stops if one of them is broken.
    static FontSet load();
    FontSet(FontSet&&) noexcept;
    FontSet& operator=(FontSet&&) noexcept;
    ~FontSet();

    // Replaces the fallback, forgets the characters looked up in vain and drops their glyphs
    // so they are offered to the new fallback.
    void set_fallback(FontFallback fallback);

    FaceMatch covers(uint8_t face, char32_t c) const;
    // The cached raster of c at size (pixels); the reference is valid until the next call
    // that may add glyphs.
    const Glyph& glyph(uint8_t face, char32_t c, float size);

    // Sum over the characters of (advance + letter spacing).
    float measure(uint8_t face, std::string_view text, float size, float letter_spacing);
    // Both return the pen x after the text. Colours are straight; opacity 0..1.
    float draw_text(Canvas& canvas, uint8_t face, float size, float x, float baseline_y, std::string_view text,
                    Rgba color, float opacity, float letter_spacing);
    // Oblique text: each bitmap row moves right by (baseline - row) x slant.
    float draw_text_slanted(Canvas& canvas, uint8_t face, float size, float x, float baseline_y,
                            std::string_view text, Rgba color, float opacity, float slant);
    // The text itself when it fits max_width, else its longest prefix that fits with "…".
    std::string elide(uint8_t face, float size, std::string_view text, float max_width);

    size_t extra_face_count() const;
    size_t cached_glyphs() const;

private:
    struct State;
    explicit FontSet(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kwz::ui
