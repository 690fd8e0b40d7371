#pragma once
// Play-list files: M3U and M3U8 read and written (written always as M3U8), PLS read and
// written, and the turning of a list entry into a path. Works on text in memory; reading
// and saving files is the callers' business. Nothing here fails: malformed input gives
// fewer entries.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kwz::player {

struct ListEntry {
    std::optional<double> duration;  // seconds
    std::string path;                // as written in the list: a path, relative path or URL
    std::optional<std::string> title;
    bool operator==(const ListEntry&) const = default;
};

namespace listfile {

// Limits of the readers: entries per list, and bytes per path or title.
inline constexpr size_t max_entries = 100'000;
inline constexpr size_t max_text_bytes = 4096;

std::string write_m3u8(std::span<const ListEntry> entries);
std::string write_pls(std::span<const ListEntry> entries);

// PLS when the text starts with "[playlist]" (after a byte-order mark and blanks), else M3U.
std::vector<ListEntry> parse(std::string_view text);
std::vector<ListEntry> parse_m3u(std::string_view text);
std::vector<ListEntry> parse_pls(std::string_view text);

// The path an entry names: file:// URIs decoded, absolute paths and other URLs unchanged,
// relative entries joined to the list's folder and normalised with forward slashes.
std::string resolve_entry(std::string_view list_path, std::string_view entry);

}  // namespace listfile
}  // namespace kwz::player
