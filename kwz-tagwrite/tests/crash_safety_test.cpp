// Tag writes killed at random moments: the file is always the old or the new version, and the
// temporary files of killed writes are gone after the next write (a run of a few minutes).
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "testkit/shell.h"

namespace kwz::tagwrite::testing {
namespace {

#ifdef KWZ_INSPECT_EXE
std::string crash_check(const std::string& arguments) {
    const auto result = testkit::run_command(std::string("bash '") + KWZ_TEST_DATA + "/../crash_safety.sh' '" +
                                             KWZ_INSPECT_EXE + "' " + arguments + " 2>&1");
    EXPECT_EQ(result.status, 0) << result.out;
    return result.out;
}

TEST(TagWriteCrashSlow, TwoHundredKilledWritesLeaveTheFileWholeAndNoTemporary) { std::cout << crash_check("200"); }

// Rewritten in place: a half-written file always has the old version in a copy beside it.
TEST(TagWriteCrashSlow, KilledInPlaceWritesOfAHardLinkedFile) { std::cout << crash_check("40 hard-linked"); }
#endif

}  // namespace
}  // namespace kwz::tagwrite::testing
