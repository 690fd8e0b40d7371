/*
 * Brings a user's file to the state an edit may start from: locked, settled and stamped.
 * ready_for_edit resolves the path, locks the file through lock_for_edit, settles its kept copies
 * under that lock, and stamps it last, since a put-back changes its bytes. The lock travels out
 * inside the result, so the caller holds it through its own read and write. ReadyingFile runs the
 * same steps on a detached thread and hands the outcome over through a mutex-guarded slot.
 */
#include "kwz-host-desktop/src/file_edits.h"

#include <sys/file.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include "kwz-core/src/regular_file.h"

namespace kwz::host::storage {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Waits for the lock until the deadline; a file system without locks lets the edit go on.
bool lock_until(int fd, Clock::time_point deadline) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// What is to be told of the copies met: a put-back first.
Settled told(const std::vector<SettledCopy>& met) {
    // Busy and Failed do not get here, as refusal_of turns the edit down first. LeftAsItIs
    // followed by PutBack gives PutBack, and a later LeftAsItIs does not replace it.
    Settled out = Settled::Dropped;
    for (const SettledCopy& copy : met)
        if (copy.outcome == Settled::PutBack || (copy.outcome == Settled::LeftAsItIs && out == Settled::Dropped))
            out = copy.outcome;
    return out;
}

bool is_busy(const SettledCopy& copy) { return copy.outcome == Settled::Busy; }

// Settles the held file's copies, waiting until the deadline while one of them is busy: a
// walk may be settling it right now.
std::vector<SettledCopy> settle_waiting(const HeldFile& file, Clock::time_point deadline) {
    std::vector<SettledCopy> met;
    for (;;) {
        std::vector<SettledCopy> round = settle_copies_of(file);
        // The deadline is looked at after a round, so the copies are tried once even when the lock
        // used up the whole wait.
        const bool last = std::ranges::none_of(round, is_busy) || Clock::now() >= deadline;
        // A busy copy is tried again next round; kept here, it would make refusal_of turn down an
        // edit whose copy has since settled.
        if (!last) std::erase_if(round, is_busy);
        met.insert(met.end(), std::make_move_iterator(round.begin()), std::make_move_iterator(round.end()));
        if (last) return met;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

bool EditLock::still_names() const {
    struct stat named;
    // lstat, so a symbolic link put under the name counts as another file.
    return ::lstat(path_.c_str(), &named) == 0 && named.st_dev == st_.st_dev && named.st_ino == st_.st_ino;
}

std::expected<EditLock, LockFailure> lock_for_edit(const fs::path& resolved, std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    // A rename may put another file under the name while the lock is waited for: that one
    // is locked in turn.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Opened anew each time, as the lock belongs to the open file, not to its name.
        const auto opened = core::open_regular_file(resolved, O_RDONLY | O_NOFOLLOW);
        if (!opened) return std::unexpected(LockFailure{false, opened.error().text()});
        Fd fd(*opened);
        if (!lock_until(fd.get(), deadline)) break;
        struct stat st;
        if (::fstat(fd.get(), &st) != 0) return std::unexpected(LockFailure{false, std::generic_category().message(errno)});
        EditLock lock(std::move(fd), resolved, st);
        if (lock.still_names()) return lock;
    }
    // Reached when the deadline passes, or when eight locked files in a row had lost the name.
    return std::unexpected(LockFailure{true, std::string(kBusyText)});
}

std::optional<std::string> refusal_of(const std::vector<SettledCopy>& met) {
    for (const SettledCopy& copy : met) {
        if (copy.outcome == Settled::Busy) return std::string(kBusyText);
        if (copy.outcome == Settled::Failed)
            return "an earlier edit of it was cut short, and it could not be put back (" + copy.failure + ")";
    }
    return std::nullopt;
}

std::expected<ReadyFile, std::string> ready_for_edit(const fs::path& path, std::chrono::milliseconds wait) {
    if (const auto failure = core::not_a_regular_file(path)) {
        if (failure->error == 0) return std::unexpected(failure->text());
        return ReadyFile{};
    }
    std::error_code ec;
    const fs::path resolved = fs::canonical(path, ec);
    if (ec) return ReadyFile{};
    // One wait covers both stages: of 30 s, a lock had after 20 leaves about 10 for busy copies.
    const auto deadline = Clock::now() + wait;
    auto lock = lock_for_edit(resolved, wait);
    if (!lock && lock.error().busy) return std::unexpected(lock.error().text);
    if (!lock) return ReadyFile{};
    const auto met = settle_waiting(HeldFile{lock->path(), lock->fd(), lock->status()}, deadline);
    if (auto refusal = refusal_of(met)) return std::unexpected(std::move(*refusal));
    ReadyFile ready;
    ready.met = told(met);
    ready.stamp = file_stamp(resolved);
    ready.lock = std::move(*lock);
    return ready;
}

struct ReadyingFile::Shared {
    std::mutex mutex;
    std::optional<Outcome> outcome;
};

ReadyingFile::ReadyingFile(fs::path path) : shared_(std::make_shared<Shared>()) {
    auto work = [shared = shared_, path = std::move(path)] {
        Outcome outcome = ready_for_edit(path);
        const std::lock_guard lock(shared->mutex);
        shared->outcome = std::move(outcome);
    };
    try {
        // The thread gets a copy, so `work` is still whole for the fallback; the captured
        // shared_ptr lets this object go before the thread ends.
        std::thread(work).detach();
    } catch (const std::system_error&) {
        work();  // no thread to be had: readied here
    }
}

std::optional<ReadyingFile::Outcome> ReadyingFile::take() {
    const std::lock_guard lock(shared_->mutex);
    // A moved-from optional would still hold a value; the exchange empties it.
    return std::exchange(shared_->outcome, std::nullopt);
}

}  // namespace kwz::host::storage
