#include "kwz-core/src/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kwz::core {
namespace {

std::optional<OpenFailure> failure_of(int stat_result, const struct stat& st) {
    if (stat_result != 0) return OpenFailure{errno};
    if (!S_ISREG(st.st_mode)) return OpenFailure{0, st.st_mode & S_IFMT};
    return std::nullopt;
}

}  // namespace

std::string OpenFailure::text() const {
    if (error != 0) return std::generic_category().message(error);
    switch (type) {
        case S_IFDIR: return "it is a folder, not a file";
        case S_IFIFO: return "it is a pipe, not a file";
        case S_IFSOCK: return "it is a socket, not a file";
        case S_IFCHR:
        case S_IFBLK: return "it is a device, not a file";
        default: return "it is not a regular file";
    }
}

std::optional<OpenFailure> not_a_regular_file(const std::filesystem::path& path) {
    struct stat st {};
    const int result = ::stat(path.c_str(), &st);
    return failure_of(result, st);
}

std::expected<int, OpenFailure> open_regular_file(const std::filesystem::path& path, int flags) {
    if (auto failure = not_a_regular_file(path)) return std::unexpected(*failure);
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(OpenFailure{errno});
    struct stat st {};
    const int result = ::fstat(fd, &st);
    auto failure = failure_of(result, st);
    const int status = failure ? 0 : ::fcntl(fd, F_GETFL);
    if (!failure && (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)) failure = OpenFailure{errno};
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
        if (bytes.size() + static_cast<uint64_t>(n) > limit) {
            error = EFBIG;
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(*fd);
    if (error != 0) return std::unexpected(OpenFailure{error});
    return bytes;
}

}  // namespace kwz::core
