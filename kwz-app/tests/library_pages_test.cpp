// The library pages through the application: the page keys, the detail and back commands,
// the Visualizer round trip, and frames of pages no key reaches yet, drawn into last_frame.
#include <gtest/gtest.h>

#include "kwz-app/tests/app_support.h"

namespace kwz::app {
namespace {

using namespace std::chrono_literals;

TEST(AppLibraryPages, DigitKeysShowTheirPages) {
    Fixture f;
    App app = make_app();
    f.frame(app);
    const std::pair<char32_t, uint8_t> keys[] = {{'1', ui::page::albums}, {'3', ui::page::tracks},
                                                 {'5', ui::page::queue},  {'6', ui::page::now_playing},
                                                 {'8', ui::page::videos}, {'0', ui::page::history},
                                                 {'7', ui::page::visualizer}};
    for (const auto& [key, page] : keys) {
        f.key(key);
        f.frame(app);
        EXPECT_EQ(app.ui.library_page, page) << char(key);
        EXPECT_TRUE(app.ui.library_open);
    }
}

TEST(AppLibraryPages, DetailBackAndVisualizerCommands) {
    Fixture f;
    App app = make_app();
    f.frame(app);
    app.ui.show_page(ui::page::queue);
    app.run_command(*f.host, UiCommand{uint8_t(Command::OpenDetail), 0, 0, 1234}, f.us());
    EXPECT_EQ(app.ui.detail, ui::DetailRef::of(ui::DetailKind::Album, 1234));
    EXPECT_EQ(app.ui.library_page, ui::page::albums);
    app.run_command(*f.host, UiCommand::of(Command::LibraryBack), f.us());
    EXPECT_FALSE(app.ui.detail.open());
    EXPECT_EQ(app.ui.library_page, ui::page::queue);
    app.run_command(*f.host, UiCommand::of(Command::ToggleVisualizerPage), f.us());
    EXPECT_EQ(app.ui.library_page, ui::page::visualizer);
    app.run_command(*f.host, UiCommand::of(Command::LibraryBack), f.us());
    // Idle with an empty queue: a fresh Albums page.
    EXPECT_EQ(app.ui.library_page, ui::page::albums);
    EXPECT_TRUE(app.ui.library_open);
}

// A gone album shows its message row, and the About page its card, in the presented frame.
TEST(AppLibraryPages, FramesOfPagesKeysDoNotReach) {
    Fixture f;
    f.host->keep_frame = true;
    App app = make_app();
    f.frame(app);
    const auto pixel = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &f.host->last_frame[(size_t(y) * 1280 + x) * 4];
        return std::array<uint8_t, 3>{p[0], p[1], p[2]};
    };
    app.ui.show_page(ui::page::about);
    app.redraw_needed = true;
    f.frame(app);
    ASSERT_EQ(f.host->last_frame.size(), 1280u * 720 * 4);
    // The logo's accent gradient at the card's top left (rail 236, inset 28, padding 28).
    const auto logo = pixel(236 + 56 + 36, 92 + 28 + 20);
    EXPECT_GT(int(logo[0]) + int(logo[2]), 300);
    app.run_command(*f.host, UiCommand{uint8_t(Command::OpenDetail), 0, 0, 99}, f.us());
    f.frame(app);
    ASSERT_TRUE(app.ui.layout);
    EXPECT_TRUE(std::holds_alternative<ui::row::Message>(app.ui.layout->rows.front().content));
    EXPECT_TRUE(app.ui.row_regions.empty());
}

}  // namespace
}  // namespace kwz::app

namespace kwz::app {
namespace {

// The name prompt through the window's events: typed and pasted text, Enter, and the
// playlist the application makes and names on the same frame; a rename with an empty name
// changes nothing; a cover request reaches the host.
TEST(AppLibraryPages, PromptOutcomesMakeAndRenamePlaylists) {
    Fixture f;
    App app = make_app();
    f.frame(app);
    app.ui.open_name_prompt({ui::empty_playlist_kind, 0, 0});
    for (const char32_t c : {U'R', U'o', U'a', U'd'}) f.key(c);
    f.host->input.push(core::input::Paste{" trip\x07  "});
    f.host->input.push(core::input::KeyDown{false, {}, core::UiKey::named(core::NamedKey::Enter)});
    f.frame(app);
    ASSERT_EQ(app.library.playlists.size(), 1u);
    EXPECT_EQ(app.library.playlists[0].name, "Road trip");
    EXPECT_EQ(app.ui.status, "Made playlist Road trip");
    const uint32_t id = app.library.playlists[0].id;
    app.ui.open_rename_prompt(id, "Road trip");
    for (int i = 0; i < 9; ++i) f.host->input.push(core::input::KeyDown{false, {}, core::UiKey::name("Backspace")});
    f.host->input.push(core::input::KeyDown{false, {}, core::UiKey::named(core::NamedKey::Enter)});
    f.frame(app);
    EXPECT_EQ(app.library.playlists[0].name, "Road trip");
    app.ui.outcomes.emplace_back(ui::outcome::PickCover{});
    app.drain_outcomes(f.us());
    ASSERT_FALSE(app.host_requests.empty());
    EXPECT_TRUE(std::holds_alternative<host::request::ChooseCoverPicture>(app.host_requests.back()));
}

}  // namespace
}  // namespace kwz::app
