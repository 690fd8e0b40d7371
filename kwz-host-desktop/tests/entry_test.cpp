#include <gtest/gtest.h>

#include "kwz-host-desktop/src/cli.h"
#include "kwz-host-desktop/tests/test_support.h"
#include "testkit/shell.h"

namespace kwz::host {
namespace {

struct Outcome {
    int code;
    std::string out, err;
};

// Starts the built program with the arguments (each quoted for the shell).
Outcome run_program(const std::vector<std::string>& args, const test::TempDir& dir) {
    std::string command = std::string("'") + SONDERQUAY_EXE + "'";
    for (const auto& a : args) command += " '" + a + "'";
    command += " >'" + (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
    const int status = testkit::shell(command);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_text(dir / "out"), test::read_text(dir / "err")};
}

TEST(Entry, HelpVersionAndErrors) {
    test::TempDir dir;
    const std::string data = "--data-dir=" + (dir / "data").string();
    const struct {
        std::vector<std::string> args;
        Outcome expected;
    } cases[] = {
        {{"--help"}, {0, std::string(cli::help_text), ""}},
        {{"-V", "--help", "x.mp3"}, {0, std::string(cli::help_text), ""}},
        {{"--version", "--update-now"}, {0, "sonderquay 1.0.0-rc9.1\n", ""}},
        {{data, "--help", "--bogus"}, {2, "", "sonderquay: unknown option --bogus (try --help)\n"}},
        {{"--window"}, {2, "", "sonderquay: --window needs WxH\n"}},
        {{"--window=100x100", "--help"}, {2, "", "sonderquay: --window: size out of range\n"}},
    };
    for (const auto& c : cases) {
        const Outcome got = run_program(c.args, dir);
        EXPECT_EQ(got.code, c.expected.code) << c.args[0];
        EXPECT_EQ(got.out, c.expected.out) << c.args[0];
        EXPECT_EQ(got.err, c.expected.err) << c.args[0];
    }
    // Nothing runs before the command line is known to be good, and the data folder is only
    // created by the first write.
    EXPECT_FALSE(std::filesystem::exists(dir / "data"));
}

}  // namespace
}  // namespace kwz::host
