// Tag writes killed at random moments: the file is always the old or the new version, and the
// temporary files of killed writes are gone after the next write (a run of a few minutes).
#include <gtest/gtest.h>

#include <iostream>

#include "testkit/shell.h"

namespace kwz::tagwrite::testing {
namespace {

#ifdef KWZ_INSPECT_EXE
TEST(TagWriteCrashSlow, TwoHundredKilledWritesLeaveTheFileWholeAndNoTemporary) {
    const auto result = testkit::run_command(std::string("bash '") + KWZ_TEST_DATA + "/../crash_safety.sh' '" +
                                             KWZ_INSPECT_EXE + "' 200 2>&1");
    EXPECT_EQ(result.status, 0) << result.out;
    std::cout << result.out;
}
#endif

}  // namespace
}  // namespace kwz::tagwrite::testing
