/*
 * Opens and reads regular files, turning away folders, pipes and devices with words for what they
 * are. The path is checked before the open, so that opening does not disturb a device or pipe, and
 * the descriptor again after it, since the path may name something else by then. A failure holds
 * either an errno value, or error 0 and the file type found.
 */
#include "kwz-core/src/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kwz::core {
namespace {

std::optional<OpenFailure> failure_of(int stat_result, const struct stat& st) {
    // Reads errno, so nothing may come between the stat call and this one.
    if (stat_result != 0) return OpenFailure{errno};
    if (!S_ISREG(st.st_mode)) return OpenFailure{0, st.st_mode & S_IFMT};
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> file_type_words(mode_t mode) {
    if (S_ISREG(mode)) return std::nullopt;
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "something other than a file";
}

std::string OpenFailure::text() const {
    if (error != 0) return std::generic_category().message(error);
    return "it is " + std::string(file_type_words(type).value_or("something other than a file")) + ", not a file";
}

std::optional<OpenFailure> not_a_regular_file(const std::filesystem::path& path) {
    // stat follows symbolic links, so a link to a regular file passes.
    struct stat st {};
    const int result = ::stat(path.c_str(), &st);
    return failure_of(result, st);
}

std::expected<int, OpenFailure> open_regular_file(const std::filesystem::path& path, int flags, mode_t mode) {
    // A missing file is let through only when the open may create it.
    if (auto failure = not_a_regular_file(path); failure && !(failure->error == ENOENT && (flags & O_CREAT)))
        return std::unexpected(*failure);
    // Without O_NONBLOCK the open could hang on a pipe that took the path's place after the check
    // and has no other end open.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        // A pipe opened for writing with no reader fails; what it is says more than the reason.
        const int error = errno;
        const auto failure = not_a_regular_file(path);
        return std::unexpected(failure && failure->error == 0 ? *failure : OpenFailure{error});
    }
    struct stat st {};
    const int result = ::fstat(fd, &st);
    auto failure = failure_of(result, st);
    // The flag was needed for the open alone, so it is taken off again unless the caller asked for
    // it.
    if (!failure && !(flags & O_NONBLOCK)) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) failure = OpenFailure{errno};
    }
    if (!failure) return fd;
    ::close(fd);
    return std::unexpected(*failure);
}

std::expected<std::vector<uint8_t>, OpenFailure> read_regular_file(const std::filesystem::path& path, uint64_t limit) {
    const auto fd = open_regular_file(path, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    std::vector<uint8_t> bytes;
    int error = 0;
    for (uint8_t buffer[65536];;) {
        const ssize_t n = ::read(*fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            break;
        }
        // Tested before the bytes are added, so the result never outgrows the limit. With a limit
        // of 70000, a read of 65536 and then 4464 bytes passes; one byte more gives EFBIG.
        if (bytes.size() + static_cast<uint64_t>(n) > limit) {
            error = EFBIG;
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(*fd);
    // Bytes read before a failure are dropped, never returned as a short file.
    if (error != 0) return std::unexpected(OpenFailure{error});
    return bytes;
}

}  // namespace kwz::core
