#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <ranges>

#include "kwz-app/tests/app_support.h"
#include "kwz-host-desktop/src/folder_owner.h"
#include "kwz-host-desktop/tests/test_support.h"
#include "kwz-library/src/persist/persist.h"
#include "testkit/eventually.h"

namespace kwz::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace test = host::test;

// The key files renamed into place or deleted in the data folder, in the order it happened.
class FolderEvents {
public:
    explicit FolderEvents(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK)) {
        inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_DELETE);
    }
    ~FolderEvents() { ::close(fd_); }
    std::vector<std::string> take() {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[8192];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                names.push_back(std::string(e->mask & IN_DELETE ? "-" : "") + e->name);
                p += sizeof(inotify_event) + e->len;
            }
        }
        return names;
    }

private:
    int fd_;
};

library::Thumbnail small_thumbnail() { return {{1, 2, 3}, 1, 1}; }

// A picture decoded since the last save, as a scan leaves it.
void add_unsaved(library::Library& lib, library::ArtKey key) {
    lib.image_cache.insert(key, small_thumbnail());
    lib.image_cache.unsaved.insert(key);
}

TEST(LibrarySaves, WritesTheDirtyFiles) {
    Fixture f;
    App app = make_app();
    f.store("library/art/0000000000000020", "KWZT");
    library::Library& lib = app.library;
    lib.index_dirty = lib.videos_dirty = lib.playlists_dirty = lib.favorites_dirty = lib.history_dirty = true;
    add_unsaved(lib, 0x1f);
    lib.image_cache.dropped = {0x20};
    FolderEvents events(f.dir);
    app.save_library(*f.host);
    app.finish_library_writes(*f.host);
    // All go to a thread of their own, in one batch.
    std::vector<std::string> files = events.take();
    std::ranges::sort(files);
    EXPECT_EQ(files, (std::vector<std::string>{"-library%2fart%2f0000000000000020.bin", "library%2fart%2f000000000000001f.bin",
                                               "library%2ffavorites.bin", "library%2fhistory.bin", "library%2findex.bin",
                                               "library%2fplaylists.bin", "library%2fvideos.bin"}));
    EXPECT_EQ(f.stored("library/art/000000000000001f"), std::string("KWZT\x01\x01\0\x01\0\x01\x02\x03", 12));
    EXPECT_TRUE(lib.image_cache.unsaved.empty() && lib.image_cache.dropped.empty());
    EXPECT_FALSE(lib.index_dirty || lib.videos_dirty || lib.playlists_dirty || lib.favorites_dirty || lib.history_dirty);

    // With only the playlists changed, nothing else is written and no picture is touched.
    lib.playlists = {library::Playlist{.name = "mix", .id = 1}};
    lib.playlists_dirty = true;
    add_unsaved(lib, 0x21);
    app.save_library(*f.host);
    app.finish_library_writes(*f.host);
    EXPECT_EQ(events.take(), std::vector<std::string>{"library%2fplaylists.bin"});
    EXPECT_EQ(lib.image_cache.unsaved.size(), 1u);
}

// A picture that a scan forgot and a later scan found again before the save (saves were
// paused after a failed write) is written and not deleted after.
TEST(LibrarySaves, APictureFoundAgainBeforeTheSaveKeepsItsRecord) {
    Fixture f;
    App app = make_app();
    library::Library& lib = app.library;
    f.store("library/art/0000000000000030", "KWZT old");
    lib.image_cache.insert(0x30, small_thumbnail());
    lib.image_cache.drop(0x30);
    add_unsaved(lib, 0x30);
    app.save_art(*f.host);
    app.finish_library_writes(*f.host);
    EXPECT_EQ(f.stored("library/art/0000000000000030"), std::string("KWZT\x01\x01\0\x01\0\x01\x02\x03", 12));
    EXPECT_TRUE(lib.image_cache.dropped.empty());
}

