#include "kwz-host-desktop/src/folder_owner.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "kwz-host-desktop/src/source.h"
#include "kwz-host-desktop/src/storage.h"

namespace kwz::host {
namespace {

// What tells this take from every other: 128 random bits, and the process id for a reader.
std::string new_take_record() {
    uint64_t token[2] = {};
    if (::getrandom(token, sizeof token, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof token)) {
        // Without the system's randomness (early in a boot) a take is told apart by its moment.
        token[0] = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
        token[1] = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    char text[96];
    std::snprintf(text, sizeof text, "kwz-instance-owner 1\ntoken=%016llx%016llx\npid=%ld\n",
                  static_cast<unsigned long long>(token[0]), static_cast<unsigned long long>(token[1]),
                  static_cast<long>(::getpid()));
    return text;
}

}  // namespace

FolderOwner::FolderOwner(InstanceLock lock, std::filesystem::path data_dir)
    : lock_(std::move(lock)), dir_(std::move(data_dir)) {
    record_take();
    // Not written (a folder read-only at the start): an older run's record stays, and another
    // window's take would replace it, so it is what the folder holds when nobody else took it.
    if (!recorded_) recorded_ = folder_record();
}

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
    if (lock_.still_named(dir_)) {
        if (saving && recorded_ != take_) record();
        return true;
    }
    const auto now = Clock::now();
    if (!lock_.held() && !saving && now - tried_at_ < retry_spacing) return false;
    tried_at_ = now;
    auto again = InstanceLock::take(dir_);
    if (!again) {
        lost(again.error());
        return false;
    }
    // What this instance holds is older than what another one saved while it held the folder.
    if (!left_alone()) {
        give_up();
        return false;
    }
    lock_ = std::move(*again);
    notice_.reset();
    record_take();
    ++moves_;
    return true;
}

void FolderOwner::lost(const LockRefusal& refusal) {
    if (refusal.kind == LockFailure::Busy) {
        give_up();
        return;
    }
    lock_ = InstanceLock();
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

void FolderOwner::give_up() {
    lock_ = InstanceLock();
    given_up_ = true;
    notice_ = "Another Sonderquay window took over this library: changes made here are no longer saved";
}

void FolderOwner::record_take() {
    take_ = new_take_record();
    record();
}

void FolderOwner::record() {
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(take_.data()), take_.size());
    if (storage::replace_whole(dir_ / owner_record_name, bytes)) recorded_ = take_;
}

std::optional<std::string> FolderOwner::folder_record() const {
    const auto held = storage::read_whole(dir_ / owner_record_name);
    if (!held) return std::nullopt;
    return std::string(held->begin(), held->end());
}

bool FolderOwner::left_alone() const {
    struct stat st;
    if (::lstat((dir_ / owner_record_name).c_str(), &st) != 0) return errno == ENOENT;
    const auto held = folder_record();
    return held && held == recorded_;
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
