// One writer per data folder: the lock file, the hand-over socket and the claim a start makes,
// with real sockets between threads of the test.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <functional>
#include <future>
#include <sstream>

#include "kwz-host-desktop/src/handover.h"
#include "kwz-host-desktop/src/instance.h"
#include "kwz-host-desktop/src/storage.h"
#include "kwz-host-desktop/tests/bus_support.h"
#include "kwz-host-desktop/tests/deep_folder.h"
#include "kwz-host-desktop/tests/test_support.h"

namespace {
// Run at the next flock of this test program, before the lock is tried; it stays for the one
// after when it says so.
std::function<bool()> before_flock;
}  // namespace

extern "C" int flock(int fd, int operation) noexcept {
    // Other tests lock files from several threads at once: they only read the empty hook.
    if (before_flock) {
        auto hook = std::exchange(before_flock, nullptr);
        if (hook()) before_flock = std::move(hook);
    }
    static const auto real = reinterpret_cast<int (*)(int, int)>(::dlsym(RTLD_NEXT, "flock"));
    return real(fd, operation);
}

namespace kwz::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using handover::Paths;
using test::eventually;

TEST(InstanceLock, OnlyAPlainFileIsLocked) {
    // None of these may block the start or be followed elsewhere; each is left as it was.
    const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
        {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p); }},
        {"link to a file", [](const fs::path& p) {
             test::write_text(p.parent_path() / "real", "");
             fs::create_symlink("real", p);
         }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        const fs::path lock = dir / "instance.lock";
        make(lock);
        const auto type = fs::symlink_status(lock).type();
        const auto taken = InstanceLock::take(dir.path());
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error().kind, LockFailure::NotRegular);
        EXPECT_EQ(fs::symlink_status(lock).type(), type);
    }
}

// The lock file opened is removed and made anew before it is locked: the lock on the old one
// holds nothing, so the new one is taken, or found held by the start that made it. A name that
// changes at every try ends the take after a few.
TEST(InstanceLock, ALockFileChangedBeforeItIsLockedIsTakenAnew) {
    test::TempDir dir;
    const fs::path lock = dir / "instance.lock";
    std::optional<InstanceLock> other;
    const auto made_anew = [&] {
        fs::remove(lock);
        test::write_text(lock, "");
    };
    const struct {
        const char* name;
        std::function<bool()> change;
        std::optional<LockFailure> failure;
    } cases[] = {
        {"made anew", [&] { return made_anew(), false; }, std::nullopt},
        {"made anew and locked by another start", [&] {
             fs::remove(lock);
             other = InstanceLock::take(dir.path()).value();
             return false;
         },
         LockFailure::Busy},
        {"made anew at every try", [&] { return made_anew(), true; }, LockFailure::Unusable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(lock);
        other.reset();
        before_flock = c.change;
        const auto taken = InstanceLock::take(dir.path());
        before_flock = nullptr;
        EXPECT_EQ(taken ? std::nullopt : std::optional(taken.error().kind), c.failure);
        EXPECT_TRUE(!taken || taken->still_named(dir.path()));
        EXPECT_EQ(test::lock_free(lock.string()), !taken && !other);
    }
}

TEST(Handover, RequestsRoundTripAndBadOnesAreRefused) {
    for (const bool play : {true, false}) {
        const handover::Request request{{"/music/a b.flac", "/x/\xff\xfe.ogg", "/"}, play};
        EXPECT_EQ(handover::parse(handover::encode(request)), request);
    }

    auto bytes = [](std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); };
    const std::string head("KWZO\x01", 5), long_path = "/" + std::string(handover::max_path_bytes, 'a');
    const std::pair<const char*, std::vector<uint8_t>> bad[] = {
        {"empty", {}},
        {"no paths", bytes(head)},
        {"another kind", bytes(std::string("KWZO\x03/a", 7) + '\0')},
        {"cut inside a path", bytes(head + "/a")},
        {"relative", bytes(head + std::string("a\0", 2))},
        {"empty path", bytes(head + std::string("/a\0\0", 4))},
        {"path too long", bytes(head + long_path + '\0')},
        {"too long", bytes(head + std::string(handover::max_request_bytes, '/'))},
    };
    for (const auto& [name, request] : bad) EXPECT_FALSE(handover::parse(request)) << name;
}

