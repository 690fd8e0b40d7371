#include "kwz-host-desktop/src/instance_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kwz-host-desktop/src/install_env.h"

namespace kwz::host {
namespace {

// How often a lock file that changes under the take is taken anew before the take gives up.
constexpr int max_takes = 8;

std::filesystem::path lock_path(const std::filesystem::path& data_dir) { return data_dir / "instance.lock"; }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<InstanceLock, LockRefusal> InstanceLock::take(const std::filesystem::path& data_dir) {
    std::error_code ignored;
    std::filesystem::create_directories(data_dir, ignored);
    for (int attempt = 0; attempt < max_takes; ++attempt) {
        auto lock = lock_named(lock_path(data_dir));
        // The file opened may have been removed or replaced before the lock came, and another
        // start may hold the one that has its name now: a lock on it holds nothing.
        if (!lock || lock->still_named(data_dir)) return lock;
    }
    return std::unexpected(LockRefusal{LockFailure::Unusable, EAGAIN});
}

std::expected<InstanceLock, LockRefusal> InstanceLock::lock_named(const std::filesystem::path& path) {
    // A pipe would block the open until someone reads it; a link could lead anywhere.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
    struct stat st;
    if (fd < 0) {
        const int error = errno;
        const bool taken = ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
        return std::unexpected(taken ? LockRefusal{LockFailure::NotRegular} : LockRefusal{LockFailure::Unusable, error});
    }
    InstanceLock lock(fd);
    if (::fstat(fd, &st) != 0) return std::unexpected(LockRefusal{LockFailure::Unusable, errno});
    if (!S_ISREG(st.st_mode)) return std::unexpected(LockRefusal{LockFailure::NotRegular});
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) return std::unexpected(LockRefusal{LockFailure::Busy});
        return std::unexpected(LockRefusal{LockFailure::Unusable, error});
    }
    return lock;
}

bool InstanceLock::still_named(const std::filesystem::path& data_dir) const {
    struct stat named, locked;
    return fd_ >= 0 && ::lstat(lock_path(data_dir).c_str(), &named) == 0 && ::fstat(fd_, &locked) == 0 &&
           same_file(named, locked);
}

bool InstanceLock::another_named(const std::filesystem::path& data_dir) const {
    struct stat named, locked;
    if (::lstat(lock_path(data_dir).c_str(), &named) != 0) return errno != ENOENT;
    return fd_ < 0 || ::fstat(fd_, &locked) != 0 || !same_file(named, locked);
}

std::string controls_name(bool lock_busy, pid_t pid) {
    std::string name(app_id);
    if (lock_busy) name += ".instance" + std::to_string(pid);
    return name;
}

}  // namespace kwz::host
