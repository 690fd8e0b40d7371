#pragma once
// Runs the reference tools (ffmpeg, ffprobe, mutagen) for the tests and reads what they print.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace kwz::testkit {

struct CommandOutput {
    std::string out;  // standard output
    int status = -1;  // as pclose gives it; -1 when the command could not start
};

inline CommandOutput run_command(const std::string& command) {
    CommandOutput result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, n);
    result.status = pclose(pipe);
    return result;
}

// Standard output of a command that must succeed; a test failure when it does not.
inline std::string run(const std::string& command) {
    CommandOutput result = run_command(command);
    EXPECT_EQ(result.status, 0) << command;
    return std::move(result.out);
}

}  // namespace kwz::testkit