// Pictures, the library files and the settings records are written on a thread of their
// own: the save only hands their records over, and a picture counts as saved, and may leave
// memory, once its record is written. What could not be written stays unsaved, a record
// still to be written is what a read of its key gives, the failure is said as any library
// save's, and the retry says the library is saved again only once the thread wrote it too.
TEST(LibrarySaves, RecordsAreSavedOnAThreadAndCountOnlyOnceWritten) {
    Fixture f;
    App app = make_app();
    library::ImageCache& cache = app.library.image_cache;
    cache.budget = 4;  // room for one picture of three bytes
    add_unsaved(app.library, 0x1f);
    add_unsaved(app.library, 0x2f);
    app.save_art(*f.host);
    EXPECT_EQ(cache.unsaved, (std::set<library::ArtKey>{0x1f, 0x2f}));
    EXPECT_TRUE(cache.stored_only.empty());
    app.finish_library_writes(*f.host);
    EXPECT_TRUE(cache.unsaved.empty());
    EXPECT_EQ(cache.stored_only.size(), 1u);
    EXPECT_EQ(f.stored("library/art/000000000000002f"), std::string("KWZT\x01\x01\0\x01\0\x01\x02\x03", 12));

    // A data folder path that is a regular file: no write can succeed, root or not.
    const fs::path data = f.dir / "data";
    test::write_text(data, "");
    host::DesktopHost host(data, true, [&] { return f.now; });
    add_unsaved(app.library, 0x3f);
    library::Library& lib = app.library;
    const auto all_dirty = [&] {
        return lib.index_dirty && lib.videos_dirty && lib.playlists_dirty && lib.favorites_dirty && lib.history_dirty;
    };
    lib.index_dirty = lib.videos_dirty = lib.playlists_dirty = lib.favorites_dirty = lib.history_dirty = true;
    app.save_library(host);
    const std::string audio = "kwz-audio 1\nvolume 0.5\n";
    app.write_record(host, "settings/audio", audio);
    EXPECT_FALSE(app.save_failure_text());
    EXPECT_EQ(app.stored_record(host, "settings/audio"), std::vector<uint8_t>(audio.begin(), audio.end()));
    app.finish_library_writes(host);
    EXPECT_EQ(cache.unsaved, std::set<library::ArtKey>{0x3f});
    EXPECT_TRUE(all_dirty());
    EXPECT_EQ(app.stored_record(host, "settings/audio"), std::vector<uint8_t>(audio.begin(), audio.end()));
    const auto failure = app.save_failure_text();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->starts_with("Couldn't save the library, the history and the settings (")) << *failure;
    EXPECT_EQ(app.ui.status, failure);

    fs::remove(data);
    f.now += 5s;
    app.retry_library_saves(host);
    EXPECT_EQ(cache.unsaved, std::set<library::ArtKey>{0x3f});
    EXPECT_EQ(app.ui.status, failure);
    app.library_writes.wait();
    app.step_library_writes(host);
    app.retry_library_saves(host);
    EXPECT_TRUE(cache.unsaved.empty());
    EXPECT_FALSE(lib.index_dirty || lib.videos_dirty || lib.playlists_dirty || lib.favorites_dirty || lib.history_dirty);
    EXPECT_EQ(app.ui.status, "The library, the history and the settings are saved again");
    for (const char* key : {"library/art/000000000000003f", "library/index", "library/videos", "library/playlists",
                            "library/favorites", "library/history"})
        EXPECT_TRUE(fs::exists(data / host::storage::key_file_name(key))) << key;
    EXPECT_EQ(test::read_text(data / "settings%2faudio.bin"), audio);
}

