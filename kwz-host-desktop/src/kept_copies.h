#pragma once
// The copy of a user's file kept while the file is rewritten in place (a file with other
// names cannot be replaced by a rename without parting them): ".NAME.kwz-PID.orig" beside
// it, in the format of kept_copy_format.h. It is written under a temporary name and renamed
// once it is whole on the disk, so a copy cut short never counts; its writer holds a lock on
// it, and one on the file, until the file is whole again and the copy gone. A copy whose lock
// is free was left by a rewrite that was cut short: whatever meets it next (an edit of the
// file through any of its names, a walk of its folder or of a folder holding another name of
// the file) settles it by what the file's bytes are now, unless it says that the rewrite had
// finished. Copies and marks are told by identity (device and inode), never by path text: a
// folder may be renamed, or reached through a link or "..".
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
#include "kwz-host-desktop/src/kept_copy_format.h"

namespace kwz::host::storage {

// One in-place rewrite: the file's new bytes, of which those from `first` to `end` are
// written over the old ones; the file then takes their length.
struct InPlaceRewrite {
    std::span<const uint8_t> bytes;
    uint64_t first = 0;
    uint64_t end = 0;
};

// A durable copy of the old bytes a rewrite covers, locked while this object lives.
// Destroyed without discard(), the copy stays behind, as a writer that was killed leaves it.
class KeptCopy {
public:
    KeptCopy(Fd fd, std::filesystem::path path, const CopyHeader& header)
        : fd_(std::move(fd)), path_(std::move(path)), header_(header) {}

    const std::filesystem::path& path() const { return path_; }
    const CopyHeader& header() const { return header_; }

    // Writes the kept bytes back over the open file, gives it its old length and flushes
    // it; false with errno set on failure. Cut short, it leaves every block old or as it was.
    bool put_back(int file_fd) const;
    // Marks the open file as being rewritten beside this copy, on the disk before the rewrite
    // starts; a file system without extended attributes keeps no mark.
    void mark(int file_fd) const;
    // Records in the copy, on the disk, that every new byte of the file is; from then on the
    // copy is only removed. False with errno set on failure.
    bool finish();
    // Removes the copy, the file being whole and unmarked; the lock goes with it.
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

// Removes the mark from the open file and flushes that.
void unmark(int file_fd);

// What became of a kept copy that was met.
enum class Settled : uint8_t {
    Dropped,     // the file was whole (untouched or finished) or gone: the copy is gone
    PutBack,     // the file was cut short: it holds its old bytes again and the copy is gone
    LeftAsItIs,  // the file is no state the rewrite could have left: left as it is, the copy gone
    Busy,        // a live writer holds the copy or the file
    Failed,      // the file was cut short and could not be put back; the copy stays
    Foreign,     // not a copy of ours to trust, or not of this file: left alone
};
struct SettledCopy {
    std::string file_name;  // the name of the file in the copy's folder, or the one given
    Settled outcome = Settled::Foreign;
    std::string failure;  // why, when Failed
};

// A user's file the caller holds open (read-only will do) and locked against other writers.
struct HeldFile {
    const std::filesystem::path& path;  // its real path
    int fd = -1;
    const struct stat& st;
};

// A descriptor of the held file open for writing, opened by its path (links followed) and
// only when the path still names that very file; the error 0 when it names another by now.
std::expected<Fd, int> open_held_for_writing(const HeldFile& file);

// Settles the kept copy of that name in the folder, finding its file among the folder's names
// by its inode.
SettledCopy settle_kept_copy(const std::filesystem::path& folder, std::string_view copy_name);

// Settles every copy of the held file: those in its folder and the one its mark names in
// another. The copies of other files are left alone unopened to their lock, so that another
// song's live writer never stops an edit: the walk settles them.
std::vector<SettledCopy> settle_copies_of(const HeldFile& file);

// For a walk meeting a file with other names (status `st`): settles the copy its mark names
// in another folder than `folder_st`'s, or says the file was cut short when that copy is gone.
// None when there is nothing to settle or a writer holds the file.
std::optional<SettledCopy> settle_marked_file(const std::filesystem::path& path, const struct stat& st,
                                              const struct stat& folder_st);

}  // namespace kwz::host::storage
