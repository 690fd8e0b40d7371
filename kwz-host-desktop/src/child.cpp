#include "kwz-host-desktop/src/child.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kwz::host::child {
namespace {

std::vector<char*> c_args(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

constexpr int poll_ms = 100;
constexpr auto kill_grace = std::chrono::seconds(1);

// Spawns with stdin and stderr on /dev/null and stdout on out_fd (or /dev/null when -1); a
// child in a group of its own can be ended together with what it started.
std::optional<pid_t> spawn(const std::vector<std::string>& argv, int out_fd, bool own_group = false) {
    if (argv.empty()) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Descriptors other threads or libraries opened without close-on-exec stay ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (own_group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = 0;
    auto args = c_args(argv);
    const int failed = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return std::nullopt;
    return pid;
}

}  // namespace

std::optional<Finished> run(const std::vector<std::string>& argv, std::atomic<pid_t>& running,
                            const std::atomic<bool>* stop) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const auto pid = spawn(argv, fds[1], true);
    ::close(fds[1]);
    if (!pid) {
        ::close(fds[0]);
        return std::nullopt;
    }
    running.store(*pid);
    Finished result;
    char buffer[4096];
    std::optional<std::chrono::steady_clock::time_point> stopped_at;
    for (;;) {
        pollfd ready{fds[0], POLLIN, 0};
        const int events = ::poll(&ready, 1, stop ? poll_ms : -1);
        if (events > 0) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n == 0) break;
            if (n > 0) result.out.append(buffer, size_t(n));
            else if (errno != EINTR) break;
        } else if (events < 0 && errno != EINTR) {
            break;
        }
        if (!stop || !stop->load()) continue;
        const auto now = std::chrono::steady_clock::now();
        if (!stopped_at) stopped_at = now;
        if (now - *stopped_at >= kill_grace) {
            ::kill(-*pid, SIGKILL);
            break;
        }
    }
    ::close(fds[0]);
    // Until it is reaped the id cannot be reused, so clearing it first keeps a late kill
    // from reaching another process.
    running.store(0);
    int status = 0;
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

std::optional<pid_t> start_detached(const std::vector<std::string>& argv) { return spawn(argv, -1); }

}  // namespace kwz::host::child
