#pragma once
// The single-instance lock: an exclusive lock on "instance.lock" in the data folder. Its
// holder is the one instance that writes the folder; it also decides the name under which
// an instance's media controls register.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include <sys/types.h>

namespace kwz::host {

enum class LockFailure : uint8_t {
    Unusable,    // the file cannot be opened, created or locked (no access, read-only, no descriptors)
    Busy,        // another process holds the lock
    NotRegular,  // something else has the name: a pipe, a folder, a link
};

struct LockRefusal {
    LockFailure kind = LockFailure::Unusable;
    int error = 0;  // the system's reason for an unusable file
    friend bool operator==(const LockRefusal&, const LockRefusal&) = default;
};

// The open, locked file; the lock ends when the object closes it or the process ends.
class InstanceLock {
public:
    InstanceLock() = default;
    InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    ~InstanceLock();

    // Creates the folder and the file when missing (never truncating it) and locks it
    // without waiting. Only a plain file is used: neither opening nor locking ever waits.
    // The file is closed on exec, so helper programs we start (and what they start in
    // turn) never keep the lock after we end. The lock holds only while the file locked is
    // still the one the name gives; a file changed under the take is taken anew, a few times.
    static std::expected<InstanceLock, LockRefusal> take(const std::filesystem::path& data_dir);

    bool held() const { return fd_ >= 0; }
    // Whether the folder's lock file is still the file this lock is on: not once it was
    // deleted (with its folder or alone) or replaced, when a later start could lock another.
    bool still_named(const std::filesystem::path& data_dir) const;
    // Whether the folder has a lock file other than the one this lock is on: one that another
    // start made while this one was not looking. Not when there is none; a name that cannot be
    // looked at counts as one.
    bool another_named(const std::filesystem::path& data_dir) const;

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    // Opens the file at `path` (made when missing) and locks it, once.
    static std::expected<InstanceLock, LockRefusal> lock_named(const std::filesystem::path& path);
    int fd_ = -1;
};

// The name an instance's media controls register under: the application identifier, or
// with ".instance" and the process id while another instance holds the lock.
std::string controls_name(bool lock_busy, pid_t pid);

}  // namespace kwz::host