TEST(LibrarySaves, HistoryIsWrittenWhenTheListenChanged) {
    Fixture f;
    App app = make_app();
    library::Library& lib = app.library;
    lib.plays = {{.key = "a|1", .seq = 4}, {.key = "b|1", .seq = 5, .listened_ms = 9}};
    app.play_tracker.history_row = 4;
    app.play_tracker.heard = 12'345'678;
    FolderEvents events(f.dir);
    const auto written = [&] {
        app.finish_library_writes(*f.host);
        return events.take();
    };
    app.save_history_if_changed(*f.host);
    EXPECT_EQ(lib.plays[0].listened_ms, 12'345u);
    EXPECT_EQ(written(), std::vector<std::string>{"library%2fhistory.bin"});
    app.save_history_if_changed(*f.host);  // nothing changed since
    EXPECT_TRUE(written().empty());
    app.play_tracker.finished = true;
    app.save_history_if_changed(*f.host);
    EXPECT_TRUE(lib.plays[0].finished);
    EXPECT_EQ(written().size(), 1u);
    // A heard time below zero is stored as 0; the unconditional save writes a row changed
    // without marking the history.
    app.play_tracker.heard = -500;
    app.save_history_if_changed(*f.host);
    EXPECT_EQ(lib.plays[0].listened_ms, 0u);
    EXPECT_EQ(written().size(), 1u);
    lib.plays[1].listened_ms = 10;
    app.save_history(*f.host);
    EXPECT_EQ(written().size(), 1u);

    library::Library read;
    const auto bytes = host::storage::read_key(f.host->storage, "library/history");
    ASSERT_TRUE(bytes && library::load_history(read, *bytes));
    EXPECT_EQ(read.plays[1].listened_ms, 10u);
}

TEST(LibrarySaves, FailedWritesAreRetriedAtMostEvery5Seconds) {
    Fixture f;
    App app = make_app();
    // A data folder path that is a regular file: no write can succeed, root or not.
    const fs::path data = f.dir / "data";
    test::write_text(data, "");
    host::DesktopHost host(data, true, [&] { return f.now; });
    library::Library& lib = app.library;
    lib.favorites = {"k|1"};
    lib.favorites_dirty = lib.index_dirty = true;
    add_unsaved(lib, 0x1f);
    lib.image_cache.dropped = {0x20};
    app.save_library(host);
    app.finish_library_writes(host);
    EXPECT_TRUE(lib.index_dirty && lib.favorites_dirty);
    EXPECT_EQ(lib.image_cache.unsaved.size(), 1u);  // the thumbnail waits for the next save
    ASSERT_TRUE(app.library_save_failed_at);

    // The folder can be made now, but within 5 s nothing is tried again.
    fs::remove(data);
    f.now += 4s;
    app.retry_library_saves(host);
    app.save_favorites(host);
    EXPECT_FALSE(fs::exists(data));
    f.now += 1s;
    app.retry_library_saves(host);
    app.finish_library_writes(host);
    EXPECT_FALSE(lib.index_dirty || lib.favorites_dirty);
    EXPECT_TRUE(lib.image_cache.unsaved.empty() && lib.image_cache.dropped.empty());
    EXPECT_FALSE(app.library_save_failed_at);
    EXPECT_TRUE(fs::exists(data / "library%2fart%2f000000000000001f.bin"));
    library::Library read;
    EXPECT_TRUE(library::load_favorites(read, *host::storage::read_key(host.storage, "library/favorites")));
    EXPECT_EQ(read.favorites, lib.favorites);

    // A deletion that fails stays listed.
    fs::create_directory(data / "library%2fart%2f0000000000000022.bin");
    test::write_text(data / "library%2fart%2f0000000000000022.bin" / "x", "");
    lib.image_cache.dropped = {0x22};
    app.save_art(host);
    app.finish_library_writes(host);
    EXPECT_EQ(lib.image_cache.dropped, std::vector<library::ArtKey>{0x22});
}

// A library of every kind of record, saved whole into the fixture's data folder.
App saved_library(Fixture& f) {
    App source = make_app();
    library::Library& lib = source.library;
    lib.roots = {{"/m/a", "a"}};
    lib.tracks = {{.id = 1, .root = 0, .rel_path = "x/1.flac", .title = "One", .duration = 2'000'000},
                  {.id = 2, .root = 0, .rel_path = "x/2.flac", .title = "Two", .duration = 2'000'000}};
    lib.videos = {{.id = 3, .root = 0, .rel_path = "v.mkv"}, {.id = 4, .root = 0, .rel_path = "w.mkv"}};
    lib.next_id = 5;
    lib.rebuild_index();
    lib.playlists = {{"p", {{"x/1.flac"}}, 1}, {"q", {{"x/2.flac"}}, 2}};
    lib.next_playlist_id = 3;
    lib.favorites = {"x/1.flac|2000", "x/2.flac|2000"};
    lib.plays = {{.key = "x/1.flac|2000", .seq = 0, .started = 7}, {.key = "x/2.flac|2000", .seq = 1, .started = 8}};
    lib.index_dirty = lib.videos_dirty = lib.playlists_dirty = lib.favorites_dirty = lib.history_dirty = true;
    source.save_library(*f.host);
    source.finish_library_writes(*f.host);
    return source;
}

TEST(LibrarySaves, LoadsTheFilesAndKeepsRejectedOnesAside) {
    Fixture f;
    const App source = saved_library(f);
    f.store("library/history", "KWZH\x01");

    App app = make_app();
    app.load_library_files(*f.host);
    EXPECT_TRUE(app.library_loaded);
    EXPECT_EQ(app.library.tracks, source.library.tracks);
    EXPECT_EQ(app.library.videos.size(), 2u);  // placed by the roots of the index read first
    EXPECT_EQ(app.library.playlists[0].track_ids(), std::vector<uint32_t>{1});
    EXPECT_EQ(app.library.favorites, source.library.favorites);
    EXPECT_TRUE(app.library.plays.empty());
    EXPECT_FALSE(app.library.index_dirty || app.library.playlists_dirty || app.library.history_dirty);
    // The refused history is copied aside, then replaced by a sound file of what was kept.
    EXPECT_EQ(test::read_text(f.dir / "library%2fhistory.bin.bad"), "KWZH\x01");
    library::Library read;
    app.finish_library_writes(*f.host);
    EXPECT_TRUE(library::load_history(read, *host::storage::read_key(f.host->storage, "library/history")));
    EXPECT_EQ(app.ui.status, "A data file was damaged: play history (truncated; what could still be read was kept; "
                             "its copy is " + (f.dir / "library%2fhistory.bin.bad").string() + ")");
}

// Each damaged file keeps what was readable, is copied aside once, and the first save after
// merges the new change into what was kept. The next start finds a sound file: no second
// notice, no second copy.
TEST(LibrarySaves, DamagedFilesAreRepairedOnceAndMerged) {
    const std::tuple<std::string_view, std::string_view, std::function<size_t(const library::Library&)>> kinds[] = {
        {"library/index", "library index", [](const library::Library& l) { return l.tracks.size(); }},
        {"library/videos", "video list", [](const library::Library& l) { return l.videos.size(); }},
        {"library/playlists", "playlists",
         [](const library::Library& l) { return l.playlists[0].entries.size() + l.playlists[1].entries.size(); }},
        {"library/favorites", "favorites", [](const library::Library& l) { return l.favorites.size(); }},
        {"library/history", "play history", [](const library::Library& l) { return l.plays.size(); }},
    };
    for (const auto& [key, label, records] : kinds) {
        Fixture f;
        saved_library(f);
        std::string bytes = f.stored(key);
        bytes.resize(bytes.size() - (key == "library/index" ? 5 : 1));  // cut inside the last record
        f.store(key, bytes);

        App app = make_app();
        app.load_library_files(*f.host);
        EXPECT_EQ(records(app.library), 1u) << key;
        const fs::path copy = f.dir / (host::storage::key_file_name(key) + ".bad");
        EXPECT_EQ(test::read_text(copy), bytes) << key;
        const std::string told = app.ui.status.value_or("");
        EXPECT_NE(told.find(std::string(label) + " ("), std::string::npos) << told;
        EXPECT_NE(told.find("its copy is " + copy.string()), std::string::npos) << told;
        app.library.favorites.insert("new|1");
        app.library.favorites_dirty = true;
        app.save_library(*f.host);
        app.finish_library_writes(*f.host);

        App again = make_app();
        again.load_library_files(*f.host);
        EXPECT_EQ(records(again.library), key == "library/favorites" ? 2u : 1u) << key;
        EXPECT_TRUE(again.library.favorites.contains("new|1")) << key;
        EXPECT_FALSE(again.ui.status) << key;
        size_t files = 0;
        for (const auto& entry : fs::directory_iterator(f.dir)) files += entry.path().string().find(".bad") != std::string::npos;
        EXPECT_EQ(files, 1u) << key;
    }
}

// A damaged file that cannot be copied aside is never written over, whatever changes.
TEST(LibrarySaves, AFileThatCannotBeKeptAsideIsLeftAlone) {
    Fixture f;
    saved_library(f);
    f.store("library/favorites", std::string("KWZF\x01\x02\0\0\0\x01\0", 11));
    // Every place of a copy is taken.
    fs::create_directory(f.dir / "library%2ffavorites.bin.bad");
    for (int n = 2; n <= host::storage::max_kept_copies; ++n)
        fs::create_directory(f.dir / ("library%2ffavorites.bin.bad" + std::to_string(n)));
    App app = make_app();
    app.load_library_files(*f.host);
    EXPECT_NE(app.ui.status.value_or("").find("it could not be copied aside"), std::string::npos);
    app.library.favorites.insert("new|1");
    app.library.favorites_dirty = true;
    app.save_library(*f.host);
    EXPECT_FALSE(app.save_library_at_quit(*f.host));
    EXPECT_EQ(f.stored("library/favorites"), std::string("KWZF\x01\x02\0\0\0\x01\0", 11));
}

TEST(LibrarySaves, ADamagedQueueIsKeptAsideBeforeItIsReplaced) {
    Fixture f;
    App app = make_app();
    f.store("library/queue", "KWQ1 not a queue");
    for (int i = 0; i < 3 && !app.queue_restored; ++i) f.frame(app);  // the start restores the queue
    ASSERT_TRUE(app.queue_restored);
    EXPECT_TRUE(app.queue.entries().empty());
    app.save_queue(*f.host, f.us(), true);  // the quit path: an empty queue deletes the key
    EXPECT_EQ(f.stored("library/queue"), "<none>");
    EXPECT_EQ(test::read_text(f.dir / "library%2fqueue.bin.bad"), "KWQ1 not a queue");
    EXPECT_NE(app.ui.status.value_or("").find("play queue (it was not restored; its copy is "), std::string::npos);
}

// A tmpfs of its own for the data folder, so that it can be filled or made read-only; the
// test is skipped where mounting is not allowed.
class SmallFolder {
public:
    SmallFolder(const fs::path& dir, const char* size) : dir_(dir) {
        fs::create_directories(dir);
        mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, size) == 0;
    }
    ~SmallFolder() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    bool read_only(bool on) {
        return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | (on ? MS_RDONLY : 0), nullptr) == 0;
    }

