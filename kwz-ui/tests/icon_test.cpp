#include <gtest/gtest.h>

#include <cmath>

#include "kwz-ui/src/icon.h"
#include "kwz-ui/tests/canvas_util.h"

namespace kwz::ui::icon {
namespace {

constexpr Rgba white = Rgba::from_rgb_hex(0xffffff);

std::vector<Polyline> flat(std::string_view path, float scale = 1) {
    std::vector<Polyline> out;
    flatten(path, scale, out);
    return out;
}

TEST(IconPath, ParseNumber) {
    const struct {
        const char* text;
        std::vector<float> values;
        size_t end;  // cursor after reading them
    } cases[] = {
        {".705.705", {0.705f, 0.705f}, 8},
        {"3.008-1.728", {3.008f, -1.728f}, 11},
        {" ,\n12", {12}, 5},
        {"+4", {4}, 2},
        {"1.25e3", {1.25f}, 4},  // no exponent: the letter ends the number
        {"x", {0}, 0},           // nothing forms a number: 0, cursor stays
    };
    for (const auto& k : cases) {
        PathCursor cur{k.text};
        for (const float want : k.values) EXPECT_FLOAT_EQ(parse_number(cur), want) << k.text;
        EXPECT_EQ(cur.pos, k.end) << k.text;
    }
    PathCursor minus{"-"};
    const float z = parse_number(minus);
    EXPECT_EQ(z, 0.0f);
    EXPECT_TRUE(std::signbit(z));
}

TEST(IconPath, ArcArgumentsAndFlags) {
    // "a.705.705 0 0 0-1.203-.498": radii 0.705, rotation 0, both flags clear, relative end.
    const auto lines = flat("M10 10a.705.705 0 0 0-1.203-.498");
    ASSERT_EQ(lines.size(), 1u);
    const Point end = lines[0].points.back();
    EXPECT_NEAR(end.x, 10 - 1.203f, 1e-4f);
    EXPECT_NEAR(end.y, 10 - 0.498f, 1e-4f);
    // Flags are single characters, with or without separators.
    EXPECT_EQ(flat("M0 0a5 5 0 0 1 10 0")[0].points.size(), flat("M0 0a5 5 0 0110 0")[0].points.size());
}

TEST(IconPath, ArcPieces) {
    const auto pieces = [](float sweep_radians) {
        const float r = 10, x = r * std::cos(sweep_radians), y = r * std::sin(sweep_radians);
        const std::string path = "M10 0A10 10 0 0 1 " + std::to_string(x) + " " + std::to_string(y);
        return flat(path)[0].points.size() - 1;
    };
    EXPECT_EQ(pieces(0.2f), 2u);
    EXPECT_EQ(pieces(1.0f), 5u);
    EXPECT_EQ(pieces(3.0f), 14u);
    // An arc ending where it starts adds nothing; a zero radius is a straight line.
    EXPECT_EQ(flat("M3 3a4 4 0 0 1 0 0l1 1")[0].points.size(), 2u);
    EXPECT_EQ(flat("M3 3a0 4 0 0 1 5 5")[0].points.size(), 2u);
}

TEST(IconPath, CommandsAndRepetition) {
    const struct {
        const char* path;
        size_t lines;
        size_t points_first;
        bool closed_first;
    } cases[] = {
        {"M1 1 2 2 3 3", 1, 3, false},      // numbers after M are lines
        {"m1 1 2 2", 1, 2, false},
        {"M1 1h4v4H1z", 1, 4, true},
        {"M1 1L5 5M8 8", 1, 2, false},      // a lone move is dropped
        {"M1 1L5 5z 3 3", 1, 2, true},      // a number after z ends the text
        {"M1 1L5 5#L9 9", 1, 2, false},     // an unknown character ends the text
        {"5 5L6 6", 1, 2, false},           // a leading number is a move
        {"M0 0C0 10 10 10 10 0", 1, 15, false},
        {"M0 0Q5 10 10 0T20 0", 1, 21, false},
        {"M12 8h.01", 1, 2, false},
    };
    for (const auto& k : cases) {
        const auto lines = flat(k.path);
        ASSERT_EQ(lines.size(), k.lines) << k.path;
        EXPECT_EQ(lines[0].points.size(), k.points_first) << k.path;
        EXPECT_EQ(lines[0].closed, k.closed_first) << k.path;
    }
    // S reflects the previous cubic's second control point: a symmetric wave.
    const auto wave = flat("M0 0C0 10 10 10 10 0S20 -10 20 0")[0].points;
    EXPECT_NEAR(wave[7].y + wave[21].y, 0, 1e-4f);
    // Relative coordinates follow the current point; scale applies as they are read.
    const auto rel = flat("m2 2l3 0v1", 2)[0].points;
    EXPECT_FLOAT_EQ(rel.back().x, 10);
    EXPECT_FLOAT_EQ(rel.back().y, 6);
}

TEST(IconTable, PathCountsPerIcon) {
    const int counts[icon_count] = {1, 2, 2, 2, 2, 2, 3, 2, 3, 4, 4, 1, 2, 6, 2, 2, 1, 1, 3, 4,
                                    1, 8, 6, 3, 4, 3, 5, 2, 5, 2, 5, 4, 5, 5, 4, 3, 3, 3, 5, 2,
                                    2, 2, 1, 3, 1, 3, 4, 5, 4, 3, 1, 1, 4, 2, 1, 3, 3, 3, 2};
    size_t total = 0;
    for (uint8_t i = 0; i < icon_count; ++i) {
        EXPECT_EQ(paths(i).size(), size_t(counts[i])) << int(i);
        total += paths(i).size();
        for (const std::string_view p : paths(i)) {
            EXPECT_TRUE(p.starts_with("M") || p.starts_with("m")) << int(i) << " " << p;
            for (const Polyline& line : flat(p))
                for (const Point pt : line.points) {
                    EXPECT_TRUE(pt.x >= -0.01f && pt.x <= 24.01f && pt.y >= -0.01f && pt.y <= 24.01f) << int(i) << " " << p;
                }
        }
    }
    EXPECT_EQ(total, 175u);
    EXPECT_TRUE(paths(icon_count).empty());
}

TEST(IconRaster, HalfWidthNeverBelowPointSeven) {
    // Three horizontal lines at n = 12 (s = 0.5, y 2.5, 6 and 9.5 px): coverage falls off
    // 0.7 + 0.5 px from them.
    const std::vector<uint8_t> mask = rasterise(Menu, 12, false);
    for (uint32_t row = 0; row < 12; ++row) {
        const float c = float(row) + 0.5f;
        const float d = std::min({std::fabs(c - 2.5f), std::fabs(c - 6), std::fabs(c - 9.5f)});
        const float want = std::clamp(0.7f + 0.5f - d, 0.0f, 1.0f);
        EXPECT_EQ(mask[row * 12 + 6], uint8_t(std::min(255.0f, want * 255 + 0.5f))) << row;
    }
}

TEST(IconRaster, DotIsRoundAndFillsFollowWinding) {
    IconCache cache;
    Canvas c(48, 48);
    c.fill_rect({0, 0, 48, 48}, Paint::solid(Rgba::from_rgb_hex(0)), 1);
    // Info's dot "M12 8h.01" at 48 px: a disc of diameter about 2 units (4 px) around (24, 16).
    draw(cache, c, Info, 24, 24, 48, white, 1, false);
    EXPECT_EQ(c.pixel(24, 16).r(), 255);
    EXPECT_EQ(c.pixel(24, 13).r(), 0);
    EXPECT_EQ(c.pixel(27, 16).r(), 0);

    const std::vector<uint8_t> play = rasterise(Play, 48, true), outline = rasterise(Play, 48, false);
    EXPECT_EQ(play[24 * 48 + 24], 255);  // solid inside the outline
    EXPECT_EQ(outline[24 * 48 + 24], 0);
    // Previous: the triangle fills, the two-point bar encloses nothing.
    const std::vector<uint8_t> prev = rasterise(Previous, 48, true);
    EXPECT_EQ(prev[24 * 48 + 30], 255);
    EXPECT_EQ(prev[24 * 48 + 14], 0);  // between the bar (x 10 px) and the triangle (x 18 px)
}

TEST(IconCache, OneMaskPerIconSizeAndFill) {
    IconCache cache;
    Canvas c(64, 64);
    draw(cache, c, Search, 32, 32, 23.6f, white, 1, false);
    draw(cache, c, Search, 32, 32, 24.4f, white, 0.5f, false);  // same 24 px mask, other opacity
    EXPECT_EQ(cache.size(), 1u);
    draw(cache, c, Search, 32, 32, 24, white, 1, true);
    EXPECT_EQ(cache.size(), 2u);
    draw(cache, c, Search, 32, 32, 0.4f, white, 1, false);
    draw(cache, c, Search, 32, 32, -5, white, 1, false);
    draw(cache, c, 59, 32, 32, 24, white, 1, false);
    EXPECT_EQ(cache.size(), 2u);
    ASSERT_NE(cache.find({Search, 24, false}), nullptr);
    EXPECT_EQ(cache.find({Search, 24, false})->size(), 24u * 24u);
}

TEST(IconDraw, SnapsToThePixelGrid) {
    // Centre 100.3 with n = 17: left = trunc(100.3 - 8.5 + 0.5) = 92.
    IconCache cache;
    Canvas a(130, 130), b(130, 130);
    draw(cache, a, Close, 100.3f, 100.3f, 17, white, 1, false);
    const std::vector<uint8_t>& mask = *cache.find({Close, 17, false});
    b.blend_mask(92, 92, 17, 17, mask, white, 1);
    EXPECT_TRUE(std::ranges::equal(a.pixels(), b.pixels()));
}

}  // namespace
}  // namespace kwz::ui::icon
