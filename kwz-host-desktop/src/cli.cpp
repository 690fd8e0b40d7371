/*
 * Turns the program's arguments into a CliOptions record and its file arguments into paths. The
 * parser looks each option up in a static table, whose rows either set a bool member or hand a
 * value to a function that checks and stores it. The first error ends the parse and comes back as
 * text; the parser itself prints nothing. File arguments are stored as typed and touch the file
 * system only when start_path resolves them, through argument_path and then absolute_in. The
 * progress printer is separate and keeps its state in the caller's variable.
 */
#include "kwz-host-desktop/src/cli.h"

#include <array>
#include <charconv>
#include <climits>
#include <iostream>

#include <sys/stat.h>

#include "kwz-core/src/text.h"
#include "kwz-host-desktop/src/storage.h"

namespace kwz::host {
namespace cli {

// Plain text that the parser does not read: an option added to the table below has to be described
// here by hand.
const std::string_view help_text = R"help(Sonderquay: a standalone media player for video and music.

USAGE:
    sonderquay [OPTIONS] [FILE|FOLDER|file:// URI]...

Files open as the queue and the first one plays (subtitle files join the video that is playing, playlist files are imported).
A folder is added to the music library and scanned.

OPTIONS:
    -h, --help                 print this help
    -V, --version              print the version
        --fullscreen           start in full screen
        --window <W>x<H>       initial window size in logical pixels (default 1280x720)
        --no-audio             do not open an audio device (video plays, the clock runs, no sound)
        --no-media-keys        do not register with MPRIS or the system media controls
        --data-dir <DIR>       keep settings, library and queue in DIR (default: the user's data directory)

FOR SCRIPTS AND TESTS:
        --update-manifest <URL>  look for updates in this manifest (an https:// or file:// URL, or a path) instead of the published one
        --update-now           check for an update, install it if there is one and exit (no window); exit status 0 installed,
                               10 up to date, 11 an update this installation cannot apply itself, 1 failed
        --integration <ACTION> add, remove or show (status) the app-menu entry (AppImage; Start menu and file types on Windows) and exit
        --app-services         offer update checks and the app-menu entry even in a scripted run (they are off with --exit-after,
                               --screenshot, --press and --report so tests are not interrupted by their dialogs)
        --exit-after <SEC>     quit after SEC seconds
        --screenshot <PNG>     write the window's picture to PNG (at --screenshot-after, else at exit)
        --screenshot-after <SEC>
        --report <JSON>        write a short report (state, position, frames, audio clock rate) at exit
        --paused               open the first file paused
        --press <SEC>:<KEY>    press a key SEC seconds in (repeatable): a character, or Space, Enter, Escape, Left, Right, Up,
                               Down, Home, End; prefix with ctrl+ or shift+ (for example --press 2:b --press 3.5:ctrl+f)

KEYS:  Space play/pause, F or F11 full screen, B library/player, O open, arrows seek, Up/Down volume, M mute,
       [ ] speed, S A subtitle/audio track, N P next/previous, Q queue, Ctrl+F favourite, / search, H or ? every key.
       Right-click for the menu.
)help";

namespace {

using Result = std::expected<void, std::string>;

// One row of the option table: a switch sets its flag; an option with an argument
// description takes a value, which apply checks and stores.
struct OptionSpec {
    std::string_view name;
    // When this is null the option takes a value and apply must be set, since parse calls it
    // without a check.
    bool CliOptions::*flag = nullptr;
    // Completes the error for a missing value, as in "--window needs WxH".
    std::string_view argument = {};
    Result (*apply)(CliOptions&, std::string_view value) = nullptr;
};

// An unsigned 32-bit decimal: an optional "+" and then digits only.
std::optional<uint32_t> parse_u32(std::string_view text) {
    // std::from_chars does not accept a leading "+", so it is removed here. The digit check that
    // follows then turns away "+", "++5" and "+-5".
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An overflow such as 4294967296 sets ec, while trailing text as in "12px" leaves end short of
    // the input; both are refused.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Result parse_window(CliOptions& o, std::string_view value) {
    // Splits at the first x only, so "1280x720x2" leaves "720x2" as the height, which parse_u32
    // rejects.
    const size_t x = value.find_first_of("xX");
    if (x == std::string_view::npos) return std::unexpected("--window needs WxH, for example 1280x720");
    const auto width = parse_u32(value.substr(0, x));
    if (!width) return std::unexpected("--window: bad width");
    const auto height = parse_u32(value.substr(x + 1));
    if (!height) return std::unexpected("--window: bad height");
    // The limits are inclusive: 160x90 and 16384x16384 both pass. The option is stored only after
    // every check.
    if (*width < 160 || *width > 16384 || *height < 90 || *height > 16384)
        return std::unexpected("--window: size out of range");
    o.window = WindowSize{*width, *height};
    return {};
}

Result parse_press(CliOptions& o, std::string_view value) {
    // The first colon ends the time, so the key may itself be a colon: "2::" presses ":" at 2
    // seconds. The key text is not checked here.
    const size_t colon = value.find(':');
    if (colon == std::string_view::npos) return std::unexpected("--press needs SEC:KEY, for example 2:b");
    const auto seconds = core::parse_decimal(value.substr(0, colon));
    if (!seconds) return std::unexpected("--press: bad time");
    o.presses.push_back({*seconds, std::string(value.substr(colon + 1))});
    return {};
}

Result parse_seconds(std::optional<double>& field, std::string_view value, std::string_view option) {
    field = core::parse_decimal(value);
    if (!field) return std::unexpected(std::string(option) + ": not a number");
    return {};
}

Result parse_integration(CliOptions& o, std::string_view value) {
    if (value != "add" && value != "remove" && value != "status")
        return std::unexpected("--integration needs add, remove or status");
    o.integration = std::string(value);
    return {};
}

// Short and long spellings are separate rows that share a flag. A long name must not contain "=",
// because parse cuts the argument there before the lookup.
constexpr auto options = std::to_array<OptionSpec>({
    {"-h", &CliOptions::help},
    {"--help", &CliOptions::help},
    {"-V", &CliOptions::version},
    {"--version", &CliOptions::version},
    {"--fullscreen", &CliOptions::fullscreen},
    {"--window", nullptr, "WxH", parse_window},
    {"--no-audio", &CliOptions::no_audio},
    {"--no-media-keys", &CliOptions::no_media_keys},
    {"--data-dir", nullptr, "a directory",
     [](CliOptions& o, std::string_view v) { o.data_dir = std::filesystem::path(v); return Result(); }},
    {"--update-manifest", nullptr, "a URL or a path",
     [](CliOptions& o, std::string_view v) { o.update_manifest = std::string(v); return Result(); }},
    {"--update-now", &CliOptions::update_now},
    {"--integration", nullptr, "add, remove or status", parse_integration},
    {"--app-services", &CliOptions::app_services},
    {"--exit-after", nullptr, "seconds",
     [](CliOptions& o, std::string_view v) { return parse_seconds(o.exit_after, v, "--exit-after"); }},
    {"--screenshot", nullptr, "a file name",
     [](CliOptions& o, std::string_view v) { o.screenshot = std::filesystem::path(v); return Result(); }},
    {"--screenshot-after", nullptr, "seconds",
     [](CliOptions& o, std::string_view v) { return parse_seconds(o.screenshot_after, v, "--screenshot-after"); }},
    {"--report", nullptr, "a file name",
     [](CliOptions& o, std::string_view v) { o.report = std::filesystem::path(v); return Result(); }},
    {"--paused", &CliOptions::paused},
    {"--press", nullptr, "SEC:KEY", parse_press},
});

// Matches whole names only: "--full" does not find --fullscreen, and "-hV" is not split into two
// switches. The pointer leads into the static table, so it stays valid.
const OptionSpec* find_option(std::string_view name) {
    for (const auto& spec : options)
        if (spec.name == name) return &spec;
    return nullptr;
}

bool is_positional(std::string_view arg) { return arg.empty() || arg == "-" || !arg.starts_with('-'); }

}  // namespace

// Works from left to right: a repeated single-value option replaces the earlier value, while
// presses and files accumulate. Options and files may be mixed freely until "--".
std::expected<CliOptions, std::string> parse(const std::vector<std::string>& args) {
    CliOptions o;
    bool options_ended = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (options_ended || is_positional(arg)) {
            o.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            // The marker itself is not stored; a second "--" after it counts as a file name.
            options_ended = true;
            continue;
        }
        std::string_view name = arg;
        std::optional<std::string_view> inline_value;
        // Only long options carry an inline value, and only the first "=" splits: "--data-dir=a=b"
        // gives "a=b". A short form such as "-h=1" stays whole and is reported as unknown.
        if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            inline_value = arg.substr(eq + 1);
        }
        const OptionSpec* spec = find_option(name);
        if (!spec) return std::unexpected("unknown option " + std::string(name) + " (try --help)");
        if (spec->flag) {
            o.*(spec->flag) = true;  // an inline value is ignored: --paused=no still pauses
            continue;
        }
        std::string_view value;
        // Tests for presence, not content: "--data-dir=" supplies an empty value and does not take
        // the next argument.
        if (inline_value) {
            value = *inline_value;
        } else if (i + 1 < args.size()) {
            value = args[++i];  // taken whatever it looks like, "--" included
        } else {
            return std::unexpected(std::string(name) + " needs " + std::string(spec->argument));
        }
        if (auto applied = spec->apply(o, value); !applied) return std::unexpected(std::move(applied.error()));
    }
    return o;
}

std::filesystem::path argument_path(std::string_view text) {
    constexpr std::string_view scheme = "file://";
    if (!text.starts_with(scheme)) return std::filesystem::path(text);
    std::string_view rest = text.substr(scheme.size());
    if (!rest.empty() && !rest.starts_with('/')) {
        if (const size_t slash = rest.find('/'); slash != std::string_view::npos) rest.remove_prefix(slash);
    }
    // Decoding follows the host cut, so an escaped slash cannot be taken for the end of the host,
    // and precedes the drive test, so "/C%3A/Music" is recognised too.
    std::string decoded = core::percent_decode_lossy(rest);
    // "/C:/Music" names a drive path, not a folder called "C:" under the root.
    if (decoded.size() >= 3 && decoded[0] == '/' && decoded[2] == ':') decoded.erase(0, 1);
    return std::filesystem::path(std::move(decoded));
}

namespace {

// lstat looks at the name itself, so a link to a folder gives false, as does a path that does not
// exist.
bool real_folder(const std::filesystem::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::filesystem::path absolute_in(const std::filesystem::path& folder, const std::filesystem::path& path) {
    std::filesystem::path out;
    // For folder "/home/u" and path "../v/./a.mp3" the result is "/home/v/a.mp3" when "/home/u" is
    // a real folder, and "/home/u/../v/a.mp3" when it is a link.
    for (const auto& part : path.is_absolute() ? path : folder / path) {
        if (part.empty() || part == ".") continue;
        if (part == ".." && out == out.root_path()) continue;  // "/.." is "/"
        // After a ".." that was kept, out ends in ".." and lstat would report a folder; folding
        // the next one would cancel the kept one instead of climbing further, so it is kept as
        // well.
        if (part == ".." && out.filename() != ".." && real_folder(out)) {
            out = out.parent_path();
            continue;
        }
        out /= part;
    }
    return out;
}

std::expected<std::filesystem::path, std::error_code> start_path(std::string_view text) {
    std::filesystem::path path = argument_path(text);
    // An empty text must leave here, since joining it would yield the start folder. An absolute
    // path needs no current folder, so it works even when that cannot be found.
    if (path.empty() || path.is_absolute()) return absolute_in({}, path);
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::current_path(ec);
    if (ec) return std::unexpected(ec);
    path = absolute_in(folder, path);
    // The system refuses a path of PATH_MAX bytes or more (its count holds the closing zero),
    // though the name as typed still opens from a folder that deep.
    if (path.native().size() >= PATH_MAX) return std::unexpected(std::make_error_code(std::errc::filename_too_long));
    return path;
}

void print_progress(uint64_t& last_printed, uint64_t done, uint64_t total, std::ostream& out) {
    // The step uses integer division: with a total of 1000 and 200 last printed, the next line
    // comes at 300 or later. A total below 10 makes the step 0, so every call prints.
    if (done != total && done < last_printed + total / 10) return;
    out << "  " << done << " / " << total << " bytes\n" << std::flush;
    last_printed = done;
}

void print_progress(uint64_t& last_printed, uint64_t done, uint64_t total) {
    print_progress(last_printed, done, total, std::cout);
}

}  // namespace cli

}  // namespace kwz::host