private:
    fs::path dir_;
    bool mounted_ = false;
};

// A save into a full or read-only data folder keeps its marks, says so on the status line,
// is tried again, and once it can be made writes everything; at quit what stays unsaved is
// said too.
TEST(LibrarySaves, FailedSavesAreToldRetriedAndLoseNothing) {
    for (const bool full : {true, false}) {
        Fixture f;
        const fs::path data = f.dir / "data";
        SmallFolder folder(data, "size=64k");
        if (!folder.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
        host::DesktopHost host(data, true, [&] { return f.now; });
        App app = make_app();
        app.load_library_files(host);
        if (full) test::write_text(data / "filler", std::string(64 * 1024, 'x'));
        else ASSERT_TRUE(folder.read_only(true));
        app.library.favorites = {"song|15"};
        app.library.favorites_dirty = true;
        app.save_favorites(host);
        app.finish_library_writes(host);
        EXPECT_TRUE(app.library.favorites_dirty);
        const std::string reason = full ? "No space left on device" : "Read-only file system";
        EXPECT_EQ(app.ui.status, "Couldn't save the library (" + reason + "); Sonderquay keeps trying");
        EXPECT_EQ(app.save_library_at_quit(host),
                  "the library could not be saved (" + reason + "); changes since the last save are lost");

        if (full) fs::remove(data / "filler");
        else ASSERT_TRUE(folder.read_only(false));
        f.now += 5s;
        app.retry_library_saves(host);
        app.finish_library_writes(host);
        app.retry_library_saves(host);
        EXPECT_FALSE(app.library_unsaved());
        EXPECT_EQ(app.ui.status, "The library is saved again");
        library::Library read;
        ASSERT_TRUE(library::load_favorites(read, *host::storage::read_key(host.storage, "library/favorites")));
        EXPECT_EQ(read.favorites, app.library.favorites);
    }
}

// A failing save goes before every skip, however many were told before or after it, and
// stands while the saves fail, a second failing save among them; the save that works says so
// at once, and the skips follow in their turn, those past the room folded.
TEST(LibrarySaves, ASaveFailureGoesBeforeTheSkipsAndStandsWhileSavesFail) {
    const struct {
        int skips_before, skips_after;
        size_t skips_told;
    } orders[] = {{4, 0, 4}, {3, 2, 3}};
    for (const auto& order : orders) {
        SCOPED_TRACE(std::to_string(order.skips_before) + " skips before it");
        Fixture f;
        const fs::path data = f.dir / "data";
        test::write_text(data, "");  // a data folder path that is a file: no save can succeed
        host::DesktopHost host(data, true, [&] { return f.now; });
        App app = make_app();
        int skipped = 0;
        const auto skip = [&](int count) {
            for (int i = 0; i < count; ++i)
                app.tell_skipped("gone" + std::to_string(skipped++) + ".wav", core::DecodeError::host("gone"), f.us());
        };
        skip(order.skips_before);
        f.now += 1s;
        app.library.favorites_dirty = true;
        app.save_favorites(host);
        app.finish_library_writes(host);
        ASSERT_TRUE(app.save_failure_text());
        const std::string failure = *app.save_failure_text();
        skip(order.skips_after);
        // Frames a second apart, in the order App::update runs these steps; what each showed.
        std::vector<std::string> shown;
        const auto run = [&](int seconds) {
            for (int second = 0; second < seconds; ++second) {
                f.now += 1s;
                app.keep_library_notice(f.us());
                app.library_writes.wait();  // the records' thread is done by the next frame
                app.step_library_writes(host);
                app.retry_library_saves(host);
                app.keep_save_failure_notice(f.us());
                shown.push_back(app.ui.status && f.us() < app.ui.status_deadline ? *app.ui.status : "");
            }
        };
        run(20);
        app.library.favorites_dirty = true;
        app.save_favorites(host);
        EXPECT_EQ(app.ui.status, failure);
        run(23);
        EXPECT_EQ(std::ranges::count(shown, failure), 43) << ::testing::PrintToString(shown);

        fs::remove(data);  // saves work from now
        shown.clear();
        while ((app.library_unsaved() || app.library_writes.pending()) && shown.size() < 6) run(1);
        // The frame of the first save that works says so.
        EXPECT_FALSE(app.library_unsaved());
        EXPECT_EQ(shown.back(), "The library is saved again") << ::testing::PrintToString(shown);
        shown.erase(shown.begin(), shown.end() - 1);
        run(80);
        std::vector<std::string> told;
        for (const std::string& text : shown)
            if (!text.empty() && (told.empty() || told.back() != text)) told.push_back(text);
        ASSERT_EQ(told.size(), order.skips_told + 1) << ::testing::PrintToString(told);
        EXPECT_EQ(told.front(), "The library is saved again");
        EXPECT_TRUE(told[1].starts_with("Skipped gone0.wav. ")) << told[1];
        EXPECT_TRUE(std::ranges::all_of(told | std::ranges::views::drop(1), [](const std::string& t) { return t.starts_with("Skipped"); }));
    }
}

// A save failure that goes on stays said until a save works, and goes then: the data folder
// is read-only for 30 s.
TEST(LibrarySaves, ASaveFailureStaysSaidUntilASaveWorks) {
    Fixture f;
    const fs::path data = f.dir / "data";
    SmallFolder folder(data, "size=1m");
    ASSERT_TRUE(folder.mounted());
    host::DesktopHost host(data, true, [&] { return f.now; });
    host.default_folders = [] { return host::roots::DefaultFolders{}; };
    App app = make_app();
    // Frames of 100 ms; the texts the status line showed in them, in order.
    std::vector<std::string> shown;
    const auto run = [&](std::chrono::milliseconds span) {
        for (auto t = 0ms; t < span; t += 100ms) {
            f.now += 100ms;
            app.library_writes.wait();  // the records' thread is done by the next frame
            app.update(host);
            const std::string text = app.ui.status.value_or("");
            if (shown.empty() || shown.back() != text) shown.push_back(text);
        }
    };
    run(1s);
    ASSERT_TRUE(app.library_loaded);
    ASSERT_TRUE(folder.read_only(true));
    app.library.favorites = {"song|15"};
    app.library.favorites_dirty = true;
    app.save_favorites(host);
    app.finish_library_writes(host);
    const std::string failure = save_failed_text("the library (Read-only file system)");
    ASSERT_EQ(app.ui.status, failure);
    shown.clear();
    run(30s);
    EXPECT_EQ(shown, std::vector<std::string>{failure});

    ASSERT_TRUE(folder.read_only(false));
    shown.clear();
    run(20s);
    EXPECT_FALSE(app.library_unsaved());
    ASSERT_GE(shown.size(), 2u) << ::testing::PrintToString(shown);
    EXPECT_EQ(shown[1], "The library is saved again");
    EXPECT_EQ(std::ranges::count(shown, failure), 1) << ::testing::PrintToString(shown);
}

// Records that cannot be written (a folder in place of each: the first-run record, the saved
// queue, a resume position) are each named on the status line, in one sentence, and at quit,
// the library only when its files fail; once they can be written, that is said. Before, the
// first-run record was called the library, the queue was not said, and the resume position's
// failure waited behind the library's for as long as that one failed.
TEST(LibrarySaves, EachRecordThatCannotBeWrittenIsNamed) {
    Fixture f;
    write_sine_wav(f.file("talk.wav"), 30);
    const std::vector<fs::path> refused = {f.dir / "settings%2fsetup.bin", f.dir / "library%2fqueue.bin",
                                           f.dir / "resume%3atalk%2ewav.bin"};
    for (const fs::path& path : refused) fs::create_directory(path);
    App app = make_app();
    f.play(app, f.file("talk.wav"));
    ASSERT_TRUE(f.run_until(app, PlaybackState::Playing));
    app.save_resume_position(*f.host, true);
    const std::string failing =
        "Couldn't save the queue, the settings and the resume position of talk.wav (Is a directory); Sonderquay keeps "
        "trying";
    EXPECT_TRUE(testkit::eventually([&] {
        f.frame(app);
        return app.ui.status == failing;
    })) << app.ui.status.value_or("");
    f.run(app, 20s);
    EXPECT_EQ(app.ui.status, failing);
    EXPECT_EQ(app.library_lost_report(),
              "the queue and the settings could not be saved (Is a directory); changes since the last save are lost");

    for (const fs::path& path : refused) fs::remove(path);
    EXPECT_TRUE(testkit::eventually([&] {
        f.frame(app);
        return app.ui.status == "The queue, the settings and the resume positions are saved again";
    })) << app.ui.status.value_or("");
    EXPECT_FALSE(app.library_lost_report());
    EXPECT_TRUE(SetupState::parse(f.stored(app, "settings/setup")));
}

// Every file of the data folder, by name and bytes, but the instance's own (its lock and the
// record of its take).
std::map<std::string, std::string> folder_files(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file() && !entry.path().filename().string().starts_with("instance."))
            files[entry.path().filename().string()] = test::read_text(entry.path());
    return files;
}

