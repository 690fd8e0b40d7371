#pragma once
// The temporary file a replace writes beside a user's file, ".NAME.kwz-PID.tmp". Its writer
// holds a lock on it for as long as it lives, so a file of that pattern whose lock is free
// was left by a writer that died, and is removed before the next write in its folder.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kwz-host-desktop/src/fd.h"

namespace kwz::host::storage {

// "." + a non-empty name + ".kwz-" + digits + ".tmp": nothing but a replace makes such names.
bool is_temp_name(std::string_view name);

// Whether the name in the open folder still is the open file: a cleaner may have removed it.
bool still_named(int dir_fd, const char* name, int fd);

// The temporary name this process uses for the file name.
std::string temp_name_for(std::string_view file_name);

// Removes this user's temporaries in the folder whose writer is gone; a live writer's stays.
void remove_stale_temporaries(const std::filesystem::path& folder);

// Creates this process's temporary for the file name in the folder (mode 0600, open for
// reading and writing) and locks it; the lock lasts as long as the descriptor. Gives errno
// on failure: EEXIST when a live writer holds that name.
std::expected<Fd, int> create_temporary(const std::filesystem::path& folder, std::string_view file_name);

}  // namespace kwz::host::storage
