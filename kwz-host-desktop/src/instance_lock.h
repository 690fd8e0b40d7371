#pragma once
// The single-instance lock: an exclusive lock on "instance.lock" in the data folder. It only
// decides the name under which an instance's media controls register; a second instance
// runs normally.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include <sys/types.h>

namespace kwz::host {

enum class LockFailure : uint8_t {
    NoFile,  // the file cannot be opened or created
    Busy,    // another process holds the lock, or locking failed
};

// The open, locked file; the lock ends when the object closes it or the process ends.
class InstanceLock {
public:
    InstanceLock() = default;
    InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    ~InstanceLock();

    // Creates the folder and the file when missing (never truncating it) and locks it
    // without waiting. The file is closed on exec, so helper programs we start (and what
    // they start in turn) never keep the lock after we end.
    static std::expected<InstanceLock, LockFailure> take(const std::filesystem::path& data_dir);

    bool held() const { return fd_ >= 0; }

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The name an instance's media controls register under: the application identifier, or
// with ".instance" and the process id while another instance holds the lock.
std::string controls_name(bool lock_busy, pid_t pid);

}  // namespace kwz::host
