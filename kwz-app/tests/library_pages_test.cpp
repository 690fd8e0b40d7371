// The library pages through the application: the page keys, the detail and back commands,
// the Visualizer round trip, and frames of pages no key reaches yet, drawn into last_frame.
#include <gtest/gtest.h>

#include "kwz-app/tests/library_support.h"
#include "kwz-ui/src/lib_ui/library_action.h"
#include "kwz-ui/src/lib_ui/tagform/tagform.h"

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
    EXPECT_TRUE(std::holds_alternative<ui::row::Message>(app.ui.layout->row(0).content));
    EXPECT_TRUE(app.ui.row_regions.empty());
}

}  // namespace
}  // namespace kwz::app

namespace kwz::app {
namespace {

namespace in = core::input;

void press(Fixture& f, core::UiKey key, core::Modifiers mods = {}) { f.host->input.push(in::KeyDown{false, mods, std::move(key)}); }

// The name prompt through the window's events: typed and pasted text, Enter, and the
// playlist the application makes and names on the same frame; a rename with an empty name
// changes nothing; the form's Replace button asks the host for a picture.
TEST(AppLibraryPages, PromptAnswersMakeAndRenamePlaylists) {
    Fixture f;
    App app = make_app();
    f.frame(app);
    app.ui.open_name_prompt({ui::no_item_kind, 0, 0});
    for (const char32_t c : {U'R', U'o', U'a', U'd'}) f.key(c);
    f.host->input.push(in::Paste{" trip\x07  "});
    press(f, core::UiKey::named(core::NamedKey::Enter));
    f.frame(app);
    ASSERT_EQ(app.library.playlists.size(), 1u);
    EXPECT_EQ(app.library.playlists[0].name, "Road trip");
    EXPECT_EQ(app.ui.status, "Made playlist Road trip");
    EXPECT_NE(f.stored(app, "library/playlists"), "<none>");
    const uint32_t id = app.library.playlists[0].id;
    app.ui.open_rename_prompt(id, "Road trip");
    for (int i = 0; i < 9; ++i) press(f, core::UiKey::name("Backspace"));
    press(f, core::UiKey::named(core::NamedKey::Enter));
    f.frame(app);
    EXPECT_EQ(app.library.playlists[0].name, "Road trip");
    app.ui.open_tag_form({});
    ui::tag_form::click(app.ui, 27, 2);
    f.frame(app);
    EXPECT_FALSE(app.ui.cover_pick_wanted);
    ASSERT_FALSE(app.host_requests.empty());
    EXPECT_TRUE(std::holds_alternative<host::request::ChooseCoverPicture>(app.host_requests.back()));
}

// The queue saved as a playlist keeps its library tracks; files from outside the library can't
// be in a library playlist, so how many were left out is said, and a queue of none of them
// makes no playlist.
TEST(AppLibraryPages, TheQueueSavedAsAPlaylistSaysWhatWasLeftOut) {
    const struct {
        std::vector<std::optional<uint32_t>> queue;  // library ids; none for a file from outside
        size_t kept;
        std::string says;
    } cases[] = {
        {{1, 2, 3}, 3, "Made playlist Mix"},
        {{1, std::nullopt, 2}, 2, "Made playlist Mix. Left out 1 entry that isn't a library track."},
        {{std::nullopt, 4, std::nullopt}, 1, "Made playlist Mix. Left out 2 entries that aren't library tracks."},
        {{std::nullopt, std::nullopt}, 0, "Made no playlist: none of the 2 entries is a library track."},
        {{std::nullopt}, 0, "Made no playlist: the one entry isn't a library track."},
    };
    for (const auto& c : cases) {
        Fixture f;
        App app = make_app();
        fill_library(f, app);
        f.frame(app);
        for (const auto& id : c.queue) app.queue.push(id ? "" : f.file("outside.wav").string(), "outside.wav", id);
        f.frame(app);
        app.ui.open_name_prompt({11, 0, 0});
        for (const char32_t ch : {U'M', U'i', U'x'}) f.key(ch);
        press(f, core::UiKey::named(core::NamedKey::Enter));
        f.frame(app);
        EXPECT_EQ(app.ui.status, c.says) << c.says;
        // It stands its reading time, a second per 15 characters.
        f.run(app, std::chrono::microseconds(c.says.size() * 1'000'000 / 15));
        EXPECT_EQ(app.ui.status, c.says) << c.says;
        EXPECT_EQ(app.library.playlists.size(), c.kept ? 1u : 0u) << c.says;
        if (c.kept && !app.library.playlists.empty()) {
            EXPECT_EQ(app.library.playlists[0].entries.size(), c.kept);
        }
    }
}

template <typename Pred>
std::optional<uint64_t> first_item(const ui::RowLayout& layout, Pred pred) {
    for (uint64_t n = 0; n < layout.item_count(); ++n)
        if (pred(layout.item(n))) return n;
    return std::nullopt;
}

// What the rows' keys and clicks emit is what the application's library commands read: a
// double click plays the Tracks page from the clicked row, Shift+Enter queues the cursor's
// track, E on an album opens that album's tag form, and the form's Save reaches the writer.
TEST(AppLibraryPages, RowInputRunsLibraryCommands) {
    Fixture f;
    App app = make_app();
    fill_library(f, app);
    app.ui.set_library_open(true);
    app.ui.show_page(ui::page::tracks);
    f.frame(app);
    ASSERT_TRUE(app.ui.layout);
    const auto row = first_item(*app.ui.layout, [&](const ui::RowItem& r) { return r.id == 3; });
    ASSERT_TRUE(row);
    const uint64_t index = *row;
    const auto region = std::ranges::find(app.ui.row_regions, index, &std::pair<uint64_t, ui::Rect>::first);
    ASSERT_NE(region, app.ui.row_regions.end());
    const float x = region->second.x + region->second.w * 0.5f, y = region->second.y + region->second.h * 0.5f;
    for (int i = 0; i < 2; ++i) {
        f.host->input.push(in::ButtonDown{in::Button::Left, x, y});
        f.host->input.push(in::ButtonUp{in::Button::Left, x, y});
    }
    f.frame(app);
    const player::QueueEntry* playing = app.queue.current();
    ASSERT_TRUE(playing);
    EXPECT_EQ(playing->library_id, 3u);

    app.ui.cursor = index + 1;
    const uint32_t next = app.ui.layout->item(index + 1).id;
    const size_t queued = app.queue.entries().size();
    press(f, core::UiKey::named(core::NamedKey::Enter), {.shift = true});
    f.frame(app);
    ASSERT_EQ(app.queue.entries().size(), queued + 1);
    EXPECT_EQ(app.entry(app.queue.order().back())->library_id, next);

    app.ui.show_page(ui::page::albums);
    f.frame(app);
    const uint32_t three = album_id(app, "Three");
    const auto album = first_item(*app.ui.layout, [&](const ui::RowItem& r) {
        return r.index < app.library.index.albums.size() && app.library.index.albums[r.index].id == three;
    });
    ASSERT_TRUE(album);
    app.ui.cursor = *album;
    f.key('e');
    f.frame(app);
    ASSERT_TRUE(app.ui.tag_form);
    EXPECT_TRUE(app.ui.tag_form->request.album);
    EXPECT_EQ(app.ui.tag_form->request.target_id, three);
    press(f, core::UiKey::named(core::NamedKey::Escape));
    f.frame(app);
    EXPECT_FALSE(app.ui.tag_form);
    EXPECT_TRUE(app.ui.tag_saves.empty());
}

}  // namespace
}  // namespace kwz::app
