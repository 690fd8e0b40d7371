#include "kwz-host-desktop/src/folder_owner.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <expected>

#include "kwz-host-desktop/src/fd.h"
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

// Failures of a read that a later try may not meet: the system short of descriptors or
// memory, a signal, a disk that erred once.
bool passing(int error) {
    return error == EMFILE || error == ENFILE || error == EINTR || error == EAGAIN || error == ENOMEM || error == EIO;
}

// The folder's record, read without following a link or waiting on what is not a file, and
// never more than a record holds: its text, or the errno of why not (ENOENT: there is none;
// EINVAL: it is not a regular file; EFBIG: it is longer than a record).
std::expected<std::string, int> read_record(const std::filesystem::path& path) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
    if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
    if (static_cast<uint64_t>(st.st_size) > max_owner_record) return std::unexpected(EFBIG);
    char text[max_owner_record + 1];
    size_t got = 0;
    while (got < sizeof text) {
        const ssize_t n = ::read(fd.get(), text + got, sizeof text - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        if (n == 0) return std::string(text, got);
        got += static_cast<size_t>(n);
    }
    return std::unexpected(EFBIG);  // grown since it was looked at
}

std::string error_words(int error) { return io_error_text(std::error_code(error, std::generic_category())); }

// Why nothing is saved, for the window, with what would end it.
std::string held_back(std::string_view what, std::string_view why) {
    return "This library's " + std::string(what) + " (" + std::string(why) +
           "): changes made here are not saved until it can be";
}

}  // namespace

FolderOwner::FolderOwner(InstanceLock lock, std::filesystem::path data_dir)
    : lock_(std::move(lock)), dir_(std::move(data_dir)), tried_at_(Clock::now()), take_(new_take_record()) {
    // Not written (a folder read-only at the start): an older run's record stays, and another
    // window's take would replace it, so it is what the folder holds when nobody else took it.
    if (!record()) read_found();
}

bool FolderOwner::may_write() { return look(true); }

bool FolderOwner::keep_up() { return look(false); }

bool FolderOwner::given_up() const {
    const std::lock_guard guard(mutex_);
    return hold_ == Hold::GivenUp;
}

bool FolderOwner::look(bool saving) {
    // Held while the lock is taken again: a second caller that found the file gone too
    // would otherwise see the first one's new lock as another instance's.
    const std::lock_guard guard(mutex_);
    if (hold_ == Hold::GivenUp) return false;
    const bool named = hold_ != Hold::Lost && lock_.still_named(dir_);
    if (hold_ == Hold::Writing && named) return true;
    const auto now = Clock::now();
    // A record that could not be read for a passing reason waits as long as a lock file.
    const bool waiting = hold_ == Hold::Lost || hold_ == Hold::Unrecorded || hold_ == Hold::Undecided;
    if (waiting && !saving && now - tried_at_ < retry_spacing) return false;
    tried_at_ = now;
    if (!named && !take_back()) return false;
    if (hold_ == Hold::Undecided && !decide()) return false;
    if (hold_ == Hold::Unrecorded && !record()) return false;
    // Writing again after a time of writing nothing: what the folder lost meanwhile, or what
    // was held back, is written anew.
    ++losses_;
    return true;
}

bool FolderOwner::take_back() {
    const bool other = lock_.another_named(dir_);
    // Still named: the file this instance kept locked is back under its name.
    if (!lock_.still_named(dir_)) {
        auto again = InstanceLock::take(dir_);
        if (!again) {
            lost(again.error());
            return false;
        }
        lock_ = std::move(*again);
    }
    other_lock_ = other_lock_ || other;
    hold_ = Hold::Undecided;
    return true;
}

bool FolderOwner::decide() {
    const auto found = read_record(dir_ / owner_record_name);
    if (!found && passing(found.error())) {
        notice_ = held_back("instance.owner file cannot be read", error_words(found.error()));
        return false;
    }
    // A record gone with the folder's files tells of no other instance; gone where another
    // start made a lock file, it may have been that start's. Anything but a record is not ours.
    const bool own = found ? recorded_ == *found : found.error() == ENOENT && !other_lock_;
    other_lock_ = false;
    if (!own) {
        // What this instance holds is older than what another one saved while it held the folder.
        give_up();
        return false;
    }
    ++moves_;
    take_ = new_take_record();
    hold_ = Hold::Unrecorded;
    return true;
}

void FolderOwner::lost(const LockRefusal& refusal) {
    if (refusal.kind == LockFailure::Busy) {
        give_up();
        return;
    }
    hold_ = Hold::Lost;
    // The folder refused a new file where none was: it is the folder that cannot be written.
    const int error = refusal.error;
    const bool read_only = refusal.kind == LockFailure::Unusable && (error == EACCES || error == EPERM || error == EROFS) &&
                           !std::filesystem::exists(std::filesystem::symlink_status(dir_ / "instance.lock"));
    const std::string why = read_only                                  ? "the data folder is read-only"
                            : refusal.kind == LockFailure::NotRegular ? "something that is not a file has its name; remove it"
                                                                       : lock_refusal_text(refusal);
    notice_ = held_back("lock file is gone and cannot be made again", why);
}

void FolderOwner::give_up() {
    lock_ = InstanceLock();
    hold_ = Hold::GivenUp;
    notice_ = "Another Sonderquay window took over this library: changes made here are no longer saved";
}

bool FolderOwner::record() {
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(take_.data()), take_.size());
    const auto written = storage::replace_whole(dir_ / owner_record_name, bytes);
    if (!written) {
        hold_ = Hold::Unrecorded;
        const bool read_only = ::access(dir_.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS);
        notice_ = held_back("instance.owner file cannot be written",
                            read_only ? "the data folder is read-only" : written.error());
        if (found_unread_) read_found();
        return false;
    }
    recorded_ = take_;
    found_unread_ = false;
    hold_ = Hold::Writing;
    notice_.reset();
    return true;
}

void FolderOwner::read_found() {
    const auto found = read_record(dir_ / owner_record_name);
    found_unread_ = !found && passing(found.error());
    if (found) recorded_ = *found;
}

std::optional<std::string> FolderOwner::notice() const {
    const std::lock_guard guard(mutex_);
    return notice_;
}

uint32_t FolderOwner::moves() const {
    const std::lock_guard guard(mutex_);
    return moves_;
}

uint32_t FolderOwner::losses() const {
    const std::lock_guard guard(mutex_);
    return losses_;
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
