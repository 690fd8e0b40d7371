#include "kwz-update/src/integration/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "kwz-core/src/regular_file.h"
#include "kwz-core/src/text.h"

namespace kwz::update {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

IntegrationError cannot_write(const fs::path& path) { return IntegrationError::at("write", path, last_error()); }

// A rename is only durable once the folder that holds the name is flushed too.
void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The file's first `size` bytes, read from its start.
std::error_code read_at(int fd, std::string& out, size_t size) {
    out.resize(size);
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_error();
        if (n == 0) return std::make_error_code(std::errc::io_error);  // cut short meanwhile
        done += static_cast<size_t>(n);
    }
    return {};
}

// The bytes written over the file from its start.
std::error_code write_at(int fd, std::string_view bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_error();
        if (n == 0) return std::make_error_code(std::errc::no_space_on_device);
        done += static_cast<size_t>(n);
    }
    return {};
}

std::error_code flush(int fd) { return ::fsync(fd) == 0 ? std::error_code() : last_error(); }

// Writes into `fd`, flushes and closes it; a failure names `path`.
IntegrationResult write_and_close(int fd, const fs::path& path, std::string_view bytes) {
    std::error_code failure = write_at(fd, bytes);
    if (!failure) failure = flush(fd);
    if (::close(fd) != 0 && !failure) failure = last_error();
    if (failure) return std::unexpected(IntegrationError::at("write", path, failure));
    return {};
}

}  // namespace

IntegrationError IntegrationError::at(std::string_view action, const fs::path& path, std::error_code code) {
    return {code, "cannot " + std::string(action) + " " + path_text(path) + ": " + code.message()};
}

std::string path_text(const fs::path& path) { return core::utf8_lossy(path.native()); }

IntegrationResult write_text_in_place(const fs::path& path, std::string_view text) {
    // Never through a link, and nothing but a regular file is written: a pipe in the list's
    // place must not hold the program either.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(cannot_write(path));
    struct stat info {};
    std::string old;
    std::error_code failure;
    if (::fstat(fd, &info) != 0) failure = last_error();
    else if (!S_ISREG(info.st_mode)) failure = std::make_error_code(std::errc::invalid_argument);
    else if (static_cast<uintmax_t>(info.st_size) > max_integration_file)
        failure = std::make_error_code(std::errc::file_too_large);
    else failure = read_at(fd, old, static_cast<size_t>(info.st_size));
    if (!failure) {
        std::string padded(text);
        if (padded.size() < old.size()) padded.append(old.size() - padded.size(), '\n');
        if (failure = write_at(fd, padded); !failure) failure = flush(fd);
        if (failure) {
            // The disk took the old length but not more (full, or a quota): the old text goes back.
            if (!write_at(fd, old) && ::ftruncate(fd, static_cast<off_t>(old.size())) == 0) (void)flush(fd);
        } else if (text.size() < old.size() && ::ftruncate(fd, static_cast<off_t>(text.size())) == 0) {
            // A cut that fails leaves only blank lines behind the whole new text.
            (void)flush(fd);
        }
    }
    if (::close(fd) != 0 && !failure) failure = last_error();
    if (failure) return std::unexpected(IntegrationError::at("write", path, failure));
    return {};
}

std::expected<std::string, IntegrationError> read_small_file(const fs::path& path) {
    const auto bytes = core::read_regular_file(path, max_integration_file);
    if (bytes) return std::string(bytes->begin(), bytes->end());
    const core::OpenFailure& failure = bytes.error();
    if (failure.error != 0) return std::unexpected(IntegrationError::at("read", path, {failure.error, std::generic_category()}));
    if (S_ISDIR(failure.type))
        return std::unexpected(IntegrationError::at("read", path, std::make_error_code(std::errc::is_a_directory)));
    return std::unexpected(IntegrationError{std::make_error_code(std::errc::invalid_argument),
                                            "cannot read " + path_text(path) + ": " + failure.text()});
}

bool is_utf8(std::string_view bytes) { return core::utf8_lossy(bytes) == bytes; }

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

IntegrationResult write_file_atomically(const fs::path& path, std::string_view bytes, std::optional<mode_t> mode) {
    // A name nobody could foresee, made exclusively: whatever others plant beside the file
    // (a link, a pipe) is never opened.
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(cannot_write(path));
    IntegrationResult written;
    if (::fchmod(fd, mode.value_or(0644)) != 0) {
        written = std::unexpected(cannot_write(path));
        ::close(fd);
    } else {
        written = write_and_close(fd, path, bytes);
    }
    if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = std::unexpected(cannot_write(path));
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    sync_folder(path.parent_path());
    return {};
}

}  // namespace kwz::update
