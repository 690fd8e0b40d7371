/*
 * Checks the scripted run, in which command-line options press keys, save a picture, write a
 * report and end the program. Options parsed from the command line go to SmokeState::create, which
 * gives a state only if they ask for something scripted. That state hands out key presses as they
 * fall due, observes the application as time passes, and gives the figures for the JSON report
 * written on quit. Time is passed in or comes from a clock the tests move, so none of them waits
 * for real seconds.
 */
#include <gtest/gtest.h>

#include "sonderquay/tests/fake_window.h"

namespace kwz::sonderquay {
namespace {

using namespace std::chrono_literals;
using core::NamedKey;
using core::UiKey;
using smoke::ParsedKey;

// Modifier and key names match in any letter case, while a single character keeps its own: "B" and
// "b" are different keys, and Q stays a capital with Shift given. A repeated modifier counts once.
// A lone "+" is a key, but after a modifier it only separates, so "ctrl+" lacks a key. Longer
// texts must be known names, and a byte that is not valid UTF-8 is refused.
TEST(ScriptedRun, KeyTexts) {
    const struct {
        std::string text;
        std::optional<ParsedKey> expected;
    } cases[] = {
        {"b", ParsedKey{UiKey::character(U'b'), {}}},
        {"B", ParsedKey{UiKey::character(U'B'), {}}},
        {"CTRL+Shift+Q", ParsedKey{UiKey::character(U'Q'), {.shift = true, .ctrl = true}}},
        {"ctrl+ctrl+a", ParsedKey{UiKey::character(U'a'), {.ctrl = true}}},
        {"alt+Return", ParsedKey{UiKey::named(NamedKey::Enter), {.alt = true}}},
        {"ENTER", ParsedKey{UiKey::named(NamedKey::Enter), {}}},
        {"Esc", ParsedKey{UiKey::named(NamedKey::Escape), {}}},
        {"tab", ParsedKey{UiKey::name("Tab"), {}}},
        {"PageDown", ParsedKey{UiKey::name("PageDown"), {}}},
        {"\u00e9", ParsedKey{UiKey::character(U'\u00e9'), {}}},
        {"+", ParsedKey{UiKey::character(U'+'), {}}},
        {"", std::nullopt},
        {"ctrl+", std::nullopt},
        {"alt+shift+", std::nullopt},
        {"ab", std::nullopt},
        {"f1", std::nullopt},
        {"\xff", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(smoke::parse_key(c.text), c.expected) << c.text;
}

TEST(ScriptedRun, JsonStrings) {
    EXPECT_EQ(smoke::json_string("a\\b"), "\"a\\\\b\"");
    EXPECT_EQ(smoke::json_string("say \"hi\"\n\t"), "\"say \\\"hi\\\"\\u000a\\u0009\"");
    // JSON demands escapes only for quotes, backslashes and characters below 0x20, so 0x7f and é
    // pass through unchanged.
    EXPECT_EQ(smoke::json_string("\x7f\u00e9"), "\"\x7f\u00e9\"");
}

TEST(ScriptedRun, PressesByTimeThenCommandLineOrder) {
    // The times are out of order on purpose, and "1:ab" names no key: it gives no event and does
    // not disturb the presses around it.
    const auto options = *host::cli::parse({"--press", "2:b", "--press", "1:a", "--press", "1:ctrl+c", "--press", "1:ab",
                                      "--press", "0:x"});
    const host::Instant start{};
    auto state = SmokeState::create(options, start);
    ASSERT_TRUE(state);
    // "+a" for a key-down of a ("+a^" with ctrl), "-a" for its key-up.
    auto keys_of = [](const std::vector<core::InputEvent>& events) {
        std::string out;
        for (const auto& e : events) {
            if (const auto* d = std::get_if<core::input::KeyDown>(&e)) {
                out += '+';
                // Works for character keys in ASCII alone: std::get throws for a named key, and
                // the cast to char would cut off anything larger.
                out += char(std::get<char32_t>(d->key.value));
                if (d->mods.ctrl) out += '^';
            } else {
                out += '-';
                out += char(std::get<char32_t>(std::get<core::input::KeyUp>(e).key.value));
            }
        }
        return out;
    };
    // A press at second 0 is due at the very start, and its down and up come in the same batch.
    EXPECT_EQ(keys_of(state->due_presses(start)), "+x-x");
    EXPECT_EQ(keys_of(state->due_presses(start + 999ms)), "");
    // One late call catches up on everything due by then. Both presses of second 1 come before
    // that of second 2, and within second 1 the order of the command line holds. The call after it
    // gets nothing, since each press is handed out once.
    EXPECT_EQ(keys_of(state->due_presses(start + 3s)), "+a-a+c^-c+b-b");
    EXPECT_EQ(keys_of(state->due_presses(start + 4s)), "");

    // A delay for a picture without the picture itself asks for nothing, so no state is made.
    EXPECT_FALSE(SmokeState::create(*host::cli::parse({"--screenshot-after", "3"}), start));
}

TEST(ScriptedRun, FirstRunReport) {
    test::HostRun run({"--report", "{dir}/r.json", "--window", "800x600"});
    // The window is made first, one tick presents one frame, and quitting writes the report; hence
    // "frames_presented" is 1.
    run.handler->resumed(run.loop);
    run.handler->tick(run.loop);
    run.handler->quit(run.loop);
    const std::string text = host::test::read_text(run.data / "r.json");
    // Compares the whole text, so a new, renamed or moved field has to be changed here as well.
    // The media controls read false because HostRun turns them off, and an unknown duration reads
    // -1.
    EXPECT_EQ(text,
              "{\n"
              "  \"version\": \"1.0.0-rc9.1\",\n"
              "  \"state\": \"Idle\",\n"
              "  \"saw_playing\": false,\n"
              "  \"saw_ended\": false,\n"
              "  \"position_ms\": 0,\n"
              "  \"max_position_ms\": 0,\n"
              "  \"duration_ms\": -1,\n"
              "  \"clock_ratio\": null,\n"
              "  \"clock_span_s\": 0.000,\n"
              "  \"title\": \"\",\n"
              "  \"artist\": \"\",\n"
              "  \"queue_len\": 0,\n"
              "  \"queue_rows\": [],\n"
              "  \"favorite\": false,\n"
              "  \"video_frames\": 0,\n"
              "  \"video_size\": [0, 0],\n"
              "  \"frames_presented\": 1,\n"
              "  \"window\": [800, 600, 1.00],\n"
              "  \"audio_backend\": \"closed\",\n"
              "  \"audio_frames_written\": 0,\n"
              "  \"audio_frames_played\": 0,\n"
              "  \"audio_failed\": false,\n"
              "  \"media_controls\": false,\n"
              "  \"read_only\": null,\n"
              "  \"mode\": \"library\",\n"
              "  \"library_page\": 1,\n"
              "  \"fullscreen\": false,\n"
              "  \"library_tracks\": 0,\n"
              "  \"library_albums\": 0,\n"
              "  \"library_videos\": 0,\n"
              "  \"library_playable_tracks\": 0,\n"
              "  \"library_playable_videos\": 0,\n"
              "  \"library_roots_connected\": 0,\n"
              "  \"library_roots\": [],\n"
              "  \"library_busy\": false,\n"
              "  \"dialog\": null,\n"
              "  \"dialog_focus\": null,\n"
              "  \"audio_panel\": \"closed\",\n"
              "  \"first_run\": true,\n"
              "  \"crossfade\": false,\n"
              "  \"crossfade_secs\": 5,\n"
              "  \"auto_level\": false,\n"
              "  \"target_lufs\": -14,\n"
              "  \"level_mode\": \"track\",\n"
              "  \"menu_levels\": 0,\n"
              "  \"shortcut_page\": false,\n"
              "  \"page_scroll\": 0,\n"
              "  \"tooltip\": null,\n"
              "  \"last_status\": null,\n"
              "  \"failure\": null,\n"
              "  \"prompt\": null,\n"
              "  \"tag_form\": null,\n"
              "  \"menu\": [],\n"
              "  \"playlists\": []\n"
              "}\n");
}

TEST(ScriptedRun, ScreenshotAndReportFailures) {
    // Asked for before any frame: no picture, and no second attempt at exit.
    test::HostRun early({"--screenshot", "{dir}/s.png", "--screenshot-after", "0"});
    early.handler->resumed(early.loop);
    // No tick has run, so there is no frame to save although the picture is already due at 0
    // seconds. The message must appear once, not again on quit.
    early.handler->scripted->observe(early.handler->app, early.host(), early.now, early.err);
    early.handler->quit(early.loop);
    EXPECT_EQ(early.err.str(), "sonderquay: no picture to save yet\n");

    test::HostRun bad({"--screenshot", "/nonexistent/s.png", "--report", "/nonexistent/r.json"});
    bad.handler->resumed(bad.loop);
    bad.handler->tick(bad.loop);
    bad.handler->quit(bad.loop);
    // The failed picture does not keep the report from being tried: both messages come, in this
    // order, and the exit code stays 0.
    EXPECT_EQ(bad.err.str(),
              "sonderquay: could not write /nonexistent/s.png: No such file or directory\n"
              "sonderquay: could not write /nonexistent/r.json: No such file or directory\n");
    EXPECT_EQ(bad.handler->exit_code, 0);
}

TEST(ScriptedRun, ClockFigures) {
    test::HostRun run({"--exit-after", "5"});
    auto& s = *run.handler->scripted;
    auto& app = run.handler->app;
    // Nothing really plays; the view is set by hand so that the positions below are exact.
    app.view.state = ui::PlaybackState::Playing;
    const host::Instant start = run.host().started;
    const struct {
        std::chrono::milliseconds t;
        int64_t position;
        bool over;
    } observations[] = {{1000ms, 500'000, false}, {2000ms, 1'500'000, false}, {3500ms, 3'000'000, false},
                        {5000ms, 4'400'000, true}};
    // Positions are in microseconds. The run is over only at the observation that reaches the 5
    // seconds of --exit-after.
    for (const auto& o : observations) {
        app.view.position = o.position;
        EXPECT_EQ(s.observe(app, run.host(), start + o.t, run.err), o.over);
    }
    const std::string report = s.report(app, run.host());
    // The measurement starts at the observation at 2 s, not at the first: (4.4 - 1.5) / (5 - 2) =
    // 0.9667 over a span of 3 s. Counted from 1 s it would be 3.9 / 4 = 0.975.
    EXPECT_NE(report.find("\"clock_ratio\": 0.9667,"), std::string::npos) << report;
    EXPECT_NE(report.find("\"clock_span_s\": 3.000,"), std::string::npos);
    EXPECT_NE(report.find("\"saw_playing\": true,"), std::string::npos);
    EXPECT_NE(report.find("\"max_position_ms\": 4400,"), std::string::npos);
}

}  // namespace
}  // namespace kwz::sonderquay
