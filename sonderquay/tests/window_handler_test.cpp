#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>

#include "kwz-app/tests/app_support.h"
#include "kwz-host-desktop/src/folder_owner.h"
#include "kwz-library/src/persist/persist.h"
#include "kwz-ui/src/ui.h"
#include "sonderquay/tests/fake_window.h"

namespace kwz::sonderquay {
namespace {

using namespace std::chrono_literals;
using test::HostRun;
namespace fs = std::filesystem;

TEST(WindowOpen, SizeFromOptionRecordOrDefault) {
    const struct {
        std::vector<std::string> args;
        std::optional<std::string> stored;
        float scale;
        uint32_t width, height;
        bool maximized;
    } cases[] = {
        {{}, std::nullopt, 1.0f, 1280, 720, false},
        {{}, std::nullopt, 1.5f, 1920, 1080, false},        // logical pixels at 150 %
        {{}, "1600 900 1", 1.5f, 1600, 900, true},          // the record is in physical pixels
        {{}, "\t1600\u3000900  yes extra", 1.0f, 1600, 900, false},
        {{}, "1600 900", 1.0f, 1280, 720, false},           // too few tokens
        {{}, "100 900 1", 1.0f, 1280, 720, false},          // width out of range
        {{"--window", "800x600"}, "1600 900 1", 1.0f, 800, 600, false},
    };
    for (const auto& c : cases) {
        HostRun run(c.args);
        if (c.stored) host::storage::write_key(run.host().storage, "desktop/window", *c.stored);
        run.loop.scale = c.scale;
        run.handler->resumed(run.loop);
        ASSERT_TRUE(run.loop.asked);
        EXPECT_EQ(run.loop.asked->width, c.width) << c.stored.value_or("none");
        EXPECT_EQ(run.loop.asked->height, c.height);
        EXPECT_EQ(run.loop.asked->maximized, c.maximized);
        EXPECT_EQ(run.loop.asked->title, "Sonderquay");
        EXPECT_EQ(run.loop.asked->min_width, c.scale == 1.0f ? 480u : 720u);
        EXPECT_EQ(run.host().width, c.width);
        EXPECT_EQ(run.host().scale, c.scale);
        // The application learns the size in its first frame.
        ASSERT_EQ(run.host().input.size(), 1u);
        EXPECT_EQ(*run.host().input.pop(), core::InputEvent(core::input::Resized{c.width, c.height, c.scale}));
        // A record that was there and not taken is kept aside before the quit replaces it.
        const bool refused = c.stored && c.width == 1280 && c.args.empty();
        const fs::path copy = run.host().storage.dir() / "desktop%2fwindow.bin.bad";
        EXPECT_EQ(host::test::read_text(copy), refused ? *c.stored : "") << c.stored.value_or("none");
        EXPECT_EQ(run.handler->app.ui.status.value_or("").find("window size (the window opens at its first size; its "
                                                               "copy is " + copy.string() + ")") != std::string::npos,
                  refused);
    }
}

TEST(WindowOpen, SecondNoticeChangesNothingAndRootsAreRestored) {
    HostRun run({"--fullscreen"});
    host::storage::write_key(run.host().storage, "desktop/roots", "/music\r\n\n/gone");
    run.handler->resumed(run.loop);
    EXPECT_TRUE(run.loop.asked->fullscreen);
    EXPECT_TRUE(run.handler->app.fullscreen);
    EXPECT_EQ(run.host().roots.folders(), (std::vector<std::filesystem::path>{"/gone", "/music"}));
    EXPECT_FALSE(run.host().roots.roots_changed);  // restoring does not rewrite the record
    EXPECT_TRUE(run.host().present);

    const auto first = run.loop.window;
    run.loop.asked.reset();
    run.handler->resumed(run.loop);
    EXPECT_FALSE(run.loop.asked);
    EXPECT_EQ(run.handler->window, first);
}

TEST(WindowOpen, Failures) {
    HostRun no_window;
    no_window.loop.window_error = "no display here";
    no_window.handler->resumed(no_window.loop);
    EXPECT_EQ(no_window.err.str(), "sonderquay: cannot create the window: no display here\n");
    EXPECT_EQ(no_window.handler->exit_code, 1);
    EXPECT_EQ(no_window.loop.exits, 1);
    EXPECT_FALSE(no_window.handler->window);

    // Without a surface the program runs on, showing nothing.
    HostRun no_surface;
    no_surface.loop.surface_error = "no surface";
    no_surface.handler->resumed(no_surface.loop);
    EXPECT_EQ(no_surface.err.str(), "sonderquay: cannot draw to the window: no surface\n");
    EXPECT_FALSE(no_surface.host().present);
    EXPECT_EQ(no_surface.handler->exit_code, 0);
    EXPECT_TRUE(no_surface.handler->window);
}

TEST(WindowOpen, CommandLineFilesFillTheQueue) {
    host::test::TempDir media;
    fs::create_directory(media / "Music");
    for (const char* name : {"a b.mp3", "c.ogg", "d.srt"}) host::test::write_text(media / name, "");
    const std::string uri = "file://" + (media / "a%20b.mp3").string();
    HostRun run({(media / "Music").string(), uri, (media / "c.ogg").string(), (media / "d.srt").string(),
                 (media / "e.m3u8").string()});
    run.handler->resumed(run.loop);
    auto& app = run.handler->app;
    const auto& entries = app.queue.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(app.queue.title(entries[0]), "a b.mp3");
    EXPECT_EQ(app.queue.path(entries[0]), (media / "a b.mp3").string());
    EXPECT_EQ(app.queue.title(entries[1]), "c.ogg");
    // The first file opens and plays; the subtitle file joins it; the missing list is reported
    // first and its message replaced by the later one.
    ASSERT_NE(app.queue.current(), nullptr);
    EXPECT_EQ(app.queue.current()->id, entries[0].id);
    EXPECT_TRUE(app.session);
    EXPECT_EQ(app.open_name, "a b.mp3");
    EXPECT_EQ(app.ui.status, "Subtitles: d.srt");
    ASSERT_EQ(app.session->subtitle_tracks().size(), 1u);
    // A folder becomes a library root and is saved at once.
    EXPECT_EQ(run.stored("desktop/roots"), (media / "Music").string());
    EXPECT_TRUE(run.handler->options.files.empty());
}

TEST(WindowTick, FramesAndWakeUps) {
    HostRun run;
    auto& h = *run.handler;
    h.resumed(run.loop);
    const int presents_at_start = run.loop.window->presents;

    // The very first turn runs a frame at once.
    h.tick(run.loop);
    EXPECT_EQ(run.host().frames_presented, 1u);
    EXPECT_EQ(run.loop.window->presents, presents_at_start + 1);
    EXPECT_EQ(run.loop.deadline, run.now + 16ms);  // idle: every 16 ms
    EXPECT_EQ(run.loop.window->titles, (std::vector<std::string>{"Sonderquay"}));

    // A frame wanted 1 ms after the last one waits for the 2 ms gate.
    h.push_input(core::input::Focus{true});
    run.advance(1ms);
    h.tick(run.loop);
    EXPECT_TRUE(h.redraw);
    EXPECT_EQ(h.last_frame_at, run.now - 1ms);
    run.advance(1ms);
    h.tick(run.loop);
    EXPECT_FALSE(h.redraw);
    EXPECT_EQ(h.last_frame_at, run.now);

    // Background work wakes every 8 ms, an opening or playing item every 4 ms. Here a scan
    // waits for a folder picture.
    h.app.library_jobs.scan_phase = library::ScanPhase::Pictures;
    h.app.library_jobs.folder_art_expected = 1;
    run.advance(16ms);
    h.tick(run.loop);
    EXPECT_EQ(run.loop.deadline, run.now + 8ms);
    h.app.library_jobs.scan_phase = library::ScanPhase::None;
    run.advance(16ms);
    h.tick(run.loop);
    EXPECT_EQ(run.loop.deadline, run.now + 16ms);

    // Between deadlines nothing runs, and the earlier deadline stands.
    const auto last = h.last_frame_at;
    run.advance(5ms);
    h.tick(run.loop);
    EXPECT_EQ(h.last_frame_at, last);
    EXPECT_EQ(run.loop.deadline, last + 16ms);

    // An idle window draws almost nothing in two seconds of frames.
    const uint64_t before = run.host().frames_presented;
    for (int i = 0; i < 125; ++i) {
        run.advance(16ms);
        h.tick(run.loop);
    }
    EXPECT_LE(run.host().frames_presented - before, 2u);
}

TEST(WindowTick, WakeIntervalFollowsThePlaybackState) {
    using ui::PlaybackState;
    for (auto [state, interval] : {std::pair{PlaybackState::Opening, 4ms}, {PlaybackState::Buffering, 4ms},
                                   {PlaybackState::Playing, 4ms}, {PlaybackState::Paused, 16ms},
                                   {PlaybackState::Ended, 16ms}, {PlaybackState::Idle, 16ms}}) {
        HostRun run;
        run.handler->app.view.state = state;
        // Between frames the wake-up is chosen from the current state.
        run.handler->last_frame_at = run.now;
        run.handler->next_wake = run.now + 1s;
        run.handler->tick(run.loop);
        EXPECT_EQ(run.loop.deadline, run.now + interval) << int(state);
    }
}

TEST(WindowTick, KeysFullScreenAndQuit) {
    HostRun run({"--press", "0:b", "--press", "0.05:f"});
    auto& h = *run.handler;
    h.resumed(run.loop);
    h.tick(run.loop);  // first frame: the library view opens (first run), "b" closes it
    EXPECT_FALSE(h.app.ui.library_open);
    run.advance(60ms);
    h.tick(run.loop);
    EXPECT_TRUE(run.loop.window->fullscreen);
    EXPECT_TRUE(h.app.fullscreen);

    // Quitting in full screen keeps the stored size; a second quit does nothing.
    h.app.host_requests.emplace_back(host::request::Quit{});
    run.advance(20ms);
    h.tick(run.loop);
    EXPECT_TRUE(h.exiting);
    EXPECT_EQ(run.loop.exits, 1);
    EXPECT_EQ(run.stored("desktop/window"), "<none>");
    h.quit(run.loop);
    EXPECT_EQ(run.loop.exits, 1);
    // After the quit path the tick does nothing at all.
    const auto deadline = run.loop.deadline;
    run.advance(1s);
    h.tick(run.loop);
    EXPECT_EQ(run.loop.deadline, deadline);
}

TEST(WindowTick, QuitWritesTheWindowSize) {
    HostRun run({"--window", "800x600"});
    run.handler->resumed(run.loop);
    run.loop.window->maximized = true;
    run.loop.window->width = 1000;
    run.handler->quit(run.loop);
    // The quit itself waits for what it wrote on the records' thread.
    EXPECT_FALSE(run.handler->app.library_writes.pending());
    EXPECT_EQ(run.stored("desktop/window"), "1000 600 1");
}

TEST(WindowTick, QuitSettlesThePlayingItemsHistoryRow) {
    HostRun run;
    auto& h = *run.handler;
    h.resumed(run.loop);
    h.tick(run.loop);
    library::Library& lib = h.app.library;
    lib.roots = {{"dir:/music", "music", true}};
    lib.tracks.push_back({.id = 3, .root = 0, .rel_path = "a/song.wav", .duration = 200'000'000});
    lib.rebuild_index();
    // A row recorded 10 s ago; since then the song played to its end.
    h.app.play_tracker.history_row = lib.record_play(3, 1'700'000'000, 30'000, false);
    ASSERT_TRUE(h.app.play_tracker.history_row);
    h.app.play_tracker.heard = 40'000'000;
    h.app.play_tracker.finished = true;
    h.quit(run.loop);
    const std::string bytes = run.stored("library/history");
    library::Library stored;
    ASSERT_TRUE(library::load_history(stored, std::vector<uint8_t>(bytes.begin(), bytes.end())).has_value());
    ASSERT_EQ(stored.plays.size(), 1u);
    EXPECT_EQ(stored.plays[0].listened_ms, 40'000u);
    EXPECT_TRUE(stored.plays[0].finished);
}

TEST(WindowTick, DroppedFilesOpenBeforeTheFrame) {
    HostRun run;
    auto& h = *run.handler;
    h.resumed(run.loop);
    h.tick(run.loop);
    host::test::TempDir media;
    for (const char* name : {"one.wav", "two.wav"}) app::write_sine_wav(media / name, 0.5);
    h.hovering = true;
    h.dropped = {media / "one.wav", media / "two.wav"};
    run.advance(20ms);
    h.tick(run.loop);
    EXPECT_FALSE(h.hovering);
    EXPECT_TRUE(h.dropped.empty());
    EXPECT_EQ(h.app.queue.entries().size(), 2u);
    EXPECT_EQ(h.app.view.queue_rows->size(), 2u);
    EXPECT_EQ(h.app.open_name, "one.wav");
}

TEST(WindowOpen, AddModeQueuesWhileAnItemIsOpen) {
    HostRun run;
    auto& h = *run.handler;
    h.resumed(run.loop);
    h.tick(run.loop);
    host::test::TempDir media;
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) app::write_sine_wav(media / name, 0.5);
    host::test::write_text(media / "words.SRT", "1\n00:00:00,000 --> 00:00:01,000\nHi\n");
    h.open_paths({media / "words.SRT"}, HostHandler::OpenMode::Replace);
    EXPECT_EQ(h.app.ui.status, "Open a video first, then add its subtitles.");
    h.open_paths({media / "a.wav"}, HostHandler::OpenMode::Replace);
    ASSERT_TRUE(h.app.session);

    h.open_paths({media / "b.wav", media / "c.wav", media / "d.wav"}, HostHandler::OpenMode::Add);
    EXPECT_EQ(h.app.queue.entries().size(), 4u);
    EXPECT_EQ(h.app.ui.status, "Added 3 to the playlist");
    EXPECT_EQ(h.app.open_name, "a.wav");

    h.open_paths({media / "words.SRT"}, HostHandler::OpenMode::Replace);  // joins the open item; the queue stays
    EXPECT_EQ(h.app.ui.status, "Subtitles: words.SRT");
    EXPECT_EQ(h.app.queue.entries().size(), 4u);
    EXPECT_EQ(h.app.session->subtitle_tracks().size(), 1u);

    // Quitting writes the queue with the current entry and its position.
    h.quit(run.loop);
    const std::string queue = run.stored("library/queue");
    const auto saved = app::SavedQueue::decode(std::vector<uint8_t>(queue.begin(), queue.end()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->entries.size(), 4u);
    EXPECT_EQ(saved->current, 0u);
    EXPECT_EQ(run.stored("session/position").size(), 12u);
}

// Files a later start handed over join the queue and play, so that nothing queued before
// them is lost, even by a start at the same moment.
TEST(WindowOpen, HandedOverFilesJoinTheQueueAndTheFirstPlays) {
    HostRun run;
    auto& h = *run.handler;
    h.resumed(run.loop);
    host::test::TempDir media;
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) app::write_sine_wav(media / name, 0.5);
    h.open_paths({media / "a.wav"}, HostHandler::OpenMode::Replace);
    h.open_paths({media / "b.wav", media / "c.wav"}, HostHandler::OpenMode::AddAndPlay);
    EXPECT_EQ(h.app.queue.entries().size(), 3u);
    EXPECT_EQ(h.app.open_name, "b.wav");
    h.open_paths({media / "d.wav"}, HostHandler::OpenMode::Add);  // the rest of that start's files
    EXPECT_EQ(h.app.queue.entries().size(), 4u);
    EXPECT_EQ(h.app.open_name, "b.wav");
}

// A start with a file that is not there, something that is no file, a broken file and one
// that plays: each skipped one is said in its turn, in queue order, for its whole reading
// time, and the last one plays. What is no file is refused without waiting on it.
TEST(WindowOpen, EverySkippedPathIsSaidInItsTurn) {
    host::test::TempDir media;
    app::write_sine_wav(media / "a.wav", 0.5);
    std::string noise(64 * 1024, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
    host::test::write_text(media / "broken.mp3", noise);
    ASSERT_EQ(::mkfifo((media / "pipe.mp3").c_str(), 0600), 0);
    const std::pair<fs::path, std::string> cases[] = {{media / "pipe.mp3", "a named pipe"},
                                                      {"/dev/null", "a character device"}};
    for (const auto& [path, type] : cases) {
        SCOPED_TRACE(path);
        HostRun run;
        auto& h = *run.handler;
        h.resumed(run.loop);
        h.open_paths({media / "missing.mp3", path, media / "broken.mp3", media / "a.wav"}, HostHandler::OpenMode::Replace);
        // Each status text in the order shown, and when it showed.
        std::vector<std::pair<std::string, int64_t>> shown;
        for (int frame = 0; frame < 1'200; ++frame) {
            run.advance(50ms);
            h.tick(run.loop);
            const std::string status = h.app.ui.status.value_or("");
            if (shown.empty() || shown.back().first != status) shown.emplace_back(status, h.host->now_us());
        }
        const std::string says[] = {
            "Skipped missing.mp3. This file isn't there any more (" + (media / "missing.mp3").string() + ": ",
            "Skipped " + path.filename().string() + ". This isn't a file Sonderquay can read (" + path.string() +
                ": it is " + type + ", not a file). It reads ordinary files only, never pipes, sockets or devices.",
            "Skipped broken.mp3. Sonderquay doesn't recognise this file.",
        };
        std::vector<size_t> skips;
        for (size_t i = 0; i < shown.size(); ++i)
            if (shown[i].first.starts_with("Skipped ")) skips.push_back(i);
        ASSERT_EQ(skips.size(), std::size(says)) << ::testing::PrintToString(shown);
        for (size_t k = 0; k < skips.size(); ++k) {
            const auto& [text, from] = shown[skips[k]];
            EXPECT_TRUE(text.starts_with(says[k])) << text;
            if (skips[k] + 1 == shown.size()) continue;  // stands until past this run
            // Its whole reading time, to the frame.
            const int64_t stood = shown[skips[k] + 1].second - from;
            const int64_t time = std::max<int64_t>(12'000'000, ui::status_time_us(text));
            EXPECT_GE(stood, time) << text;
            EXPECT_LT(stood, time + 50'000) << text;
        }
        EXPECT_EQ(h.app.queue.entries().size(), 1u);
        EXPECT_EQ(h.app.open_name, "a.wav");
    }
}

// What is no file (a named pipe, a device) opened beside a song is queued, to be skipped in its
// turn, but not saved: the queue restored at the next start would skip it again, at every start.
TEST(WindowOpen, WhatIsNoFileIsNotSaved) {
    host::test::TempDir media;
    app::write_sine_wav(media / "a.wav", 0.5);
    ASSERT_EQ(::mkfifo((media / "pipe.mp3").c_str(), 0600), 0);
    HostRun run;
    auto& h = *run.handler;
    h.resumed(run.loop);
    h.tick(run.loop);
    h.open_paths({media / "a.wav", media / "pipe.mp3", "/dev/null"}, HostHandler::OpenMode::Replace);
    EXPECT_EQ(h.app.queue.entries().size(), 3u);
    h.quit(run.loop);
    const std::string queue = run.stored("library/queue");
    const auto saved = app::SavedQueue::decode(std::vector<uint8_t>(queue.begin(), queue.end()));
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->entries.size(), 1u);
    EXPECT_EQ(saved->entries[0].path, (media / "a.wav").string());
    EXPECT_EQ(saved->current, 0u);
}

// A window that does not own its data folder says so on the status line for as long as it
// runs: other texts show over it for their while, and it comes back.
TEST(WindowTick, AReadOnlyWindowSaysSoAllAlong) {
    HostRun run({"--report", "{dir}/r.json"});
    auto& h = *run.handler;
    const std::string notice = "Another Sonderquay window is using this library: changes made here will not be saved";
    run.host().storage.set_owner(std::make_shared<host::FolderOwner>(notice));
    h.resumed(run.loop);
    for (int frame = 0; frame < 400; ++frame) {
        run.advance(20ms);
        h.tick(run.loop);
        ASSERT_EQ(h.app.ui.status, notice) << frame;
    }
    h.app.ui.set_status("Added One to favorites", h.host->now_us());
    run.advance(20ms);
    h.tick(run.loop);
    EXPECT_EQ(h.app.ui.status, "Added One to favorites");
    run.advance(3s);  // past its reading time
    h.tick(run.loop);
    EXPECT_EQ(h.app.ui.status, notice);
    h.quit(run.loop);
    EXPECT_NE(host::test::read_text(run.data / "r.json").find("\"read_only\": \"" + notice + "\","), std::string::npos);
    EXPECT_FALSE(fs::exists(run.data / "data"));
}

// The run's data folder held by its window's lock, as a start that took it holds it.
void hold_the_folder(HostRun& run) {
    const fs::path data = run.host().storage.dir();
    auto lock = host::InstanceLock::take(data);
    ASSERT_TRUE(lock);
    run.handler->instance.owner = std::make_shared<host::FolderOwner>(std::move(*lock), data);
    run.host().storage.set_owner(run.handler->instance.owner);
}

// The window holding the folder's lock takes it again when the folder is deleted, making the
// folder anew, and at quit writes everything the folder should hold.
TEST(WindowQuit, ADeletedDataFolderIsWrittenAgain) {
    HostRun run;
    auto& h = *run.handler;
    const fs::path data = run.host().storage.dir();
    ASSERT_NO_FATAL_FAILURE(hold_the_folder(run));
    h.resumed(run.loop);
    host::test::TempDir music;
    h.open_paths({music.path()}, HostHandler::OpenMode::Add);
    h.tick(run.loop);
    fs::remove_all(data);
    run.advance(20ms);
    h.tick(run.loop);
    EXPECT_TRUE(fs::exists(data / "instance.lock"));
    h.quit(run.loop);
    EXPECT_EQ(run.stored("desktop/roots"), music.path().string());
}

// A resume position that cannot be written (a folder has its file's name) is said at quit, as a
// library that could not be saved is.
TEST(WindowQuit, APositionThatCannotBeWrittenIsSaid) {
    HostRun run;
    auto& h = *run.handler;
    const std::string file = host::storage::key_file_name("resume:film.mkv");
    fs::create_directories(run.host().storage.dir() / file);
    h.resumed(run.loop);
    h.app.resume_saves.put(file, {1, 0, 0, 0, 0, 0, 0, 0});
    h.quit(run.loop);
    EXPECT_EQ(run.err.str(), "sonderquay: the resume position of film.mkv could not be saved (Is a directory); it is lost\n");
}

// The window size, written after the library's last save, is still said when it cannot be,
// for what it is: before, the quit called it the library.
TEST(WindowQuit, AWindowSizeThatCannotBeWrittenIsSaid) {
    HostRun run({"--window", "800x600"});
    auto& h = *run.handler;
    fs::create_directories(run.host().storage.dir() / host::storage::key_file_name("desktop/window"));
    h.resumed(run.loop);
    h.quit(run.loop);
    EXPECT_EQ(run.err.str(), "sonderquay: the window size could not be saved (Is a directory); changes since the last save are lost\n");
}

// Records held back at quit, the window no longer holding the folder (its lock file gone, a
// pipe in its place so that it cannot be made again), are lost and said so, with the resume
// position held back beside them. Before, only the resume position was said: the window size
// and the settings held back counted as written.
TEST(WindowQuit, RecordsHeldBackAtQuitAreSaid) {
    HostRun run({"--window", "800x600"});
    auto& h = *run.handler;
    const fs::path data = run.host().storage.dir();
    ASSERT_NO_FATAL_FAILURE(hold_the_folder(run));
    h.resumed(run.loop);
    run.advance(20ms);
    h.tick(run.loop);
    h.app.finish_library_writes(run.host());
    fs::remove(data / "instance.lock");
    ASSERT_EQ(::mkfifo((data / "instance.lock").c_str(), 0600), 0);
    h.app.settings.tooltips = false;
    h.app.save_app_settings(run.host());
    h.app.resume_saves.put(host::storage::key_file_name("resume:film.mkv"), {1, 0, 0, 0, 0, 0, 0, 0});
    h.quit(run.loop);
    const std::string withheld(host::storage::withheld_text);
    EXPECT_EQ(run.err.str(), "sonderquay: the resume position of film.mkv could not be saved (" + withheld + "); it is lost\n"
                             "sonderquay: the settings and the window size could not be saved (" + withheld +
                                 "); changes since the last save are lost\n");
    EXPECT_EQ(run.stored("desktop/window"), "<none>");
}

TEST(WindowTitleAndPointer, Rules) {
    EXPECT_EQ(host::window::window_title("", "Band"), "Sonderquay");
    EXPECT_EQ(host::window::window_title("Song", ""), "Song \u2014 Sonderquay");
    EXPECT_EQ(host::window::window_title("Song", "Band"), "Band \u2013 Song \u2014 Sonderquay");

    using ui::PlaybackState;
    using ui::ChromeDrag;
    using ui::PointerHit;
    struct Case {
        void (*set)(ui::Ui&);
        PlaybackState state;
        host::Cursor expected;
    };
    const Case cases[] = {
        {[](ui::Ui&) {}, PlaybackState::Playing, host::Cursor::Arrow},
        {[](ui::Ui& u) { u.chrome_drag = ChromeDrag::Volume; }, PlaybackState::Paused, host::Cursor::Grabbing},
        {[](ui::Ui& u) { u.chrome_hover = PointerHit::on_region(3); }, PlaybackState::Playing, host::Cursor::Hand},
        {[](ui::Ui& u) { u.chrome_visibility = 0.04f; }, PlaybackState::Playing, host::Cursor::Hidden},
        {[](ui::Ui& u) { u.chrome_visibility = 0.04f; }, PlaybackState::Paused, host::Cursor::Arrow},
        {[](ui::Ui& u) { u.chrome_visibility = 0.04f, u.menus.resize(1); }, PlaybackState::Buffering, host::Cursor::Arrow},
        {[](ui::Ui& u) { u.chrome_visibility = 0.05f; }, PlaybackState::Playing, host::Cursor::Arrow},
        {[](ui::Ui& u) { u.library_open = true, u.drag = 0; }, PlaybackState::Idle, host::Cursor::Grabbing},
        {[](ui::Ui& u) { u.home = true, u.drag = 3; }, PlaybackState::Idle, host::Cursor::Arrow},
        {[](ui::Ui& u) { u.home = true, u.drag = 3, u.drag_moved = true; }, PlaybackState::Idle, host::Cursor::Grabbing},
        {[](ui::Ui& u) { u.library_open = true, u.library_page = 10, u.chrome_visibility = 0, u.hover.kind = 2; },
         PlaybackState::Playing, host::Cursor::Hidden},
        {[](ui::Ui& u) { u.library_open = true, u.hover.kind = 2; }, PlaybackState::Playing, host::Cursor::Hand},
        {[](ui::Ui& u) { u.library_open = true, u.chrome_hover = PointerHit::on_region(2); }, PlaybackState::Playing,
         host::Cursor::Arrow},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        ui::Ui ui(false);
        cases[i].set(ui);
        EXPECT_EQ(host::window::wanted_cursor(ui, cases[i].state), cases[i].expected) << "case " << i;
    }
}

TEST(WindowRecords, StoredWindowAndRootsAndScale) {
    auto bytes = [](std::string_view s) { return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()); };
    EXPECT_EQ(host::window::parse_stored_window(bytes("1280 720 0")), (host::StoredWindow{1280, 720, false}));
    EXPECT_EQ(host::window::parse_stored_window(bytes("+160\n+90\t1 more")), (host::StoredWindow{160, 90, true}));
    EXPECT_EQ(host::window::parse_stored_window(bytes("16384 16384 10")), (host::StoredWindow{16384, 16384, false}));
    for (std::string_view bad : {"159 600 0", "800 89 0", "800 600", "-800 600 0", "800x600 1 1", "99999999999 600 0",
                                 "800 600\xff 1", ""})
        EXPECT_EQ(host::window::parse_stored_window(bytes(bad)), std::nullopt) << bad;

    EXPECT_EQ(host::window::parse_stored_roots(bytes("C:\\Music\r\n\n D\r\r\n/x\xff")),
              (std::vector<std::filesystem::path>{"C:\\Music", " D\r", "/x\uFFFD"}));

    EXPECT_EQ(host::window::scale_from_resources(""), 1.0f);
    EXPECT_EQ(host::window::scale_from_resources("Xft.antialias:\t1\nXft.dpi:\t144\n"), 1.5f);
    EXPECT_EQ(host::window::scale_from_resources("Xft.dpi:\t0\n"), 1.0f);
    EXPECT_EQ(host::window::scale_from_resources("Xft.dpi:\tlots\n"), 1.0f);
    EXPECT_EQ(host::window::scale_from_resources("Xft.dpi:\t120"), 1.25f);
}

TEST(WindowRecords, TheWindowFitsTheUsableArea) {
    struct Case {
        uint32_t width, height, min_width, min_height, usable_width, usable_height;
        std::array<uint32_t, 4> want;  // width, height, minimum width, minimum height
    };
    const Case cases[] = {
        {2240, 1260, 840, 473, 1600, 1000, {1600, 1000, 840, 473}},  // 1280 by 720 at 1.75
        {1280, 720, 480, 270, 1920, 1050, {1280, 720, 480, 270}},
        {1280, 720, 960, 540, 800, 500, {800, 500, 800, 500}},
    };
    for (const Case& c : cases) {
        const host::WindowAttributes got = host::window::fitted(
            {.width = c.width, .height = c.height, .min_width = c.min_width, .min_height = c.min_height},
            c.usable_width, c.usable_height);
        EXPECT_EQ((std::array{got.width, got.height, got.min_width, got.min_height}), c.want) << c.width;
    }
}

}  // namespace
}  // namespace kwz::sonderquay
