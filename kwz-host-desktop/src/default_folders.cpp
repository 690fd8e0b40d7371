// The folders proposed as library roots on a first run.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "kwz-core/src/text.h"
#include "kwz-host-desktop/src/roots.h"
#include "kwz-host-desktop/src/source.h"

namespace kwz::host::roots {
namespace {

namespace fs = std::filesystem;

// The non-empty components other than ".".
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> out;
    // Iterating gives "/" as a part of its own and an empty part after a trailing slash, so
    // "/home/ann" and "/home/ann/" both become "/", "home", "ann" and compare equal.
    for (const auto& part : path)
        if (!part.empty() && part != ".") out.push_back(part.native());
    return out;
}

fs::path resolved(const fs::path& path) {
    std::error_code ec;
    // canonical follows links but fails for a path that does not exist; the path is then compared
    // as it was written.
    fs::path out = fs::canonical(path, ec);
    return ec ? path : out;
}

bool is_folder(const fs::path& path) {
    struct stat st;
    // stat follows links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// user-dirs.dirs is a few lines; anything longer than this is not one.
constexpr size_t max_user_dirs_bytes = 64 * 1024;

std::string read_user_dirs(const fs::path& home) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty XDG_CONFIG_HOME is ignored in favour of .config under the home folder.
    const fs::path file = (config && *config == '/' ? fs::path(config) : home / ".config") / "user-dirs.dirs";
    auto source = FileSource::open(file);
    if (!source) return {};
    const auto bytes = source::read_whole_file(std::move(*source), max_user_dirs_bytes);
    // No bytes become empty text, which user_dir reads as a file without entries.
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// The quoted value from just after the opening quote, with backslash escapes taken; none
// without a closing quote.
std::optional<std::string> quoted_value(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') return out;
        // The backslash is dropped and the next character taken as it is, so \" does not end the
        // value.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return std::nullopt;
}

std::optional<std::string> line_value(std::string_view line, std::string_view key, std::string_view home) {
    line = skip_blanks(line);
    if (!line.starts_with(key)) return std::nullopt;
    line = skip_blanks(line.substr(key.size()));
    // Requiring "=" right after the key and blanks keeps a longer name that merely begins with the
    // key from matching.
    if (!line.starts_with('=')) return std::nullopt;
    line = skip_blanks(line.substr(1));
    if (!line.starts_with('"')) return std::nullopt;
    const auto value = quoted_value(line.substr(1));
    if (!value) return std::nullopt;
    if (value->starts_with('/')) return value;
    // substr(5) drops "$HOME": with home "/home/ann", "$HOME/Music" becomes "/home/ann/Music".
    // "$HOMEWORK" fails both tests and gives none.
    if (*value == "$HOME" || value->starts_with("$HOME/")) return std::string(home) + value->substr(5);
    return std::nullopt;
}

struct FolderKind {
    std::string_view label;
    std::string_view xdg_name;
    std::array<std::string_view, 2> fallbacks;  // empty ones are unused
    uint8_t is_video;
};

constexpr std::array<FolderKind, 2> kinds = {{
    {"Music", "MUSIC", {"Music", ""}, 0},
    {"Videos", "VIDEOS", {"Videos", "Movies"}, 1},
}};

// A folder set in the environment (a session that read user-dirs.dirs, or a user's own
// choice) wins over the file.
std::optional<std::string> known_folder(std::string_view user_dirs, std::string_view name, std::string_view home) {
    const std::string variable = "XDG_" + std::string(name) + "_DIR";
    if (const char* set = std::getenv(variable.c_str()); set && *set == '/') return std::string(set);
    return user_dir(user_dirs, name, home);
}

}  // namespace

// The last usable entry for the name wins, as it would if a shell ran the file. A later line that
// is malformed leaves the earlier value in place.
std::optional<std::string> user_dir(std::string_view text, std::string_view name, std::string_view home) {
    const std::string key = "XDG_" + std::string(name) + "_DIR";
    std::optional<std::string> found;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (auto value = line_value(text.substr(0, end), key, home)) found = std::move(value);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return found;
}

bool is_refused_folder(const fs::path& candidate, const fs::path& home) {
    static const std::array<fs::path, 13> system_folders = {"/usr", "/etc", "/var", "/opt", "/bin", "/lib", "/sbin",
                                                           "/boot", "/sys", "/proc", "/dev", "/run", "/tmp"};
    // Both paths are resolved first, so a link that leads to the home folder is refused like the
    // home folder itself.
    const auto c = components(resolved(candidate));
    const auto h = components(resolved(home));
    // The first component is the root ("/"): one component has no parent.
    if (c.size() <= 1) return true;
    // Refuses the home folder and every folder above it. For "/home/ann", both "/home" and
    // "/home/ann" are refused, while "/home/ann/Music" has four components against three and
    // passes.
    if (c.size() <= h.size() && std::equal(c.begin(), c.end(), h.begin())) return true;
    // Only an exact match is refused: "/opt" is, "/opt/music" is not.
    return std::ranges::any_of(system_folders, [&](const fs::path& p) { return components(p) == c; });
}

DefaultFolders default_library_folders() {
    const char* home_text = std::getenv("HOME");
    // Without an absolute HOME nothing is proposed, even if a folder variable is set, because the
    // refusal test needs the home folder.
    if (!home_text || *home_text != '/') return {};
    const fs::path home = home_text;
    const std::string user_dirs = read_user_dirs(home);
    DefaultFolders out;
    for (const auto& kind : kinds) {
        // Without an entry the desktop has no such folder set; the usual names are tried.
        const auto known = known_folder(user_dirs, kind.xdg_name, home.native());
        std::optional<fs::path> candidate;
        // Existence is not tested here. A configured folder that is missing, such as one on an
        // unmounted disk, fails the test after this block and the kind is skipped, without trying
        // the usual names.
        if (known && !is_refused_folder(*known, home)) {
            candidate = *known;
        } else {
            // Reached with no entry or a refused one. The first existing name wins, so "Videos" is
            // taken before "Movies".
            for (const auto name : kind.fallbacks) {
                if (name.empty()) continue;
                const fs::path path = home / name;
                if (is_folder(path) && !is_refused_folder(path, home)) {
                    candidate = path;
                    break;
                }
            }
            // With no candidate, a known folder here can only be one that was refused.
            if (!candidate && known && is_folder(*known))
                out.note = "Your " + std::string(kind.label) + " folder is set to your home folder \u2014 add a folder instead.";
        }
        if (!candidate || !is_folder(*candidate)) continue;
        // A path with a trailing slash has no file name, so "/srv/music/" is labelled "Folder".
        const std::string name = candidate->has_filename() ? core::utf8_lossy(candidate->filename().native()) : "Folder";
        out.folders.push_back({name, core::utf8_lossy(candidate->native()), kind.is_video});
    }
    return out;
}

}  // namespace kwz::host::roots