TEST(Handover, ManyFilesAreSplitIntoRequestsTheListenerTakes) {
    Paths paths;
    for (int i = 0; i < 600; ++i) paths.push_back("/" + std::to_string(i) + std::string(handover::max_path_bytes - 8, 'a'));
    const auto requests = handover::split(paths);
    ASSERT_EQ(requests.size(), 3u);
    Paths joined;
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].play, i == 0);
        const auto bytes = handover::encode(requests[i]);
        EXPECT_LE(bytes.size(), handover::max_request_bytes);
        EXPECT_EQ(handover::parse(bytes), requests[i]);
        joined.insert(joined.end(), requests[i].paths.begin(), requests[i].paths.end());
    }
    EXPECT_EQ(joined, paths);
    EXPECT_TRUE(handover::split({}).empty());
}

// A raw client: sends the bytes, closes its side and gives the answer (or none).
std::optional<char> raw_request(const fs::path& socket, std::string_view bytes) {
    const int fd = test::connect_unix(socket);
    std::optional<char> reply;
    char c;
    if (fd >= 0 && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()) &&
        ::shutdown(fd, SHUT_WR) == 0 && ::recv(fd, &c, 1, 0) == 1)
        reply = c;
    if (fd >= 0) ::close(fd);
    return reply;
}

// Polls the listener until `done` is ready (or a generous while); gives what it took.
template <typename T>
std::vector<handover::Request> serve(handover::Listener& listener, std::future<T>& done) {
    std::vector<handover::Request> taken;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (done.wait_for(10ms) != std::future_status::ready && std::chrono::steady_clock::now() < end)
        for (auto& request : listener.poll(std::chrono::steady_clock::now())) taken.push_back(std::move(request));
    return taken;
}

