#include "kwz-host-desktop/src/child.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kwz-core/src/process.h"

namespace kwz::host::child {
namespace {

constexpr int poll_ms = 100;
constexpr auto kill_grace = std::chrono::seconds(1);
using Clock = std::chrono::steady_clock;

// Appends what the pipe holds now; false once it has ended or failed.
bool read_available(int fd, std::string& out) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

}  // namespace

std::optional<Finished> run(const std::vector<std::string>& argv, std::atomic<pid_t>& running,
                            const std::atomic<bool>* stop, std::chrono::milliseconds limit) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::nullopt;
    const auto pid = core::process::spawn(argv, fds[1]);
    ::close(fds[1]);
    if (!pid) {
        ::close(fds[0]);
        return std::nullopt;
    }
    running.store(*pid);
    Finished result;
    const auto deadline = Clock::now() + limit;
    std::optional<Clock::time_point> stopped_at;
    bool killed = false;
    for (;;) {
        pollfd ready{fds[0], POLLIN, 0};
        ::poll(&ready, 1, poll_ms);
        if (!read_available(fds[0], result.out)) break;
        // Ended, but a process it left behind holds the output open: what it said is all there is.
        if (core::process::has_ended(*pid)) {
            read_available(fds[0], result.out);
            break;
        }
        const auto now = Clock::now();
        if (stop && stop->load() && !stopped_at) stopped_at = now;
        result.timed_out = now >= deadline;
        if (result.timed_out || (stopped_at && now - *stopped_at >= kill_grace)) {
            killed = true;
            break;
        }
    }
    ::close(fds[0]);
    // Until it is collected the id cannot be reused, so clearing it first keeps a late kill
    // from reaching another process.
    running.store(0);
    if (killed) {
        core::process::end_group(*pid);
        return result;
    }
    // It closed its output but may still run: the rest of the limit and `stop` still hold, and
    // its group goes once it ends.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const auto ended = core::process::wait_for(*pid, std::max(left, std::chrono::milliseconds(0)), stop);
    result.exit_code = ended.exit_code;
    result.timed_out = ended.timed_out;
    return result;
}

std::optional<pid_t> start_detached(const std::vector<std::string>& argv) { return core::process::spawn(argv); }

}  // namespace kwz::host::child
