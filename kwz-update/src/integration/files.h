#pragma once
// File helpers of the desktop integration: bounded text reads and atomic replacement.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kwz::update {

// A failure of the desktop integration: the system's error, or one of its refusals.
struct IntegrationError {
    std::error_code code;
    std::string text;

    static IntegrationError of(std::error_code code) { return {code, code.message()}; }
};

using IntegrationResult = std::expected<void, IntegrationError>;

// Files the integration reads are small; anything larger is refused rather than loaded.
inline constexpr std::uintmax_t max_integration_file = 4u << 20;

// The file's bytes; a file larger than max_integration_file gives file_too_large.
std::expected<std::string, std::error_code> read_small_file(const std::filesystem::path& path);

// True when the bytes are valid UTF-8.
bool is_utf8(std::string_view bytes);

// Lines ended by a line feed (a carriage return before it dropped); a final line feed
// does not start another line, and an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// Writes the bytes beside the target (its extension replaced by "tmp" and the process id),
// flushes them and renames the file over the target. A failed step removes the temporary file.
IntegrationResult write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Writes the bytes into the file (created when `create`, else it must exist) and flushes them.
IntegrationResult write_synced(const std::filesystem::path& path, std::string_view bytes, bool create);

// Writes, flushes and renames `temp` over `path`, removing `temp` when a step fails.
IntegrationResult replace_file(const std::filesystem::path& temp, const std::filesystem::path& path,
                               std::string_view bytes);

}  // namespace kwz::update
