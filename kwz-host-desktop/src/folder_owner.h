#pragma once
// Whether this instance writes its data folder. The lock's holder does, for as long as the
// lock file it locked is the folder's, and again once it could lock that file anew, unless
// another instance held the folder meanwhile; any other instance writes nothing there, and
// the window says why. Shared by the storage, which asks before every write (on the main
// thread and on the thread that saves the queue), and the host: one lock keeps its state.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kwz-host-desktop/src/instance_lock.h"

namespace kwz::host {

class FolderOwner {
public:
    // The holder of the folder's lock. Records this take in the folder before anything is
    // written there.
    FolderOwner(InstanceLock lock, std::filesystem::path data_dir);
    // An instance that must not write the folder, and the sentence the window shows.
    explicit FolderOwner(std::string notice) : notice_(std::move(notice)), given_up_(true) {}

    // Whether this instance may write the folder now, asked before a save. A lock file deleted
    // (alone or with the folder) or replaced since it was locked is locked again, made anew
    // when missing. When it cannot be (a read-only folder, something else in its place) this
    // instance writes nothing until it can: each save and each `keep_up` try again. Another
    // instance holding it, or having held it meanwhile (its record of a take is in the
    // folder), ends the writing for good: that instance's saves stand. Safe from any thread:
    // one caller looks at the folder at a time.
    bool may_write();
    // The same, for a caller that asks every frame: a lock that could not be made again is
    // tried only every few seconds, as a folder made writable again is no matter of frames.
    bool keep_up();
    // Whether this instance will never write the folder in this run.
    bool given_up() const;
    // Why this instance writes nothing; none while it writes.
    std::optional<std::string> notice() const;
    // How many times the lock was taken again on a new file. Each time, the folder's files
    // (the lock file among them) or the folder itself had been deleted: what they held is
    // to be written anew. The hand-over socket's name follows it too.
    uint32_t moves() const;
    const std::filesystem::path& dir() const { return dir_; }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto retry_spacing = std::chrono::milliseconds(2500);

    bool look(bool saving);
    void lost(const LockRefusal& refusal);
    void give_up();
    // Makes a record for a new take of the lock and writes it into the folder.
    void record_take();
    // Writes the present take's record; one not written is tried again before each save.
    void record();
    // Whether the folder's record is still the last one this instance knew there, or gone (with
    // the folder or alone): no other instance took the folder since.
    bool left_alone() const;
    // The record the folder holds now; nothing when it is absent or cannot be read.
    std::optional<std::string> folder_record() const;

    mutable std::mutex mutex_;
    InstanceLock lock_;
    const std::filesystem::path dir_;
    std::optional<std::string> notice_;
    bool given_up_ = false;
    Clock::time_point tried_at_{};  // the last try to lock a lost lock file again
    uint32_t moves_ = 0;
    std::string take_;                     // the record of the lock's present take
    // The record last known to be in the folder: ours once written, else the one found there.
    std::optional<std::string> recorded_;
};

// The file in the data folder that names the last take of its lock: a header line, a random
// token and the taker's process id. Another instance that took the folder leaves its own.
inline constexpr std::string_view owner_record_name = "instance.owner";

// Why the folder's lock was not had, in words: "another instance holds it", "it is not a
// regular file (remove it)" or the system's reason.
std::string lock_refusal_text(const LockRefusal& refusal);

}  // namespace kwz::host
