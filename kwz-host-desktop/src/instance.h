#pragma once
// Who writes a data folder: the one instance that holds its lock. A later start hands its
// files to that instance and ends; when it cannot, or has no files, it runs but saves nothing,
// so the two never overwrite each other's changes.
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "kwz-host-desktop/src/handover.h"
#include "kwz-host-desktop/src/instance_lock.h"

namespace kwz::host::instance {

struct Claim {
    InstanceLock lock;
    // Declared after the lock, so its socket's name is removed before the lock is released
    // and never takes a later holder's socket with it.
    std::optional<handover::Listener> listener;
    bool busy = false;  // another instance holds the lock
    // Set when this instance must not write the folder: what the user is told.
    std::optional<std::string> read_only_notice;
};

// Takes the folder's lock and listens for later starts. When another instance holds the lock
// and `files` (command-line arguments) name something, hands them over, waiting a moment for
// an instance that is still starting, and gives none: this start is done. What goes wrong is
// said on `err`.
std::optional<Claim> claim(const std::filesystem::path& data_dir, const std::vector<std::string>& files,
                           std::ostream& err);

}  // namespace kwz::host::instance
