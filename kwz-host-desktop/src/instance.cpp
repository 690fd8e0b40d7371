#include "kwz-host-desktop/src/instance.h"

#include <sys/stat.h>

#include <ostream>
#include <thread>

#include "kwz-host-desktop/src/cli.h"
#include "kwz-host-desktop/src/regular_file.h"
#include "kwz-host-desktop/src/source.h"
#include "kwz-host-desktop/src/storage.h"

namespace kwz::host::instance {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

// How long a start waits for a holder that has the lock but does not listen yet, and for
// each step of a hand-over (a holder still starting answers only once its loop runs).
constexpr auto listen_wait = 2s;
constexpr auto handover_step = 10s;

constexpr std::string_view not_saved = "; changes made in this window will not be saved\n";
constexpr std::string_view not_passed = "sonderquay: not passed to the running window: ";

// A start's files as the running instance takes them: absolute, as its working folder is
// not ours, within its bounds, and files or folders it can open; and the others, each with
// the reason it would refuse or fail.
struct Outgoing {
    handover::Paths paths;
    std::vector<std::pair<fs::path, std::string>> refused;
};

// Why the window could not open the path: missing, out of reach, or neither a file nor a
// folder. A missing file passed on would be queued and, coming first, play nothing.
std::optional<std::string> not_openable(const fs::path& path) {
    const auto failure = core::not_a_regular_file(path);
    if (!failure || (failure->error == 0 && S_ISDIR(failure->type))) return std::nullopt;
    return failure->text();
}

// Why a relative path cannot be made absolute, which the running window needs.
std::string unnamed(std::error_code why) {
    if (why == std::errc::filename_too_long) return handover::too_long_refusal();
    return "the current folder cannot be found (" + io_error_text(why) + ")";
}

Outgoing outgoing(const std::vector<std::string>& files) {
    Outgoing out;
    for (const auto& file : files) {
        auto absolute = cli::start_path(file);
        std::optional<std::string> refusal;
        if (!absolute) refusal = unnamed(absolute.error());
        else if (!(refusal = handover::path_refusal(*absolute))) refusal = not_openable(*absolute);
        if (refusal) out.refused.emplace_back(cli::argument_path(file), std::move(*refusal));
        else out.paths.push_back(std::move(*absolute));
    }
    return out;
}

std::optional<handover::Listener> listen(const fs::path& data_dir, std::ostream& err) {
    const auto socket = handover::socket_path(data_dir);
    auto listener = socket ? handover::Listener::open(*socket) : std::unexpected(socket.error());
    if (listener) return std::move(*listener);
    err << "sonderquay: files opened later will not reach this window: " << listener.error() << '\n';
    return std::nullopt;
}

Claim holder(InstanceLock lock, const fs::path& data_dir, std::ostream& err) {
    // No other instance writes the folder now: a temporary in it, or in the media controls'
    // cover cache, was left by a save cut short.
    storage::remove_left_temporaries(data_dir);
    storage::remove_left_temporaries(data_dir / "cache");
    Claim claim;
    claim.owner = std::make_shared<FolderOwner>(std::move(lock), data_dir);
    claim.listener = listen(data_dir, err);
    return claim;
}

Claim reader(bool busy, std::string notice) {
    Claim claim;
    claim.busy = busy;
    claim.owner = std::make_shared<FolderOwner>(std::move(notice));
    claim.said_read_only = true;  // by the start, on the error stream
    return claim;
}

Claim unlockable(const fs::path& data_dir, const LockRefusal& refusal, std::ostream& err) {
    const std::string why = lock_refusal_text(refusal);
    err << "sonderquay: cannot lock the data folder: " << (data_dir / "instance.lock").string() << ": " << why
        << not_saved;
    if (refusal.kind == LockFailure::NotRegular)
        return reader(false, "The data folder's instance.lock is not a file: changes made here will not be saved");
    return reader(false, "The data folder cannot be locked (" + why + "): changes made here will not be saved");
}

// Names the files the running instance would refuse; gives the start's exit code.
int say_refused(const Outgoing& out, std::ostream& err) {
    for (const auto& [path, why] : out.refused) err << not_passed << path.string() << ": " << why << '\n';
    return out.refused.empty() ? 0 : 1;
}

// Sends the requests after the first, which the listener took; gives the start's exit code.
int hand_over_rest(const fs::path& socket, const std::vector<handover::Request>& requests, const Outgoing& out,
                   std::ostream& err) {
    const int code = say_refused(out, err);
    for (size_t i = 1; i < requests.size(); ++i) {
        if (handover::send(socket, requests[i], handover_step)) continue;
        for (; i < requests.size(); ++i)
            for (const auto& path : requests[i].paths) err << not_passed << path.string() << ": it did not answer\n";
        return 1;
    }
    return code;
}

}  // namespace

void Claim::follow(std::ostream& err) {
    if (!owner || said_read_only) return;
    if (!owner->keep_up()) {
        // A lock file that cannot be made again for now is tried again: the window's notice
        // says why meanwhile, and the listener waits for it.
        if (!owner->given_up()) return;
        listener.reset();
        said_read_only = true;
        err << "sonderquay: this window no longer holds the data folder " << owner->dir().string()
            << "; changes made in it are no longer saved\n";
        return;
    }
    if (owner->moves() == listening_at) return;
    listening_at = owner->moves();
    listener.reset();
    listener = listen(owner->dir(), err);
}

std::variant<Claim, HandedOver> claim(const fs::path& data_dir, const std::vector<std::string>& files,
                                      std::ostream& err) {
    const Outgoing out = outgoing(files);
    const std::vector<handover::Request> requests = handover::split(out.paths);
    const std::string in_use = "Another Sonderquay window is using this library: changes made here will not be saved";
    const auto give_up = handover::Clock::now() + listen_wait;
    for (;;) {
        auto lock = InstanceLock::take(data_dir);
        if (lock) return holder(std::move(*lock), data_dir, err);
        if (lock.error().kind != LockFailure::Busy) return unlockable(data_dir, lock.error(), err);
        if (files.empty()) {
            err << "sonderquay: another instance is using the data folder " << data_dir.string() << not_saved;
            return reader(true, in_use);
        }
        if (requests.empty()) return HandedOver{say_refused(out, err)};
        const auto socket = handover::socket_path(data_dir);
        const auto sent = socket ? handover::send(*socket, requests.front(), handover_step)
                                 : std::unexpected(handover::SendFailure::Failed);
        if (sent) return HandedOver{hand_over_rest(*socket, requests, out, err)};
        if (sent.error() == handover::SendFailure::NoListener && handover::Clock::now() < give_up) {
            std::this_thread::sleep_for(50ms);
            continue;
        }
        err << "sonderquay: could not pass the files to the instance using the data folder " << data_dir.string()
            << not_saved;
        return reader(true, in_use);
    }
}

}  // namespace kwz::host::instance
