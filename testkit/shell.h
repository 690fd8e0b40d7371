#pragma once
// Runs the outside tools the tests use (ffmpeg, ffprobe, mutagen, xdotool, gpg ...) and reads
// what they print. Each command runs in a process group of its own under a time limit: one that
// hangs (a window that never maps, a lock nobody frees) has its whole group killed and fails the
// test naming the command, rather than holding the run until CI gives up on it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace kwz::testkit {

// Far beyond what any tool the tests run takes on a loaded machine.
inline constexpr std::chrono::seconds kToolLimit{300};

struct CommandOutput {
    std::string out;  // standard output
    int status = -1;  // as waitpid gives it; -1 when the command could not start or ran out of time
};

namespace shell_detail {

using Clock = std::chrono::steady_clock;

// Whether `fd` has something to read (or has closed) before `end`.
inline bool readable_before(int fd, Clock::time_point end) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();  // never before `end`
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 60'000)));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// Reads `fd` into `out` until it closes; false when `end` passes first.
inline bool read_all(int fd, std::string& out, Clock::time_point end) {
    char buffer[65536];
    while (readable_before(fd, end)) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        out.append(buffer, static_cast<size_t>(n));
    }
    return false;
}

// The group's leader's wait status once it ends; nothing when `end` passes first.
inline std::optional<int> wait_until(pid_t pid, Clock::time_point end) {
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return status;
        if (got < 0 && errno != EINTR) return -1;
        if (Clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// `sh -c command` as the leader of a new process group, its standard output into `out_fd`
// (or ours when -1); -1 when it cannot start.
inline pid_t start(const std::string& command, int out_fd) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char* const*>(argv), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// Runs the command, its output into `out` when given, for at most `limit`.
inline int run(const std::string& command, std::string* out, std::chrono::seconds limit) {
    const Clock::time_point end = Clock::now() + limit;
    int fds[2] = {-1, -1};
    if (out && ::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = start(command, fds[1]);
    if (fds[1] >= 0) ::close(fds[1]);
    bool in_time = pid > 0;
    if (in_time && out) in_time = read_all(fds[0], *out, end);
    if (fds[0] >= 0) ::close(fds[0]);
    if (pid <= 0) return -1;
    const std::optional<int> status = in_time ? wait_until(pid, end) : std::nullopt;
    if (status) return *status;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ADD_FAILURE() << "still running after " << limit.count() << " s, so its process group was killed: " << command;
    return -1;
}

}  // namespace shell_detail

// The command's standard output and status; a test failure when it runs out of time.
inline CommandOutput run_command(const std::string& command, std::chrono::seconds limit = kToolLimit) {
    CommandOutput result;
    result.status = shell_detail::run(command, &result.out, limit);
    return result;
}

// Standard output of a command that must succeed; a test failure when it does not.
inline std::string run(const std::string& command, std::chrono::seconds limit = kToolLimit) {
    CommandOutput result = run_command(command, limit);
    EXPECT_EQ(result.status, 0) << command;
    return std::move(result.out);
}

// A command whose output goes where the test's goes, as std::system runs it: its wait status,
// or -1 (and a test failure when it ran out of time).
inline int shell(const std::string& command, std::chrono::seconds limit = kToolLimit) {
    return shell_detail::run(command, nullptr, limit);
}

// The first line a helper the test started writes to `fd` (Xvfb its display, a bus its
// address), without the line feed; nothing when it closes or says nothing within `limit`.
inline std::optional<std::string> read_line(int fd, std::chrono::seconds limit) {
    const auto end = shell_detail::Clock::now() + limit;
    std::string line;
    char c;
    while (shell_detail::readable_before(fd, end) && ::read(fd, &c, 1) == 1) {
        if (c == '\n') return line;
        line += c;
    }
    return std::nullopt;
}

}  // namespace kwz::testkit
