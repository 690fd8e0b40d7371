#pragma once
// Running a piece of a test where file permissions bind: root ignores them.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace kwz::testkit {

// The unprivileged user the tests drop to (nobody on Debian).
inline constexpr uid_t unprivileged_uid = 65534;

// Runs fn in a child process once `prepare` has set the child up (false when it cannot).
// Gives fn's text, or nothing when the child could not be set up or failed.
inline std::optional<std::string> in_child(const std::function<bool()>& prepare,
                                           const std::function<std::string()>& fn) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        if (!prepare()) ::_exit(77);
        const std::string text = fn();
        const bool sent = ::write(pipe_fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

// Runs fn directly for an ordinary user, else in a child process that has dropped to the
// unprivileged user and group. Gives fn's text, or nothing when the privileges cannot be
// dropped (or the child fails).
inline std::optional<std::string> as_unprivileged(const std::function<std::string()>& fn) {
    if (::geteuid() != 0) return fn();
    return in_child(
        [] {
            return ::setgroups(0, nullptr) == 0 &&
                   ::setresgid(unprivileged_uid, unprivileged_uid, unprivileged_uid) == 0 &&
                   ::setresuid(unprivileged_uid, unprivileged_uid, unprivileged_uid) == 0;
        },
        fn);
}

}  // namespace kwz::testkit
