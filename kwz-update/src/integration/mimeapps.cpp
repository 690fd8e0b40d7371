/*
 * Edits the default applications section of a mimeapps.list so that a desktop id comes first for
 * given types, or is taken out again. The edits themselves are pure functions from old text to
 * new: they split it into lines, change that section and join the lines, leaving other sections'
 * entries alone. Around them, edit_list reads the file, applies an edit and replaces the file by a
 * rename if the text changed. The direct variant writes into the existing file instead and does
 * not create one. Both find the file through list_path, so they follow a linked list to its
 * target.
 */
#include "kwz-update/src/integration/mimeapps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "kwz-core/src/text.h"

namespace kwz::update {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view section_header = "[Default Applications]";

bool is_blank(std::string_view line) { return core::trim_unicode(line).empty(); }

// The line that ends the section starting at `begin`: the next one opening a section.
size_t section_end(const std::vector<std::string>& lines, size_t begin) {
    // The start must be the line after a header, or that header would itself be taken for the next
    // section.
    for (size_t i = begin; i < lines.size(); ++i) {
        if (core::trim_unicode(lines[i]).starts_with('[')) return i;
    }
    return lines.size();
}

// The applications a value names, trimmed, empty pieces left out.
std::vector<std::string_view> applications(std::string_view value) {
    // The pieces are views into the value and live only as long as its text. "a.desktop;
    // ;b.desktop;" gives a.desktop and b.desktop: the blank piece and the one after the last
    // semicolon are dropped.
    std::vector<std::string_view> out;
    while (true) {
        const size_t end = value.find(';');
        if (const std::string_view piece = core::trim_unicode(value.substr(0, end)); !piece.empty()) out.push_back(piece);
        if (end == std::string_view::npos) return out;
        value.remove_prefix(end + 1);
    }
}

// The key comes with its "=" included. Our id goes first, the others keep their order, and an
// older mention of ours is skipped so that it appears once: "a.desktop;b.desktop" merged with
// b.desktop gives "b.desktop;a.desktop;".
std::string merged_value(std::string_view key, std::string_view old_value, std::string_view desktop_id) {
    std::string line = std::string(key) + std::string(desktop_id) + ";";
    for (std::string_view piece : applications(old_value)) {
        if (piece != desktop_id) line.append(piece).append(";");
    }
    return line;
}

bool names_application(std::string_view value, std::string_view desktop_id) {
    const auto named = applications(value);
    return std::ranges::find(named, desktop_id) != named.end();
}

// A line's key and value, white space around "=" and at both ends trimmed: "video/mp4 = a;"
// sets the same type as "video/mp4=a;". None for a line without "=".
struct Entry {
    std::string_view key, value;
};

std::optional<Entry> entry_of(std::string_view line) {
    const std::string_view trimmed = core::trim_unicode(line);
    const size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    // White space after the "=" is still in the value here; applications trims it from each piece.
    return Entry{core::trim_unicode(trimmed.substr(0, equals)), trimmed.substr(equals + 1)};
}

// Changes the first line that sets the type, or adds one at the section's end. The end is looked
// up on each call because an earlier insertion may have moved it.
void merge_type(std::vector<std::string>& lines, size_t begin, std::string_view desktop_id, std::string_view type) {
    const size_t end = section_end(lines, begin);
    const std::string key = std::string(type) + "=";
    for (size_t i = begin; i < end; ++i) {
        const auto entry = entry_of(lines[i]);
        if (!entry || entry->key != type) continue;
        // The new line is complete before it replaces the old one, which the views in entry point
        // into.
        lines[i] = merged_value(key, entry->value, desktop_id);
        return;
    }
    // Steps back over blank lines so that the new line joins the section's entries and the gap
    // before the next header stays. With the header at 0, an entry at 1, a blank at 2 and the next
    // header at 3, the line goes in at 2.
    size_t at = end;
    while (at > begin && is_blank(lines[at - 1])) --at;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), key + std::string(desktop_id) + ";");
}

// The list's path, through its symbolic links when it resolves, so that a linked list is
// edited where it lives rather than replaced by a plain file.
fs::path list_path(const fs::path& folder) {
    // canonical fails when the list does not exist yet, and the plain path is then the one to
    // create. Without resolving, the rename would replace the link itself.
    const fs::path path = folder / "mimeapps.list";
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    return error ? path : resolved;
}

std::string joined(std::span<const std::string> texts) {
    std::string out;
    for (const std::string& text : texts) out += (out.empty() ? "" : " ") + text;
    return out;
}

// Edits <folder>/mimeapps.list through a temporary file and a rename; a missing list is
// edited from empty text when `create`, else left missing. An unchanged text is not written.
IntegrationResult edit_list(const fs::path& folder, bool create,
                            const std::function<std::string(std::string_view)>& edit) {
    const fs::path path = list_path(folder);
    auto existing = read_small_file(path);
    // Only a file that is not there counts as missing. Any other read failure is returned, since
    // editing from empty text would then wipe out a list that exists but could not be read.
    const bool missing = !existing && existing.error().code == std::errc::no_such_file_or_directory;
    if (!existing && !missing) return std::unexpected(existing.error());
    if (missing && !create) return {};
    const std::string edited = edit(existing.value_or(""));
    // Comes before the permission check, so a read-only list that needs no change is a success and
    // not an error.
    if (existing && edited == *existing) return {};
    // A list its owner made read-only pins their defaults: it is left as it is, and a
    // writable one keeps its mode through the replacement.
    struct stat info {};
    std::optional<mode_t> mode;
    if (existing && ::stat(path.c_str(), &info) == 0) {
        // The rename would succeed regardless, as it depends on the folder's permissions and not
        // the file's. Both tests are needed: access lets root through whatever the mode says,
        // while the mode alone does not show a read-only mount or another user's file.
        if (::access(path.c_str(), W_OK) != 0 || (info.st_mode & S_IWUSR) == 0) {
            return std::unexpected(IntegrationError{std::make_error_code(std::errc::read_only_file_system),
                                                    path_text(path) + " is read-only, so it was left as it is"});
        }
        mode = info.st_mode & 07777;
    }
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(IntegrationError::at("create", path.parent_path(), error));
    // For a new list the mode is unset, and write_file_atomically uses its default.
    return write_file_atomically(path, edited, mode);
}

}  // namespace

