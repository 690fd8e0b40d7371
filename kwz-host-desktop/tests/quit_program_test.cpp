// A quit on a slow disk, in the built program under strace that holds every flush back a
// second: the resume position and the queue's playing position stored are where the user quit,
// not where the clock stood once the saves before them were done.
#include <gtest/gtest.h>

#include "kwz-host-desktop/tests/program_support.h"
#include "testkit/shell.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;

// The milliseconds a stored position holds: a resume position's 8 bytes, or the last 8 of the
// queue's 12 (its entry's index first); -1 for anything else.
int64_t stored_ms(const std::string& bytes, size_t size) {
    if (bytes.size() != size) return -1;
    int64_t ms = 0;
    for (size_t i = 0; i < 8; ++i) ms |= int64_t(uint8_t(bytes[size - 8 + i])) << (8 * i);
    return ms;
}

class QuitProgram : public test::ProgramTest {};

TEST_F(QuitProgram, ASlowDiskKeepsThePositionTheUserQuitAt) {
    const fs::path film = file("film.wav");
    const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=60 -ar 48000 "
                             "-ac 2 '" + film.string() + "'";
    ASSERT_EQ(testkit::shell(make), 0) << make;
    // strace runs the program: the leak checker of a sanitized build cannot run under it.
    const fs::path slow = file("slow-flushes");
    test::write_text(slow, "#!/bin/sh\nexec strace -f -qq --seccomp-bpf -o /dev/null -e trace=fsync "
                           "-e inject=fsync:delay_enter=1000000 " SONDERQUAY_EXE " \"$@\"\n");
    fs::permissions(slow, fs::perms(0755));
    program = slow.string();
    const char* asan = std::getenv("ASAN_OPTIONS");
    extra_env = std::string("ASAN_OPTIONS=") + (asan ? asan + std::string(":") : "") + "detect_leaks=0";

    const auto got = run_until({"--exit-after", "8", "--report", file("r.json").string(), film.string()},
                               [&](const test::Outcome&) { return field("state") == "\"Playing\""; });
    ASSERT_EQ(got.code, 0) << got.err;
    ASSERT_EQ(field("state"), "\"Playing\"") << report();
    // The report is of the frame the quit came in.
    const int64_t quit_at = std::stoll(field("position_ms"));
    EXPECT_GT(quit_at, 5000) << report();
    EXPECT_NEAR(stored_ms(stored("resume:film.wav"), 8), quit_at, 300) << got.err;
    EXPECT_NEAR(stored_ms(stored("session/position"), 12), quit_at, 300) << got.err;
}

}  // namespace
}  // namespace kwz::host
