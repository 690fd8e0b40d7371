#pragma once
// Runs the reference tools (ffmpeg, ffprobe) for the tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kwz::player::test {

// Standard output of a shell command; a test failure when it fails.
inline std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << command;
    return out;
}

}  // namespace kwz::player::test
