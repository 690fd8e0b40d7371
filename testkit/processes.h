#pragma once
// What runs on this machine, read from /proc itself: a test that cannot read it fails rather
// than taking "nothing found" for "nothing runs".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kwz::testkit {

// A process's file; empty once the process is gone, also when it ends halfway through the
// read (the system then fails the read, which a stream would throw for).
inline std::string proc_text(const std::filesystem::path& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return n < 0 ? std::string() : text;
}

// The state letter of a process ('R', 'S', 'Z' ...), none once it is gone.
inline std::optional<char> process_state(pid_t pid) {
    const std::string stat = proc_text("/proc/" + std::to_string(pid) + "/stat");
    const size_t name_end = stat.rfind(')');  // the name may hold spaces and parentheses
    if (name_end == std::string::npos || name_end + 2 >= stat.size()) return std::nullopt;
    return stat[name_end + 2];
}

// Whether the process runs (a zombie that nobody collected does not).
inline bool runs(pid_t pid) {
    const auto state = process_state(pid);
    return state && *state != 'Z';
}

// Whether the process runs throughout `watch`: one just killed is still listed for a moment.
inline bool keeps_running(pid_t pid, std::chrono::milliseconds watch = std::chrono::seconds(1)) {
    const auto end = std::chrono::steady_clock::now() + watch;
    while (std::chrono::steady_clock::now() < end) {
        if (!runs(pid)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return runs(pid);
}

// Whether a process runs whose command line (its words joined by spaces) holds `text`.
inline bool running_with(std::string_view text) {
    std::error_code error;
    std::filesystem::directory_iterator proc("/proc", error);
    if (error) {
        ADD_FAILURE() << "cannot list the processes in /proc: " << error.message();
        return false;
    }
    for (const auto& entry : proc) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string command_line = proc_text(entry.path() / "cmdline");
        std::ranges::replace(command_line, '\0', ' ');
        if (command_line.find(text) != std::string::npos && runs(std::stoi(name))) return true;
    }
    return false;
}

// Whether a process whose command line holds `text` still runs after two seconds of waiting
// for it to end.
inline bool still_running(std::string_view text) {
    for (int i = 0; i < 100; ++i) {
        if (!running_with(text)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace kwz::testkit