// From empty text, the type video/mp4 and the id b.desktop give the section header followed by
// "video/mp4=b.desktop;". Every line is written back with a line feed, including a last one that
// had none.
std::string merge_default_applications(std::string_view existing, std::string_view desktop_id,
                                       std::span<const std::string> mime_types) {
    std::vector<std::string> lines;
    for (std::string_view line : split_lines(existing)) lines.emplace_back(line);
    size_t begin = 0;
    while (begin < lines.size() && core::trim_unicode(lines[begin]) != section_header) ++begin;
    if (begin == lines.size()) {
        // A blank line sets the new section apart from what precedes it, unless one is there
        // already or the text is empty.
        if (!lines.empty() && !is_blank(lines.back())) lines.emplace_back();
        lines.emplace_back(section_header);
        // In both branches begin ends up just after the header, which is where merge_type expects
        // the section's lines to start.
        begin = lines.size();
    } else {
        ++begin;
    }
    for (const std::string& type : mime_types) merge_type(lines, begin, desktop_id, type);
    std::string text;
    for (const std::string& line : lines) text.append(line).append("\n");
    return text;
}

IntegrationResult write_mimeapps_list(const fs::path& folder, std::string_view desktop_id,
                                      std::span<const std::string> mime_types) {
    return edit_list(folder, true, [&](std::string_view existing) {
        return merge_default_applications(existing, desktop_id, mime_types);
    });
}

std::string forget_default_applications(std::string_view existing, std::string_view desktop_id) {
    std::vector<std::string> lines;
    for (std::string_view line : split_lines(existing)) lines.emplace_back(line);
    size_t begin = 0;
    while (begin < lines.size() && core::trim_unicode(lines[begin]) != section_header) ++begin;
    // Returns the text byte for byte, so edit_list finds no change and does not write.
    if (begin == lines.size()) return std::string(existing);
    const size_t end = section_end(lines, begin + 1);
    // Everything up to and including the header is kept; from there to the section's end each line
    // is judged on its own.
    std::vector<std::string> kept(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(begin + 1));
    for (size_t i = begin + 1; i < end; ++i) {
        const auto entry = entry_of(lines[i]);
        // Comments, and lines that name our id only inside another, stay as they are.
        if (!entry || entry->key.starts_with('#') || !names_application(entry->value, desktop_id)) {
            kept.push_back(lines[i]);
            continue;
        }
        const std::string key = std::string(entry->key) + "=";
        // merged_value puts our id and a semicolon first, so cutting that many characters leaves
        // the rest: "b.desktop;a.desktop;" without the 10 characters of "b.desktop;" is
        // "a.desktop;".
        const std::string value = merged_value(key, entry->value, desktop_id).substr(key.size());
        // Ours came first in the merged value: what follows it is everyone else.
        const std::string others = value.substr(desktop_id.size() + 1);
        // When ours was the only application, the whole line goes rather than staying behind with
        // an empty value.
        if (!others.empty()) kept.push_back(key + others);
    }
    kept.insert(kept.end(), lines.begin() + static_cast<std::ptrdiff_t>(end), lines.end());
    std::string text;
    for (const std::string& line : kept) text.append(line).append("\n");
    return text;
}

IntegrationResult forget_in_mimeapps_list(const fs::path& folder, std::string_view desktop_id) {
    // Passing false means that a missing list is a success with nothing to do, and no file is
    // created just to forget an id.
    return edit_list(folder, false, [&](std::string_view existing) {
        return forget_default_applications(existing, desktop_id);
    });
}

// Writes into the existing file rather than renaming a new one over it, so the file has to exist.
// The line feeds that write_text_in_place may leave at the end are only blank lines to the parsing
// here.
IntegrationResult write_mimeapps_list_direct(const fs::path& folder, std::string_view desktop_id,
                                             std::span<const std::string> mime_types) {
    const fs::path path = list_path(folder);
    auto existing = read_small_file(path);
    if (!existing && existing.error().code == std::errc::no_such_file_or_directory) {
        return std::unexpected(IntegrationError{
            existing.error().code,
            "Flatpak can only change a mimeapps.list that already exists, and " + path_text(path) +
                " does not. Choose Sonderquay in your system's Default Applications settings, or run on your "
                "computer: xdg-mime default " + std::string(desktop_id) + " " + joined(mime_types)});
    }
    if (!existing) return std::unexpected(existing.error());
    const std::string merged = merge_default_applications(*existing, desktop_id, mime_types);
    if (auto written = write_text_in_place(path, merged); !written) {
        // Replaces the message with one that says how to grant access, but passes on the original
        // code so that callers can still tell the causes apart.
        return std::unexpected(IntegrationError{
            written.error().code,
            "cannot write " + path_text(path) + " (" + written.error().code.message() +
                "). The Flatpak needs --filesystem=xdg-config/mimeapps.list: flatpak override --user "
                "--filesystem=xdg-config/mimeapps.list <app id>"});
    }
    return {};
}

}  // namespace kwz::update
