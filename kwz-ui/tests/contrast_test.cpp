// Every text role measured against what it is really drawn on, under imported light and dark
// themes: each scene is drawn once as it is, once with one role see-through (what lies under
// it) and once with the role in a probe colour (where its ink is). Pixels the role covers
// fully are compared with the pixels under them by the WCAG contrast ratio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kwz-ui/src/theming.h"
#include "kwz-ui/src/theming/color.h"
#include "kwz-ui/src/theming/design.h"
#include "kwz-ui/tests/lib_scene.h"
#include "kwz-ui/tests/player_scene.h"

namespace kwz::ui {
namespace {

namespace colors = theming::color;

struct NamedTheme {
    std::string name;
    Palette palette;
};

Palette imported(const std::string& sheet) {
    const std::string sheets[] = {sheet};
    const auto theme = css::import_design_system(sheets, "Test");
    EXPECT_TRUE(theme.has_value());
    return theme ? theme->theme.palette : Palette::builtin();
}

// A light and a dark design system as a style sheet gives them, and a hand-written light
// theme file that names only a few colours.
std::vector<NamedTheme> themes() {
    std::vector<NamedTheme> out;
    out.push_back({"light import", imported(":root{--background:#ffffff;--foreground:#0f172a;--primary:#2563eb;"
                                            "--muted-foreground:#64748b;--card:#f8fafc;}")});
    // Black labels read on the light accent, not on the navy middle of the button fill.
    out.push_back({"light import, navy middle", imported(":root{--background:#ffffff;--foreground:#0f172a;"
                                                         "--primary:#3b82f6;--tertiary:#1e3a8a;}")});
    // A light accent on a light page: the accents derived from it are light too.
    out.push_back({"light import, amber accent", imported(":root{--background:#ffffff;--foreground:#1c1917;"
                                                          "--primary:#fbbf24;}")});
    out.push_back({"dark import", imported(":root{--background:#0b1020;--foreground:#e6e9f2;--primary:#7c5cff;"
                                           "--card:#141a2e;}")});
    const auto file = theme::parse("kwz-theme 1\nname=Paper\nink_900=#fbfaf7\nink_800=#f1eee6\n"
                                   "text_strong=#1b1b1f\ntext_body=#2a2a30\nmagenta_500=#1d4ed8\n");
    EXPECT_TRUE(file.has_value());
    out.push_back({"light theme file", file ? file->palette : Palette::builtin()});
    return out;
}

// The visualizer's picture as its effects draw it: glowing colour on black.
std::vector<uint8_t> visualizer_picture(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    const struct {
        float x, y, r;
        uint8_t c[3];
    } glows[] = {{0.2f, 0.7f, 0.18f, {255, 43, 214}}, {0.55f, 0.35f, 0.22f, {25, 227, 255}},
                 {0.85f, 0.8f, 0.16f, {157, 78, 255}}};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            float rgb[3] = {4, 3, 8};
            for (const auto& g : glows) {
                const float dx = float(x) / float(w) - g.x, dy = float(y) / float(h) - g.y;
                const float k = std::max(0.0f, 1 - std::sqrt(dx * dx + dy * dy) / g.r) * 0.8f;
                for (int c = 0; c < 3; ++c) rgb[c] += float(g.c[c]) * k;
            }
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::min(rgb[c], 255.0f));
            p[3] = 255;
        }
    return px;
}

bool inside(const Rect& r, uint32_t x, uint32_t y) {
    return float(x) >= r.x && float(x) < r.x + r.w && float(y) >= r.y && float(y) < r.y + r.h;
}

bool inside_any(const std::vector<Rect>& rects, uint32_t x, uint32_t y) {
    return std::ranges::any_of(rects, [&](const Rect& r) { return inside(r, x, y); });
}

constexpr uint32_t width = 1000, height = 640;

struct Drawn {
    Canvas canvas;
    std::vector<Rect> graphics;  // the seek bar and the player's volume slider: fills, ticks, knobs
    Rect play;  // where the play glyph is
    Rect rail;  // the rail entry of the page shown
    Rect hovered;  // the player bar's hovered control
};

// A theme's colours and its stage colours, each slot probed in both: the stage is made from
// the theme, and making it again from a probed theme would not carry the probe everywhere.
struct Colours {
    Palette theme, stage;

    explicit Colours(const Palette& p) : theme(p), stage(stage_palette(p)) {}
    void apply() const { apply_globals(theme, stage); }
    Colours with(Slot slot, auto change) const {
        Colours out = *this;
        out.theme[slot] = change(theme[slot]);
        out.stage[slot] = change(stage[slot]);
        return out;
    }
};

struct Scene {
    std::string name;
    std::function<Drawn(const Colours&)> draw;
};

