/*
 * Writes, recognises, refreshes and removes the program's desktop entry and its icons under a data
 * home. The entry's own text holds all the state: a marker line says that the entry is ours, and
 * an AppImage line records the path it was written for. Adding checks the path and the existing
 * file before the first write, and refreshing adds again only when that recorded path is out of
 * date. Removal checks the marker, then clears the default applications, the entry and the icons
 * in that order. Adding and removing both end by refreshing the desktop's caches.
 */
#include "kwz-update/src/integration/menu_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "kwz-core/src/text.h"
#include "kwz-update/src/integration/icons.h"
#include "kwz-update/src/integration/mimeapps.h"

namespace kwz::update {
namespace fs = std::filesystem;

namespace {

// The line that makes an entry ours. desktop_entry_text spells it and the key below out in its own
// text, so a change here must be made there too, or our entries would read as another program's.
constexpr std::string_view marker_line = "X-Sonderquay-Integrated=true";
constexpr std::string_view appimage_key = "X-Sonderquay-AppImage=";

// Decodes the UTF-8 sequence at `at`; the text is already valid UTF-8.
uint32_t code_point_at(std::string_view text, size_t at, size_t& length) {
    // The lead byte alone gives the length, and nothing checks that the following bytes exist,
    // hence the need for valid text. For C2 85 the length is 2, the mask 0x7F >> 2 keeps 2 of the
    // lead, and (2 << 6) | 5 gives U+0085.
    const auto lead = static_cast<uint8_t>(text[at]);
    length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<uint8_t>(text[at + i]) & 0x3F);
    return value;
}

// Covers U+0000 to U+001F and U+007F to U+009F. It has to be asked of code points: bytes 0x80 to
// 0x9F also occur inside ordinary letters, such as the second byte of "É" (C3 89).
bool is_control(uint32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool has_control(std::string_view text) {
    // code_point_at sets the length in the body, before the loop's step uses it to reach the next
    // sequence.
    for (size_t at = 0, length = 0; at < text.size(); at += length) {
        if (is_control(code_point_at(text, at, length))) return true;
    }
    return false;
}

// Each control character becomes one space however many bytes it took, so a line feed in a path
// cannot start a new line in the entry.
std::string controls_to_spaces(std::string_view text) {
    std::string out;
    for (size_t at = 0, length = 0; at < text.size(); at += length) {
        if (is_control(code_point_at(text, at, length))) out += ' ';
        else out.append(text.substr(at, length));
    }
    return out;
}

// What the entry's AppImage line records for a path.
std::string recorded_value(const fs::path& appimage) {
    // Has to give exactly what desktop_entry_text puts after the AppImage key; if the two
    // differed, an entry just written would count as stale and be rewritten at every refresh.
    return escape_backslashes(controls_to_spaces(path_text(appimage)));
}

// Reverses escape_backslashes: a pair becomes one backslash, and a single one that is not part of
// a pair is kept as it is.
std::string unescape_backslashes(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') ++i;
    }
    return out;
}

// The whole trimmed line has to match, so the same key with another value does not make an entry
// ours.
bool has_marker(std::string_view text) {
    for (std::string_view line : split_lines(text)) {
        if (core::trim_unicode(line) == marker_line) return true;
    }
    return false;
}

// The entry file's text, or nothing when it cannot be read as UTF-8 text. An oversized
// file is never one of ours: it reads as text without the marker, so it is left alone.
std::optional<std::string> read_entry(const fs::path& path) {
    auto bytes = read_small_file(path);
    if (!bytes) {
        // Empty text and no text lead to different ends: the first makes the entry Foreign and
        // stops both adding and removing, the second makes it Absent.
        if (bytes.error().code == std::errc::file_too_large) return std::string();
        return std::nullopt;
    }
    if (!is_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

IntegrationError refusal(std::errc code, std::string text) { return {std::make_error_code(code), std::move(text)}; }

// Something other than a regular file, or a link to one, in the entry's place is never
// written over: a folder, a named pipe, a link to nothing.
IntegrationResult entry_place_usable(const fs::path& entry) {
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0) return {};  // free, or a failure the write reports
    // lstat describes the link itself; stat then overwrites info with the link's target, so the
    // test for a regular file below judges what the link leads to.
    if (S_ISLNK(info.st_mode) && ::stat(entry.c_str(), &info) != 0) {
        return std::unexpected(refusal(std::errc::no_such_file_or_directory,
                                       path_text(entry) + " is a link to nothing; it was left alone"));
    }
    if (S_ISREG(info.st_mode)) return {};
    return std::unexpected(
        refusal(std::errc::file_exists, path_text(entry) + " is not a regular file; it was left alone"));
}

IntegrationResult create_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(IntegrationError::at("create", folder, error));
    return {};
}

IntegrationResult write_into_folder(const fs::path& path, std::string_view bytes) {
    if (auto made = create_folder(path.parent_path()); !made) return made;
    return write_file_atomically(path, bytes);
}

IntegrationResult remove_file(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
    // A file that is already gone counts as removed, so a removal that stopped halfway can be run
    // again.
    if (error && error != std::errc::no_such_file_or_directory) {
        return std::unexpected(IntegrationError::at("remove", path, error));
    }
    return {};
}

// GLib looks for the Exec line's program before it expands "%%", so it would never find an
// AppImage whose path holds a "%": such a path is started through env, which GLib finds.
std::string exec_program(std::string_view path) {
    // For example, "/a/50%.AppImage" becomes "env /a/50%%.AppImage"; env receives the path with a
    // single "%" once the desktop has expanded the line.
    const std::string argument = desktop_exec_argument(path);
    return path.find('%') == std::string_view::npos ? argument : "env " + argument;
}

}  // namespace

