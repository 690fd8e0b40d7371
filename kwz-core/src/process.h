#pragma once
// Helper programs run as child processes from an argument vector (never through a shell),
// each in a process group of its own, so that a helper is ended together with whatever it
// started: when it hangs, when we stop waiting for it, and when it ends itself.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kwz::core::process {

// Starts argv[0] (searched on PATH) with standard input and error on /dev/null and standard
// output on `out_fd` (/dev/null when -1), in a new process group whose id is its own. It gets
// no other descriptor of ours. None when it could not be started, or once stop_all was called.
std::optional<pid_t> spawn(const std::vector<std::string>& argv, int out_fd = -1);

// Whether the child has ended, without collecting it: until it is collected neither its id
// nor its group's can be taken by another process, so ending its group stays safe.
bool has_ended(pid_t pid);

// Kills every process of the child's group (the child's own id) and collects the child: its
// exit code, or -1 when a signal ended it. The group goes before the child is collected, as
// only the uncollected child keeps its id, and so the group's, from being given to another.
int end_group(pid_t pid);

// Collects the child once it has ended; its exit code, or -1 when a signal ended it.
int collect(pid_t pid);

// How a child that was waited for with a time limit ended.
struct Outcome {
    int exit_code = -1;      // -1 when a signal ended it
    bool timed_out = false;  // the limit passed and its group was killed
    bool stopped = false;    // `stop` was set and its group was killed
};

// Waits for the child until it ends, `limit` has passed, `stop` is set or stop_all was called;
// then its whole group is killed, also when the child ended by itself: what it left running
// in its group (a stray `sleep &`) goes with it. The child is collected in every case.
Outcome wait_for(pid_t pid, std::chrono::milliseconds limit, const std::atomic<bool>* stop = nullptr);

// The program is being ended by a signal: from now on no helper starts, and every wait_for ends
// its helper's group at once. Safe to call from a signal handler.
void stop_all();
bool stopping_all();

}  // namespace kwz::core::process
