// Tag writes killed at random moments: the file is always the old or the new version, and the
// temporary files of killed writes are gone after the next write.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "testkit/shell.h"

namespace kwz::tagwrite::testing {
namespace {

#ifdef KWZ_INSPECT_EXE
std::string crash_check(const std::string& arguments) {
    // 30 s of noise: a few MB, so that 200 writes take minutes, not ten.
    const std::string script = std::string(KWZ_TEST_DATA) + "/../crash_safety.sh";
    const auto result = testkit::run_command("AUDIO_SECONDS=30 bash '" + script + "' '" + KWZ_INSPECT_EXE + "' " +
                                             arguments + " 2>&1");
    EXPECT_EQ(result.status, 0) << result.out;
    return result.out;
}

TEST(TagWriteCrashSlow, TwoHundredKilledWritesLeaveTheFileWholeAndNoTemporary) { std::cout << crash_check("200"); }

// Rewritten in place: a half-written file always has the old version in a copy beside it.
TEST(TagWriteCrashSlow, KilledInPlaceWritesOfAHardLinkedFile) { std::cout << crash_check("40 hard-linked"); }
#endif

}  // namespace
}  // namespace kwz::tagwrite::testing
