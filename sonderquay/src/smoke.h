#pragma once
// Scripted runs: key presses on a schedule, a picture of the window and a JSON report at
// exit, for scripts and tests that drive the windowed program.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-core/src/input.h"
#include "kwz-host-desktop/src/cli.h"
#include "kwz-host-desktop/src/host.h"

namespace kwz::app {
class App;
}

namespace kwz::sonderquay {

struct ScheduledPress {
    core::UiKey key;
    double at = 0;  // seconds after the run started
    core::Modifiers mods;
};

class SmokeState {
public:
    // None unless the options ask for an exit time, a screenshot, a report or presses.
    static std::optional<SmokeState> create(const host::CliOptions& options, host::Instant started);

    // The presses due by now, each as a key-down followed by its key-up, in schedule order.
    std::vector<core::InputEvent> due_presses(host::Instant now);
    // Records what the player shows, takes a timed screenshot when due; true once the
    // run's exit time has come.
    bool observe(const app::App& app, const host::DesktopHost& host, host::Instant now, std::ostream& err);
    // Writes the PNG once; never retried, even after a failure.
    void take_screenshot(const host::DesktopHost& host, std::ostream& err);
    // While running, rewrites the report file ten times a second, for tests that wait on it.
    void live_report(app::App& app, host::DesktopHost& host, host::Instant now);
    // Takes a screenshot still pending, then writes the report file.
    void write_report(app::App& app, host::DesktopHost& host, std::ostream& err);
    // The report's JSON text (the tag form lays itself out with the interface's fonts).
    std::string report(app::App& app, host::DesktopHost& host) const;

    bool wants_screenshot() const { return screenshot.has_value(); }

private:
    struct Sample {
        double t = 0;
        int64_t position = 0;
    };
    double seconds_since_start(host::Instant now) const;

    std::optional<double> exit_after;
    std::optional<double> screenshot_after;
    std::optional<Sample> first_sample;  // the first while playing at 1 s or more
    std::optional<Sample> last_sample;
    std::vector<ScheduledPress> schedule;  // not yet delivered, by time
    std::optional<std::filesystem::path> screenshot;
    std::optional<std::filesystem::path> report_path;
    host::Instant started;
    int64_t max_position = 0;
    std::optional<std::string> last_status;  // the last status message shown
    double next_live_report = 0;
    bool screenshot_taken = false;
    bool saw_playing = false;
    bool saw_ended = false;
};

namespace smoke {

struct ParsedKey {
    core::UiKey key;
    core::Modifiers mods;
    friend bool operator==(const ParsedKey&, const ParsedKey&) = default;
};

// "ctrl+", "shift+" and "alt+" prefixes (any case, any order), then a key name or one
// character; none for anything else.
std::optional<ParsedKey> parse_key(std::string_view text);

// The text as a JSON string literal.
std::string json_string(std::string_view text);

}  // namespace smoke

// The report's name of the audio output: "closed", the device layer and device name, or "none".
std::string audio_backend_text(const host::AudioOutput& audio);

}  // namespace kwz::sonderquay