Rect around(const Rect& r, float margin) { return {r.x - margin, r.y - margin, r.w + 2 * margin, r.h + 2 * margin}; }

Scene library(std::string name, std::function<void(testing::LibraryScene&)> setup, bool visualizer_backdrop = false) {
    return {std::move(name), [=](const Colours& colours) {
                testing::LibraryScene s(width, height);
                colours.apply();
                setup(s);
                s.ui.hover = HoverTarget{20, region::mute};  // the pointer on the player bar's mute button
                const std::vector<uint8_t> picture = visualizer_picture(96, 54);
                const BackdropPicture backdrop{picture, 96, 54};
                s.ui.update_backdrop(s.canvas, s.view, visualizer_backdrop ? &backdrop : nullptr);
                s.draw();
                const LibraryGeometry& g = *s.ui.last_geometry;
                Rect play{};
                for (const Region& r : g.bar_controls)
                    if (r.tag == 0) play = r.rect;
                Rect rail{};
                for (const Region& r : g.rail_entries)
                    if (r.tag == s.ui.library_page) rail = r.rect;
                Rect hovered{};
                for (const Region& r : g.bar_controls)
                    if (s.ui.hover.eq(HoverTarget{20, r.tag})) hovered = r.rect;
                return Drawn{std::move(s.canvas), {around(g.seek_track, 8)}, play, rail, hovered};
            }};
}

// A video frame no scrim may count on: white, black, yellow and sky stripes narrower than a
// line of text is long, at the window's size.
std::vector<uint8_t> striped_picture(uint32_t w, uint32_t h) {
    constexpr uint32_t stripes[] = {0xffffff, 0x000000, 0xffe066, 0x87ceeb};
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t rgb = stripes[x / 10 % 4];
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(rgb >> 16), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb), p[3] = 255;
        }
    return px;
}

// The player view, controls shown, with plain subtitles; at scale 2 the controls take two
// rows under the times, and the subtitles sit among them.
Scene player(std::string name, bool video, float scale = 1) {
    return {std::move(name), [=](const Colours& colours) {
                colours.apply();
                testing::PlayerScene s(width, height, ui::PlaybackState::Paused, video);
                s.ui.set_size(width, height, scale);
                if (video) s.show(striped_picture(width, height), width, height);
                s.view.subtitle_text = "A line of plain subtitles";
                s.view.speed = 1.5f;
                s.ui.chrome_hover = PointerHit::on_region(region::open);
                s.draw();
                const ChromeLayout l = player_chrome::layout(s.ui, s.view);
                // The play glyphs (the big button's and the bar's) and the hovered icon are the only
                // opaque white drawn.
                const Rect window{0, 0, float(width), float(height)};
                return Drawn{std::move(s.canvas), {around(l.seek_track, 8), l.volume_hit.value_or(Rect{})}, window, {},
                             l.find(region::open)->rect};
            }};
}

std::vector<Scene> scenes() {
    const auto playing = [](testing::LibraryScene& s) {
        s.playing("Next song", 4);
        s.view.title = "Harbour Lights";
        s.view.artist = "The Lantern Choir";
        s.view.album = "Low Tide";
        s.view.position = 61'000'000;
        s.view.viz_effect = "Spectrum";
        s.view.viz_scheme = "Shimmer";
    };
    return {
        library("tracks page", [=](testing::LibraryScene& s) { playing(s), s.ui.show_page(page::tracks); }),
        library("now playing over the visualizer",
                [=](testing::LibraryScene& s) {
                    playing(s);
                    s.ui.show_page(page::now_playing);
                    s.inputs.visualizer_present = true;
                },
                true),
        library("now playing, visualizer off",
                [=](testing::LibraryScene& s) {
                    playing(s);
                    s.ui.show_page(page::now_playing);
                    s.ui.visualizer = false;
                }),
        library("visualizer page",
                [=](testing::LibraryScene& s) {
                    playing(s);
                    s.ui.library_page = visualizer_page;
                    s.inputs.visualizer_present = true;
                },
                true),
        library("visualizer page, resting",
                [=](testing::LibraryScene& s) {
                    playing(s);
                    s.ui.library_page = visualizer_page;
                    s.ui.visualizer = false;
                }),
        library("read-only tag form",
                [](testing::LibraryScene& s) {
                    TagFormRequest form;
                    form.heading = "Edit tags";
                    form.subtitle = "song.flac";
                    form.root_error = "This song's folder can't be written, so its tags stay as they are.";
                    form.fields.push_back({TagFormField::Title, "Harbour Lights", false});
                    s.ui.open_tag_form(form);
                }),
        player("player over a paused video", true),
        player("player over a paused video, narrow", true, 2),
        player("player, audio only", false),
    };
}

// Where a role is measured: the whole window but its graphics, or one control alone.
enum class Area { Window, PlayButton, CurrentRailEntry, HoveredControl };

