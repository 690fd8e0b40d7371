#pragma once
// File helpers of the desktop integration: bounded text reads and atomic replacement.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kwz::update {

// A failure of the desktop integration: the system's error, or one of its refusals. The text
// is the one the user sees, naming the file.
struct IntegrationError {
    std::error_code code;
    std::string text;

    // "cannot <action> <path>: " and the system's description.
    static IntegrationError at(std::string_view action, const std::filesystem::path& path, std::error_code code);
};

// The path as text, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

using IntegrationResult = std::expected<void, IntegrationError>;

// Files the integration reads are small; anything larger is refused rather than loaded.
inline constexpr std::uintmax_t max_integration_file = 4u << 20;

// The bytes of a regular file; anything else (a folder, a named pipe) is refused without
// waiting on it, and a file larger than max_integration_file gives file_too_large.
std::expected<std::string, IntegrationError> read_small_file(const std::filesystem::path& path);

// True when the bytes are valid UTF-8.
bool is_utf8(std::string_view bytes);

// Lines ended by a line feed (a carriage return before it dropped); a final line feed
// does not start another line, and an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// Writes the bytes to a new file of a unique name beside the target, flushes them and renames
// the file over the target; the new file gets `mode` when one is given (the replaced file's),
// else 0644. A failed step removes the temporary file.
IntegrationResult write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                        std::optional<mode_t> mode = std::nullopt);

// Writes the text over an existing regular file's contents, in place, and flushes it, without
// ever emptying the file: it holds the old text or the new one, which is followed by line
// feeds until a shorter text is cut to its length. A write that fails (a full disk) puts the
// old text back. For line-based texts, to which trailing blank lines add nothing.
IntegrationResult write_text_in_place(const std::filesystem::path& path, std::string_view text);

}  // namespace kwz::update
