// Tag writes killed at random moments: the file is always the old or the new version, the
// temporary files of killed writes are gone after the next write, and an in-place write cut
// short is put back by the next one, one that had finished never. Two writes at once of one
// file never mix, and another program's save during an edit is left alone.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "testkit/shell.h"

namespace kwz::tagwrite::testing {
namespace {

#ifdef KWZ_INSPECT_EXE
std::string check(const std::string& script_name, const std::string& options, const std::string& arguments) {
    const std::string script = std::string(KWZ_TEST_DATA) + "/../" + script_name;
    // The scripts run a minute on a quiet machine and several on a loaded one: a limit of their
    // own, below the suite's.
    const auto result = testkit::run_command(
        options + " bash '" + script + "' '" + KWZ_INSPECT_EXE + "' " + arguments + " 2>&1", std::chrono::seconds(900));
    EXPECT_EQ(result.status, 0) << result.out;
    return result.out;
}

std::string crash_check(const std::string& options, const std::string& arguments) {
    return check("crash_safety.sh", options, arguments);
}

// A hard-linked file of a few MB in each editable format, edited through both names at once
// ten times: a minute under the sanitizers, so in release only.
TEST(TagWriteConcurrencySlow, TwoEditsAtOnceOfAHardLinkedFileNeverMix) {
    std::cout << check("concurrent_writers.sh", "AUDIO_SECONDS=20", "10");
}

// A few MB rewritten in place, as a file with a second name is, each run killed on entering
// one of its writes at random: many are cut short midway, and the next write puts them back.
TEST(TagWriteCrash, KilledInPlaceWritesOfAHardLinkedFileArePutBack) {
    std::cout << crash_check("KILL_AT=write AUDIO_SECONDS=30", "30 hard-linked");
}

// A save renamed over the name between the edit's check and its write is left alone, and a
// rewrite killed as its copy goes, once finished, is never put back over what the user did.
TEST(TagWriteCrash, AnInPlaceEditRacedByARenameOrKilledAsItEnds) { std::cout << check("in_place_races.sh", "", ""); }

// 30 s of noise: a few MB, so that 200 writes take minutes, not ten.
TEST(TagWriteCrashSlow, TwoHundredKilledWritesLeaveTheFileWholeAndNoTemporary) {
    std::cout << crash_check("AUDIO_SECONDS=30", "200");
}

// Killed after random delays.
TEST(TagWriteCrashSlow, KilledInPlaceWritesOfAHardLinkedFile) { std::cout << crash_check("AUDIO_SECONDS=30", "40 hard-linked"); }
#endif

}  // namespace
}  // namespace kwz::tagwrite::testing
