// The player view: letterboxing, subtitles, the control bar's seek fill, and a sheet of the
// view's states compared with a committed picture.
#include <gtest/gtest.h>

#include "kwz-ui/src/failure.h"
#include "kwz-ui/src/player.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/tests/canvas_util.h"
#include "kwz-ui/tests/player_scene.h"

namespace kwz::ui {
namespace {

using ui::PlaybackState;

bool same_rect(const Rect& a, const Rect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

TEST(PictureLayer, Letterboxing) {
    struct Case {
        float W, H;
        uint32_t iw, ih;
        Rect expected;
    };
    const Case cases[] = {
        {1280, 720, 1920, 1080, {0, 0, 1280, 720}},
        {1280, 720, 1440, 1080, {160, 0, 960, 720}},
        {1280, 721, 1000, 1000, {280, 0, 721, 721}},  // 279.5 rounds up
        {1280, 720, 640, 0, {0, 0, 1280, 720}},
        {1280, 720, 480, 640, {370, 0, 540, 720}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(same_rect(picture_rect(c.W, c.H, c.iw, c.ih), c.expected)) << c.iw << "x" << c.ih;

    // A 4:3 picture gets page-coloured bars left and right.
    ui::ViewModel view;
    view.state = PlaybackState::Playing;
    core::RgbaImage picture{std::vector<uint8_t>(1440 * 1080 * 4, 0xff), 0, 1, 1440, 1080, {}};
    Canvas layer(1280, 720);
    draw_backdrop(layer, view, &picture);
    EXPECT_EQ(layer.pixel(159, 360), color(Slot::BgPage));
    EXPECT_EQ(layer.pixel(160, 360), Rgba::from_rgb_hex(0xffffff));
    EXPECT_EQ(layer.pixel(1119, 0), Rgba::from_rgb_hex(0xffffff));
    EXPECT_EQ(layer.pixel(1120, 719), color(Slot::BgPage));

    // Without a picture: the night glow, brightest just above the top centre.
    draw_backdrop(layer, view, nullptr);
    EXPECT_EQ(layer.pixel(640, 0), GradientStops(gradient(Gradient::Night, 0, 0.45f, 1)).sample(0.5f / 72 * 0 + 72.5f / 648));
}

TEST(Subtitles, PlainSizesAndLines) {
    EXPECT_FLOAT_EQ(subtitle::plain_size(720, 1), 30.24f);
    EXPECT_FLOAT_EQ(subtitle::plain_size(300, 1), 15);
    EXPECT_FLOAT_EQ(subtitle::plain_size(2160, 1), 34);
    EXPECT_FLOAT_EQ(subtitle::plain_size(1440, 2), 30.24f * 2);
    EXPECT_FLOAT_EQ(subtitle::plain_bottom(720, 1, 720 - 120, 1.0f), 720 - 120);
    EXPECT_FLOAT_EQ(subtitle::plain_bottom(720, 1, 720 - 120, 0.05f), 720 - 36);

    Ui ui(false);
    EXPECT_EQ(subtitle::plain_lines(ui.fonts, "one  two\n\nlast ", 30, 1000),
              (std::vector<std::string>{"one two", "last"}));
    const std::string wide(200, 'W');
    EXPECT_EQ(subtitle::plain_lines(ui.fonts, "a " + wide + " b", 30, 1000), (std::vector<std::string>{"a", wide, "b"}));

    EXPECT_FLOAT_EQ(subtitle::run_size(100, 720, 1), 72);
    EXPECT_FLOAT_EQ(subtitle::run_size(1000, 720, 1), 180);
    EXPECT_FLOAT_EQ(subtitle::run_size(1, 720, 1), 10);
}

TEST(Subtitles, StyledBlocksStackAndAlign) {
    subtitle::Placement place{{0, 0, 1280, 720}, 720 - 120, 1, true};
    subs::CueStyle bottom;  // alignment 2, margins 10 of 384 x 288
    const auto [x1, y1] = subtitle::block_anchor(bottom, place, 100);
    const auto [x2, y2] = subtitle::block_anchor(bottom, place, 100);
    EXPECT_FLOAT_EQ(x1, 640);
    EXPECT_FLOAT_EQ(y1, 600 - 100);  // above the visible control bar
    EXPECT_FLOAT_EQ(y2, y1 - 2 - 100);

    subs::CueStyle middle;
    middle.alignment = 5;
    EXPECT_FLOAT_EQ(subtitle::block_anchor(middle, place, 100).second, 310);
    subs::CueStyle top_right;
    top_right.alignment = 9;
    const auto [tx, ty] = subtitle::block_anchor(top_right, place, 50);
    EXPECT_FLOAT_EQ(tx, 1280 - 10 * 1280.0f / 384);
    EXPECT_FLOAT_EQ(ty, 10 * 720.0f / 288);

    // With the controls hidden the bottom block sits on its own margin.
    subtitle::Placement hidden{{0, 0, 1280, 720}, 720 - 120, 1, false};
    EXPECT_FLOAT_EQ(subtitle::block_anchor(bottom, hidden, 100).second, 720 - 25 - 100);
}

TEST(Subtitles, BitmapsScaleOntoThePicture) {
    Ui ui(false);
    ui.set_size(960, 540, 1);
    auto bitmap = std::make_shared<subs::SubtitleBitmap>();
    bitmap->canvas_width = 1920;
    bitmap->canvas_height = 1080;
    subs::BitmapObject object{std::vector<uint8_t>(4 * 2 * 4), 0, 0, 4, 2};
    const uint8_t pixels[8][4] = {{200, 0, 0, 255}, {100, 0, 0, 255}, {0, 0, 0, 0},          {0, 0, 0, 0},
                                  {100, 0, 0, 255}, {0, 0, 0, 255},   {250, 250, 250, 255}, {250, 250, 250, 255}};
    for (size_t i = 0; i < 8; ++i) std::copy(pixels[i], pixels[i] + 4, &object.rgba[i * 4]);
    bitmap->objects.push_back(object);
    bitmap->objects.push_back({std::vector<uint8_t>(2 * 2 * 4, 0), 8, 0, 2, 2});  // fully transparent
    bitmap->objects.push_back({std::vector<uint8_t>(3), 12, 0, 2, 2});             // too few bytes
    ui::ViewModel view;
    view.state = PlaybackState::Playing;
    view.has_video = true;
    view.picture_size = {1920, 1080};
    subs::Cue cue;
    cue.bitmap = bitmap;
    view.cues.push_back(cue);

    Canvas canvas(960, 540);
    const Rgba before = canvas.pixel(1, 0);
    draw_subtitles(ui, canvas, view, player_chrome::layout(ui, view));
    EXPECT_EQ(canvas.pixel(0, 0), Rgba::from_rgb_hex(0x640000));  // the 2 x 2 average
    // Half covered: half of the box's colour mixed into the page colour.
    const Rgba half = canvas.pixel(1, 0);
    EXPECT_EQ(half.r(), uint8_t(float(before.r()) + (250 - float(before.r())) * 0.5f + 0.5f));
    for (uint32_t x = 2; x < 8; ++x) EXPECT_EQ(canvas.pixel(x, 0), before) << x;
}

using Scene = testing::PlayerScene;

TEST(ControlBar, SeekFillFollowsThePosition) {
    Scene s(1280, 720, PlaybackState::Paused, true);
    s.view.chapters.clear();
    s.draw();
    const ChromeLayout l = player_chrome::layout(s.ui, s.view);
    const uint32_t cy = uint32_t(l.seek_track.y + l.seek_track.h / 2);
    uint32_t last_played = 0;
    for (uint32_t x = uint32_t(l.seek_track.x); x < uint32_t(l.seek_track.x + l.seek_track.w); ++x)
        if (s.canvas.pixel(x, cy).r() > 150 && s.canvas.pixel(x, cy).b() > 150) last_played = x;
    const float xp = l.seek_track.x + 0.25f * l.seek_track.w;
    EXPECT_NEAR(float(last_played), xp, 2.0f);
}

// A status toast such as "Subtitles: English" stays clear of the plain line it announces,
// with the controls shown or hidden.
TEST(Subtitles, TheToastStaysAboveThePlainLines) {
    for (const float visibility : {1.0f, 0.0f}) {
        Scene s(1280, 720, PlaybackState::Playing, true);
        s.ui.chrome_visibility = visibility;
        const ChromeLayout l = player_chrome::layout(s.ui, s.view);
        EXPECT_EQ(toast_base(s.ui, s.view, l), l.shade_top) << "no subtitles";
        s.view.subtitle_text = "A line of plain subtitles\nand a second one";
        const float S = subtitle::plain_size(720, 1);
        const float top = subtitle::plain_bottom(720, 1, subtitle::above_controls(l), visibility) -
                          float(subtitle::plain_lines(s.ui.fonts, *s.view.subtitle_text, S, 0.86f * 1280).size()) * 1.5f * S;
        EXPECT_LE(toast_base(s.ui, s.view, l) + 36, top - 8) << visibility;  // the toast's bottom
    }
}

// In narrow windows the plain lines sit just above the controls, where the bottom shade grows
// dense: the shades go under them, not over.
TEST(Subtitles, NoShadeDimsThem) {
    Scene s(1000, 640, PlaybackState::Playing, true);
    s.ui.set_size(1000, 640, 2);
    s.show(std::vector<uint8_t>(4 * 4 * 4, 0xff), 4, 4);
    s.view.subtitle_text = "Plain";
    s.draw();
    const ChromeLayout l = player_chrome::layout(s.ui, s.view);
    const float bottom = subtitle::plain_bottom(640, 2, subtitle::above_controls(l), 1);
    int brightest = 0;
    for (float y = bottom - 1.5f * subtitle::plain_size(640, 2); y < bottom; ++y)
        for (float x = 400; x < 600; ++x) brightest = std::max<int>(brightest, pixel_at(s.canvas, x, y).g());
    EXPECT_GE(brightest, 200);
}

// Violet pixels of the info icon where the note's card puts it, in the middle of the window.
int card_icon_pixels(const Canvas& c) {
    int n = 0;
    for (uint32_t y = 60; y < 250; ++y)
        for (uint32_t x = 100; x < 300; ++x) n += near(c.pixel(x, y), color(Slot::Violet400), 12);
    return n;
}

// The states and control visibilities a note of a missing stream is drawn in, and whether it
// shows then: once playback settles, whatever the controls do; not while the item buffers, as
// it may still fail (the spinner keeps the middle then).
struct NoteCase {
    PlaybackState state;
    float chrome;
    bool shown;
};
constexpr NoteCase note_cases[] = {
    {PlaybackState::Playing, 0, true},  {PlaybackState::Playing, 1, true}, {PlaybackState::Paused, 1, true},
    {PlaybackState::Ended, 1, true},    {PlaybackState::Buffering, 1, false},
};

// A picture that can't be shown while the sound plays on keeps its note on a card for as long
// as it is missing.
TEST(PictureNote, StaysOverTheMissingPicture) {
    const std::string note = "No picture: this video is MPEG-2, which this build of Sonderquay doesn't play. The sound "
                             "plays on.";
    for (const auto& c : note_cases) {
        Scene s(640, 360, c.state, true);
        s.view.picture_note = note;
        s.ui.chrome_visibility = c.chrome;
        s.draw();
        EXPECT_EQ(card_icon_pixels(s.canvas) > 20, c.shown) << int(c.state) << " " << c.chrome;
        EXPECT_EQ(shown_failure(s.ui, s.view) == std::optional<std::string_view>(note), c.shown);
    }
    // Without a note, the paused picture has its play button and nothing to report.
    Scene plain(640, 360, PlaybackState::Paused, true);
    plain.draw();
    EXPECT_EQ(card_icon_pixels(plain.canvas), 0);
    EXPECT_EQ(shown_failure(plain.ui, plain.view), std::nullopt);
}

// Pixels of the colour anywhere in the frame.
int pixels_near(const Canvas& c, Rgba colour) {
    int n = 0;
    for (uint32_t y = 0; y < c.height(); ++y)
        for (uint32_t x = 0; x < c.width(); ++x) n += near(c.pixel(x, y), colour, 12);
    return n;
}

// A picture playing without its sound keeps the sound's note on a line over it (violet outline
// and icon) for as long as the sound is missing, and a passing message rises above it.
TEST(SoundNote, StaysOverThePicture) {
    const std::string note = "No sound: this file's audio is AC-3 (Dolby Digital), which isn't supported yet. Convert "
                             "the audio to AAC, MP3, FLAC, Opus or Vorbis to hear it. The picture plays on.";
    const Rgba violet = color(Slot::Violet400);
    for (const auto& c : note_cases) {
        for (const bool status : {false, true}) {
            Scene plain(640, 360, c.state, true), noted(640, 360, c.state, true);
            noted.view.sound_note = note;
            for (Scene* s : {&plain, &noted}) {
                s->ui.chrome_visibility = c.chrome;
                if (status) s->ui.set_status("Volume 80%", 0);
                s->draw();
            }
            EXPECT_EQ(pixels_near(noted.canvas, violet) > pixels_near(plain.canvas, violet) + 40, c.shown)
                << int(c.state) << " " << c.chrome << " " << status;
            EXPECT_EQ(shown_failure(noted.ui, noted.view) == std::optional<std::string_view>(note), c.shown);
        }
    }
}

TEST(PlayerGolden, States) {
    Canvas sheet(1280, 720);
    auto paste = [&](const Canvas& panel, uint32_t x0, uint32_t y0) {
        for (uint32_t y = 0; y < panel.height(); ++y)
            std::copy_n(panel.pixels().begin() + ptrdiff_t(size_t(y) * panel.width() * 4), panel.width() * 4,
                        sheet.pixels().begin() + ptrdiff_t((size_t(y0 + y) * 1280 + x0) * 4));
    };
    Scene paused(640, 360, PlaybackState::Paused, true);
    paused.ui.chrome_hover = PointerHit::of(PointerHit::Kind::SeekBar);
    paused.ui.seek_hover = 0.55f;
    paused.view.loop_start = 30'000'000;
    paused.view.loop_end = 90'000'000;
    paused.view.subtitle_text = "A line of plain subtitles\nand a second one";
    paused.draw();
    paste(paused.canvas, 0, 0);

    Scene audio(640, 360, PlaybackState::Playing, false);
    audio.view.speed = 1.5f;
    audio.view.shuffle = true;
    audio.view.repeat = 2;
    audio.ui.set_status("Volume 80%", 0);
    audio.draw();
    paste(audio.canvas, 640, 0);

    Scene failed(640, 360, PlaybackState::Failed, true);
    failed.view.error = "That file is damaged: its video could not be read. Try another copy of it.";
    failed.draw();
    paste(failed.canvas, 0, 360);

    Scene narrow(400, 360, PlaybackState::Buffering, false);
    narrow.view.muted = true;
    narrow.ui.chrome_focus = region::play_pause;
    narrow.draw();
    paste(narrow.canvas, 640, 360);

    EXPECT_EQ(compare_golden(sheet, "sheet_player", 2), "");
}

}  // namespace
}  // namespace kwz::ui
