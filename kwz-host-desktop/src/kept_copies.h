#pragma once
// The copy of a user's file kept while the file is rewritten in place (a file with other
// names cannot be replaced by a rename without parting them): ".NAME.kwz-PID.orig" beside
// it, a small header and the old bytes the rewrite covers. It is written under a temporary
// name and renamed once it is whole on the disk, so a copy cut short never counts, and its
// writer holds a lock on it until the file is whole again and the copy gone. A copy whose
// lock is free was left by a rewrite that was cut short: whatever meets it next (an edit of
// the file, a walk of its folder) settles it by what the file is now.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-host-desktop/src/fd.h"

namespace kwz::host::storage {

// One in-place rewrite: the file's new bytes, of which those from `first` to `end` are
// written over the old ones; the file then takes their length.
struct InPlaceRewrite {
    std::span<const uint8_t> bytes;
    uint64_t first = 0;
    uint64_t end = 0;
};

// What a copy's header records: the file (its inode) and the rewrite.
struct CopyHeader {
    uint64_t inode = 0;
    uint64_t old_size = 0;
    uint64_t first = 0;
    uint64_t end = 0;
    uint64_t new_size = 0;
    uint64_t new_hash = 0;  // of the new bytes from `first` to `end`
    // Where the old bytes the rewrite covers end: a change of length covers all of them.
    uint64_t old_end() const { return old_size == new_size ? end : old_size; }
};

// A copy begins with the header (magic and version, then the fields as little-endian u64);
// the old bytes from `first` to `old_end()` follow it.
inline constexpr size_t kCopyHeaderSize = 56;

// The header at the start of a copy of `copy_size` bytes; none unless it is one this program
// writes and the copy holds all the bytes it records.
std::optional<CopyHeader> parse_copy_header(std::span<const uint8_t> head, uint64_t copy_size);

// A durable copy of the old bytes a rewrite covers, locked while this object lives.
// Destroyed without discard(), the copy stays behind, as a writer that was killed leaves it.
class KeptCopy {
public:
    KeptCopy(Fd fd, std::filesystem::path path, const CopyHeader& header)
        : fd_(std::move(fd)), path_(std::move(path)), header_(header) {}

    const std::filesystem::path& path() const { return path_; }
    const CopyHeader& header() const { return header_; }

    // Writes the kept bytes back over the open file, gives it its old length and flushes
    // it; false with errno set on failure.
    bool put_back(int file_fd) const;
    // Removes the copy, the file being whole; the lock goes with it.
    void discard();

private:
    Fd fd_;
    std::filesystem::path path_;
    CopyHeader header_;
};

// Makes the copy for the rewrite of the file `path`, open as `fd` with status `st`; errno
// on failure, with nothing left behind.
std::expected<KeptCopy, int> keep_copy(int fd, const struct stat& st, const std::filesystem::path& path,
                                       const InPlaceRewrite& rewrite);

// The name of the file a kept copy's name is of; none for any other name.
std::optional<std::string_view> kept_copy_of(std::string_view name);

// What became of a kept copy that was met.
enum class Settled : uint8_t {
    Dropped,  // the file was whole (untouched, finished, replaced or changed since): the copy is gone
    PutBack,  // the file was cut short: it holds its old bytes again and the copy is gone
    Busy,     // a live writer holds the copy
    Failed,   // the file was cut short and could not be put back; the copy stays
    Foreign,  // not a whole copy this program made: left alone
};
struct SettledCopy {
    std::string file_name;  // of the file the copy is of
    Settled outcome = Settled::Foreign;
    std::string failure;  // why, when Failed
};

// Settles the kept copy of that name in the folder.
SettledCopy settle_kept_copy(const std::filesystem::path& folder, std::string_view copy_name);

// Readies a user's file for an edit that reads it whole and then replaces it: a path that
// does not name a regular file is refused without being opened, and an in-place rewrite of
// the file that was cut short is put back first, so that the edit starts from a whole file.
// Gives whether one was put back; the error is a reason for the user. A path that cannot be
// looked at is left for the edit's own open to report.
std::expected<bool, std::string> ready_for_edit(const std::filesystem::path& path);

// As ready_for_edit, for the real path of a regular file.
std::expected<bool, std::string> settle_copies_of(const std::filesystem::path& resolved);

}  // namespace kwz::host::storage
