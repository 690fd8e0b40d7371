#include "kwz-host-desktop/src/file_identity.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "kwz-core/src/text.h"
#include "kwz-host-desktop/src/fd.h"
#include "kwz-host-desktop/src/temp_files.h"

namespace kwz::host::storage {
namespace {

namespace fs = std::filesystem;

constexpr size_t chunk = size_t{1} << 20;

std::unexpected<int> failure() { return std::unexpected(errno); }

// The names a list call gives (NUL-separated); none where the file system has no attributes.
template <typename List>
std::expected<std::vector<std::string>, int> attribute_names(List list) {
    const ssize_t size = list(nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? std::expected<std::vector<std::string>, int>{} : failure();
    std::vector<char> buffer(static_cast<size_t>(size));
    const ssize_t got = list(buffer.data(), buffer.size());
    if (got < 0) return failure();
    std::vector<std::string> names;
    for (size_t at = 0; at < static_cast<size_t>(got);) {
        names.emplace_back(buffer.data() + at);
        at += names.back().size() + 1;
    }
    return names;
}

// Copies every extended attribute (access ACLs among them) and drops those the new file got
// that the old one has not, such as an ACL inherited from the folder.
std::expected<void, int> copy_attributes(const fs::path& from, int to_fd) {
    const auto names = attribute_names([&](char* list, size_t size) { return ::llistxattr(from.c_str(), list, size); });
    if (!names) return std::unexpected(names.error());
    for (const std::string& name : *names) {
        const ssize_t size = ::lgetxattr(from.c_str(), name.c_str(), nullptr, 0);
        if (size < 0) return failure();
        std::vector<char> value(static_cast<size_t>(size));
        const ssize_t got = ::lgetxattr(from.c_str(), name.c_str(), value.data(), value.size());
        if (got < 0 || ::fsetxattr(to_fd, name.c_str(), value.data(), static_cast<size_t>(got), 0) != 0) return failure();
    }
    const auto own = attribute_names([&](char* list, size_t size) { return ::flistxattr(to_fd, list, size); });
    for (const std::string& name : own.value_or(std::vector<std::string>{}))
        if (std::find(names->begin(), names->end(), name) == names->end()) ::fremovexattr(to_fd, name.c_str());
    return {};
}

bool read_at(int fd, uint8_t* out, size_t size, uint64_t at) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        out += n;
        size -= static_cast<size_t>(n);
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

// Copies the bytes from `begin` to `end` of one file to the same places in the other.
bool copy_range(int from_fd, int to_fd, uint64_t begin, uint64_t end) {
    std::vector<uint8_t> buffer(chunk);
    for (uint64_t at = begin; at < end; at += chunk) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, end - at));
        if (!read_at(from_fd, buffer.data(), n, at) || !write_at(to_fd, std::span(buffer).first(n), at)) return false;
    }
    return true;
}

// The first position at which the file (of `size` bytes) and the bytes differ; the shorter
// length when one begins the other.
std::expected<uint64_t, int> first_difference(int fd, uint64_t size, std::span<const uint8_t> bytes) {
    const uint64_t common = std::min<uint64_t>(size, bytes.size());
    std::vector<uint8_t> buffer(chunk);
    for (uint64_t at = 0; at < common;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, common - at));
        if (!read_at(fd, buffer.data(), n, at)) return failure();
        const auto [old_end, new_end] = std::mismatch(buffer.begin(), buffer.begin() + n, bytes.begin() + at);
        if (old_end != buffer.begin() + n) return at + static_cast<uint64_t>(old_end - buffer.begin());
        at += n;
    }
    return common;
}

// For a file as long as the bytes: one past the last position at or behind `from` where
// they differ, `from` when none does.
std::expected<uint64_t, int> last_difference(int fd, uint64_t from, std::span<const uint8_t> bytes) {
    std::vector<uint8_t> buffer(chunk);
    for (uint64_t end = bytes.size(); end > from;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, end - from));
        const uint64_t start = end - n;
        if (!read_at(fd, buffer.data(), n, start)) return failure();
        for (size_t i = n; i > 0; --i)
            if (buffer[i - 1] != bytes[start + i - 1]) return start + i;
        end = start;
    }
    return from;
}

// A name for a kept copy that no file in the folder has yet.
std::optional<fs::path> free_copy_name(const fs::path& folder, std::string_view name) {
    constexpr int max_copies = 100;
    for (int n = 1; n <= max_copies; ++n) {
        std::string candidate = ".";
        candidate += name;
        candidate += ".kwz-";
        candidate += std::to_string(::getpid());
        if (n > 1) candidate += '.' + std::to_string(n);
        candidate += ".orig";
        const fs::path path = folder / candidate;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return path;
    }
    return std::nullopt;
}

// A durable full copy of the open file beside it; gives its path. It is written as the
// replace's temporary, so a copy cut short is removed as stale, and named as a kept copy,
// which nothing removes, only once it is whole.
std::expected<fs::path, int> keep_copy(int fd, uint64_t size, const fs::path& path) {
    const fs::path folder = path.parent_path();
    const std::string name = core::utf8_lossy(path.filename().native());
    auto copy = create_temporary(folder, name);
    if (!copy) return std::unexpected(copy.error());
    const fs::path temp = folder / temp_name_for(name);
    const auto kept = free_copy_name(folder, name);
    if (!kept) errno = EEXIST;
    if (!kept || !copy_range(fd, copy->get(), 0, size) || ::fsync(copy->get()) != 0 ||
        ::rename(temp.c_str(), kept->c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return std::unexpected(error);
    }
    sync_folder(folder);
    return *kept;
}

// Puts the old bytes from `from` on back from the copy after a failed write; the copy stays
// when that fails too, as the one whole version left.
bool put_back(int fd, const fs::path& copy_path, uint64_t from, uint64_t size) {
    const Fd copy(::open(copy_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!copy || !copy_range(copy.get(), fd, from, size)) return false;
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0 && ::fsync(fd) == 0;
}

}  // namespace

std::expected<void, int> copy_identity(const fs::path& from, const struct stat& st, int to_fd) {
    struct stat own;
    if (::fstat(to_fd, &own) != 0) return failure();
    if ((own.st_uid != st.st_uid || own.st_gid != st.st_gid) && ::fchown(to_fd, st.st_uid, st.st_gid) != 0)
        return failure();
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(to_fd, st.st_mode & 07777) != 0) return failure();
    return copy_attributes(from, to_fd);
}

std::expected<void, int> write_in_place(const fs::path& path, std::span<const uint8_t> bytes) {
    const Fd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) return failure();
    const auto size = static_cast<uint64_t>(st.st_size);
    const auto first = first_difference(fd.get(), size, bytes);
    if (!first) return std::unexpected(first.error());
    auto end = size == bytes.size() ? last_difference(fd.get(), *first, bytes) : bytes.size();
    if (!end) return std::unexpected(end.error());
    if (*end == *first && size == bytes.size()) return {};

    const auto copy = keep_copy(fd.get(), size, path);
    if (!copy) return std::unexpected(copy.error());
    const bool written = write_at(fd.get(), bytes.subspan(*first, *end - *first), *first) &&
                         (bytes.size() >= size || ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) == 0) &&
                         ::fsync(fd.get()) == 0;
    if (!written) {
        const int error = errno;
        if (put_back(fd.get(), *copy, *first, size)) ::unlink(copy->c_str());
        return std::unexpected(error);
    }
    ::unlink(copy->c_str());
    sync_folder(path.parent_path());
    return {};
}

}  // namespace kwz::host::storage
