/*
 * Checks how the command line becomes options, how a file argument becomes a path, and when
 * download progress is printed. The parse tests compare a whole CliOptions or the exact error
 * text. The path tests go from the text alone (argument_path), to joining with a given folder
 * (absolute_in), to both together with the process's current folder (start_path). Those last ones
 * change the current folder of the whole test process, so they put it back before they end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "kwz-host-desktop/src/cli.h"
#include "kwz-host-desktop/tests/deep_folder.h"
#include "kwz-host-desktop/tests/test_support.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Starts from the defaults and changes only what the row names, so comparing whole structs also
// shows that no other option was touched.
template <typename F>
CliOptions options_with(F set) {
    CliOptions o;
    set(o);
    return o;
}

// The result is either the full options or the exact message, so rewording an error means changing
// its row.
struct ParseCase {
    Args args;
    std::expected<CliOptions, std::string> result;
};

// Wrapped as unexpected so that a row's text lands on the error side of the result.
std::unexpected<std::string> error(std::string text) { return std::unexpected(std::move(text)); }

// An unknown option is an error even beside --help, in either order. An option that needs a value
// takes the next argument whatever it looks like, so "--report --paused" names a file "--paused".
// A value given to a plain switch is ignored, and of two --data-dir the last wins. After "--"
// everything is a file, and so are "" and "-" before it.
TEST(CliParse, OptionsValuesAndErrors) {
    // Window sizes run from 160x90 to 16384x16384, both included. 4294967296 is 2^32, too big for
    // 32 bits, so it is a bad width rather than a size out of range. A press splits at its first
    // colon: "1:a:b" is second 1 and key "a:b", and the key may be empty. Seconds may be negative,
    // infinite or like "1e3" and ".5", but "1s" and an empty text are refused.
    const ParseCase cases[] = {
        {{}, CliOptions{}},
        {{"--help", "--bogus"}, error("unknown option --bogus (try --help)")},
        {{"--bogus", "--help"}, error("unknown option --bogus (try --help)")},
        {{"--bogus=1"}, error("unknown option --bogus (try --help)")},
        {{"-V"}, options_with([](auto& o) { o.version = true; })},
        {{"-v"}, error("unknown option -v (try --help)")},
        {{"-hV"}, error("unknown option -hV (try --help)")},
        {{"-h=1"}, error("unknown option -h=1 (try --help)")},
        {{"--Help"}, error("unknown option --Help (try --help)")},
        {{"--window=1920x1080"}, options_with([](auto& o) { o.window = WindowSize{1920, 1080}; })},
        {{"--window", "1920X1080"}, options_with([](auto& o) { o.window = WindowSize{1920, 1080}; })},
        {{"--window", "+800x+600"}, options_with([](auto& o) { o.window = WindowSize{800, 600}; })},
        {{"--window=160x90"}, options_with([](auto& o) { o.window = WindowSize{160, 90}; })},
        {{"--window=16384x16384"}, options_with([](auto& o) { o.window = WindowSize{16384, 16384}; })},
        {{"--window=159x600"}, error("--window: size out of range")},
        {{"--window=800x89"}, error("--window: size out of range")},
        {{"--window=16385x600"}, error("--window: size out of range")},
        {{"--window=0x0"}, error("--window: size out of range")},
        {{"--window=1280x720x1"}, error("--window: bad height")},
        {{"--window=x720"}, error("--window: bad width")},
        {{"--window=-5x720"}, error("--window: bad width")},
        {{"--window= 800x600"}, error("--window: bad width")},
        {{"--window=4294967296x720"}, error("--window: bad width")},
        {{"--window=800x"}, error("--window: bad height")},
        {{"--window="}, error("--window needs WxH, for example 1280x720")},
        {{"--window"}, error("--window needs WxH")},
        {{"--press"}, error("--press needs SEC:KEY")},
        {{"--integration"}, error("--integration needs add, remove or status")},
        {{"--report", "--paused"}, options_with([](auto& o) { o.report = "--paused"; })},
        {{"--data-dir", "--"}, options_with([](auto& o) { o.data_dir = "--"; })},
        {{"--paused=no"}, options_with([](auto& o) { o.paused = true; })},
        {{"--press", "2:b", "--press=3.5:ctrl+f"},
         options_with([](auto& o) { o.presses = {{2.0, "b"}, {3.5, "ctrl+f"}}; })},
        {{"--press", "2"}, error("--press needs SEC:KEY, for example 2:b")},
        {{"--press", ":b"}, error("--press: bad time")},
        {{"--press", "two:b"}, error("--press: bad time")},
        {{"--press", "2:"}, options_with([](auto& o) { o.presses = {{2.0, ""}}; })},
        {{"--press", "1:a:b"}, options_with([](auto& o) { o.presses = {{1.0, "a:b"}}; })},
        {{"--exit-after", "-1"}, options_with([](auto& o) { o.exit_after = -1.0; })},
        {{"--exit-after", "inf"}, options_with([](auto& o) { o.exit_after = std::numeric_limits<double>::infinity(); })},
        {{"--exit-after=1e3"}, options_with([](auto& o) { o.exit_after = 1000.0; })},
        {{"--exit-after", "1s"}, error("--exit-after: not a number")},
        {{"--screenshot-after", ""}, error("--screenshot-after: not a number")},
        {{"--screenshot", "a.png", "--screenshot-after", ".5"},
         options_with([](auto& o) { o.screenshot = "a.png", o.screenshot_after = 0.5; })},
        {{"--integration", "Add"}, error("--integration needs add, remove or status")},
        {{"--integration", "status"}, options_with([](auto& o) { o.integration = "status"; })},
        {{"--update-now", "--integration=add"},
         options_with([](auto& o) { o.update_now = true, o.integration = "add"; })},
        {{"--", "--help", "-x"}, options_with([](auto& o) { o.files = {"--help", "-x"}; })},
        {{"", "-", "a=b.mp3", "--", "--"}, options_with([](auto& o) { o.files = {"", "-", "a=b.mp3", "--"}; })},
        {{"a.mkv", "--fullscreen", "b.mkv"},
         options_with([](auto& o) { o.files = {"a.mkv", "b.mkv"}, o.fullscreen = true; })},
        {{"--data-dir="}, options_with([](auto& o) { o.data_dir = ""; })},
        {{"--data-dir", "a", "--data-dir=b"}, options_with([](auto& o) { o.data_dir = "b"; })},
        {{"--update-manifest=https://x/m.json?a=b"},
         options_with([](auto& o) { o.update_manifest = "https://x/m.json?a=b"; })},
        {{"--no-audio", "--no-media-keys", "--app-services"},
         options_with([](auto& o) { o.no_audio = o.no_media_keys = o.app_services = true; })},
    };
    for (const auto& c : cases) {
        std::string line;
        // Brackets make an empty argument visible as [] in a failure message.
        for (const auto& a : c.args) line += "[" + a + "] ";
        EXPECT_EQ(cli::parse(c.args), c.result) << line;
    }
}

// Kept out of the table because NaN never equals itself, so comparing whole options would always
// fail.
TEST(CliParse, NotANumberIsAcceptedAsSeconds) {
    const auto parsed = cli::parse({"--exit-after", "NaN", "--press", "-inf:x"});
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(std::isnan(*parsed->exit_after));
    EXPECT_EQ(parsed->presses.at(0).seconds, -std::numeric_limits<double>::infinity());
}

TEST(CliOptions, ScriptedRunsAreTheOnesWithAScriptOption) {
    EXPECT_FALSE(cli::parse({"--paused", "--fullscreen", "a.mp3"})->scripted());
    // Each option is tried without the others, so each must be enough to make the run scripted.
    for (const Args& args : {Args{"--exit-after", "3"}, Args{"--screenshot", "a.png"}, Args{"--report", "r.json"},
                             Args{"--press", "1:a"}})
        EXPECT_TRUE(cli::parse(args)->scripted()) << args[0];
}

TEST(CliArgumentPath, FileUrisAndPlainPaths) {
    const struct {
        std::string text, path;
    } cases[] = {
        {"file:///C:/Music/a%20b.mp3", "C:/Music/a b.mp3"},
        {"file:///home/u/caf%C3%A9.flac", "/home/u/caf\xC3\xA9.flac"},
        {"file://server/share/x.mkv", "/share/x.mkv"},
        {"file://localhost/home/x.mkv", "/home/x.mkv"},
        {"file://C:/x.mp3", "/x.mp3"},
        {"file://host", "host"},
        {"file://", ""},
        {"FILE:///C:/x", "FILE:///C:/x"},
        {"file:///a%zz", "/a%zz"},
        {"file:///100%", "/100%"},
        {"file:///a%ff", "/a\xEF\xBF\xBD"},
        {"/music/a%20b.mp3", "/music/a%20b.mp3"},
        {"file:", "file:"},
        {"", ""},
    };
    // Compares the raw text, because path equality would treat repeated slashes as one.
    for (const auto& c : cases) EXPECT_EQ(cli::argument_path(c.text).native(), c.path) << c.text;
}

// Relative arguments are joined to the start folder; "." and a trailing "/" go, and ".." goes
// only where the kernel would take it back one folder: after a real folder, never after a link
// (whose ".." is the parent of where it points) nor after what is not there.
TEST(CliArgumentPath, MadeAbsoluteAgainstTheStartFolder) {
    const test::TempDir dir;
    const fs::path& d = dir.path();
    fs::create_directories(d / "alb" / "cd1");
    fs::create_directories(d / "elsewhere" / "in");
    // The link's target lies one folder further down, so "link/.." is "elsewhere" and not the
    // folder that holds the link.
    fs::create_directory_symlink(d / "elsewhere" / "in", d / "link");
    // In "alb/cd1/../../x" both folders are real, so each ".." takes one away and d/x is left.
    // After "link" or "missing" the dots stay as typed, the second ".." included. At the root,
    // ".." has nowhere to go and is dropped.
    const struct {
        fs::path path, absolute;
    } cases[] = {
        {"alb/t1.flac", d / "alb/t1.flac"},
        {"./alb/./t1.flac", d / "alb/t1.flac"},
        {"alb/", d / "alb"},
        {".", d},
        {"alb/cd1/../t1.flac", d / "alb/t1.flac"},
        {"alb/cd1/../../x", d / "x"},
        {"link/../t1.flac", d / "link/../t1.flac"},
        {"link/../../x", d / "link/../../x"},
        {"missing/../x", d / "missing/../x"},
        {"/..//music/./a.mp3", "/music/a.mp3"},
        {"/music/a.mp3", "/music/a.mp3"},
    };
    // Path equality goes element by element, and a trailing "/" adds an empty last element, so the
    // "alb/" row does prove that the slash is removed.
    for (const auto& c : cases) EXPECT_EQ(cli::absolute_in(d, c.path), c.absolute) << c.path;
    // Where the link leads: folding its ".." would name d/t1.flac, which is not there.
    test::write_text(d / "elsewhere" / "t1.flac", "x");
    EXPECT_TRUE(fs::exists(cli::absolute_in(d, "link/../t1.flac")));

    const fs::path before = fs::current_path();
    // start_path works from the current folder, so the test has to move there.
    fs::current_path(d / "alb");
    // cd1 is a real folder, so its ".." folds; t2.flac itself need not exist.
    EXPECT_EQ(cli::start_path("cd1/../t2.flac"), d / "alb/t2.flac");
    EXPECT_EQ(cli::start_path("file:///music/a%20b.mp3"), fs::path("/music/a b.mp3"));
    // An empty argument stays empty and does not turn into the start folder.
    EXPECT_EQ(cli::start_path(""), fs::path());
    fs::current_path(before);
}

// A relative argument that the start folder cannot make absolute is an error, so the caller
// opens it as typed and stores it nowhere: from a folder deeper than a path may be long, and
// from a folder removed under the shell. An absolute argument is taken from either.
TEST(CliArgumentPath, NotMadeAbsoluteWhereTheStartFolderCannotBeNamed) {
    const test::TempDir dir;
    // Taken first, because the current folder cannot be asked for once it is too deep or removed.
    const fs::path before = fs::current_path();
    {
        const test::DeepFolder deep(dir.path());
        ASSERT_TRUE(deep.enter());
        const auto typed = cli::start_path("b.wav");
        // Goes back before any check, since a failed ASSERT leaves the test at once and would
        // strand later tests in that folder.
        fs::current_path(before);
        ASSERT_FALSE(typed) << typed->native().size() << " bytes";
        EXPECT_EQ(typed.error(), std::errc::filename_too_long);
    }
    fs::create_directory(dir / "gone");
    fs::current_path(dir / "gone");
    // Linux lets a process remove the folder it stands in; after that the folder has no name to
    // join a relative argument to.
    fs::remove(dir / "gone");
    const auto typed = cli::start_path("../real/up.flac");
    // An absolute path needs no start folder, so it still works here and its "." is still folded.
    EXPECT_EQ(cli::start_path("file:///music/./a.mp3"), fs::path("/music/a.mp3"));
    fs::current_path(before);
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error(), std::errc::no_such_file_or_directory);
}

TEST(CliProgress, PrintsEveryTenthAndTheEnd) {
    std::ostringstream out;
    uint64_t last = 0;
    // A tenth of 1000 is 100, so 50 prints nothing, 100 does, 150 and 199 have not reached the
    // next tenth, and 200 prints again. The jump from 200 to 1000 gives one line, not eight.
    for (const uint64_t done : {50, 100, 150, 199, 200, 1000}) cli::print_progress(last, done, 1000, out);
    EXPECT_EQ(out.str(), "  100 / 1000 bytes\n  200 / 1000 bytes\n  1000 / 1000 bytes\n");
    // The caller holds this value between calls; it is how the function knows what was already
    // printed.
    EXPECT_EQ(last, 1000u);
}

}  // namespace
}  // namespace kwz::host
