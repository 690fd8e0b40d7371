#include <gtest/gtest.h>

#include "kwz-ui/src/theming.h"

namespace kwz::ui {
namespace {

TEST(Palette, EntriesAreInSlotOrderWithFileKeys) {
    const auto entries = theme::palette_entries(Palette::builtin());
    EXPECT_EQ(entries[0].first, "ink_900");
    EXPECT_EQ(entries[23].first, "border_subtle");
    EXPECT_EQ(entries[23].second, Rgba::from_rgba(0xff, 0xff, 0xff, 0x14));
    EXPECT_EQ(entries[28].first, "shimmer0");
    EXPECT_EQ(entries[33].first, "shimmer_v2");
    EXPECT_EQ(entries[36].first, "night2");
    EXPECT_EQ(entries[36].second, Rgba::from_rgb_hex(0x07060d));
    EXPECT_EQ(entries[size_t(Slot::Magenta500)].second, Rgba::from_rgb_hex(0xff2bd6));
}

TEST(Palette, ApplyGlobalsReplacesEverySlot) {
    Palette p = Palette::builtin();
    for (Rgba& c : p.colors) c = Rgba::from_rgb_hex(0x123456);
    p[Slot::Night2] = Rgba::from_rgb_hex(0xabcdef);
    p.apply_globals();
    EXPECT_EQ(color(Slot::Ink900), Rgba::from_rgb_hex(0x123456));
    EXPECT_EQ(gradient(Gradient::Night, 0, 0.45f, 1).stops[2].color, Rgba::from_rgb_hex(0xabcdef));
    Palette::builtin().apply_globals();
    EXPECT_EQ(color(Slot::TextMuted), Rgba::from_rgb_hex(0xc9bdda));
    const Paint accent = shimmer_accent();
    EXPECT_EQ(accent.kind, Paint::Kind::AngledAlpha);
    EXPECT_EQ(accent.stops.stops[1].color, color(Slot::Shimmer1));
    EXPECT_EQ(accent.angle, 120);
}

TEST(Theme, BuiltinIsGlimmerfen) {
    const Theme t = Theme::builtin();
    EXPECT_EQ(t.name, "Glimmerfen");
    EXPECT_TRUE(t.note.empty() && t.notes.empty());
    EXPECT_EQ(t.radius, 1.0f);
    EXPECT_EQ(t.palette.colors, Palette::builtin().colors);
}

}  // namespace
}  // namespace kwz::ui
