#include "kwz-host-desktop/src/file_identity.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "kwz-host-desktop/src/fd.h"
#include "kwz-host-desktop/src/file_ranges.h"
#include "kwz-host-desktop/src/kept_copies.h"

namespace kwz::host::storage {
namespace {

namespace fs = std::filesystem;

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

// The first position at which the file (of `size` bytes) and the bytes differ; the shorter
// length when one begins the other.
std::expected<uint64_t, int> first_difference(int fd, uint64_t size, std::span<const uint8_t> bytes) {
    const uint64_t common = std::min<uint64_t>(size, bytes.size());
    std::optional<uint64_t> found;
    const bool read = for_each_piece(fd, 0, common, [&](std::span<const uint8_t> piece, uint64_t at) {
        const auto mismatch = std::mismatch(piece.begin(), piece.end(), bytes.begin() + static_cast<ptrdiff_t>(at)).first;
        if (mismatch != piece.end()) found = at + static_cast<uint64_t>(mismatch - piece.begin());
        return !found;
    });
    if (found) return *found;
    if (!read) return failure();
    return common;
}

// For a file as long as the bytes: one past the last position at or behind `from` where
// they differ, `from` when none does.
std::expected<uint64_t, int> last_difference(int fd, uint64_t from, std::span<const uint8_t> bytes) {
    std::vector<uint8_t> buffer(kPieceSize);
    for (uint64_t end = bytes.size(); end > from;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kPieceSize, end - from));
        const uint64_t start = end - n;
        if (!read_at(fd, std::span(buffer).first(n), start)) return failure();
        for (size_t i = n; i > 0; --i)
            if (buffer[i - 1] != bytes[start + i - 1]) return start + i;
        end = start;
    }
    return from;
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

std::expected<std::optional<InPlaceRewrite>, int> plan_rewrite(int fd, uint64_t size, std::span<const uint8_t> bytes) {
    const auto first = first_difference(fd, size, bytes);
    if (!first) return std::unexpected(first.error());
    const auto last = size == bytes.size() ? last_difference(fd, *first, bytes) : bytes.size();
    if (!last) return std::unexpected(last.error());
    if (*last == *first && size == bytes.size()) return std::nullopt;
    // Whole blocks: a rewrite cut short leaves each block old or new, never a mix of the two.
    const uint64_t end = size == bytes.size() ? std::min(size, (*last + kBlockSize - 1) / kBlockSize * kBlockSize) : *last;
    return InPlaceRewrite{bytes, *first / kBlockSize * kBlockSize, end};
}

std::expected<void, int> write_in_place(int fd, const fs::path& path, std::span<const uint8_t> bytes) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return failure();
    const auto plan = plan_rewrite(fd, static_cast<uint64_t>(st.st_size), bytes);
    if (!plan) return std::unexpected(plan.error());
    if (!*plan) return {};
    const InPlaceRewrite& rewrite = **plan;

    auto copy = keep_copy(fd, st, path, rewrite);
    if (!copy) return std::unexpected(copy.error());
    copy->mark(fd);
    const bool written = write_pieces(fd, bytes.subspan(rewrite.first, rewrite.end - rewrite.first), rewrite.first) &&
                         (bytes.size() >= static_cast<uint64_t>(st.st_size) ||
                          ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0) &&
                         ::fsync(fd) == 0;
    const int error = errno;
    // The copy stays when the old bytes cannot be put back either: the one whole version left.
    if (!written && !copy->put_back(fd)) return std::unexpected(error);
    // Killed from here on, the copy is only removed: what the user does to the file then stays.
    // A copy that could not record it is judged by the file's bytes, which are all new.
    if (written) copy->finish();
    unmark(fd);
    copy->discard();
    if (!written) return std::unexpected(error);
    return {};
}

}  // namespace kwz::host::storage
