#include "kwz-host-desktop/src/folder_owner.h"

#include <cerrno>

#include "kwz-host-desktop/src/source.h"

namespace kwz::host {

FolderOwner::FolderOwner(InstanceLock lock, std::filesystem::path data_dir)
    : lock_(std::move(lock)), dir_(std::move(data_dir)) {}

bool FolderOwner::may_write() { return look(true); }

bool FolderOwner::keep_up() { return look(false); }

bool FolderOwner::given_up() const {
    const std::lock_guard guard(mutex_);
    return given_up_;
}

bool FolderOwner::look(bool saving) {
    // Held while the lock is taken again: a second caller that found the file gone too
    // would otherwise see the first one's new lock as another instance's.
    const std::lock_guard guard(mutex_);
    if (given_up_) return false;
    if (lock_.still_named(dir_)) return true;
    const auto now = Clock::now();
    if (!lock_.held() && !saving && now - tried_at_ < retry_spacing) return false;
    tried_at_ = now;
    auto again = InstanceLock::take(dir_);
    if (!again) {
        lost(again.error());
        return false;
    }
    lock_ = std::move(*again);
    notice_.reset();
    ++moves_;
    return true;
}

void FolderOwner::lost(const LockRefusal& refusal) {
    lock_ = InstanceLock();
    if (refusal.kind == LockFailure::Busy) {
        given_up_ = true;
        notice_ = "Another Sonderquay window took over this library: changes made here are no longer saved";
        return;
    }
    // The folder refused a new file where none was: it is the folder that cannot be written.
    const int error = refusal.error;
    const bool read_only = refusal.kind == LockFailure::Unusable && (error == EACCES || error == EPERM || error == EROFS) &&
                           !std::filesystem::exists(std::filesystem::symlink_status(dir_ / "instance.lock"));
    const std::string why = read_only                                  ? "the data folder is read-only"
                            : refusal.kind == LockFailure::NotRegular ? "something that is not a file has its name; remove it"
                                                                       : lock_refusal_text(refusal);
    notice_ = "This library's lock file is gone and cannot be made again (" + why +
              "): changes made here are not saved until it can be";
}

std::optional<std::string> FolderOwner::notice() const {
    const std::lock_guard guard(mutex_);
    return notice_;
}

uint32_t FolderOwner::moves() const {
    const std::lock_guard guard(mutex_);
    return moves_;
}

std::string lock_refusal_text(const LockRefusal& refusal) {
    switch (refusal.kind) {
    case LockFailure::Busy:
        return "another instance holds it";
    case LockFailure::NotRegular:
        return "it is not a regular file (remove it)";
    case LockFailure::Unusable:
        break;
    }
    return io_error_text(std::error_code(refusal.error, std::generic_category()));
}

}  // namespace kwz::host
