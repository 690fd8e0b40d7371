#pragma once
// Helper programs run as child processes from an argument vector (never through a shell);
// they get the three standard streams and no other descriptor of ours.
#include <sys/types.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace kwz::host::child {

struct Finished {
    int exit_code = -1;  // -1 when the child ended on a signal
    std::string out;     // everything it wrote to its standard output
};

// Starts argv[0] (searched on PATH) in a process group of its own, with standard input and
// error on /dev/null, waits for it and gives its output. None when the program could not be
// started. While it runs its process id, which is also its group's, is in `running` (0
// otherwise), so another thread can end it. Once `stop` is set the group gets a second to
// finish, then SIGKILL, and output still held open by a stray process is no longer awaited.
std::optional<Finished> run(const std::vector<std::string>& argv, std::atomic<pid_t>& running,
                            const std::atomic<bool>* stop = nullptr);

// Starts argv[0] with every standard stream on /dev/null and does not wait; the id, or none.
std::optional<pid_t> start_detached(const std::vector<std::string>& argv);

}  // namespace kwz::host::child