TEST(Handover, TheListenerTakesWholeRequestsAndSurvivesBadPeers) {
    test::TempDir dir;
    const fs::path socket = dir / "s.sock";
    EXPECT_EQ(handover::send(socket, {{"/a"}}, 1s), std::unexpected(handover::SendFailure::NoListener));
    {
        auto listener = handover::Listener::open(socket);
        ASSERT_TRUE(listener) << listener.error();
        EXPECT_EQ(fs::status(socket).permissions(), fs::perms(0600));

        // A request that breaks the rules is refused; one that never ends is dropped.
        auto garbage = std::async(std::launch::async, [&] { return raw_request(socket, "hello"); });
        EXPECT_TRUE(serve(*listener, garbage).empty());
        EXPECT_EQ(garbage.get(), 'n');
        const int silent = test::connect_unix(socket);
        ASSERT_GE(silent, 0);
        EXPECT_TRUE(listener->poll(std::chrono::steady_clock::now()).empty());
        EXPECT_TRUE(listener->poll(std::chrono::steady_clock::now() + 1min).empty());
        char c;
        EXPECT_EQ(::recv(silent, &c, 1, 0), 0);  // closed without an answer
        ::close(silent);

        const handover::Request request{{"/music/one.flac", "/music/two words.mp3"}, true};
        auto sent = std::async(std::launch::async, [&] { return handover::send(socket, request, 10s); });
        EXPECT_EQ(serve(*listener, sent), std::vector{request});
        EXPECT_TRUE(sent.get());
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
}

// Clients that connect and say nothing, or stop halfway, more of them than are served at
// once: a start's request is still taken and answered, and each stalled client is let go.
TEST(Handover, StalledClientsDoNotTurnAStartAway) {
    test::TempDir dir;
    const fs::path socket = dir / "s.sock";
    auto listener = handover::Listener::open(socket);
    ASSERT_TRUE(listener) << listener.error();
    std::vector<int> stalled;
    for (int i = 0; i < 40; ++i) {
        const int fd = test::connect_unix(socket);
        ASSERT_GE(fd, 0);
        if (i % 3 == 0) {
            ASSERT_EQ(::send(fd, "KWZO\x01/half", 10, MSG_NOSIGNAL), 10);
        }
        stalled.push_back(fd);
    }
    EXPECT_TRUE(listener->poll(std::chrono::steady_clock::now()).empty());

    const handover::Request request{{"/music/one.flac"}, true};
    auto sent = std::async(std::launch::async, [&] { return handover::send(socket, request, 10s); });
    EXPECT_EQ(serve(*listener, sent), std::vector{request});
    EXPECT_TRUE(sent.get());

    EXPECT_TRUE(listener->poll(std::chrono::steady_clock::now() + 1min).empty());
    for (const int fd : stalled) {
        char c;
        EXPECT_EQ(::recv(fd, &c, 1, 0), 0);  // closed without an answer
        ::close(fd);
    }
}

TEST(Handover, TheSocketIsNamedAfterTheLockFileInAPrivateFolder) {
    test::TempDir dir, runtime;
    fs::create_directories(dir / "data");
    test::write_text(dir / "data" / "instance.lock", "");
    test::write_text(dir / "other.lock", "");
    fs::create_directories(dir / "other");
    fs::create_hard_link(dir / "other.lock", dir / "other" / "instance.lock");
    fs::create_directory_symlink("data", dir / "link");

    fs::permissions(runtime.path(), fs::perms(0700));
    test::EnvVar private_runtime("XDG_RUNTIME_DIR", runtime.path().c_str());
    const auto socket = handover::socket_path(dir / "data");
    ASSERT_TRUE(socket) << socket.error();
    EXPECT_EQ(socket->parent_path(), runtime.path());
    EXPECT_EQ(handover::socket_path(dir / "link"), socket);
    EXPECT_NE(handover::socket_path(dir / "other"), socket);
    EXPECT_FALSE(handover::socket_path(dir / "none"));

    // A runtime folder others may enter is not used.
    fs::permissions(runtime.path(), fs::perms(0755));
    const auto elsewhere = handover::socket_path(dir / "data");
    ASSERT_TRUE(elsewhere) << elsewhere.error();
    EXPECT_NE(elsewhere->parent_path(), runtime.path());
    EXPECT_EQ(elsewhere->filename(), socket->filename());
}

class InstanceClaim : public ::testing::Test {
protected:
    fs::path data() const { return dir_ / "data"; }
    fs::path lock() const { return data() / "instance.lock"; }
    // The claim of a start that keeps its window.
    instance::Claim window_claim(const std::vector<std::string>& files, std::ostream& err) const {
        auto claimed = instance::claim(data(), files, err);
        EXPECT_TRUE(std::holds_alternative<instance::Claim>(claimed));
        return std::get<instance::Claim>(std::move(claimed));
    }
    // A start that hands `files` over, run beside the holder's listener: what the listener
    // took and the start's exit code (-1 when it kept a window).
    std::pair<std::vector<handover::Request>, int> hand_over(handover::Listener& listener,
                                                             const std::vector<std::string>& files,
                                                             std::ostringstream& err) const {
        auto start = std::async(std::launch::async, [&] { return instance::claim(data(), files, err); });
        auto taken = serve(listener, start);
        const auto result = start.get();
        const auto* handed = std::get_if<instance::HandedOver>(&result);
        return {std::move(taken), handed ? handed->exit_code : -1};
    }
    test::TempDir dir_, runtime_;
    test::EnvVar runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
    void SetUp() override { fs::permissions(runtime_.path(), fs::perms(0700)); }
};

TEST_F(InstanceClaim, LaterStartsHandTheirFilesOverOrSaveNothing) {
    std::ostringstream err;
    std::optional<instance::Claim> first = window_claim({}, err);
    ASSERT_TRUE(first->owner);
    EXPECT_TRUE(first->owner->may_write());
    ASSERT_TRUE(first->listener) << err.str();
    EXPECT_FALSE(first->owner->notice());

    // Files: their absolute paths reach the holder and this start is done.
    test::write_text(dir_ / "one.flac", "");
    test::write_text(dir_ / "two words.mp3", "");
    const fs::path relative = fs::relative(dir_ / "one.flac");
    std::ostringstream quiet;
    const auto [taken, code] =
        hand_over(*first->listener, {relative.string(), "file://" + (dir_ / "two%20words.mp3").string()}, quiet);
    const handover::Request want{{dir_ / "one.flac", dir_ / "two words.mp3"}, true};
    EXPECT_EQ(taken, std::vector{want});
    EXPECT_EQ(code, 0) << quiet.str();

    // No files: it runs, saving nothing, and says so.
    auto second = window_claim({}, err);
    EXPECT_TRUE(second.busy);
    EXPECT_FALSE(second.owner->may_write());
    EXPECT_TRUE(second.owner->notice());
    EXPECT_NE(err.str().find("will not be saved"), std::string::npos) << err.str();

    // A holder that does not listen: the files stay here, and nothing is saved.
    first->listener.reset();
    err.str("");
    auto third = window_claim({(dir_ / "one.flac").string()}, err);
    EXPECT_TRUE(third.owner->notice());
    EXPECT_NE(err.str().find("could not pass the files"), std::string::npos) << err.str();

    // Once the holder ends, its socket's name is gone with the lock.
    first->listener = handover::Listener::open(*handover::socket_path(data())).value();
    const fs::path socket = *handover::socket_path(data());
    first.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
    EXPECT_TRUE(test::lock_free(lock().string()));
}

// A save cut short between its write and its rename leaves its temporary: the next start
// that takes the folder removes it, while a start that finds the folder taken leaves the
// holder's own saves under way alone.
TEST_F(InstanceClaim, TheHolderRemovesTemporariesThatSavesCutShortLeft) {
    fs::create_directories(data() / "cache");
    const fs::path left = data() / "library%2ffavorites.x1Y2z3.tmp", cover = data() / "cache" / ".cover.Q9w8E7.tmp";
    test::write_text(left, "KWZF cut short");
    test::write_text(cover, "\x89PNG cut short");
    std::ostringstream err;
    auto holder = window_claim({}, err);
    ASSERT_TRUE(holder.owner->may_write());
    EXPECT_FALSE(fs::exists(left));
    EXPECT_FALSE(fs::exists(cover));
    test::write_text(left, "KWZF being written");
    auto second = window_claim({}, err);
    EXPECT_TRUE(second.busy);
    EXPECT_EQ(test::read_text(left), "KWZF being written");
}

TEST_F(InstanceClaim, FilesTheHolderWouldRefuseAreNamedAndTheRestAllReachIt) {
    std::ostringstream err;
    auto holder = window_claim({}, err);
    ASSERT_TRUE(holder.listener) << err.str();
    const fs::path pipe = dir_ / "pipe.mp3", gone = dir_ / "gone.flac";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string too_long = "/" + std::string(handover::max_path_bytes, 'a');
    test::write_text(dir_ / "near.flac", "");
    const fs::path near = fs::relative(dir_ / "near.flac");
    // More than one request holds: files deep in folders of long names.
    fs::path long_way = dir_.path();
    while (long_way.native().size() < 3700) long_way /= std::string(200, 'd');
    fs::create_directories(long_way);
    std::vector<std::string> files = {near.string(), pipe.string(), too_long, gone.string()};
    for (int i = 0; i < 300; ++i) {
        test::write_text(long_way / std::to_string(i), "");
        files.push_back((long_way / std::to_string(i)).string());
    }

    std::ostringstream said;
    const auto [taken, code] = hand_over(*holder.listener, files, said);
    ASSERT_EQ(taken.size(), 2u) << said.str();
    EXPECT_TRUE(taken[0].play);
    EXPECT_FALSE(taken[1].play);
    Paths got;
    for (const auto& request : taken) got.insert(got.end(), request.paths.begin(), request.paths.end());
    ASSERT_EQ(got.size(), 301u);
    EXPECT_EQ(got.front(), dir_ / "near.flac");  // the ".." parts of the way from here are folded
    EXPECT_EQ(got.back(), files.back());
    EXPECT_EQ(code, 1);
    EXPECT_NE(said.str().find(pipe.string() + ": it is a named pipe, not a file\n"), std::string::npos) << said.str();
    EXPECT_NE(said.str().find("longer than 4096 bytes"), std::string::npos) << said.str();
    EXPECT_NE(said.str().find("not passed to the running window: " + gone.string() + ": No such file or directory\n"),
              std::string::npos)
        << said.str();

    // Nothing left to send: named, and the start ends without a window.
    said.str("");
    const auto [none, failed] = hand_over(*holder.listener, {pipe.string()}, said);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(failed, 1);
    EXPECT_NE(said.str().find("not passed to the running window: " + pipe.string()), std::string::npos) << said.str();

    // A name typed in a folder too deep for a full path: refused for that length.
    said.str("");
    const fs::path before = fs::current_path();
    const test::DeepFolder deep(dir_.path());
    ASSERT_TRUE(deep.enter());
    const auto [from_deep, deep_code] = hand_over(*holder.listener, {"b.wav"}, said);
    fs::current_path(before);
    EXPECT_TRUE(from_deep.empty());
    EXPECT_EQ(deep_code, 1);
    EXPECT_NE(said.str().find("not passed to the running window: b.wav: the path is longer than 4096 bytes\n"),
              std::string::npos)
        << said.str();
}

// A start whose lock file cannot be opened or locked saves nothing and says why; before, it
// went on as a second writer. Each start runs in a process of its own.
TEST_F(InstanceClaim, ALockThatCannotBeHadGivesStartsThatSaveNothing) {
    fs::create_directories(data());
    test::write_text(lock(), "");
    // Left behind by a run as another user (root here): this user may not open it to write.
    fs::permissions(lock(), fs::perms(0444));
    if (test::is_root()) {
        ASSERT_EQ(::chown(data().c_str(), testkit::unprivileged_uid, testkit::unprivileged_uid), 0);
    }
    const auto start = [&] {
        std::ostringstream err;
        auto claim = window_claim({}, err);
        Storage storage(data());
        storage.set_owner(claim.owner);
        (void)storage::write_key(storage, "settings/app", "kept");
        return claim.owner->notice().value_or("<writes>") + "|" + std::to_string(fs::exists(data() / "settings%2fapp.bin")) +
               "|" + err.str();
    };
    // With no descriptors left, any file fails to open.
    const auto no_descriptors = [] {
        const int lowest = ::open("/dev/null", O_RDONLY);
        rlimit limit{};
        if (lowest < 0 || ::close(lowest) != 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
        limit.rlim_cur = static_cast<rlim_t>(lowest);
        return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    };
    const std::string no_access = "The data folder cannot be locked (Permission denied): changes made here will not be saved";
    for (int run = 0; run < 2; ++run) {
        const auto said = test::as_unprivileged(start);
        ASSERT_TRUE(said);
        EXPECT_EQ(said->substr(0, said->find("|sonderquay")), no_access + "|0") << *said;
        EXPECT_NE(said->find("cannot lock the data folder: " + lock().string() + ": Permission denied; changes made in "
                             "this window will not be saved\n"),
                  std::string::npos)
            << *said;
    }
    fs::permissions(lock(), fs::perms(0644));
    const auto said = testkit::in_child(no_descriptors, start);
    ASSERT_TRUE(said);
    EXPECT_TRUE(said->starts_with("The data folder cannot be locked (Too many open files)")) << *said;
    EXPECT_FALSE(fs::exists(data() / "settings%2fapp.bin"));
}

// On a read-only drive nothing can be locked or written, and the window says why.
TEST_F(InstanceClaim, AFolderOnAReadOnlyDriveGivesAStartThatSavesNothing) {
    fs::create_directories(data());
    const auto read_only_drive = [&] {
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", data().c_str(), "tmpfs", MS_RDONLY, nullptr) == 0;
    };
    if (!testkit::in_child(read_only_drive, [] { return std::string(); }))
        GTEST_SKIP() << "no read-only drive can be mounted here";
    const auto said = testkit::in_child(read_only_drive, [&] {
        std::ostringstream err;
        return window_claim({}, err).owner->notice().value_or("<writes>");
    });
    ASSERT_TRUE(said);
    EXPECT_EQ(*said, "The data folder cannot be locked (Read-only file system): changes made here will not be saved");
}

// The window that holds the folder and finds its lock file gone or replaced takes the lock
// again, and its socket follows; when another start took the folder first, it stops writing.
TEST_F(InstanceClaim, AHolderWhoseLockFileWentAwayTakesItAgainOrStopsWriting) {
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"lock file deleted", [this] { fs::remove(lock()); }},
        {"data folder deleted", [this] { fs::remove_all(data()); }},
        {"lock file replaced", [this] {
             test::write_text(dir_ / "other", "");
             fs::rename(dir_ / "other", lock());
         }},
    };
    for (const auto& [name, change] : changes) {
        for (const bool other_start_first : {false, true}) {
            SCOPED_TRACE(std::string(name) + (other_start_first ? ", another start first" : ""));
            fs::remove_all(data());
            std::ostringstream err;
            auto holder = window_claim({}, err);
            ASSERT_TRUE(holder.listener) << err.str();
            Storage storage(data());
            storage.set_owner(holder.owner);
            change();
            std::optional<instance::Claim> other;
            if (other_start_first) other = window_claim({}, err);
            holder.follow(err);

            // One writer, and files sent to the folder's socket reach it.
            instance::Claim& writer = other_start_first ? *other : holder;
            EXPECT_TRUE(writer.owner->may_write());
            ASSERT_TRUE(writer.listener) << err.str();
            EXPECT_FALSE(test::lock_free(lock().string()));
            std::ostringstream quiet;
            test::write_text(dir_ / "a.flac", "");
            EXPECT_EQ(hand_over(*writer.listener, {(dir_ / "a.flac").string()}, quiet).first.size(), 1u) << quiet.str();

            (void)storage::write_key(storage, "settings/app", "from the first");
            EXPECT_EQ(fs::exists(data() / "settings%2fapp.bin"), !other_start_first);
            EXPECT_EQ(holder.owner->may_write(), !other_start_first);
            if (!other_start_first) continue;
            EXPECT_FALSE(holder.listener);
            EXPECT_EQ(holder.owner->notice(),
                      "Another Sonderquay window took over this library: changes made here are no longer saved");
            EXPECT_NE(err.str().find("this window no longer holds the data folder"), std::string::npos) << err.str();
        }
    }
}

TEST_F(InstanceClaim, ABrokenLockFileIsSaidAtOnceAndNothingIsSaved) {
    fs::create_directories(data());
    ASSERT_EQ(::mkfifo(lock().c_str(), 0600), 0);
    std::ostringstream err;
    const auto claim = window_claim({"/music/one.flac"}, err);
    EXPECT_FALSE(claim.busy);
    EXPECT_TRUE(claim.owner->notice());
    EXPECT_NE(err.str().find("instance.lock: it is not a regular file"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace kwz::host
