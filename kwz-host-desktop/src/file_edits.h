#pragma once
// One edit of a user's file at a time: an edit holds an exclusive lock on the file itself
// (flock, whichever name it was opened by) from before it reads the file until its new bytes
// are written, so no two of our writers ever rewrite one file at once, and none reads a file
// another is rewriting. Readying a file for an edit also settles what an earlier edit cut
// short left beside it, which may read the whole file: the tag editor does that on a thread
// of its own.
#include <sys/stat.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-host-desktop/src/fd.h"
#include "kwz-host-desktop/src/kept_copies.h"
#include "kwz-host-desktop/src/storage.h"

namespace kwz::host::storage {

// The lock of one edit on a file, open read-only by its real path.
class EditLock {
public:
    EditLock(Fd fd, std::filesystem::path path, const struct stat& st) : fd_(std::move(fd)), path_(std::move(path)), st_(st) {}
    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }
    const struct stat& status() const { return st_; }
    // Whether the path still names the locked file.
    bool still_names() const;

private:
    Fd fd_;
    std::filesystem::path path_;
    struct stat st_;
};

inline constexpr std::chrono::milliseconds kEditWait{30'000};
inline constexpr std::string_view kBusyText = "another program is saving this file right now";

struct LockFailure {
    bool busy = false;  // another writer held the file all along: the text is kBusyText
    std::string text;   // else why the file could not be opened
};

// Opens the regular file at its real path and locks it, waiting up to `wait` while another
// writer holds it; the lock is on the file the path names once it is had.
std::expected<EditLock, LockFailure> lock_for_edit(const std::filesystem::path& resolved, std::chrono::milliseconds wait);

// A file readied for an edit: locked, whole, and stamped as it is to be read.
struct ReadyFile {
    std::optional<EditLock> lock;  // none for a path that cannot be looked at: its read says why
    std::optional<FileStamp> stamp;
    // What an earlier edit cut short had left: PutBack or LeftAsItIs when it is to be told,
    // else Dropped.
    Settled met = Settled::Dropped;
};

// Readies a user's file for an edit that reads it whole and then replaces it: a path that
// does not name a regular file is refused without being opened; the file is locked (waiting
// up to `wait` for another writer), and an in-place rewrite of it that was cut short, found
// through any of its names, is put back first (waiting within `wait` for a copy of it that is
// busy), so that the edit starts from a whole file. The copies of other files beside it never
// hold it up. The error is a reason for the user.
std::expected<ReadyFile, std::string> ready_for_edit(const std::filesystem::path& path,
                                                     std::chrono::milliseconds wait = kEditWait);

// The reason for the user when what an earlier edit left beside the file stops an edit; none
// when nothing does.
std::optional<std::string> refusal_of(const std::vector<SettledCopy>& met);

// ready_for_edit on a thread of its own, so that settling a copy beside a large file never
// holds up the window.
class ReadyingFile {
public:
    using Outcome = std::expected<ReadyFile, std::string>;
    explicit ReadyingFile(std::filesystem::path path);
    // The outcome once the thread is done, given once; none before.
    std::optional<Outcome> take();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace kwz::host::storage
