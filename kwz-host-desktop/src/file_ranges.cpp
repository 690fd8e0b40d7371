/*
 * Repeats pread and pwrite until the range is done, so a caller sees full success or false with
 * errno set; the descriptor's own offset stays where it was.
 */
#include "kwz-host-desktop/src/file_ranges.h"

#include <unistd.h>

#include <cerrno>

namespace kwz::host::storage {

bool read_at(int fd, std::span<uint8_t> out, uint64_t at) {
    while (!out.empty()) {
        const ssize_t n = ::pread(fd, out.data(), out.size(), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // At the end of the file pread gives 0 and sets no errno: without this the caller
            // would report a stale one.
            if (n == 0) errno = EIO;
            return false;
        }
        out = out.subspan(static_cast<size_t>(n));
        at += static_cast<uint64_t>(n);
    }
    return true;
}

bool write_at(int fd, std::span<const uint8_t> bytes, uint64_t at) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes = bytes.subspan(static_cast<size_t>(n));
        at += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace kwz::host::storage