// A data folder whose files went away while the program runs (every file removed, the lock
// file among them, or the whole folder) gets all it held back at once, not at quit: the
// library with its pictures, the settings, the first-run record, the audio settings, the
// theme, the queue and its position, the resume positions of other files, each as it was; the
// folders go with the host's save.
TEST(LibrarySaves, AFolderWhoseFilesWentAwayGetsThemBackAtOnce) {
    test::TempDir media;
    write_sine_wav(media / "a.wav", 20);
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "folder removed" : "files removed");
        Fixture f;
        auto lock = host::InstanceLock::take(f.dir);
        ASSERT_TRUE(lock);
        f.host->storage.set_owner(std::make_shared<host::FolderOwner>(std::move(*lock), f.dir));
        saved_library(f);
        f.store("settings/app", AppSettings{.viz_secs = 300, .tooltips = false}.to_text());
        f.store("settings/audio", player::AudioSettings{.crossfade = true, .crossfade_secs = 7}.text());
        f.store("settings/theme", ui::theme::to_text(ui::Theme::builtin()));
        f.store("settings/setup", "kwz-setup 1\nface=player\nfolders=done\n");
        const auto store = [&](std::string_view key, const std::vector<uint8_t>& bytes) {
            f.store(key, std::string(bytes.begin(), bytes.end()));
        };
        store("library/queue", SavedQueue{{{"a", (media / "a.wav").string(), std::nullopt}}, 0}.encode());
        store("session/position", SavedPosition{0, 4000}.encode());
        // Where other files were left: one of a name long enough to be stored under its hash.
        f.store("resume:b.mkv", std::string("\x10\x27\0\0\0\0\0\0", 8));
        std::string summer = "resume:";
        for (int i = 0; i < 10; ++i) summer += "\u00e9t\u00e9 ";
        summer += ".mkv";
        ASSERT_EQ(host::storage::key_file_name(summer).size(), 121u);
        f.store(summer, std::string("\x20\x4e\0\0\0\0\0\0", 8));

        App app = make_app();
        for (int i = 0; i < 200 && app.view.state != PlaybackState::Paused; ++i) f.frame(app);
        ASSERT_EQ(app.view.state, PlaybackState::Paused);
        ASSERT_TRUE(app.library_loaded && app.settings_read && app.audio_settings_read && app.active_theme);
        add_unsaved(app.library, 0x1f);
        app.save_art(*f.host);
        app.finish_library_writes(*f.host);
        const auto held = folder_files(f.dir);
        // Five library files and a picture, four settings records, the queue and its position,
        // two resume positions.
        ASSERT_EQ(held.size(), 14u);

        if (whole) {
            fs::remove_all(f.dir);
        } else {
            for (const auto& entry : fs::directory_iterator(f.dir)) fs::remove(entry.path());
        }
        f.host->roots.roots_changed = false;
        const auto all_back = [&] {
            app.finish_queue_save(*f.host);
            app.resume_saves.finish(f.host->storage);
            app.finish_library_writes(*f.host);
            const auto back = folder_files(f.dir);
            for (const auto& [name, bytes] : held) {
                const auto it = back.find(name);
                EXPECT_TRUE(it != back.end() && it->second == bytes) << name;
            }
        };
        f.frame(app);
        all_back();
        EXPECT_TRUE(f.host->roots.roots_changed);
        // A removal going on after the lock file (rm through the rest of the folder) takes what
        // was written: it comes back 2 s later, and then nothing more is written.
        for (const auto& [name, bytes] : held) fs::remove(f.dir / name);
        f.run(app, 2s);
        all_back();
        FolderEvents events(f.dir);
        f.run(app, 3s);
        EXPECT_TRUE(events.take().empty());
    }
}

