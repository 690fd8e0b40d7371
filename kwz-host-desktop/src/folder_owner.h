#pragma once
// Whether this instance writes its data folder. The lock's holder does, for as long as the
// lock file it locked is the folder's; any other instance writes nothing there, and the
// window says why. Shared by the storage, which asks before every write (on the main thread
// and on the thread that saves the queue), and the host: one lock keeps its state.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "kwz-host-desktop/src/instance_lock.h"

namespace kwz::host {

class FolderOwner {
public:
    // The holder of the folder's lock.
    FolderOwner(InstanceLock lock, std::filesystem::path data_dir);
    // An instance that must not write the folder, and the sentence the window shows.
    explicit FolderOwner(std::string notice) : notice_(std::move(notice)) {}

    // Whether this instance may write the folder now. A lock file deleted (alone or with the
    // folder) or replaced since it was locked is locked again, made anew when missing; when
    // another instance holds it by then, or it cannot be locked, this instance stops writing
    // for good. Safe from any thread: one caller looks at the folder at a time.
    bool may_write();
    // Why this instance writes nothing; none while it writes.
    std::optional<std::string> notice() const;
    // How many times the lock was taken again on a new file. Each time, the folder's files
    // (the lock file among them) or the folder itself had been deleted: what they held is
    // to be written anew. The hand-over socket's name follows it too.
    uint32_t moves() const;
    const std::filesystem::path& dir() const { return dir_; }

private:
    mutable std::mutex mutex_;
    InstanceLock lock_;
    const std::filesystem::path dir_;
    std::optional<std::string> notice_;
    uint32_t moves_ = 0;
};

// Why the folder's lock was not had, in words: "another instance holds it", "it is not a
// regular file (remove it)" or the system's reason.
std::string lock_refusal_text(const LockRefusal& refusal);

}  // namespace kwz::host