struct Role {
    Slot slot;
    float minimum;  // the readability pass's floor for the role
    Area area = Area::Window;
};

constexpr Role roles[] = {
    {Slot::TextStrong, 4.5f}, {Slot::TextBody, 4.5f}, {Slot::TextMuted, 4.5f}, {Slot::TextDim, 3.0f},
    {Slot::TextDisabled, 2.0f}, {Slot::Violet400, 3.0f}, {Slot::Cyan400, 3.0f}, {Slot::Cyan500, 3.0f},
    {Slot::Warning, 3.0f}, {Slot::White, 3.0f, Area::PlayButton}, {Slot::White, 4.5f, Area::CurrentRailEntry},
    {Slot::White, 3.0f, Area::HoveredControl},
};

int channel(Rgba c, int i) { return int((c.value >> (8 * i)) & 0xff); }
int distance(Rgba a, Rgba b) {
    int d = 0;
    for (int i = 0; i < 3; ++i) d = std::max(d, std::abs(channel(a, i) - channel(b, i)));
    return d;
}

struct Measure {
    size_t ink = 0, weak = 0;
    float worst = 21;
    uint32_t x0 = 99999, y0 = 99999, x1 = 0, y1 = 0;
};

// The role's fully covered pixels: the probe colour shows there undiluted.
Measure measure(const Drawn& drawn, const Canvas& under, const Canvas& probed, Rgba probe, const Role& role) {
    Measure m;
    const Canvas& shown = drawn.canvas;
    const float minimum = role.minimum;
    for (uint32_t y = 0; y < shown.height(); ++y)
        for (uint32_t x = 0; x < shown.width(); ++x) {
            const bool measured = role.area == Area::PlayButton         ? inside(drawn.play, x, y)
                                  : role.area == Area::CurrentRailEntry ? inside(drawn.rail, x, y)
                                  : role.area == Area::HoveredControl   ? inside(drawn.hovered, x, y)
                                                                        : !inside_any(drawn.graphics, x, y);
            if (!measured) continue;
            const Rgba bg = under.pixel(x, y);
            const int room = distance(probe, bg);
            if (room < 96 || distance(probed.pixel(x, y), bg) < room * 9 / 10) continue;
            const float ratio = colors::contrast_ratio(shown.pixel(x, y), bg);
            ++m.ink;
            m.worst = std::min(m.worst, ratio);
            if (ratio < minimum) {
                ++m.weak;
                m.x0 = std::min(m.x0, x), m.y0 = std::min(m.y0, y), m.x1 = std::max(m.x1, x), m.y1 = std::max(m.y1, y);
            }
        }
    return m;
}

TEST(ReadabilitySlow, EveryTextRoleOnWhatItIsDrawnOn) {
    const std::vector<Scene> all = scenes();
    for (const NamedTheme& theme : themes()) {
        size_t glyph_ink = 0, rail_ink = 0;
        for (const Scene& scene : all) {
            const Colours colours(theme.palette);
            const Drawn shown = scene.draw(colours);
            for (const Role& role : roles) {
                // Pure green stands out from the dark and light inks and from the glows. Hidden,
                // it is clear: a choice between colours by how they read picks it as it does
                // when it shows.
                const Rgba probe = Rgba::from_rgb_hex(0x00ff00);
                const Colours hidden = colours.with(role.slot, [&](Rgba) { return probe.with_alpha(0); });
                const Canvas under = scene.draw(hidden).canvas;
                if (std::ranges::equal(under.pixels(), shown.canvas.pixels())) continue;  // not drawn here
                const Colours probed = colours.with(role.slot, [&](Rgba c) { return probe.with_alpha(c.a()); });
                const Measure total = measure(shown, under, scene.draw(probed).canvas, probe, role);
                if (role.area == Area::PlayButton) glyph_ink += total.ink;
                if (role.area == Area::CurrentRailEntry) rail_ink += total.ink;
                // A few ink pixels may fall on a bright glow or a hover fill; text as a whole may not.
                EXPECT_LE(total.weak * 20, total.ink)
                    << theme.name << ", " << scene.name << ": " << theme::palette_entries(theme.palette)[size_t(role.slot)].first
                    << " has " << total.weak << " of " << total.ink << " ink pixels below " << role.minimum
                    << ":1 (worst " << total.worst << ":1) in " << total.x0 << "," << total.y0 << " - " << total.x1 << "," << total.y1;
            }
        }
        EXPECT_GT(glyph_ink, 0u) << theme.name << ": the play glyph was not found";
        EXPECT_GT(rail_ink, 0u) << theme.name << ": the current rail entry's label was not found";
    }
    Palette::builtin().apply_globals();
}

}  // namespace
}  // namespace kwz::ui
