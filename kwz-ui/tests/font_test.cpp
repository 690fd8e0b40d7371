/*
 * Exercises how a font set picks a face for a character, asks its fallback for missing ones,
 * caches rasters and draws text. Every test loads its own FontSet, so the glyph and extra-face
 * counts it asserts start from a fresh set. The fallback tests install a callable that logs its
 * calls, request glyphs or widths, then check which characters reached it and which faces were
 * added. The cache tests watch sharing and eviction through the cached glyph count and copied
 * coverage bytes, and the drawing tests compare pen positions or pixels on a Canvas.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "kwz-ui/src/font.h"
#include "kwz-ui/tests/canvas_util.h"

namespace kwz::ui {
namespace {

using Where = FaceMatch::Where;

constexpr Rgba white = Rgba::from_rgb_hex(0xffffff);
constexpr Rgba black = Rgba::from_rgb_hex(0x000000);

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, not an
// error, and CountingFallback takes an empty vector as having nothing to offer.
std::vector<uint8_t> fixture(const char* name) {
    std::ifstream in(std::string(KWZ_TEST_DATA) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A fallback that counts its calls and offers one font file for the characters it is given.
struct CountingFallback {
    // Shared with the callable from make(), so a test can read the log here after handing the
    // callable to a FontSet.
    std::shared_ptr<std::vector<char32_t>> asked = std::make_shared<std::vector<char32_t>>();
    std::vector<uint8_t> font;  // empty: offers nothing

    FontFallback make() {
        // The init-captures copy the pointer and the bytes, so the callable does not depend on
        // this struct staying alive, and changing font after make() has no effect on it.
        return [asked = asked, font = font](char32_t c) -> std::optional<FontFile> {
            asked->push_back(c);
            if (font.empty()) return std::nullopt;
            return FontFile{font, 0};
        };
    }
};

TEST(FontSet, RoutesCharactersToFaces) {
    FontSet fonts = FontSet::load();
    // No fallback is set, so the answers come from the loaded faces alone. The empty FaceMatch is
    // the result for a character that none of them has; the number after Extra is the index among
    // the extra faces.
    const struct {
        uint8_t face;
        char32_t c;
        FaceMatch want;
    } cases[] = {
        {face_regular, U'A', {Where::Requested}},
        {face_regular, U'é', {Where::Requested}},
        {face_bold, U'\u2013', {Where::Requested}},
        {face_mono, U'\u2026', {Where::Requested}},
        {face_regular, U'ω', {Where::Extra, 0}},
        {face_mono_bold, U'ж', {Where::Extra, 0}},
        {face_regular, U'\t', {Where::Requested}},  // white space never looks further
        {face_regular, U'\u3000', {Where::Requested}},
        {face_regular, U'中', {}},
    };
    for (const auto& k : cases) EXPECT_EQ(fonts.covers(k.face, k.c), k.want) << uint32_t(k.c);
}

TEST(FontSet, MissingCharactersAreOfferedOnceAndKeepGlyphZerosAdvance) {
    FontSet fonts = FontSet::load();
    CountingFallback none;
    fonts.set_fallback(none.make());
    // Measuring looks the character up too, so this call already sends 中 to the fallback. The
    // later calls, at sizes 31 and 20, must not ask again.
    const float gap = fonts.measure(face_regular, "中", 20, 0);
    EXPECT_EQ(fonts.measure(face_regular, "中中", 31, 0), 2 * fonts.glyph(face_regular, U'中', 31).advance);
    EXPECT_EQ(*none.asked, std::vector<char32_t>{U'中'});
    EXPECT_FALSE(fonts.glyph(face_regular, U'中', 20).covered);
    // Glyph 0 of Space Grotesk is a blank 0.867 em wide; tabs take it too.
    EXPECT_NEAR(gap, 0.867f * 20, 0.01f);
    EXPECT_EQ(gap, fonts.measure(face_regular, "\t", 20, 0));
    EXPECT_EQ(fonts.glyph(face_regular, U'\n', 20).width, 0);
    // White space has no raster but still moves the pen: 0.6 em in the mono face, 12 pixels at
    // size 20.
    EXPECT_NEAR(fonts.measure(face_mono, "\n", 20, 0), 0.6f * 20, 0.01f);
}

TEST(FontSet, FallbackFaceIsAppendedAndServesLaterCharacters) {
    FontSet fonts = FontSet::load();
    CountingFallback system{.font = fixture("extra_latin.ttf")};
    ASSERT_FALSE(system.font.empty());
    fonts.set_fallback(system.make());
    EXPECT_TRUE(fonts.glyph(face_bold, U'ƀ', 18).covered);
    // One extra face comes with load(), at index 0. The fallback's face is appended as index 1,
    // and Ɓ is then found there without another call, even though the face arrived through a bold
    // request.
    EXPECT_EQ(fonts.extra_face_count(), 2u);
    EXPECT_EQ(fonts.covers(face_regular, U'Ɓ'), (FaceMatch{Where::Extra, 1}));
    EXPECT_GT(fonts.glyph(face_regular, U'Ɓ', 18).width, 0);
    EXPECT_EQ(*system.asked, std::vector<char32_t>{U'ƀ'});
    // A face that does not have the character is still kept; the character is missing.
    EXPECT_FALSE(fonts.glyph(face_regular, U'中', 18).covered);
    // The fallback offers the same font bytes again for 中, and they are appended as another face,
    // so the count goes from 2 to 3.
    EXPECT_EQ(fonts.extra_face_count(), 3u);
}

TEST(FontSet, UnparsableFallbackBytesAreIgnored) {
    FontSet fonts = FontSet::load();
    CountingFallback junk{.font = {1, 2, 3, 4}};
    fonts.set_fallback(junk.make());
    EXPECT_FALSE(fonts.glyph(face_regular, U'中', 12).covered);
    // The fallback did answer, but its four bytes add no face: the count stays at the one from
    // load().
    EXPECT_EQ(fonts.extra_face_count(), 1u);
}

TEST(FontSet, NewFallbackRetriesOnlyMissingCharacters) {
    FontSet fonts = FontSet::load();
    CountingFallback first;
    fonts.set_fallback(first.make());
    fonts.glyph(face_regular, U'A', 14);
    // The first fallback offers nothing, so this caches an uncovered glyph next to the covered A.
    fonts.glyph(face_regular, U'ƀ', 14);
    EXPECT_EQ(fonts.cached_glyphs(), 2u);
    const std::span<const uint8_t> a = fonts.glyph(face_regular, U'A', 14).coverage;
    // The span does not own its bytes. A copy keeps the comparison below meaningful whatever the
    // cache does when the fallback changes.
    const std::vector<uint8_t> a_raster(a.begin(), a.end());
    CountingFallback second{.font = fixture("extra_latin.ttf")};
    fonts.set_fallback(second.make());
    EXPECT_EQ(fonts.cached_glyphs(), 1u);  // the uncovered ƀ is dropped, A stays
    EXPECT_TRUE(std::ranges::equal(fonts.glyph(face_regular, U'A', 14).coverage, a_raster));
    EXPECT_TRUE(fonts.glyph(face_regular, U'ƀ', 14).covered);
    EXPECT_EQ(*second.asked, std::vector<char32_t>{U'ƀ'});
}

TEST(FontSet, SizesShareRastersPerQuarterPixel) {
    // The key counts quarter pixels and drops the rest: 14.1 * 4 = 56.4 and 14.2 * 4 = 56.8 both
    // give 56, while 14.25 * 4 is exactly 57. Negative sizes give 0 and huge ones saturate instead
    // of overflowing.
    EXPECT_EQ(glyph_size_key(14.1f), 56u);
    EXPECT_EQ(glyph_size_key(14.2f), 56u);
    EXPECT_EQ(glyph_size_key(14.25f), 57u);
    EXPECT_EQ(glyph_size_key(-3), 0u);
    EXPECT_EQ(glyph_size_key(1e12f), UINT32_MAX);
    FontSet fonts = FontSet::load();
    const Glyph* a = &fonts.glyph(face_regular, U'g', 14.1f);
    // Equal addresses prove that both sizes are served by one cache entry, not by two equal
    // rasters.
    EXPECT_EQ(&fonts.glyph(face_regular, U'g', 14.2f), a);
    fonts.glyph(face_regular, U'g', 14.25f);
    EXPECT_EQ(fonts.cached_glyphs(), 2u);
}

TEST(FontSet, GlyphCacheIsBoundedAndDropsTheLeastRecentlyUsed) {
    FontSet fonts = FontSet::load();
    const std::span<const uint8_t> a = fonts.glyph(face_regular, U'a', 12).coverage;
    const std::vector<uint8_t> a_raster(a.begin(), a.end());
    // Used once and then left alone during the loop, so b becomes an eviction candidate, while a
    // is refreshed at every step.
    fonts.glyph(face_regular, U'b', 12);
    // Subtitle sizes follow the window: a long resize drag asks for ever new sizes, while the
    // labels keep using their glyphs.
    size_t asked = 0;
    const float em = fonts.glyph(face_bold, U'W', 100).advance / 100;
    // The step 0.25 is exact in binary, so the loop visits 480 sizes up to 419.75, each with a key
    // of its own. Advances must scale linearly with the size, whatever has been evicted.
    for (float size = 300; size < 420; size += 0.25f, ++asked) {
        EXPECT_NEAR(fonts.glyph(face_bold, U'W', size).advance, size * em, 0.01f) << size;
        fonts.glyph(face_regular, U'a', 12);
    }
    // Without eviction the count would be 483: the 480 sizes plus a, b and the W at size 100.
    EXPECT_LT(fonts.cached_glyphs(), asked);
    const size_t held = fonts.cached_glyphs();
    // The last size the loop asked for, so it must be a cache hit and leave the count at held.
    const Glyph& last = fonts.glyph(face_bold, U'W', 419.75f);
    EXPECT_GT(last.width, 300);
    EXPECT_TRUE(std::ranges::equal(fonts.glyph(face_regular, U'a', 12).coverage, a_raster));
    EXPECT_EQ(fonts.cached_glyphs(), held);  // both still held
    fonts.glyph(face_regular, U'b', 12);
    EXPECT_EQ(fonts.cached_glyphs(), held + 1);  // dropped long ago, rasterised again
}

TEST(FontSet, ManyGlyphsAreEachFoundUnderTheirOwnKey) {
    FontSet fonts = FontSet::load();
    std::vector<std::pair<float, int32_t>> first;  // advance and height per glyph
    // Visits 64 sizes times 26 letters in the same order on each call, so the second pass can
    // compare with the first by position.
    const auto each = [&](auto&& f) {
        for (float size = 8; size < 24; size += 0.25f)
            for (char32_t c = U'a'; c <= U'z'; ++c) f(fonts.glyph(face_regular, c, size));
    };
    each([&](const Glyph& g) { first.emplace_back(g.advance, g.height); });
    const size_t held = fonts.cached_glyphs();
    // All 1664 glyphs must be held at once; a lower count would mean that two keys were merged or
    // an entry was dropped.
    EXPECT_EQ(held, first.size());
    size_t i = 0;
    each([&](const Glyph& g) { EXPECT_EQ(std::pair(g.advance, g.height), first[i++]); });
    EXPECT_EQ(fonts.cached_glyphs(), held);
}

TEST(FontSet, DrawTextAdvancesThePen) {
    FontSet fonts = FontSet::load();
    Canvas c(200, 40);
    EXPECT_EQ(fonts.draw_text(c, face_regular, 16, 7.5f, 30, "", white, 1, 0), 7.5f);
    EXPECT_TRUE(all_pixels(c, Rgba::from_rgb_hex(0x07060d)));
    const float plain = fonts.draw_text(c, face_regular, 16, 10, 30, "abc", white, 1, 0);
    const float spaced = fonts.draw_text(c, face_regular, 16, 10, 30, "abc", white, 1, 1.0f);
    // Spacing is added after each character, the last included: three letters give 3.0, not 2.0.
    EXPECT_FLOAT_EQ(spaced - plain, 3.0f);
    EXPECT_FLOAT_EQ(plain, 10 + fonts.measure(face_regular, "abc", 16, 0));
}

TEST(FontSet, SlantShiftsRowsByTheirHeightAboveTheBaseline) {
    FontSet fonts = FontSet::load();
    // Gives the column of the first pixel with any red in the row, or -1 if there is none.
    const auto leftmost = [](const Canvas& c, uint32_t row) {
        for (uint32_t x = 0; x < c.width(); ++x)
            if (c.pixel(x, row).r() > 0) return int(x);
        return -1;
    };
    Canvas upright(100, 80), slanted(100, 80);
    // The backdrop has red 0x07, which leftmost would take for ink, so both canvases are first
    // filled with black.
    for (Canvas* c : {&upright, &slanted}) c->fill_rect({0, 0, 100, 80}, Paint::solid(black), 1);
    fonts.draw_text_slanted(upright, face_mono, 48, 30, 60.4f, "l", white, 1, 0);
    fonts.draw_text_slanted(slanted, face_mono, 48, 30, 60.4f, "l", white, 1, 0.2f);
    int inked_rows = 0;
    for (uint32_t row = 0; row < 80; ++row) {
        const int a = leftmost(upright, row);
        if (a < 0) continue;
        ++inked_rows;
        // The baseline 60.4 counts as row 60, and each row moves by a whole number of columns: row
        // 20 is 40 above it, so it shifts by 40 * 0.2 = 8 to the right.
        const int shift = int(std::lround((60.0 - row) * 0.2));
        EXPECT_EQ(leftmost(slanted, row), a + shift) << "row " << row;
    }
    // Rows without ink are skipped above, so without this check the test would pass on an empty
    // drawing.
    EXPECT_GT(inked_rows, 25);
}

}  // namespace
}  // namespace kwz::ui
