#pragma once
// Opening what must be a regular file without ever waiting on it: a named pipe, a socket or
// a device under a file's name would hold an open or a read for good, and the window with it.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kwz-host-desktop/src/fd.h"

namespace kwz::host {

// What a file of this type is, in words ("a named pipe", "a folder"); none for a regular file.
std::optional<std::string_view> file_type_words(mode_t mode);

// The sentence for a path that is neither a file nor a folder (links followed): "it is a
// named pipe, not a file". None for files, folders and paths that cannot be looked at, whose
// opening says what is wrong with them. Looking never opens the path.
std::optional<std::string> not_file_or_folder(const std::filesystem::path& path);

struct OpenFailure {
    int error = 0;               // the system's reason; 0 when the path is no regular file
    std::string_view type = {};  // what the path is then, from file_type_words
    // The system's text, or "it is a named pipe, not a file".
    std::string text() const;
};

// Opens the path with `flags` and close-on-exec. The open never waits, and anything but a
// regular file is refused before a byte is read or written; the descriptor then blocks as
// usual unless `flags` ask otherwise.
std::expected<Fd, OpenFailure> open_regular(const std::filesystem::path& path, int flags, mode_t mode = 0);

}  // namespace kwz::host
