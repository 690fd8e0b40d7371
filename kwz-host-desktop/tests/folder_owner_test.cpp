// The folder's owner as the threads that write see it: the main thread and the thread that
// saves the queue ask it at the same moments, also while the lock file goes away.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <thread>

#include "kwz-host-desktop/src/folder_owner.h"
#include "kwz-host-desktop/src/source.h"
#include "kwz-host-desktop/src/storage.h"
#include "kwz-host-desktop/tests/bus_support.h"
#include "kwz-host-desktop/tests/test_support.h"

namespace {
// While not 0, the errno with which this test program's opens of a folder's owner record, and
// its renames onto one, fail.
std::atomic<int> record_open_failure{0}, record_rename_failure{0};
// How many times this test program opened a folder's owner record (to read it).
std::atomic<int> record_opens{0};

// Run by the next flush of a temporary file after it is set (and then unset): what happens
// while a write waits on the disk.
std::atomic<const std::function<void()>*> during_flush{nullptr};

bool names_record(const char* path) { return std::string_view(path).ends_with("/instance.owner"); }

bool names_temporary(int fd) {
    char path[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
    return n > 0 && std::string_view(path, static_cast<size_t>(n)).ends_with(".tmp");
}
}  // namespace

extern "C" int fsync(int fd) {
    if (during_flush.load() && names_temporary(fd)) {
        if (const auto* meanwhile = during_flush.exchange(nullptr)) (*meanwhile)();
    }
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

extern "C" int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (names_record(path)) ++record_opens;
    if (const int failure = record_open_failure.load(); failure != 0 && names_record(path)) {
        errno = failure;
        return -1;
    }
    static const auto real = reinterpret_cast<int (*)(const char*, int, ...)>(::dlsym(RTLD_NEXT, "open"));
    return real(path, flags, mode);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    if (const int failure = record_rename_failure.load(); failure != 0 && names_record(to)) {
        errno = failure;
        return -1;
    }
    static const auto real = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

namespace kwz::host {
namespace {

namespace fs = std::filesystem;
using test::eventually;

// Whether another open of the file finds its lock held.
bool lock_held(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Each round deletes the lock file (every fourth the whole folder), then both threads write
// at once. The owner takes the lock again exactly once per deletion, never sees its own new
// lock as another window's, and both writes land.
TEST(FolderOwner, TwoWritingThreadsTakeADeletedLockOnce) {
    test::TempDir dir;
    const fs::path data = dir / "data";
    auto lock = InstanceLock::take(data);
    ASSERT_TRUE(lock);
    const auto owner = std::make_shared<FolderOwner>(std::move(*lock), data);
    Storage storage(data);
    storage.set_owner(owner);

    constexpr uint32_t rounds = 300;
    std::barrier sync(2);
    std::thread saver([&, saver_storage = storage] {
        for (uint32_t round = 0; round < rounds; ++round) {
            sync.arrive_and_wait();
            (void)storage::write_key(saver_storage, "session/position", std::to_string(round));
            sync.arrive_and_wait();
        }
    });
    uint32_t round = 0;
    for (; round < rounds; ++round) {
        if (round % 4 == 3) fs::remove_all(data);
        else fs::remove(data / "instance.lock");
        sync.arrive_and_wait();
        (void)storage::write_key(storage, "settings/app", std::to_string(round));
        sync.arrive_and_wait();
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_TRUE(owner->may_write()) << owner->notice().value_or("");
        EXPECT_EQ(owner->moves(), round + 1);
        EXPECT_TRUE(lock_held(data / "instance.lock"));
        EXPECT_EQ(test::read_text(data / "session%2fposition.bin"), std::to_string(round));
        EXPECT_EQ(test::read_text(data / "settings%2fapp.bin"), std::to_string(round));
        if (::testing::Test::HasFailure()) break;
    }
    if (round < rounds) sync.arrive_and_drop();  // the saver goes on alone to its end
    saver.join();
    EXPECT_FALSE(owner->notice());
    EXPECT_EQ(storage.losses(), rounds);
}

// A lock file that cannot be made again (a pipe or a folder has its name) is tried again at
// each save, and by the per-frame look only every few seconds; the owner writes once it holds
// it anew. Another instance holding it ends the writing for good, even once it lets go.
TEST(FolderOwner, ALockFileThatCannotBeMadeAgainIsTriedAgainUntilItIsHeld) {
    const std::pair<const char*, std::function<void(const fs::path&)>> in_its_place[] = {
        {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }},
    };
    for (const auto& [name, make] : in_its_place) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        const fs::path lock = dir / "instance.lock";
        auto taken = InstanceLock::take(dir.path());
        ASSERT_TRUE(taken);
        FolderOwner owner(std::move(*taken), dir.path());
        fs::remove(lock);
        make(lock);
        EXPECT_FALSE(owner.may_write());
        EXPECT_EQ(owner.notice(), "This library's lock file is gone and cannot be made again (something that is not "
                                  "a file has its name; remove it): changes made here are not saved until it can be");
        fs::remove(lock);
        EXPECT_FALSE(owner.keep_up());  // tried a moment ago
        EXPECT_TRUE(owner.may_write());
        EXPECT_FALSE(owner.notice());
        EXPECT_EQ(owner.moves(), 1u);
        EXPECT_TRUE(lock_held(lock));

        // Lost again; the per-frame look takes it once its spacing has passed.
        fs::remove(lock);
        make(lock);
        EXPECT_FALSE(owner.keep_up());
        fs::remove(lock);
        EXPECT_TRUE(eventually([&] { return owner.keep_up(); }, std::chrono::seconds(4)));
        EXPECT_EQ(owner.moves(), 2u);

        // Another instance took it first: final.
        fs::remove(lock);
        auto other = InstanceLock::take(dir.path());
        ASSERT_TRUE(other);
        EXPECT_FALSE(owner.may_write());
        other = InstanceLock();
        fs::remove(lock);
        EXPECT_FALSE(owner.may_write());
        EXPECT_TRUE(owner.given_up());
        EXPECT_EQ(owner.notice(), "Another Sonderquay window took over this library: changes made here are no longer saved");
    }
}

// Another window takes the folder whose lock file was deleted, writes the key and ends.
void another_window_writes(const fs::path& data, std::string_view key) {
    auto taken = InstanceLock::take(data);
    ASSERT_TRUE(taken);
    Storage other(data);
    other.set_owner(std::make_shared<FolderOwner>(std::move(*taken), data));
    ASSERT_TRUE(storage::write_key(other, key, "the other window's"));
}

void another_window_saves(const fs::path& data) { another_window_writes(data, "library/queue"); }

// A window whose lock file went away takes the lock back only to find out what happened
// meanwhile. Another window that took the folder, saved and ended left its record there: that
// window's saves stand, and this one writes nothing more, letting go of the lock for later
// starts. So does anything but a record of this window's, read whole and as a file: a link, a
// folder, a file too long to be one (read no further than a record's size). A record gone
// (with the folder's other files) means nobody took the folder, unless another window's lock
// file is there: the lock is held again and what the folder lost is written.
TEST(FolderOwner, ALockTakenBackAfterAnotherWindowHeldTheFolderWritesNothingMore) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> meanwhile;
        bool writes;
    } cases[] = {
        {"another window saved and ended", another_window_saves, false},
        {"the record cannot be read", [](const fs::path& data) {
             fs::remove(data / owner_record_name);
             fs::create_directory(data / owner_record_name);
         },
         false},
        {"the record is gone", [](const fs::path& data) { fs::remove(data / owner_record_name); }, true},
        // The lock file that window made is there: the record may have gone after it saved.
        {"another window saved and ended, then its record went",
         [](const fs::path& data) {
             another_window_saves(data);
             fs::remove(data / owner_record_name);
         },
         false},
        // Nothing but a small regular file, read as it is, is a record this window wrote.
        {"the record is a link to a copy of this window's own", [](const fs::path& data) {
             fs::copy_file(data / owner_record_name, data / "copy");
             fs::remove(data / owner_record_name);
             fs::create_symlink(data / "copy", data / owner_record_name);
         },
         false},
        {"this window's own record, longer than a record", [](const fs::path& data) {
             test::write_text(data / owner_record_name,
                              test::read_text(data / owner_record_name) + std::string(max_owner_record, '\n'));
         },
         false},
        {"a record of a terabyte", [](const fs::path& data) { fs::resize_file(data / owner_record_name, 1ull << 40); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path data = dir / "data", lock = data / "instance.lock";
        auto taken = InstanceLock::take(data);
        ASSERT_TRUE(taken);
        Storage storage(data);
        const auto owner = std::make_shared<FolderOwner>(std::move(*taken), data);
        storage.set_owner(owner);
        ASSERT_TRUE(storage::write_key(storage, "library/queue", "this window's"));
        fs::remove(lock);
        c.meanwhile(data);
        if (::testing::Test::HasFatalFailure()) return;
        const std::string queue = test::read_text(data / "library%2fqueue.bin");

        (void)storage::write_key(storage, "library/queue", "this window's, later");
        EXPECT_EQ(owner->may_write(), c.writes);
        EXPECT_EQ(owner->moves(), c.writes ? 1u : 0u);
        EXPECT_EQ(lock_held(lock), c.writes);
        if (c.writes) {
            EXPECT_EQ(test::read_text(data / "library%2fqueue.bin"), "this window's, later");
            continue;
        }
        EXPECT_EQ(test::read_text(data / "library%2fqueue.bin"), queue);
        EXPECT_TRUE(owner->given_up());
        EXPECT_EQ(owner->notice(), "Another Sonderquay window took over this library: changes made here are no longer saved");
    }
}

// Another window takes the folder while a write of this one waits on the disk (a flush may take
// seconds): the owner is asked again just before the rename, so the other window's value
// stands, no temporary is left behind, and a key written with others counts as not written.
// Before, the owner was asked only before the temporary file was made. A resume position and a
// thumbnail, each as its writer writes it.
TEST(FolderOwner, AWriteUnderWayWhenAnotherWindowTakesTheFolderLeavesItsValue) {
    const struct {
        std::string_view key;
        bool with_others;
    } cases[] = {{"resume:film.mkv", true}, {"library/art/00000000000000ff", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        test::TempDir dir;
        const fs::path data = dir / "data";
        auto taken = InstanceLock::take(data);
        ASSERT_TRUE(taken);
        Storage storage(data);
        storage.set_owner(std::make_shared<FolderOwner>(std::move(*taken), data));
        const std::function<void()> take_over = [&] {
            fs::remove(data / "instance.lock");
            another_window_writes(data, c.key);
        };
        during_flush = &take_over;
        const std::string name = storage::key_file_name(c.key);
        const std::vector<uint8_t> ours = {'o', 'u', 'r', 's'};
        if (c.with_others) {
            std::string why;
            EXPECT_EQ(storage::write_key_files(storage, {{name, ours}}, &why), std::vector{name});
            EXPECT_EQ(why, storage::withheld_text);
        } else {
            (void)storage::write_key(storage, c.key, ours);
        }
        EXPECT_FALSE(during_flush.load());
        EXPECT_EQ(test::read_text(data / name), "the other window's");
        for (const auto& entry : fs::directory_iterator(data))
            EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
    }
}

// A take whose record could not be written (the folder read-only at the start, an older run's
// record left in it) writes it before the next save once it can, so that taking the lock back
// later finds this window's own record and writes on. Lost before that save, the lock is taken
// back over the older record, which nobody else replaced.
TEST(FolderOwner, ARecordNotWrittenAtTheTakeIsWrittenBeforeTheNextSave) {
    for (const bool lost_first : {false, true}) {
        SCOPED_TRACE(lost_first ? "lock lost before the save" : "lock lost after the save");
        test::TempDir dir;
        const fs::path data = dir / "data", lock = data / "instance.lock";
        fs::create_directories(data);
        test::write_text(lock, "");
        test::write_text(data / owner_record_name, "kwz-instance-owner 1\ntoken=0123456789abcdef0123456789abcdef\npid=7\n");
        fs::permissions(lock, fs::perms(0666));
        fs::permissions(data, fs::perms(0555));
        if (test::is_root()) {
            ASSERT_EQ(::chown(data.c_str(), testkit::unprivileged_uid, testkit::unprivileged_uid), 0);
        }
        const auto said = test::as_unprivileged([&] {
            auto taken = InstanceLock::take(data);
            if (!taken) return std::string("no lock");
            FolderOwner owner(std::move(*taken), data);
            const std::string left = test::read_text(data / owner_record_name);
            fs::permissions(data, fs::perms(0755));
            if (lost_first) fs::remove(lock);
            const bool saves = owner.may_write();
            const bool recorded = test::read_text(data / owner_record_name) != left;
            fs::remove(lock);
            const bool saves_again = owner.may_write();
            return std::to_string(saves) + std::to_string(recorded) + std::to_string(saves_again) +
                   std::to_string(owner.moves());
        });
        EXPECT_EQ(said, lost_first ? "1112" : "1111");
    }
}

// A take whose record cannot be written (a rename onto it fails: here, at the start or when
// the lock is taken back) writes nothing else and says why, trying again at each save and
// every few seconds; once the record is on the disk, what was held back is to be written anew.
// Before, the window saved on, and another window's retake later wrote over those saves.
TEST(FolderOwner, NothingIsWrittenUntilTheRecordOfTheTakeIs) {
    for (const bool at_start : {true, false}) {
        SCOPED_TRACE(at_start ? "at the start" : "at a retake");
        test::TempDir dir;
        const fs::path data = dir / "data", queue = data / "library%2fqueue.bin";
        auto taken = InstanceLock::take(data);
        ASSERT_TRUE(taken);
        if (at_start) record_rename_failure = ENOSPC;
        const auto owner = std::make_shared<FolderOwner>(std::move(*taken), data);
        Storage storage(data);
        storage.set_owner(owner);
        if (!at_start) {
            ASSERT_TRUE(storage::write_key(storage, "library/queue", "before"));
            fs::remove(data / "instance.lock");
            record_rename_failure = ENOSPC;
        }
        const std::string queue_before = test::read_text(queue);
        (void)storage::write_key(storage, "library/queue", "held back");
        EXPECT_FALSE(owner->may_write());
        EXPECT_FALSE(owner->given_up());
        EXPECT_EQ(test::read_text(queue), queue_before);
        EXPECT_EQ(owner->notice(), "This library's instance.owner file cannot be written (No space left on device): "
                                   "changes made here are not saved until it can be");
        EXPECT_EQ(storage.losses(), 0u);

        record_rename_failure = 0;
        EXPECT_FALSE(owner->keep_up());  // tried a moment ago
        if (at_start) EXPECT_TRUE(eventually([&] { return owner->keep_up(); }, std::chrono::seconds(4)));
        else EXPECT_TRUE(owner->may_write());
        EXPECT_FALSE(owner->notice());
        EXPECT_TRUE(test::read_text(data / owner_record_name).starts_with("kwz-instance-owner 1\n"));
        EXPECT_EQ(storage.losses(), 1u);
        EXPECT_TRUE(storage::write_key(storage, "library/queue", "written"));
        EXPECT_EQ(test::read_text(queue), "written");
    }
}

// A record that cannot be read for a passing reason when the lock is taken back (no descriptor
// left for a moment, a signal, an error of the disk) is no sign of another window: the lock is
// kept, nothing is written meanwhile and the window says why. The next save reads it again, and
// the per-frame look only every few seconds, as it tries a lock file that cannot be made again.
// Before, this ended the window's saves for the rest of its run, and later the per-frame look
// read it on every frame. Another reason counts as another window's record.
TEST(FolderOwner, ARecordReadFailingForAPassingReasonIsReadAgainAtTheNextSaveAndEveryFewSeconds) {
    for (const int failure : {EMFILE, ENFILE, EINTR, EAGAIN, ENOMEM, EIO, EACCES}) {
        SCOPED_TRACE(std::strerror(failure));
        const bool passing = failure != EACCES;
        test::TempDir dir;
        const fs::path data = dir / "data", lock = data / "instance.lock", queue = data / "library%2fqueue.bin";
        auto taken = InstanceLock::take(data);
        ASSERT_TRUE(taken);
        const auto owner = std::make_shared<FolderOwner>(std::move(*taken), data);
        Storage storage(data);
        storage.set_owner(owner);
        ASSERT_TRUE(storage::write_key(storage, "library/queue", "before"));
        fs::remove(lock);

        record_open_failure = failure;
        (void)storage::write_key(storage, "library/queue", "held back");
        EXPECT_FALSE(owner->may_write());
        EXPECT_EQ(test::read_text(queue), "before");
        EXPECT_EQ(owner->given_up(), !passing);
        EXPECT_EQ(lock_held(lock), passing);  // no other start takes the folder meanwhile
        if (!passing) {
            record_open_failure = 0;
            continue;
        }
        EXPECT_EQ(owner->notice(), "This library's instance.owner file cannot be read (" +
                                       io_error_text(std::error_code(failure, std::generic_category())) +
                                       "): changes made here are not saved until it can be");
        // Frame after frame, the look reads it no more.
        const int reads = record_opens;
        for (int frame = 0; frame < 60; ++frame) EXPECT_FALSE(owner->keep_up());
        EXPECT_EQ(record_opens - reads, 0);

        record_open_failure = 0;
        EXPECT_FALSE(owner->keep_up());  // tried a moment ago
        // The per-frame look reads it again by itself once its spacing has passed (once is
        // enough to show it); a save reads it at once.
        if (failure == EIO) EXPECT_TRUE(eventually([&] { return owner->keep_up(); }, std::chrono::seconds(4)));
        else EXPECT_TRUE(owner->may_write());
        EXPECT_FALSE(owner->notice());
        EXPECT_EQ(owner->moves(), 1u);
        EXPECT_EQ(storage.losses(), 1u);
        EXPECT_TRUE(storage::write_key(storage, "library/queue", "written"));
        EXPECT_EQ(test::read_text(queue), "written");
    }
}

}  // namespace
}  // namespace kwz::host
