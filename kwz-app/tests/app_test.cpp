#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kwz-app/tests/app_support.h"

namespace kwz::app {
namespace {

using namespace std::chrono_literals;

TEST(AppState, FreshApp) {
    App plain = make_app(false), reduced = make_app(true);
    EXPECT_TRUE(plain.ui.visualizer);
    EXPECT_FALSE(reduced.ui.visualizer);
    EXPECT_TRUE(plain.ui.needs_redraw);
    EXPECT_EQ(plain.volume, 1.0f);
    EXPECT_EQ(plain.speed, 1.0);
    EXPECT_EQ(plain.queue.push("a", "a", std::nullopt), 1u);
    EXPECT_EQ(plain.settings.viz_secs, 60);
    EXPECT_TRUE(plain.settings.tooltips);
    EXPECT_EQ(plain.base_canvas.width(), 1u);
    EXPECT_EQ(plain.base_canvas.pixel(0, 0), ui::Rgba::from_rgb_hex(0x07060d));
}

TEST(AppFirstFrames, FirstRunOpensTheLibraryAndRecordsIt) {
    Fixture f;
    const std::filesystem::path music = f.file("Music");
    std::filesystem::create_directory(music);
    int asked = 0;
    f.host->default_folders = [&] {
        ++asked;
        return host::roots::DefaultFolders{{{"Music", music.string(), 0}, {"Gone", f.file("Gone").string(), 1}},
                                           "Your Videos folder is set to your home folder"};
    };
    App app = make_app();
    f.frame(app);
    EXPECT_TRUE(app.setup.first_run);
    EXPECT_TRUE(app.ui.library_open);
    EXPECT_EQ(f.stored(app, "settings/setup"), "kwz-setup 1\nface=library\nfolders=todo\n");

    // Once the library is loaded the user's folders are added, those that exist; leaving the
    // library is written as the player face on the next frame.
    f.key(U'b');
    f.frame(app);
    EXPECT_FALSE(app.ui.library_open);
    EXPECT_EQ(f.host->roots.folders(), std::vector<std::filesystem::path>{music});
    EXPECT_TRUE(f.host->roots.roots_changed);
    EXPECT_EQ(app.ui.status, "Your Videos folder is set to your home folder");
    EXPECT_EQ(f.stored(app, "settings/setup"), "kwz-setup 1\nface=library\nfolders=done\n");
    f.frame(app);
    EXPECT_EQ(f.stored(app, "settings/setup"), "kwz-setup 1\nface=player\nfolders=done\n");

    // The next run finds the folders done.
    App again = make_app();
    f.frame(again);
    f.frame(again);
    EXPECT_EQ(asked, 1);
}

TEST(AppFirstFrames, StoredRecordsAreReadOnce) {
    Fixture f;
    f.store("settings/setup", "kwz-setup 1\nface=player\nfolders=done\n");
    f.store("settings/app", "kwz-app-settings 1\ntooltips=0\nviz_secs=120\n");
    f.store("settings/audio", "kwz-audio-settings 1\ncrossfade=on\ncrossfade_secs=7\n");
    App app = make_app();
    f.frame(app);
    EXPECT_FALSE(app.setup.first_run);
    EXPECT_FALSE(app.ui.library_open);  // the player face, while the queue restore is pending
    EXPECT_EQ(app.settings.viz_secs, 120);
    EXPECT_FALSE(app.ui.tooltips_enabled);  // mirrored by the view model
    EXPECT_TRUE(app.audio_settings.crossfade);
    EXPECT_EQ(app.audio_settings.crossfade_secs, 7);

    f.store("settings/app", "kwz-app-settings 1\nviz_secs=15\n");
    f.frame(app);
    EXPECT_EQ(app.settings.viz_secs, 120);

    // A record that is not UTF-8 counts as missing: a first run.
    Fixture g;
    g.store("settings/setup", "kwz-setup 1\nface=player\xff\n");
    App other = make_app();
    g.frame(other);
    EXPECT_TRUE(other.setup.first_run);
    EXPECT_TRUE(other.ui.library_open);
}

TEST(AppView, QueueRowsAndNext) {
    App app = make_app();
    app.build_view(0);
    EXPECT_EQ(app.view.state, PlaybackState::Idle);
    EXPECT_FALSE(app.view.has_next);
    EXPECT_EQ(app.view.version, "1.0.0-rc9.1");
    EXPECT_EQ(app.view.build_id.size(), 10u);

    const uint32_t a = app.queue.push("/m/a.mp3", "a.mp3", std::nullopt);
    app.queue.push("/m/b.mp3", "b.mp3", 7u);
    app.build_view(0);
    ASSERT_EQ(app.view.queue_rows->size(), 2u);
    EXPECT_EQ(app.view.queue_rows->row(1), (QueueRow{.title = "b.mp3", .library_item = 7u, .entry_id = 2}));
    EXPECT_TRUE(app.view.has_next);  // no cursor, a non-empty order

    const auto rows = app.view.queue_rows;
    const uint64_t key = app.view.rows_key;
    app.build_view(0);
    EXPECT_EQ(app.view.queue_rows, rows);  // unchanged queue: the same source
    EXPECT_EQ(app.view.rows_key, key);

    // A track change marks another entry and remakes no row, nor the layout keyed on them.
    app.queue.jump_to(a);
    app.build_view(0);
    EXPECT_EQ(app.view.queue_rows, rows);
    EXPECT_EQ(app.view.rows_key, key);
    EXPECT_EQ(app.view.current_entry, a);
    EXPECT_TRUE(app.view.has_next);

    app.queue.jump_to(2);
    app.build_view(0);
    EXPECT_EQ(app.view.library_item, 7u);
    EXPECT_FALSE(app.view.has_next);
    app.queue.set_repeat(player::RepeatMode::All);
    app.build_view(0);
    EXPECT_TRUE(app.view.has_next);
    EXPECT_EQ(app.view.repeat, 1);
}

// The view's queue rows read the queue and library as they are now: a change of the entries
// or of a track shows at once, places hold in shuffle mode, and an App moved away leaves the
// views still holding its rows an empty queue.
TEST(AppView, QueueRowsFollowTheQueueAndTheLibrary) {
    App app = make_app();
    for (const uint32_t id : {7u, 8u, 9u})
        app.library.tracks.push_back({.id = id, .rel_path = std::to_string(id) + ".flac", .duration = id * 1'000'000});
    app.library.next_id = 10;
    app.queue.push("/m/a.mp3", "a.mp3", std::nullopt);
    std::vector<uint32_t> entries;
    for (const uint32_t id : {7u, 8u, 9u}) entries.push_back(app.queue.push("", "", id));
    app.build_view(0);
    const auto rows = app.view.queue_rows;
    EXPECT_EQ(rows->total_duration(), 24'000'000);
    EXPECT_EQ(rows->row(2), (QueueRow{"8", "Unknown Artist", 8u, 8'000'000, 0, entries[1]}));

    app.queue.set_shuffle(true, 5);
    app.queue.jump_to(entries[2]);
    for (size_t n = 0; n < 4; ++n) EXPECT_EQ(rows->position(rows->entry_id(n)), n);
    EXPECT_FALSE(rows->position(999));

    const uint64_t key = app.view.rows_key;
    app.queue.remove(entries[0]);
    app.library.tracks[2].duration = 1'000'000;
    ++app.library.change_counter;
    app.build_view(0);
    EXPECT_EQ(app.view.queue_rows, rows);
    EXPECT_NE(app.view.rows_key, key);
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ(rows->row(1).title, "8");
    EXPECT_EQ(rows->position(entries[2]), 2u);
    EXPECT_EQ(rows->total_duration(), 9'000'000);

    App moved = std::move(app);
    EXPECT_TRUE(rows->empty());
    EXPECT_EQ(rows->total_duration(), 0);
    moved.build_view(0);
    EXPECT_EQ(moved.view.queue_rows->size(), 3u);
}

TEST(AppView, LibraryEntriesAndInstallationSwitches) {
    App app = make_app();
    app.library.roots = {{"dir:/music", "music", true}};
    app.library.tracks.push_back({.id = 7, .root = 0, .rel_path = "Blue/03 Song.flac", .album = "Blue",
                                  .duration = 185'000'000, .art = 0x55});
    app.library.next_id = 8;
    app.library.rebuild_index();
    app.library.set_favorite(7, true);
    app.queue.push("/m/a.mp3", "a.mp3", std::nullopt);
    const uint32_t b = app.queue.push("/music/Blue/03 Song.flac", "whatever the entry says", 7u);
    app.queue.jump_to(b);
    app.services_snapshot.has_services = app.services_snapshot.can_update = true;
    app.services_snapshot.menu_status = host::services::menu_absent;
    app.build_view(0);
    ASSERT_EQ(app.view.queue_rows->size(), 2u);
    EXPECT_EQ(app.view.queue_rows->row(0), (QueueRow{.title = "a.mp3", .entry_id = 1}));
    EXPECT_EQ(app.view.queue_rows->row(1),
              (QueueRow{"03 Song", "Unknown Artist \u00b7 Blue", 7u, 185'000'000, 0x55, b}));
    EXPECT_EQ(app.view.current_entry, b);
    EXPECT_EQ(app.view.cover, 0x55u);
    EXPECT_TRUE(app.view.favorite);
    EXPECT_TRUE(app.view.updates_available);
    EXPECT_EQ(app.view.menu_entry, ui::MenuEntry::Absent);
    app.services_snapshot.menu_status = host::services::menu_present;
    app.build_view(0);
    EXPECT_EQ(app.view.menu_entry, ui::MenuEntry::Present);
}

TEST(AppDrawing, OnlyChangedFramesArePresented) {
    Fixture f;
    f.host->keep_frame = true;
    uint64_t shown = 0;
    f.host->present = [&](std::span<const uint8_t> rgba, uint32_t w, uint32_t h, const ui::PixelBox& changed) {
        EXPECT_EQ(rgba.size(), size_t(w) * h * 4);
        EXPECT_EQ(changed, (ui::PixelBox{0, 0, w, h})) << "a frame drawn whole";
        ++shown;
    };
    App app = make_app();
    f.frame(app);
    EXPECT_EQ(f.host->frames_presented, 1u);
    EXPECT_EQ(shown, 1u);
    EXPECT_EQ(f.host->last_frame.size(), 1280u * 720 * 4);
    EXPECT_EQ(app.base_canvas.width(), 1280u);

    // Nothing changes: nothing is drawn for a while.
    for (int i = 0; i < 20; ++i) f.frame(app);
    const uint64_t settled = f.host->frames_presented;
    EXPECT_LE(settled, 3u);
    for (int i = 0; i < 20; ++i) f.frame(app);
    EXPECT_EQ(f.host->frames_presented, settled);

    // A change of the view, a status line and its end, a resize: each draws.
    f.key(U'f');
    f.frame(app);
    EXPECT_EQ(f.host->frames_presented, settled + 1);
    EXPECT_EQ(f.host->fullscreen_request, true);
    app.ui.set_status("hello", f.host->now_us());
    f.frame(app);
    EXPECT_EQ(f.host->frames_presented, settled + 2);
    f.frame(app, 1500ms);
    EXPECT_FALSE(app.ui.status);
    EXPECT_EQ(f.host->frames_presented, settled + 3);
    f.host->width = 0;  // a minimised window counts as 1 x 1
    f.host->height = 0;
    f.frame(app);
    EXPECT_EQ(f.host->frames_presented, settled + 4);
    EXPECT_EQ(app.frame_canvas.width(), 1u);
    EXPECT_EQ(f.host->last_frame.size(), 4u);
    EXPECT_EQ(shown, f.host->frames_presented);
}

TEST(AppDrawing, ThePictureReachesTheBackdrop) {
    Fixture f;
    App app = make_app();
    f.frame(app);
    app.ui.set_library_open(false);
    f.host->picture = core::RgbaImage{std::vector<uint8_t>(4 * 4 * 4, 0xff), 0, 1, 4, 4, {}};
    const uint64_t before = f.host->frames_presented;
    f.frame(app);
    // Without an open item the idle screen shows, so the library-like backdrop is drawn; the
    // picture's serial still counts as seen and a frame goes out.
    EXPECT_EQ(app.drawn_serial, 1u);
    EXPECT_EQ(app.picture_size, (PictureSize{4, 4}));
    EXPECT_EQ(f.host->frames_presented, before + 1);
}

}  // namespace
}  // namespace kwz::app
