#pragma once
// Opening a path that must name a regular file without ever waiting on anything else: a pipe
// with no writer, a device or a socket under a media file's name would hold the caller in
// open(2) or in its first read for good.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kwz::core {

// What a file of this type is, in words ("a named pipe", "a folder"); none for a regular file.
std::optional<std::string_view> file_type_words(mode_t mode);

// Why a path was not opened as a regular file.
struct OpenFailure {
    int error = 0;    // the system's errno; 0 when the path names something other than a file
    mode_t type = 0;  // what it names then (S_IFIFO, S_IFDIR, ...)
    // "it is a named pipe, not a file" and the like, or the system's text of the errno.
    std::string text() const;
};

// Opens the regular file the path names (links followed unless O_NOFOLLOW) with the flags
// given (O_RDONLY, O_RDWR, O_CREAT with `mode`, ...). What is not a regular file is refused
// before it is opened, and again by the open descriptor in case the path changed between the
// two looks; the open itself cannot block, and the descriptor blocks as usual afterwards
// unless `flags` ask otherwise. The descriptor is close-on-exec and the caller's to close.
std::expected<int, OpenFailure> open_regular_file(const std::filesystem::path& path, int flags, mode_t mode = 0);

// The same look without opening: none when the path names a regular file.
std::optional<OpenFailure> not_a_regular_file(const std::filesystem::path& path);

// The whole regular file, opened as above; the errno EFBIG when it is longer than `limit`.
std::expected<std::vector<uint8_t>, OpenFailure> read_regular_file(const std::filesystem::path& path, uint64_t limit);

}  // namespace kwz::core
