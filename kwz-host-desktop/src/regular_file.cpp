/*
 * Narrows the core's regular-file check to odd kinds of path, and wraps its opened descriptor in
 * an owning Fd.
 */
#include "kwz-host-desktop/src/regular_file.h"

#include <sys/stat.h>

namespace kwz::host {

std::optional<std::string> not_file_or_folder(const std::filesystem::path& path) {
    const auto failure = core::not_a_regular_file(path);
    // A nonzero error means the path could not be examined.
    if (!failure || failure->error != 0 || S_ISDIR(failure->type)) return std::nullopt;
    return failure->text();
}

std::expected<Fd, OpenFailure> open_regular(const std::filesystem::path& path, int flags, mode_t mode) {
    auto fd = core::open_regular_file(path, flags, mode);
    if (!fd) return std::unexpected(fd.error());
    return Fd(*fd);
}

}  // namespace kwz::host
