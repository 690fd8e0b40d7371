// One writer per data folder: the lock file, the hand-over socket and the claim a start makes,
// with real sockets between threads of the test.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <functional>
#include <future>
#include <sstream>

#include "kwz-host-desktop/src/handover.h"
#include "kwz-host-desktop/src/instance.h"
#include "kwz-host-desktop/tests/bus_support.h"
#include "kwz-host-desktop/tests/test_support.h"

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
        EXPECT_EQ(taken.error(), LockFailure::NotRegular);
        EXPECT_EQ(fs::symlink_status(lock).type(), type);
    }
}

TEST(Handover, RequestsRoundTripAndBadOnesAreRefused) {
    const Paths paths = {"/music/a b.flac", "/x/\xff\xfe.ogg", "/"};
    EXPECT_EQ(handover::parse(handover::encode(paths)), paths);

    auto bytes = [](std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); };
    const std::string head("KWZO\x01", 5), long_path = "/" + std::string(handover::max_path_bytes, 'a');
    const std::pair<const char*, std::vector<uint8_t>> bad[] = {
        {"empty", {}},
        {"no paths", bytes(head)},
        {"another magic", bytes(std::string("KWZO\x02/a", 7) + '\0')},
        {"cut inside a path", bytes(head + "/a")},
        {"relative", bytes(head + std::string("a\0", 2))},
        {"empty path", bytes(head + std::string("/a\0\0", 4))},
        {"path too long", bytes(head + long_path + '\0')},
        {"too long", bytes(head + std::string(handover::max_request_bytes, '/'))},
    };
    for (const auto& [name, request] : bad) EXPECT_FALSE(handover::parse(request)) << name;
}

// A raw client's connected socket, or -1.
int connect_to(const fs::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

// A raw client: sends the bytes, closes its side and gives the answer (or none).
std::optional<char> raw_request(const fs::path& socket, std::string_view bytes) {
    const int fd = connect_to(socket);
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
std::vector<Paths> serve(handover::Listener& listener, std::future<T>& done) {
    std::vector<Paths> taken;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (done.wait_for(10ms) != std::future_status::ready && std::chrono::steady_clock::now() < end)
        for (auto& paths : listener.poll(std::chrono::steady_clock::now())) taken.push_back(std::move(paths));
    return taken;
}

TEST(Handover, TheListenerTakesWholeRequestsAndSurvivesBadPeers) {
    test::TempDir dir;
    const fs::path socket = dir / "s.sock";
    EXPECT_EQ(handover::send(socket, {"/a"}, 1s), std::unexpected(handover::SendFailure::NoListener));
    {
        auto listener = handover::Listener::open(socket);
        ASSERT_TRUE(listener) << listener.error();
        EXPECT_EQ(fs::status(socket).permissions(), fs::perms(0600));

        // A request that breaks the rules is refused; one that never ends is dropped.
        auto garbage = std::async(std::launch::async, [&] { return raw_request(socket, "hello"); });
        EXPECT_TRUE(serve(*listener, garbage).empty());
        EXPECT_EQ(garbage.get(), 'n');
        const int silent = connect_to(socket);
        ASSERT_GE(silent, 0);
        EXPECT_TRUE(listener->poll(std::chrono::steady_clock::now()).empty());
        EXPECT_TRUE(listener->poll(std::chrono::steady_clock::now() + 1min).empty());
        char c;
        EXPECT_EQ(::recv(silent, &c, 1, 0), 0);  // closed without an answer
        ::close(silent);

        const Paths paths = {"/music/one.flac", "/music/two words.mp3"};
        auto sent = std::async(std::launch::async, [&] { return handover::send(socket, paths, 10s); });
        EXPECT_EQ(serve(*listener, sent), std::vector<Paths>{paths});
        EXPECT_TRUE(sent.get());
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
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
    test::TempDir dir_, runtime_;
    test::EnvVar runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
    void SetUp() override { fs::permissions(runtime_.path(), fs::perms(0700)); }
};

TEST_F(InstanceClaim, LaterStartsHandTheirFilesOverOrSaveNothing) {
    std::ostringstream err;
    auto first = instance::claim(data(), {}, err);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->lock.held());
    ASSERT_TRUE(first->listener) << err.str();
    EXPECT_FALSE(first->read_only_notice);

    // Files: their absolute paths reach the holder and this start is done.
    auto handed = std::async(std::launch::async, [&] {
        std::ostringstream quiet;
        return instance::claim(data(), {"one.flac", "file:///music/two%20words.mp3"}, quiet).has_value();
    });
    const Paths want = {fs::current_path() / "one.flac", "/music/two words.mp3"};
    EXPECT_EQ(serve(*first->listener, handed), std::vector<Paths>{want});
    EXPECT_FALSE(handed.get());

    // No files: it runs, saving nothing, and says so.
    auto second = instance::claim(data(), {}, err);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->busy);
    EXPECT_FALSE(second->lock.held());
    EXPECT_TRUE(second->read_only_notice);
    EXPECT_NE(err.str().find("will not be saved"), std::string::npos) << err.str();

    // A holder that does not listen: the files stay here, and nothing is saved.
    first->listener.reset();
    err.str("");
    auto third = instance::claim(data(), {"/music/one.flac"}, err);
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->read_only_notice);
    EXPECT_NE(err.str().find("could not pass the files"), std::string::npos) << err.str();

    // Once the holder ends, its socket's name is gone with the lock.
    first->listener = handover::Listener::open(*handover::socket_path(data())).value();
    const fs::path socket = *handover::socket_path(data());
    first.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
    EXPECT_TRUE(test::lock_free((data() / "instance.lock").string()));
}

TEST_F(InstanceClaim, ABrokenLockFileIsSaidAtOnceAndNothingIsSaved) {
    fs::create_directories(data());
    ASSERT_EQ(::mkfifo((data() / "instance.lock").c_str(), 0600), 0);
    std::ostringstream err;
    const auto claim = instance::claim(data(), {"/music/one.flac"}, err);
    ASSERT_TRUE(claim);
    EXPECT_FALSE(claim->busy);
    EXPECT_TRUE(claim->read_only_notice);
    EXPECT_NE(err.str().find("instance.lock is not a regular file"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace kwz::host
