// The time limit on the outside tools the tests run: a command past it has its whole process
// group killed and fails the test naming the command, so a hang (a window that never maps)
// ends in seconds rather than holding the run; one that ends in time gives its output.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "testkit/processes.h"
#include "testkit/shell.h"

namespace kwz::testkit {
namespace {

using namespace std::chrono_literals;

TEST(OutsideTools, ACommandPastItsLimitIsKilledWithItsGroupAndNamed) {
    // The second sleep holds the output open after the shell is gone, as a tool's own child may.
    const std::string command = "echo started; sleep 41.61 & exec sleep 41.62";
    const auto start = std::chrono::steady_clock::now();
    CommandOutput got;
    EXPECT_NONFATAL_FAILURE(got = run_command(command, 1s),
                            "still running after 1 s, so its process group was killed: " + command);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(got.out, "started\n");
    EXPECT_EQ(got.status, -1);
    EXPECT_FALSE(still_running("sleep 41.61"));
    EXPECT_FALSE(still_running("sleep 41.62"));

    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(shell("exec sleep 41.63", 1s), -1), "sleep 41.63");
    EXPECT_FALSE(still_running("sleep 41.63"));
}

TEST(OutsideTools, ACommandInTimeGivesItsOutputAndStatus) {
    const CommandOutput got = run_command("printf 'a\\nb'; exit 3", 60s);
    EXPECT_EQ(got.out, "a\nb");
    ASSERT_TRUE(WIFEXITED(got.status));
    EXPECT_EQ(WEXITSTATUS(got.status), 3);
    EXPECT_EQ(shell("exit 0", 60s), 0);
}

TEST(OutsideTools, AHelperThatSaysNothingIsGivenUpOn) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "one\ntwo", 7), 7);
    EXPECT_EQ(read_line(fds[0], 1s), "one");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(read_line(fds[0], 1s), std::nullopt);  // "two" and no line feed
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    ::close(fds[1]);
    ::close(fds[0]);
}

}  // namespace
}  // namespace kwz::testkit
