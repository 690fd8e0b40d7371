#pragma once
// The command line: the options record, its parser, the paths of file arguments, and the
// process's dispatch between help, version, console actions and the window.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kwz::host {

inline constexpr std::string_view version_text = "1.0.0-rc9.1";

struct WindowSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const WindowSize&) const = default;
};

// A scripted key press; the key text is kept as typed.
struct KeyPress {
    double seconds = 0;
    std::string key;
    bool operator==(const KeyPress&) const = default;
};

// The parsed command line; built once and never changed afterwards.
struct CliOptions {
    bool help = false;
    bool version = false;
    bool fullscreen = false;
    std::optional<WindowSize> window;
    bool no_audio = false;
    bool no_media_keys = false;
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::string> update_manifest;
    bool update_now = false;
    std::optional<std::string> integration;  // "add", "remove" or "status"
    bool app_services = false;
    std::optional<double> exit_after;
    std::optional<std::filesystem::path> screenshot;
    std::optional<double> screenshot_after;
    std::optional<std::filesystem::path> report;
    bool paused = false;
    std::vector<KeyPress> presses;     // in command-line order
    std::vector<std::string> files;    // files, folders and file:// URIs, in command-line order

    bool operator==(const CliOptions&) const = default;

    // A run driven by a script: it quits, takes a screenshot, reports or presses keys.
    bool scripted() const { return exit_after || screenshot || report || !presses.empty(); }
};

namespace cli {

// Parses the arguments after the program name; the error is the message without the
// "sonderquay: " prefix.
std::expected<CliOptions, std::string> parse(const std::vector<std::string>& args);

// The path a file argument opens: file:// URIs lose their scheme and host part and have
// their percent escapes decoded; any other text is the path as given.
std::filesystem::path argument_path(std::string_view text);

// `path` joined to `folder` unless it is absolute, with its "." parts and a trailing "/"
// dropped and each ".." folded into the part before it when that is a folder and not a link:
// past a link, ".." leads out of where the link points, so it is kept there, as is the
// link's own name.
std::filesystem::path absolute_in(const std::filesystem::path& folder, const std::filesystem::path& path);

// The path a file argument opens (argument_path), absolute against the folder the program
// was started in, so that what it queues or stores names the same file for a start from
// elsewhere. For a relative path, an error when that folder cannot be found, or when it is so
// deep that the absolute path is too long to open (std::errc::filename_too_long). An empty
// text stays an empty path.
std::expected<std::filesystem::path, std::error_code> start_path(std::string_view text);

// Prints "  done / total bytes" when done reaches total or has grown by a tenth of total
// since the last printed line, whose count the caller keeps in last_printed.
void print_progress(uint64_t& last_printed, uint64_t done, uint64_t total, std::ostream& out);
void print_progress(uint64_t& last_printed, uint64_t done, uint64_t total);

extern const std::string_view help_text;

}  // namespace cli

}  // namespace kwz::host
