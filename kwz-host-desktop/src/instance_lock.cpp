#include "kwz-host-desktop/src/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "kwz-host-desktop/src/install_env.h"

namespace kwz::host {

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

std::expected<InstanceLock, LockFailure> InstanceLock::take(const std::filesystem::path& data_dir) {
    std::error_code ignored;
    std::filesystem::create_directories(data_dir, ignored);
    const std::filesystem::path path = data_dir / "instance.lock";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(LockFailure::NoFile);
    InstanceLock lock(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::unexpected(LockFailure::Busy);
    return lock;
}

std::string controls_name(bool lock_busy, pid_t pid) {
    std::string name(app_id);
    if (lock_busy) name += ".instance" + std::to_string(pid);
    return name;
}

}  // namespace kwz::host