// The quit is a save: a window whose lock file could not be made again a moment ago (a pipe
// had its name) tries once more as it quits, and on taking it writes back everything the
// folder lost meanwhile, not only the quit's own records.
TEST(LibrarySaves, AQuitRightAfterTheWayCameClearWritesBackWhatTheFolderLost) {
    Fixture f;
    auto lock = host::InstanceLock::take(f.dir);
    ASSERT_TRUE(lock);
    f.host->storage.set_owner(std::make_shared<host::FolderOwner>(std::move(*lock), f.dir));
    saved_library(f);
    f.store("settings/audio", player::AudioSettings{.crossfade = true, .crossfade_secs = 7}.text());
    App app = make_app();
    for (int i = 0; i < 200 && !(app.library_loaded && app.audio_settings_read); ++i) f.frame(app);
    ASSERT_TRUE(app.library_loaded && app.audio_settings_read);
    f.run(app, 100ms);  // the first-run record settles
    app.finish_library_writes(*f.host);
    const auto held = folder_files(f.dir);

    for (const auto& entry : fs::directory_iterator(f.dir)) fs::remove(entry.path());
    ASSERT_EQ(::mkfifo((f.dir / "instance.lock").c_str(), 0600), 0);
    f.frame(app);
    ASSERT_TRUE(f.host->storage.read_only_notice());
    fs::remove(f.dir / "instance.lock");
    (void)app.save_library_at_quit(*f.host);
    EXPECT_FALSE(f.host->storage.read_only_notice());
    const auto back = folder_files(f.dir);
    for (const auto& [name, bytes] : held) {
        const auto it = back.find(name);
        EXPECT_TRUE(it != back.end() && it->second == bytes) << name;
    }
}

}  // namespace
}  // namespace kwz::app
