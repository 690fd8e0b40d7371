/*
 * Wraps a regular file's descriptor as a movable source that is read at given offsets. open
 * records the size and a displayable name once; read_at does not consult that size but lets the
 * system report the end. Each descriptor has one owner, and -1 marks a source that has given its
 * own away.
 */
#include "kwz-host-desktop/src/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "kwz-core/src/text.h"
#include "kwz-host-desktop/src/regular_file.h"

namespace kwz::host {

namespace {
std::string errno_text(int value) { return io_error_text(std::error_code(value, std::generic_category())); }
}  // namespace

std::string io_error_text(const std::error_code& error) { return error.message(); }

std::expected<FileSource, std::string> FileSource::open(const std::filesystem::path& path) {
    auto opened = open_regular(path, O_RDONLY);
    if (!opened) return std::unexpected(path.string() + ": " + opened.error().text());
    struct stat info {};
    if (::fstat(opened->get(), &info) != 0) return std::unexpected(errno_text(errno));
    const auto file_name = path.filename();
    // A path ending in a slash has no last component, so the whole path serves as the name.
    std::string name = core::utf8_lossy((file_name.empty() ? path : file_name).string());
    return FileSource(opened->release(), static_cast<uint64_t>(info.st_size), std::move(name));
}

FileSource::FileSource(FileSource&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), len_(other.len_), name_(std::move(other.name_)) {}

FileSource& FileSource::operator=(FileSource&& other) noexcept {
    if (this != &other) {
        // The old descriptor is closed first, or it would leak.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        len_ = other.len_;
        name_ = std::move(other.name_);
    }
    return *this;
}

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

// A positioned read: the file's own position never moves, so consecutive and scattered
// reads cost the same single system call.
std::expected<size_t, std::string> FileSource::read_at(uint64_t offset, std::span<uint8_t> dest) {
    // A larger offset would turn negative as off_t; it reads as end of file.
    if (dest.empty() || offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return 0;
    for (;;) {
        const ssize_t got = ::pread(fd_, dest.data(), dest.size(), static_cast<off_t>(offset));
        // May be fewer bytes than asked for; 0 means the end.
        if (got >= 0) return static_cast<size_t>(got);
        if (errno == EINTR) continue;
        if (errno == EPIPE) return 0;
        return std::unexpected(errno_text(errno));
    }
}

namespace source {

// Taking the file by value closes it when the call ends.
demux::Result<std::vector<uint8_t>> read_whole_file(FileSource file, uint64_t limit) {
    return demux::read_whole(file, limit);
}

}  // namespace source

}  // namespace kwz::host
