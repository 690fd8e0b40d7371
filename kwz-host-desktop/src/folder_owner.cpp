#include "kwz-host-desktop/src/folder_owner.h"

#include "kwz-host-desktop/src/source.h"

namespace kwz::host {

FolderOwner::FolderOwner(InstanceLock lock, std::filesystem::path data_dir)
    : lock_(std::move(lock)), dir_(std::move(data_dir)) {}

bool FolderOwner::may_write() {
    // Held while the lock is taken again: a second caller that found the file gone too
    // would otherwise see the first one's new lock as another instance's.
    const std::lock_guard guard(mutex_);
    if (notice_) return false;
    if (lock_.still_named(dir_)) return true;
    auto again = InstanceLock::take(dir_);
    if (again) {
        lock_ = std::move(*again);
        ++moves_;
        return true;
    }
    lock_ = InstanceLock();
    if (again.error().kind == LockFailure::Busy)
        notice_ = "Another Sonderquay window took over this library: changes made here are no longer saved";
    else
        notice_ = "This library's lock file went away and cannot be made again (" + lock_refusal_text(again.error()) +
                  "): changes made here are no longer saved";
    return false;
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
