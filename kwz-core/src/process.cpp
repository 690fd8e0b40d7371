/*
 * Starts helpers in process groups of their own, polls them until they end or must be ended, and
 * collects their exit codes. A pid from spawn goes to wait_for or end_group, which kill the group
 * and then collect the child; after that the pid must not be used again. One stop flag, never
 * cleared, is shared by spawn and wait_for.
 */
#include "kwz-core/src/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace kwz::core::process {
namespace {

constexpr auto poll_interval = std::chrono::milliseconds(10);

// Lock-free, so that a signal handler may set it.
std::atomic<bool> stopping{false};
static_assert(std::atomic<bool>::is_always_lock_free);

std::vector<char*> c_args(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    // The pointers borrow the strings of argv, which must outlive the spawn call; the closing null
    // ends the list.
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::optional<pid_t> spawn(const std::vector<std::string>& argv, int out_fd) {
    if (argv.empty() || stopping_all()) return std::nullopt;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Descriptors other threads or libraries opened without close-on-exec stay ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means the child's own pid, which is what lets end_group reach the whole group
    // through -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    auto args = c_args(argv);
    const int failed = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return std::nullopt;
    return pid;
}

bool has_ended(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves the child uncollected. With WNOHANG a child still running also gives 0, but
    // si_pid then stays 0 and the comparison below is false.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) return true;  // not our child (any more): nothing to wait for
    }
    return info.si_pid == pid;
}

int collect(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int end_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    return collect(pid);
}

Outcome wait_for(pid_t pid, std::chrono::milliseconds limit, const std::atomic<bool>* stop) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The child is looked at before the deadline, so one that has already ended reports its exit
    // code even with a limit of 0.
    while (!has_ended(pid)) {
        const bool stopped = (stop && stop->load()) || stopping_all();
        if (stopped || std::chrono::steady_clock::now() >= deadline) {
            end_group(pid);
            // A stop takes precedence over a limit that has passed as well, so at most one of the
            // two flags is set.
            return {-1, !stopped, stopped};
        }
        std::this_thread::sleep_for(poll_interval);
    }
    return {end_group(pid), false, false};
}

void stop_all() { stopping.store(true); }

bool stopping_all() { return stopping.load(); }

}  // namespace kwz::core::process
