#pragma once
// Opening what must be a regular file without ever waiting on it: a named pipe, a socket or
// a device under a file's name would hold an open or a read for good, and the window with it.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "kwz-core/src/regular_file.h"
#include "kwz-host-desktop/src/fd.h"

namespace kwz::host {

using core::OpenFailure;

// The sentence for a path that is neither a file nor a folder (links followed): "it is a
// named pipe, not a file". None for files, folders and paths that cannot be looked at, whose
// opening says what is wrong with them. Looking never opens the path.
std::optional<std::string> not_file_or_folder(const std::filesystem::path& path);

// core::open_regular_file with the descriptor owned.
std::expected<Fd, OpenFailure> open_regular(const std::filesystem::path& path, int flags, mode_t mode = 0);

}  // namespace kwz::host