fs::path menu_entry_path(const fs::path& data_home) {
    return data_home / "applications" / (std::string(application_id) + ".desktop");
}

// Backslash starts an escape in an entry's string values, so a literal one has to be written
// twice. This is the last layer for TryExec and the AppImage line, but the second of two for Exec.
std::string escape_backslashes(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\\') out += '\\';
    }
    return out;
}

// Two layers of escaping are applied, since the desktop first decodes the value as a string and
// then splits it into arguments. "/a$b" is quoted as "/a\$b" and then written with "\\$"; a
// backslash in the path ends up as four.
std::string desktop_exec_argument(std::string_view text) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string argument;
    if (text.find_first_of(reserved) == std::string_view::npos) {
        argument = text;
    } else {
        argument = "\"";
        for (char c : text) {
            // Inside double quotes these four keep a special meaning and need a backslash; the
            // other reserved characters are covered by the quotes alone.
            if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
            argument += c;
        }
        argument += '"';
    }
    std::string out;
    for (char c : escape_backslashes(argument)) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

std::string desktop_entry_text(const fs::path& appimage) {
    // add_menu_entry has already refused such paths; here the replacement keeps the one-line form
    // of the entry for callers that come without that check.
    const std::string path = controls_to_spaces(path_text(appimage));
    const std::string id(application_id);
    // The path appears three times in two forms: quoted as an argument for Exec, and with only its
    // backslashes doubled for TryExec and the AppImage line. The last two lines are the ones
    // has_marker and entry_state_of_text look for when the entry is read back.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=Sonderquay\n"
           "GenericName=Media Player\n"
           "Comment=Play video and music with a library, a queue and a visualizer\n"
           "Exec=" + exec_program(path) + " %U\n"
           "TryExec=" + escape_backslashes(path) + "\n"
           "Icon=" + id + "\n"
           "Terminal=false\n"
           "StartupNotify=true\n"
           "StartupWMClass=" + id + "\n"
           "Categories=AudioVideo;Audio;Video;Player;\n"
           "Keywords=video;audio;music;movie;player;media;mp4;mkv;webm;flac;mp3;opus;playlist;visualizer;\n"
           "MimeType=video/mp4;video/x-m4v;video/x-matroska;video/webm;audio/x-matroska;audio/mpeg;audio/flac;"
           "audio/x-flac;audio/ogg;audio/x-vorbis+ogg;audio/x-opus+ogg;audio/vnd.wave;audio/x-wav;audio/wav;"
           "audio/aac;audio/mp4;audio/x-m4b;audio/x-mpegurl;application/vnd.apple.mpegurl;audio/x-scpls;"
           "application/x-subrip;text/vtt;\n"
           "X-Sonderquay-Integrated=true\n"
           "X-Sonderquay-AppImage=" + escape_backslashes(path) + "\n";
}

// The marker is tested before the path, so an AppImage line in an entry without it means nothing.
// The first AppImage line decides, and any later one is not looked at.
MenuEntryState entry_state_of_text(std::string_view text, const fs::path& appimage) {
    if (!has_marker(text)) return {MenuEntryState::Kind::Foreign, {}};
    for (std::string_view line : split_lines(text)) {
        if (!line.starts_with(appimage_key)) continue;
        const std::string_view value = line.substr(appimage_key.size());
        // The comparison is made on the escaped form, the one in the file; the value is unescaped
        // only to report the old path.
        if (value == recorded_value(appimage)) return {MenuEntryState::Kind::Current, {}};
        return {MenuEntryState::Kind::Stale, unescape_backslashes(value)};
    }
    // An entry that is ours but records no path counts as stale, so the next refresh writes it
    // anew.
    return {MenuEntryState::Kind::Stale, {}};
}

