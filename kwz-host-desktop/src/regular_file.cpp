#include "kwz-host-desktop/src/regular_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "kwz-host-desktop/src/source.h"

namespace kwz::host {
namespace {

std::string not_a_file_text(std::string_view type) { return "it is " + std::string(type) + ", not a file"; }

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

std::optional<std::string> not_file_or_folder(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    const auto type = file_type_words(st.st_mode);
    return type ? std::optional(not_a_file_text(*type)) : std::nullopt;
}

std::string OpenFailure::text() const {
    if (error != 0) return io_error_text(std::error_code(error, std::generic_category()));
    return not_a_file_text(type);
}

std::expected<Fd, OpenFailure> open_regular(const std::filesystem::path& path, int flags, mode_t mode) {
    Fd fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode));
    struct stat st;
    if (!fd) {
        // A pipe opened for writing with no reader, a socket or a folder opened for writing
        // fails; what it is says more than the system's reason.
        const int error = errno;
        const auto type = ::stat(path.c_str(), &st) == 0 ? file_type_words(st.st_mode) : std::nullopt;
        return std::unexpected(type ? OpenFailure{0, *type} : OpenFailure{error});
    }
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(OpenFailure{errno});
    if (const auto type = file_type_words(st.st_mode)) return std::unexpected(OpenFailure{0, *type});
    if (!(flags & O_NONBLOCK) && ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0)
        return std::unexpected(OpenFailure{errno});
    return fd;
}

}  // namespace kwz::host
