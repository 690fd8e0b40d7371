#pragma once
// Whether this instance writes its data folder. The lock's holder does, once the record of its
// take is on the disk and for as long as the lock file it locked is the folder's, and again
// once it could lock that file anew, unless another instance held the folder meanwhile; any
// other instance writes nothing there, and the window says why. Shared by the storage, which asks before every write (on the main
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
    explicit FolderOwner(std::string notice) : notice_(std::move(notice)), hold_(Hold::GivenUp) {}

    // Whether this instance may write the folder now, asked before a save. Nothing is written
    // before the record of this take is: until it can be, each save and each `keep_up` try
    // again. A lock file deleted (alone or with the folder) or replaced since it was locked
    // is locked again, made anew when missing. When it cannot be (a read-only folder,
    // something else in its place) this instance writes nothing until it can: each save and
    // each `keep_up` try again. Taken again, the lock is kept only when the folder's record is
    // still this instance's, or gone while no other lock file was made. Another instance
    // holding it, or having held it meanwhile (its record of a take is in the folder, or its
    // lock file is there and no record; anything but a short regular file counts as its
    // record), ends the writing for good: that instance's saves stand. A record that could not
    // be read for a passing reason is read again at the next save and by `keep_up`, the lock
    // held meanwhile.
    // Safe from any thread: one caller looks at the folder at a time.
    bool may_write();
    // The same, for a caller that asks every frame: a lock that could not be made again, or a
    // record that could not be written or read, is tried only every few seconds, as a folder
    // made writable again is no matter of frames.
    bool keep_up();
    // Whether this instance will never write the folder in this run.
    bool given_up() const;
    // Why this instance writes nothing; none while it writes.
    std::optional<std::string> notice() const;
    // How many times the lock was taken again on a new file. Each time, the folder's files
    // (the lock file among them) or the folder itself had been deleted. The hand-over
    // socket's name follows it.
    uint32_t moves() const;
    // How many times this instance began to write again after a time it wrote nothing (the
    // lock taken again, or the record of its take written at last): what it holds is to be
    // written anew.
    uint32_t losses() const;
    const std::filesystem::path& dir() const { return dir_; }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto retry_spacing = std::chrono::milliseconds(2500);

    enum class Hold : uint8_t {
        Writing,     // the lock and the record of its take are the folder's
        Unrecorded,  // the lock is held, but the record of this take is not written yet
        Undecided,   // the lock was taken again; whether another instance held the folder meanwhile is not read yet
        Lost,        // the lock file could not be made again
        GivenUp,     // another instance holds or held the folder: final
    };

    bool look(bool saving);
    // Locks the folder's lock file again, noting whether another start made it.
    bool take_back();
    // Whether the folder's record says that no other instance took the folder meanwhile.
    bool decide();
    void lost(const LockRefusal& refusal);
    void give_up();
    // Writes the present take's record; nothing else is written until it is.
    bool record();
    // Reads the record an older take left, which another instance's take would replace.
    void read_found();

    mutable std::mutex mutex_;
    // The lock file last locked; kept while the lock is lost, so that one another start
    // makes is never taken for it.
    InstanceLock lock_;
    const std::filesystem::path dir_;
    std::optional<std::string> notice_;
    Hold hold_ = Hold::Unrecorded;
    Clock::time_point tried_at_{};  // the last try to lock a lost lock file again or to write the record
    uint32_t moves_ = 0;
    uint32_t losses_ = 0;
    // Since the lock was lost, a lock file another start made was found in its place.
    bool other_lock_ = false;
    std::string take_;  // the record of the lock's present take
    // The record last known to be in the folder: ours once written, else the one found there.
    std::optional<std::string> recorded_;
    bool found_unread_ = false;  // the one found there could not be read, for a passing reason
};

// The file in the data folder that names the last take of its lock: a header line, a random
// token and the taker's process id. Another instance that took the folder leaves its own.
inline constexpr std::string_view owner_record_name = "instance.owner";
// A record is a few dozen bytes: a longer file is none this program wrote.
inline constexpr size_t max_owner_record = 512;

// Why the folder's lock was not had, in words: "another instance holds it", "it is not a
// regular file (remove it)" or the system's reason.
std::string lock_refusal_text(const LockRefusal& refusal);

}  // namespace kwz::host