MenuEntryState menu_entry_state(const fs::path& data_home, const fs::path& appimage) {
    const auto text = read_entry(menu_entry_path(data_home));
    if (!text) return {MenuEntryState::Kind::Absent, {}};
    return entry_state_of_text(*text, appimage);
}

// All refusals come before the first write, so a refused call changes nothing. A write that fails
// later leaves the files written before it in place.
IntegrationResult add_menu_entry(const fs::path& data_home, const fs::path& appimage, CommandRunner& runner) {
    // The desktop reads entries as UTF-8 and drops one whose Exec line is not.
    if (!core::is_valid_utf8(appimage.native())) {
        // The test is on the path's raw bytes, because path_text replaces invalid sequences and
        // its result would pass.
        return std::unexpected(refusal(std::errc::illegal_byte_sequence,
                                       "the AppImage's path is not valid UTF-8, so no menu entry can name it; rename "
                                       "or move the AppImage"));
    }
    // The entry's text would turn the control character into a space and so name a file that is
    // not there.
    if (has_control(path_text(appimage))) {
        return std::unexpected(refusal(std::errc::invalid_argument, "the AppImage's path has a control character in it"));
    }
    // Has to precede the state check: a folder or a pipe cannot be read, so its state would be
    // Absent and the write would go ahead.
    if (auto usable = entry_place_usable(menu_entry_path(data_home)); !usable) return usable;
    if (menu_entry_state(data_home, appimage).kind == MenuEntryState::Kind::Foreign) {
        return std::unexpected(refusal(std::errc::file_exists,
                                       "another program already has a menu entry with this name; it was left alone"));
    }
    if (auto written = write_into_folder(menu_entry_path(data_home), desktop_entry_text(appimage)); !written) {
        return written;
    }
    for (const MenuIcon& icon : menu_icons()) {
        if (auto written = write_into_folder(icon_path(data_home, icon.size), icon.png); !written) return written;
    }
    // Comes after the last file so that the refresh sees the finished set; it has no say in the
    // result.
    refresh_desktop_caches(data_home, runner);
    return {};
}

IntegrationResult remove_menu_entry(const fs::path& data_home, CommandRunner& runner,
                                    const std::optional<fs::path>& mimeapps_folder) {
    const fs::path entry = menu_entry_path(data_home);
    const auto text = read_entry(entry);
    // A missing entry is no reason to stop: the defaults and icons that an earlier, interrupted
    // removal left behind are still cleared.
    if (text && !has_marker(*text)) {
        return std::unexpected(
            refusal(std::errc::permission_denied, "that menu entry was not made by Sonderquay; it was left alone"));
    }
    // The defaults go first: while they cannot, the entry they name stays, and nothing is
    // half removed.
    if (mimeapps_folder) {
        if (auto forgotten = forget_in_mimeapps_list(*mimeapps_folder, std::string(application_id) + ".desktop");
            !forgotten) {
            forgotten.error().text += "; the menu entry and its icons were left as they were";
            return forgotten;
        }
    }
    // Without readable text nothing shows that the entry is ours, so no attempt is made to delete
    // it.
    if (text) {
        if (auto removed = remove_file(entry); !removed) return removed;
    }
    for (const MenuIcon& icon : menu_icons()) {
        // rmdir refuses a folder that still holds something, which is why its result is ignored.
        // "apps" has to go before the folder named after the size, which cannot be empty until
        // then.
        const fs::path icon_file = icon_path(data_home, icon.size);
        if (auto removed = remove_file(icon_file); !removed) return removed;
        // The size's folders go too when nothing else is in them.
        ::rmdir(icon_file.parent_path().c_str());
        ::rmdir(icon_file.parent_path().parent_path().c_str());
    }
    refresh_desktop_caches(data_home, runner);
    return {};
}

std::expected<RefreshOutcome, IntegrationError> refresh_menu_entry(const fs::path& data_home,
                                                                   const fs::path& appimage, CommandRunner& runner) {
    // Absent is left alone too, so a refresh does not create an entry for a user who has none.
    if (menu_entry_state(data_home, appimage).kind != MenuEntryState::Kind::Stale) return RefreshOutcome::NothingNeeded;
    if (auto added = add_menu_entry(data_home, appimage, runner); !added) return std::unexpected(added.error());
    return RefreshOutcome::Rewritten;
}

}  // namespace kwz::update
