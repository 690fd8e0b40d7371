// Resume positions and the saved queue: their formats, their rules and a restart.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <sstream>

#include "kwz-app/tests/app_support.h"
#include "kwz-host-desktop/src/folder_owner.h"
#include "kwz-host-desktop/tests/test_support.h"
#include "testkit/eventually.h"
#include "testkit/shell.h"

namespace {
// How many resume positions this test program's renames put in place on the thread that counts
// them, since it last set this to 0.
thread_local int resume_renames = 0;
// While set, renames of the settings records wait: their writer is held back in its batch.
std::atomic<bool> hold_settings_renames = false;
}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
    if (std::string_view(to).find("/resume%3a") != std::string_view::npos) ++resume_renames;
    while (hold_settings_renames && std::string_view(to).find("/settings%2f") != std::string_view::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    static const auto real = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

namespace kwz::app {
namespace {

namespace fs = std::filesystem;
namespace test = host::test;
using namespace std::chrono_literals;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(SavedQueueFormat, RoundTripAndDamage) {
    SavedQueue q;
    q.entries = {{"A", "/m/a.mp3", std::nullopt}, {"B", "/m/b.flac", 7u}, {std::string(10'000, 'x') + "\u00e9", "", std::nullopt}};
    q.current = 1;
    q.shuffle = true;
    q.repeat = 2;
    const auto encoded = q.encode();
    auto decoded = SavedQueue::decode(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->entries[2].title, std::string(8192, 'x'));  // cut at 8,192 bytes
    decoded->entries[2].title = q.entries[2].title;
    EXPECT_EQ(*decoded, q);

    const std::string header = std::string("KWQ1\0\5", 6) + "\xff\xff\xff\xff" + std::string(4, '\0');
    const auto empty = SavedQueue::decode(bytes_of(header));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries.empty());
    EXPECT_EQ(empty->repeat, 2);
    EXPECT_FALSE(empty->current);

    auto with_count = [](uint32_t n, size_t length) {
        std::vector<uint8_t> b = {'K', 'W', 'Q', '1', 0, 0, 0, 0, 0, 0, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), 0};
        b.resize(length);
        return b;
    };
    EXPECT_FALSE(SavedQueue::decode(with_count(200'001, 2'000'000)));
    EXPECT_FALSE(SavedQueue::decode(with_count(10, 50)));
    EXPECT_FALSE(SavedQueue::decode(bytes_of("KWQ2")));
    auto cut = encoded;
    cut.pop_back();
    EXPECT_FALSE(SavedQueue::decode(cut));
    // A current index equal to the count means no current entry.
    auto past = encoded;
    past[6] = 3;
    EXPECT_FALSE(SavedQueue::decode(past)->current);

    // The layout itself, byte by byte: a current index and count, each entry's texts and id.
    const SavedQueue small{{{"T", "/p", 0x01020304u}, {"", "q", std::nullopt}}, 1u, false, 1};
    const std::string layout = std::string("KWQ1\0\1\1\0\0\0\2\0\0\0", 14) + std::string("\1\0T\2\0/p\4\3\2\1", 11) +
                               std::string("\0\0\1\0q\0\0\0\0", 9);
    EXPECT_EQ(small.encode(), bytes_of(layout));

    EXPECT_EQ(SavedPosition::decode(SavedPosition{2, 7}.encode())->ms, 7);
    EXPECT_FALSE(SavedPosition::decode(SavedPosition{2, -7}.encode()));
    EXPECT_FALSE(SavedPosition::decode(std::vector<uint8_t>(11)));
    EXPECT_FALSE(SavedPosition::decode(std::vector<uint8_t>(13)));
}

TEST(ResumeRule, Fractions) {
    EXPECT_NEAR(*resume_fraction(120'000'000, 180'000'000), 0.667f, 0.001f);
    EXPECT_FALSE(resume_fraction(177'000'000, 180'000'000));  // within 5 s of the end
    EXPECT_FALSE(resume_fraction(0, 180'000'000));
    EXPECT_FALSE(resume_fraction(10, 0));
    EXPECT_EQ(resume_threshold(36'000'000'000), 720'000'000);  // ten hours: 12 minutes
    EXPECT_EQ(resume_threshold(240'000'000), 5'000'000);
}

// The position on the disk once the application's saves under way are written.
std::string stored_ms(App& app, const Fixture& f, std::string_view key) {
    app.resume_saves.finish(f.host->storage);
    const auto bytes = host::storage::read_key(f.host->storage, key);
    if (!bytes) return "none";
    if (bytes->size() != 8) return "bad";
    int64_t ms = 0;
    for (size_t i = 0; i < 8; ++i) ms |= int64_t((*bytes)[i]) << (8 * i);
    return std::to_string(ms);
}

// A new application playing the file "talk.wav" of the fixture's folder.
App playing_talk(Fixture& f) {
    App app = make_app();
    f.play(app, f.file("talk.wav"));
    EXPECT_TRUE(f.run_until(app, PlaybackState::Playing));
    return app;
}

TEST(AppResume, PositionsAcrossTwoRuns) {
    Fixture f;
    write_sine_wav(f.file("talk.wav"), 30);
    {
        App first = playing_talk(f);
        first.run_command(*f.host, UiCommand::with_time(Command::SeekTo, 8'000'000), f.us());
        f.run(first, 200ms);
        first.save_resume_position(*f.host, true);
        EXPECT_NEAR(std::stod(stored_ms(first, f, "resume:talk.wav")), 8200, 100);
    }
    App second = playing_talk(f);
    EXPECT_TRUE(second.ui.status && second.ui.status->starts_with("Resumed at 0:08")) << second.ui.status.value_or("");
    EXPECT_GE(second.view.position, 8'000'000);

    // Near the end the position is forgotten.
    second.run_command(*f.host, UiCommand::with_time(Command::SeekTo, 26'000'000), f.us());
    f.run(second, 100ms);
    second.save_resume_position(*f.host, true);
    EXPECT_EQ(stored_ms(second, f, "resume:talk.wav"), "none");
}

TEST(AppResume, UnforcedSavesAreFiveSecondsApart) {
    Fixture f;
    write_sine_wav(f.file("talk.wav"), 30);
    App app = playing_talk(f);
    f.run(app, 4800ms);
    EXPECT_EQ(stored_ms(app, f, "resume:talk.wav"), "none");
    f.run(app, 400ms);
    EXPECT_NE(stored_ms(app, f, "resume:talk.wav"), "none");
}

// The fixture's data folder held as a window holds it: by its lock.
void hold_the_folder(Fixture& f) {
    auto lock = host::InstanceLock::take(f.dir);
    ASSERT_TRUE(lock);
    f.host->storage.set_owner(std::make_shared<host::FolderOwner>(std::move(*lock), f.dir));
}

// The stored bytes of a resume position.
std::string ms_bytes(int64_t ms) { return std::string(reinterpret_cast<const char*>(&ms), 8); }

// A position the folder refuses (a folder has its file's name) is said on the status line as a
// failing library save is, and at quit; it is tried again every few seconds and written once
// it can be, never over a newer one saved meanwhile nor replaced by an older one the folder
// should hold again, and opening the file before it is on the disk resumes from it. Before,
// nothing said that the position was not saved.
TEST(AppResume, ARefusedPositionIsSaidAndWrittenLaterNeverOverANewerOne) {
    Fixture f;
    write_sine_wav(f.file("talk.wav"), 30);
    const std::string file = host::storage::key_file_name("resume:talk.wav");
    const fs::path stored = f.dir / file;
    fs::create_directory(stored);
    App app = playing_talk(f);
    const auto save_at = [&](int64_t position) {
        app.run_command(*f.host, UiCommand::with_time(Command::SeekTo, position), f.us());
        app.save_resume_position(*f.host, true);
        EXPECT_EQ(app.stored_resume(*f.host, "resume:talk.wav").value_or(std::vector<uint8_t>()),
                  bytes_of(ms_bytes(position / 1000)));
    };
    app.run_command(*f.host, UiCommand::of(Command::PlayPause), f.us());
    save_at(8'000'000);
    ASSERT_TRUE(testkit::eventually([&] {
        f.frame(app);
        return app.resume_saves.failure().has_value();
    }));
    const std::string failing = "Couldn't save the resume position of talk.wav (Is a directory); Sonderquay keeps trying";
    EXPECT_EQ(app.ui.status, failing);
    save_at(12'000'000);
    // What a write-back of the folder holds for it is older than the position waiting.
    app.resume_saves.put_back(file, bytes_of(ms_bytes(1'000)));
    app.resume_saves.finish(f.host->storage);
    EXPECT_EQ(app.resume_saves.lost_report(), "the resume position of talk.wav could not be saved (Is a directory); it is lost");
    app.stop(*f.host);

    f.play(app, f.file("talk.wav"));
    ASSERT_TRUE(f.run_until(app, PlaybackState::Playing));
    EXPECT_NEAR(app.view.position, 12'000'000, 500'000);  // the failure's notice stands over "Resumed at"
    app.stop(*f.host);
    EXPECT_TRUE(fs::is_directory(stored));
    f.run(app, 6s);
    EXPECT_EQ(app.ui.status, failing);

    fs::remove(stored);
    EXPECT_TRUE(testkit::eventually([&] {
        f.frame(app);
        return !app.resume_saves.failure();
    }));
    EXPECT_EQ(test::read_text(stored), ms_bytes(12'000));
    EXPECT_EQ(app.ui.status, "The resume positions are saved again");
    app.resume_saves.finish(f.host->storage);
    EXPECT_FALSE(app.resume_saves.lost_report());
}

// A position this window may not write now (its lock file gone, and a pipe in its place so that
// it cannot be made again) stays in memory: opening the file again resumes from it, the quit
// would say it is lost, and once the lock is held again it is written. Before, the write
// counted as done: the value was dropped and the file resumed from an older one.
TEST(AppResume, APositionThisWindowMayNotWriteIsKeptUntilItCan) {
    Fixture f;
    write_sine_wav(f.file("talk.wav"), 30);
    ASSERT_NO_FATAL_FAILURE(hold_the_folder(f));
    const fs::path stored = f.dir / host::storage::key_file_name("resume:talk.wav");
    App app = playing_talk(f);
    app.run_command(*f.host, UiCommand::of(Command::PlayPause), f.us());
    const auto save_at = [&](int64_t position) {
        app.run_command(*f.host, UiCommand::with_time(Command::SeekTo, position), f.us());
        app.save_resume_position(*f.host, true);
        app.resume_saves.finish(f.host->storage);
    };
    save_at(4'000'000);
    ASSERT_EQ(test::read_text(stored), ms_bytes(4'000));

    fs::remove(f.dir / "instance.lock");
    ASSERT_EQ(::mkfifo((f.dir / "instance.lock").c_str(), 0600), 0);
    save_at(14'000'000);
    EXPECT_EQ(test::read_text(stored), ms_bytes(4'000));
    EXPECT_EQ(app.resume_saves.lost_report(),
              "the resume position of talk.wav could not be saved (this window may not write the data folder); it is lost");
    app.stop(*f.host);
    f.play(app, f.file("talk.wav"));
    ASSERT_TRUE(f.run_until(app, PlaybackState::Playing));
    EXPECT_TRUE(app.ui.status && app.ui.status->starts_with("Resumed at 0:14")) << app.ui.status.value_or("");
    app.stop(*f.host);

    fs::remove(f.dir / "instance.lock");
    EXPECT_TRUE(testkit::eventually([&] {
        f.frame(app);
        return test::read_text(stored) == ms_bytes(14'000);
    }));
    f.run(app, 3s);  // the write-back of what the folder held, once the lock is taken again
    EXPECT_EQ(test::read_text(stored), ms_bytes(14'000));
    EXPECT_FALSE(app.resume_saves.lost_report());
}

// A damaged position that could not be copied aside is never written over, not by the write-back
// of a folder whose lock file went away either. Before, the write-back wrote the position saved
// since over it.
TEST(AppResume, ADamagedPositionThatCannotBeKeptAsideIsNotWrittenBack) {
    Fixture f;
    write_sine_wav(f.file("talk.wav"), 30);
    ASSERT_NO_FATAL_FAILURE(hold_the_folder(f));
    const std::string file = host::storage::key_file_name("resume:talk.wav");
    test::write_text(f.dir / file, "bad");
    for (int n = 1; n <= host::storage::max_kept_copies; ++n)
        fs::create_directory(f.dir / (file + ".bad" + (n == 1 ? "" : std::to_string(n))));
    App app = playing_talk(f);
    ASSERT_NE(app.ui.status.value_or("").find("it could not be copied aside"), std::string::npos);
    app.run_command(*f.host, UiCommand::with_time(Command::SeekTo, 8'000'000), f.us());
    app.save_resume_position(*f.host, true);
    fs::remove(f.dir / "instance.lock");
    f.run(app, 3s);
    ASSERT_GE(app.folder_write_backs, 1u);
    app.resume_saves.finish(f.host->storage);
    EXPECT_EQ(test::read_text(f.dir / file), "bad");
}

// A damaged resume position and a damaged playing position are removed, once kept aside, by
// the writer of their own values, so the removal never lands after a value saved since: here
// the writer of the other records is held back in its first batch (the first-run record) until
// both new positions are on the disk. While the removal waits, the damaged value no longer
// reads. Before, the removals went behind that batch and took both new positions away.
TEST(AppResume, ARemovalOfADamagedPositionNeverLandsAfterANewerOne) {
    Fixture f;
    write_sine_wav(f.file("a.wav"), 30);
    write_sine_wav(f.file("b.wav"), 30);
    const auto queue = SavedQueue{{{"a", f.file("a.wav").string(), std::nullopt}}, 0}.encode();
    f.store("library/queue", std::string(queue.begin(), queue.end()));
    f.store("session/position", "short");
    f.store("resume:b.wav", "bad");
    hold_settings_renames = true;
    struct Release {
        ~Release() { hold_settings_renames = false; }
    } release;
    App app = make_app();
    ASSERT_TRUE(f.run_until(app, PlaybackState::Paused));
    ASSERT_TRUE(app.library_writes.pending());
    app.run_command(*f.host, UiCommand::of(Command::PlayPause), f.us());
    const auto position_on_disk = [&] {
        f.frame(app);
        const auto bytes = host::storage::read_key(f.host->storage, "session/position");
        return bytes && SavedPosition::decode(*bytes) && SavedPosition::decode(*bytes)->micros() > 0;
    };
    ASSERT_TRUE(testkit::eventually(position_on_disk));

    f.play(app, f.file("b.wav"));
    ASSERT_TRUE(f.run_until(app, PlaybackState::Playing));
    f.run(app, 100ms);
    ASSERT_EQ(test::read_text(f.dir / "resume%3ab%2ewav.bin.bad"), "bad");
    EXPECT_FALSE(app.stored_resume(*f.host, "resume:b.wav"));
    app.run_command(*f.host, UiCommand::with_time(Command::SeekTo, 12'000'000), f.us());
    app.save_resume_position(*f.host, true);
    ASSERT_TRUE(testkit::eventually([&] {
        f.frame(app);
        return test::read_text(f.dir / "resume%3ab%2ewav.bin") == ms_bytes(12'000);
    }));
    ASSERT_TRUE(app.library_writes.pending());  // still held

    hold_settings_renames = false;
    app.finish_library_writes(*f.host);
    app.resume_saves.finish(f.host->storage);
    app.queue_save.writer.wait();
    EXPECT_EQ(test::read_text(f.dir / "resume%3ab%2ewav.bin"), ms_bytes(12'000));
    const auto position = host::storage::read_key(f.host->storage, "session/position");
    EXPECT_TRUE(position && SavedPosition::decode(*position));
}

// The resume positions of a data folder that lost its files are written back off the frame: a
// thousand of them, each flushed to the disk, are none of them written by a frame, and each
// comes back as it was. Before, the frame that found the folder gone wrote them all, each with
// a flush of its file and of the folder.
TEST(AppResume, AThousandPositionsAreWrittenBackOffTheFrame) {
    Fixture f;
    ASSERT_NO_FATAL_FAILURE(hold_the_folder(f));
    std::map<std::string, std::string> held;
    for (int i = 1; i <= 1000; ++i) {
        const std::string name = host::storage::key_file_name("resume:film " + std::to_string(i) + ".mkv");
        held[name] = ms_bytes(i * 1000);
        test::write_text(f.dir / name, held[name]);
    }
    App app = make_app();
    f.run(app, 100ms);
    ASSERT_EQ(app.resume_files->size(), held.size());
    app.finish_library_writes(*f.host);  // the first-run record, written on a thread of its own

    fs::remove_all(f.dir);
    using Clock = std::chrono::steady_clock;
    const auto removed = Clock::now();
    Clock::duration longest{};
    int written_by_frames = 0;
    const auto all_back = [&] {
        return std::ranges::all_of(held, [&](const auto& file) { return fs::exists(f.dir / file.first); });
    };
    for (int frame = 0; !(frame % 10 == 0 && all_back()) && Clock::now() - removed < 2min; ++frame) {
        const auto start = Clock::now();
        resume_renames = 0;
        f.frame(app);
        written_by_frames += resume_renames;
        longest = std::max(longest, Clock::now() - start);
    }
    const std::chrono::duration<double> took = Clock::now() - removed;
    const std::chrono::duration<double, std::milli> longest_ms = longest;
    std::cout << held.size() << " positions written back in " << took.count() << " s; the longest frame took "
              << longest_ms.count() << " ms\n";
    EXPECT_EQ(written_by_frames, 0);
    for (const auto& [name, bytes] : held) EXPECT_EQ(test::read_text(f.dir / name), bytes) << name;
}

TEST(AppQueue, RestoredPausedWhereItWas) {
    Fixture f;
    write_sine_wav(f.file("a.wav"), 20);
    write_sine_wav(f.file("b.wav"), 20);
    {
        App first = make_app();
        f.frame(first);
        first.queue.push(f.file("a.wav").string(), "a.wav", std::nullopt);
        const uint32_t b = first.queue.push(f.file("b.wav").string(), "b.wav", std::nullopt);
        first.play_entry(*f.host, b, f.us());
        first.queue.set_repeat(player::RepeatMode::All);
        ASSERT_TRUE(f.run_until(first, PlaybackState::Playing));
        first.run_command(*f.host, UiCommand::with_time(Command::SeekTo, 6'000'000), f.us());
        f.run(first, 100ms);
        first.save_queue(*f.host, f.us(), true);
    }
    f.store("settings/setup", "kwz-setup 1\nface=player\nfolders=done\n");
    App second = make_app();
    f.frame(second);
    ASSERT_EQ(second.queue.entries().size(), 2u);
    EXPECT_EQ(second.queue.repeat(), player::RepeatMode::All);
    EXPECT_EQ(second.open_name, "b.wav");
    ASSERT_TRUE(f.run_until(second, PlaybackState::Paused));
    f.run(second, 100ms);
    EXPECT_TRUE(second.ui.status && second.ui.status->starts_with("Restored at 0:06")) << second.ui.status.value_or("");
    EXPECT_EQ(second.view.state, PlaybackState::Paused);
    EXPECT_FALSE(second.ui.library_open);
}

// The saved queue is written straight from the entries; its bytes are those of a snapshot
// encoded, for each kind of entry and with the current entry kept, left out or missing. A
// second save into the same buffer, fewer entries and another repeat mode, leaves nothing of
// the first.
TEST(AppQueue, SavedBytesAreTheSnapshotsEncoding) {
    Fixture f;
    auto with_library = [&] {
        App app = make_app();
        f.frame(app);
        app.library.roots = {{"dir:/music", "music", true}};
        app.library.tracks.push_back({.id = 7, .root = 0, .rel_path = "Blue/03 Song.flac", .title = "Song"});
        app.library.tracks.back().abs_path = "/music/Blue/03 Song.flac";
        app.library.tracks.push_back({.id = 8, .root = 0, .rel_path = "Red/unlisted.flac", .title = ""});  // no path yet
        app.library.videos.push_back({.id = 9, .root = 0, .rel_path = "Films/clip.mkv", .abs_path = "/music/Films/clip.mkv"});
        return app;
    };
    struct Case {
        const char* name;
        std::function<void(App&)> fill;
    };
    const Case cases[] = {
        {"library tracks, current second",
         [](App& app) { app.queue.jump_to(app.queue.insert_library_items_after(std::nullopt, std::vector<uint32_t>{8, 7})); }},
        {"video and plain files, no current",
         [](App& app) {
             app.queue.push("/m/a.mp3", "a.mp3", std::nullopt);
             app.queue.push("", "", 9u);
             app.queue.push("/m/\xc3\xa9t\xc3\xa9.ogg", "", std::nullopt);
         }},
        {"entries without a path before the current one",
         [](App& app) {
             app.queue.push("", "", std::nullopt);
             app.queue.push("", "gone", 44u);  // a library item the library no longer knows
             app.queue.push("/m/old.mp3", "old", 45u);  // the same, kept by its path
             app.queue.jump_to(app.queue.push("/m/b.mp3", "b", std::nullopt));
         }},
        {"current entry left out",
         [](App& app) {
             app.queue.push("", "", 7u);
             app.queue.jump_to(app.queue.push("", "", std::nullopt));
         }},
        {"shuffle and repeat one",
         [](App& app) {
             for (const char* path : {"/m/1.mp3", "/m/2.mp3", "/m/3.mp3"}) app.queue.push(path, "t", std::nullopt);
             app.queue.push("", "own title", 7u);
             app.queue.set_shuffle(true, 5);
             app.queue.set_repeat(player::RepeatMode::One);
             app.queue.next();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app = with_library();
        c.fill(app);
        EXPECT_EQ(app.saved_current_index(), app.queue_snapshot().current);  // counted, before any save
        app.finish_queue_save(*f.host);
        const auto saved = host::storage::read_key(f.host->storage, "library/queue");
        ASSERT_TRUE(saved);
        EXPECT_EQ(*saved, app.queue_snapshot().encode());
        while (app.queue.entries().size() > 1) app.queue.remove(app.queue.entries().front().id);
        app.queue.set_repeat(player::RepeatMode::All);
        app.finish_queue_save(*f.host);
        EXPECT_EQ(host::storage::read_key(f.host->storage, "library/queue"), app.queue_snapshot().encode());
    }
}

// A track change rewrites the index of the current entry in the saved queue as a whole new
// snapshot would have it, and a library change makes the next write a whole one.
TEST(AppQueue, TrackChangesKeepTheSavedQueueWhole) {
    Fixture f;
    App app = make_app();
    f.frame(app);
    app.library.roots = {{"dir:/music", "music", true}};
    app.library.tracks.push_back({.id = 7, .root = 0, .rel_path = "Blue/03 Song.flac", .title = "Song"});
    app.library.tracks.back().abs_path = "/music/Blue/03 Song.flac";
    const uint32_t a = app.queue.push("/m/a.mp3", "a.mp3", std::nullopt);
    app.queue.push("", "", std::nullopt);  // left out of the file
    const uint32_t b = app.queue.insert_library_items_after(std::nullopt, std::vector<uint32_t>{7});
    const uint32_t c = app.queue.push("/m/c.mp3", "c.mp3", std::nullopt);
    auto saved = [&] { return host::storage::read_key(f.host->storage, "library/queue").value_or(std::vector<uint8_t>{}); };
    for (const uint32_t current : {a, c, b, a}) {
        app.queue.jump_to(current);
        app.finish_queue_save(*f.host);
        EXPECT_EQ(saved(), app.queue_snapshot().encode());
    }
    app.library.tracks.back().abs_path = "/music/Blue/03 Song (moved).flac";
    ++app.library.change_counter;
    app.queue.jump_to(c);
    app.finish_queue_save(*f.host);
    EXPECT_EQ(saved(), app.queue_snapshot().encode());
    const auto decoded = SavedQueue::decode(saved());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->current, 2u);
    EXPECT_EQ(decoded->entries[0].path, "/music/Blue/03 Song (moved).flac");
}

// A long queue's save is made a slice per frame and written on a thread: the file on the disk
// is the encoding of the queue as it last stood, though the entries, the current entry or a
// library path changed while a save was under way; at exit the pending save is finished.
TEST(AppQueue, SlicedSavesEndWithTheNewestQueue) {
    Fixture f;
    App app = make_app();
    f.frame(app);
    app.library.roots = {{"dir:/music", "music", true}};
    std::vector<uint32_t> ids;
    for (uint32_t id = 1; id <= 600; ++id) {
        app.library.tracks.push_back({.id = id, .root = 0, .rel_path = "t" + std::to_string(id) + ".flac"});
        app.library.tracks.back().abs_path = "/music/t" + std::to_string(id) + ".flac";
        ids.push_back(id);
    }
    app.queue_save.budget = {};  // one slice per frame
    app.queue.insert_library_items_after(std::nullopt, ids);
    for (int i = 0; i < 600; ++i) app.queue.push("/m/" + std::to_string(i) + ".mp3", "own", std::nullopt);
    const auto saved = [&] { return host::storage::read_key(f.host->storage, "library/queue"); };
    const auto frames_until_written = [&] {
        int frames = 0;
        for (; app.queue_save.encoding || app.queue_save.write_due; ++frames) app.save_queue(*f.host, f.us(), false);
        app.queue_save.writer.wait();
        return frames;
    };

    app.save_queue(*f.host, f.us(), false);
    ASSERT_TRUE(app.queue_save.encoding);
    EXPECT_FALSE(saved());
    EXPECT_GT(frames_until_written(), 2);
    EXPECT_EQ(saved(), app.queue_snapshot().encode());

    const std::vector<std::function<void()>> changes = {
        [&] { app.queue.remove(app.queue.entries()[10].id); },
        [&] { app.queue.jump_to(app.queue.entries()[700].id); },
        [&] {
            app.library.tracks[2].abs_path = "/music/moved.flac";
            ++app.library.change_counter;
        },
        [&] { app.queue.set_shuffle(true, 3); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        app.queue.move_by(app.queue.entries()[5].id, 1);
        app.save_queue(*f.host, f.us(), false);
        ASSERT_TRUE(app.queue_save.encoding);
        changes[i]();
        frames_until_written();
        EXPECT_EQ(saved(), app.queue_snapshot().encode());
    }
    EXPECT_EQ(SavedQueue::decode(*saved())->entries[2].path, "/music/moved.flac");

    app.queue.push("/m/last.mp3", "last", std::nullopt);
    app.save_queue(*f.host, f.us(), false);
    ASSERT_TRUE(app.queue_save.encoding);
    app.finish_queue_save(*f.host);  // as at exit
    EXPECT_EQ(saved(), app.queue_snapshot().encode());

    // A track change brings a play: the library moved, its items did not, so only the header
    // is written again.
    ++app.library.change_counter;
    ++app.library.play_changes;
    app.queue.jump_to(app.queue.entries()[20].id);
    app.save_queue(*f.host, f.us(), false);
    EXPECT_FALSE(app.queue_save.encoding);
    frames_until_written();
    EXPECT_EQ(saved(), app.queue_snapshot().encode());
}

// A library whose items change on every frame (a loudness run merging its results) does not
// hold a long queue's save back: it is written within a few frames all the same.
TEST(AppQueue, SlicedSaveEndsThoughTheLibraryChangesEveryFrame) {
    Fixture f;
    App app = make_app();
    f.frame(app);
    app.queue_save.budget = {};  // one slice per frame
    for (int i = 0; i < 1'000; ++i) app.queue.push("/m/" + std::to_string(i) + ".mp3", "own", std::nullopt);
    app.save_queue(*f.host, f.us(), false);
    ASSERT_TRUE(app.queue_save.encoding);
    int frames = 0;
    for (; frames < 100 && (app.queue_save.encoding || app.queue_save.write_due); ++frames) {
        ++app.library.change_counter;
        app.save_queue(*f.host, f.us(), false);
    }
    app.queue_save.writer.wait();
    EXPECT_LT(frames, 20);
    EXPECT_EQ(host::storage::read_key(f.host->storage, "library/queue"), app.queue_snapshot().encode());
}

// A download cut short keeps its place as its whole file would: left at 18.5 s of a 40 s file
// whose data stops at 20 s, the position is stored (far from the end the file states), though
// the item's length has become where its data stops, and the next opening resumes there.
TEST(AppResume, ACutDownloadKeepsItsPlaceByTheLengthItStates) {
    Fixture f;
    const fs::path whole = f.file("whole.m4a"), cut = f.file("talk.m4a");
    testkit::run("ffmpeg -v error -y -f lavfi -i sine=d=40 -c:a aac -b:a 32k -movflags +faststart '" +
                 whole.string() + "' 2>&1");
    // Cut before the first packet at 20 s.
    std::istringstream packets(
        testkit::run("ffprobe -v error -show_entries packet=pts_time,pos -of csv=p=0 '" + whole.string() + "'"));
    size_t bytes = 0;
    for (std::string line; std::getline(packets, line) && !bytes;)
        if (!line.empty() && std::stod(line) >= 20.0) bytes = std::stoull(line.substr(line.find(',') + 1));
    ASSERT_GT(bytes, 0u);
    test::write_text(cut, test::read_text(whole).substr(0, bytes));

    App app = make_app();
    f.play(app, cut);
    ASSERT_TRUE(f.run_until(app, PlaybackState::Playing));
    app.run_command(*f.host, UiCommand::of(Command::PlayPause), f.us());
    app.run_command(*f.host, UiCommand::with_time(Command::SeekTo, 18'500'000), f.us());
    f.run(app, 2s);  // the data's end is met and given up
    ASSERT_NEAR(double(app.duration().value_or(0)), 20e6, 100'000);
    app.save_resume_position(*f.host, true);
    const std::string stored = stored_ms(app, f, "resume:talk.m4a");
    ASSERT_NE(stored, "none");
    EXPECT_NEAR(std::stod(stored), 18'500, 50);

    App again = make_app();
    f.play(again, cut);
    ASSERT_TRUE(f.run_until(again, PlaybackState::Playing));
    EXPECT_TRUE(again.ui.status && again.ui.status->starts_with("Resumed at 0:18")) << again.ui.status.value_or("");
}

TEST(AppResume, LibraryVideoMarksFollowTheSavedPosition) {
    Fixture f;
    const std::filesystem::path clip = f.file("clip.mp4");
    testkit::run("ffmpeg -v error -y -f lavfi -i color=c=blue:size=64x64:rate=5:duration=30 -c:v libx264 "
                 "-pix_fmt yuv420p '" + clip.string() + "' 2>&1");
    App app = make_app();
    app.library.roots = {{"dir:" + f.dir.string(), "films", true}};
    app.library.videos.push_back({.id = 9, .root = 0, .rel_path = "clip.mp4", .abs_path = clip.string(),
                                  .duration = 30'000'000});
    app.library.next_id = 10;
    app.library.rebuild_index();
    app.library_loaded = true;
    app.play_entry(*f.host, app.queue.push(clip.string(), "clip.mp4", 9u), f.us());
    ASSERT_TRUE(f.run_until(app, PlaybackState::Playing));
    const auto watched_to = [&](int64_t position) {
        app.run_command(*f.host, UiCommand::with_time(Command::SeekTo, position), f.us());
        f.run(app, 100ms);
        app.save_resume_position(*f.host, true);
        return app.resume_marks.contains(9) ? app.resume_marks.at(9) : -1.0f;
    };
    EXPECT_NEAR(watched_to(12'000'000), 0.4f, 0.02f);
    EXPECT_EQ(watched_to(27'000'000), -1.0f);  // within 5 s of the end: no mark, as no position
}

// A library whose song is reached under `path` (empty: its folder not listed yet this run).
void song_library(App& app, const std::string& path) {
    app.library.roots = {{"dir:/music", "music", true}};
    app.library.tracks.push_back(
        {.id = 7, .root = 0, .rel_path = "Album/01 song.wav", .abs_path = path, .title = "Song", .duration = 20'000'000});
    app.library.next_id = 8;
    app.library.rebuild_index();
    app.library_loaded = true;  // the files are not read: the library above stands for them
}

TEST(AppQueue, LibraryEntriesKeepTheirIdsAcrossARestart) {
    Fixture f;
    write_sine_wav(f.file("01 song.wav"), 20);
    {
        App first = make_app();
        song_library(first, f.file("01 song.wav").string());
        f.frame(first);
        const uint32_t song = first.queue.push(f.file("01 song.wav").string(), "Song", 7);
        first.queue.push("", "gone", 55);  // an id the library lost, and no path: left out
        first.queue.push(f.file("01 song.wav").string(), "picked", std::nullopt);
        first.play_entry(*f.host, song, f.us());
        // A hand-over keys the resume position by the file's name, as opening it does.
        EXPECT_EQ(first.resume_key_for_entry(song), "01 song.wav");
        first.save_queue(*f.host, f.us(), true);
    }
    const std::string bytes = f.stored("library/queue");
    const auto saved = SavedQueue::decode(bytes_of(bytes));
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->entries.size(), 2u);
    EXPECT_EQ(saved->entries[0].library_id, 7u);
    EXPECT_EQ(saved->entries[1].library_id, std::nullopt);

    App second = make_app();
    song_library(second, "");
    f.frame(second);
    ASSERT_EQ(second.queue.entries().size(), 2u);
    EXPECT_EQ(second.queue.entries()[0].library_id, 7u);
    EXPECT_EQ(second.queue.path(second.queue.entries()[0]), f.file("01 song.wav").string());  // the saved path, until listed
    EXPECT_EQ(second.view.library_item, 7u);
}

}  // namespace
}  // namespace kwz::app
