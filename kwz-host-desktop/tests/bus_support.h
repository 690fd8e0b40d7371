#pragma once
// A private session bus for a suite, started under dbus-run-session and given to this process
// and everything it starts, and small helpers to wait for what its clients observe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "testkit/shell.h"

namespace kwz::host::test {

class PrivateBus {
public:
    // Starts the bus and points DBUS_SESSION_BUS_ADDRESS at it; false when it cannot start.
    bool start() {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        runner_ = ::fork();
        if (runner_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a suite killed for its time takes its bus along
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            // The shell becomes the sleeper, so ending it by its id ends the session and its bus.
            ::execlp("dbus-run-session", "dbus-run-session", "--", "sh", "-c",
                     "echo \"$$ $DBUS_SESSION_BUS_ADDRESS\"; exec sleep 100000 >/dev/null", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        const std::string line = testkit::read_line(fds[0], std::chrono::seconds(60)).value_or("");
        ::close(fds[0]);
        const size_t blank = line.find(' ');
        if (blank == std::string::npos || blank + 1 >= line.size()) {
            stop();
            return false;
        }
        sleeper_ = std::stoi(line.substr(0, blank));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", line.substr(blank + 1).c_str(), 1);
        return true;
    }
    void stop() {
        if (sleeper_ > 0) ::kill(sleeper_, SIGTERM);
        if (runner_ > 0) ::waitpid(runner_, nullptr, 0);
        sleeper_ = runner_ = 0;
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

private:
    pid_t runner_ = 0, sleeper_ = 0;
};

// Polls until the condition holds or the generous deadline passes; true when it held.
inline bool eventually(const std::function<bool()>& condition, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// What a shell command prints, without the final line feed.
inline std::string output_of(const std::string& command) {
    std::string out = testkit::run_command(command + " 2>/dev/null").out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// playerctl's answer for the player (a name after "org.mpris.MediaPlayer2.").
inline std::string playerctl(const std::string& player, const std::string& arguments) {
    return output_of("playerctl -p '" + player + "' " + arguments);
}

// Calls a method of the player's object with dbus-send; true when it was answered.
inline bool bus_call(const std::string& player, const std::string& member, const std::string& arguments = "") {
    const std::string command = "dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2." + player +
                                " /org/mpris/MediaPlayer2 " + member + " " + arguments + " >/dev/null 2>&1";
    return testkit::shell(command) == 0;
}

// Whether the lock on the file is free now (flock(1) takes it and lets it go at once).
inline bool lock_free(const std::string& path) {
    return testkit::shell("flock -n '" + path + "' true") == 0;
}

}  // namespace kwz::host::test
