#pragma once
// Helper programs the host runs (the file dialogs, the link handler): started through
// core::process, each in a process group of its own.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kwz::host::child {

struct Finished {
    int exit_code = -1;      // -1 when the child ended on a signal
    std::string out;         // everything it wrote to its standard output
    bool timed_out = false;  // the limit passed and the child's group was killed
};

// Starts argv[0] (searched on PATH) in a process group of its own, with standard input and
// error on /dev/null, waits for it and gives its output. None when the program could not be
// started. While it runs its process id, which is also its group's, is in `running` (0
// otherwise), so another thread can end it. Once `stop` is set the group gets a second to
// finish, then SIGKILL; past `limit` it gets SIGKILL at once. When the child ends by itself,
// what it left running in its group is killed: output such a stray process holds open is
// not awaited.
std::optional<Finished> run(const std::vector<std::string>& argv, std::atomic<pid_t>& running,
                            const std::atomic<bool>* stop, std::chrono::milliseconds limit);

// Starts argv[0] with every standard stream on /dev/null and does not wait; the id, or none.
// Its group is left alone: what it starts may be meant to outlive us.
std::optional<pid_t> start_detached(const std::vector<std::string>& argv);

}  // namespace kwz::host::child
