#pragma once
// Keeping a user's file the same file when its contents are rewritten: a replacement gets
// the old file's owner, group, mode, ACLs and extended attributes; where that cannot be
// done (attributes only the system may set) or would split hard links, the file is rewritten
// in place (a file of another owner is not: see replace_file).
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>

#include "kwz-host-desktop/src/kept_copies.h"

namespace kwz::host::storage {

// Gives the new file the identity of the file `from` (whose status is `st`); errno when a
// part of it cannot be kept.
std::expected<void, int> copy_identity(const std::filesystem::path& from, const struct stat& st, int to_fd);

// The rewrite that turns the open file (of `size` bytes) into the bytes: from the block of
// the first byte that differs on, and while the size stays, to the block of the last one;
// none when nothing differs. Gives errno when the file cannot be read.
std::expected<std::optional<InPlaceRewrite>, int> plan_rewrite(int fd, uint64_t size, std::span<const uint8_t> bytes);

// Rewrites the file open for writing as `fd`, named `path`, in place with the bytes: only
// the blocks that differ are written (only up to the last that differs when the size stays),
// so a tag that keeps its room leaves the audio untouched. The caller holds the file locked
// against other writers and opened `fd` on the file it checked. The old bytes those writes
// cover are kept beside the file while it is written, and the file is marked with the copy's
// name (see KeptCopy); once the new bytes are on the disk the copy records that, then both
// go. A failed write puts the old bytes back, and a write killed midway leaves the copy for
// the next edit or walk to settle. Gives errno on failure.
std::expected<void, int> write_in_place(int fd, const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace kwz::host::storage
