#include "kwz-host-desktop/src/instance.h"

#include <ostream>
#include <thread>

#include "kwz-host-desktop/src/cli.h"

namespace kwz::host::instance {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

// How long a start waits for a holder that has the lock but does not listen yet, and for
// each step of a hand-over (a holder still starting answers only once its loop runs).
constexpr auto listen_wait = 2s;
constexpr auto handover_step = 10s;

constexpr std::string_view not_saved = "; changes made in this window will not be saved\n";

// The paths as the running instance must see them: its working folder is not ours.
handover::Paths absolute_paths(const std::vector<std::string>& files) {
    handover::Paths paths;
    for (const auto& file : files) {
        std::error_code ec;
        const fs::path path = cli::argument_path(file);
        const fs::path absolute = fs::absolute(path, ec);
        paths.push_back(ec ? path : absolute);
    }
    return paths;
}

Claim holder(InstanceLock lock, const fs::path& data_dir, std::ostream& err) {
    Claim claim;
    claim.lock = std::move(lock);
    const auto socket = handover::socket_path(data_dir);
    auto listener = socket ? handover::Listener::open(*socket) : std::unexpected(socket.error());
    if (listener) claim.listener.emplace(std::move(*listener));
    else err << "sonderquay: files opened later will not reach this window: " << listener.error() << '\n';
    return claim;
}

Claim reader(bool busy, std::string notice) {
    Claim claim;
    claim.busy = busy;
    claim.read_only_notice = std::move(notice);
    return claim;
}

}  // namespace

std::optional<Claim> claim(const fs::path& data_dir, const std::vector<std::string>& files, std::ostream& err) {
    const handover::Paths paths = absolute_paths(files);
    const auto give_up = handover::Clock::now() + listen_wait;
    for (;;) {
        auto lock = InstanceLock::take(data_dir);
        if (lock) return holder(std::move(*lock), data_dir, err);
        if (lock.error() == LockFailure::NoFile) return Claim{};
        if (lock.error() == LockFailure::NotRegular) {
            err << "sonderquay: cannot lock the data folder: " << (data_dir / "instance.lock").string()
                << " is not a regular file (remove it)" << not_saved;
            return reader(false, "The data folder's instance.lock is not a file: changes made here will not be saved");
        }
        const std::string in_use = "Another Sonderquay window is using this library: changes made here will not be saved";
        if (paths.empty()) {
            err << "sonderquay: another instance is using the data folder " << data_dir.string() << not_saved;
            return reader(true, in_use);
        }
        const auto socket = handover::socket_path(data_dir);
        const auto sent = socket ? handover::send(*socket, paths, handover_step)
                                 : std::unexpected(handover::SendFailure::Failed);
        if (sent) return std::nullopt;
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
