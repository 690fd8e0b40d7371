#pragma once
// Who writes a data folder: the one instance that holds its lock. A later start hands its
// files to that instance and ends; when it cannot, or has no files, it runs but saves nothing,
// so the two never overwrite each other's changes. So does a start that cannot lock the
// folder at all, and a window whose lock another start took over.
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kwz-host-desktop/src/folder_owner.h"
#include "kwz-host-desktop/src/handover.h"

namespace kwz::host::instance {

struct Claim {
    // Whether this instance writes the folder; shared with the storage. None in tests that
    // build a host without a claim: such a host writes.
    std::shared_ptr<FolderOwner> owner;
    // Declared after the owner, so its socket's name is removed before the lock is released
    // and never takes a later holder's socket with it.
    std::optional<handover::Listener> listener;
    bool busy = false;  // another instance held the lock at the start

    // Keeps up with the folder while the window runs: a lock file deleted or replaced is
    // locked again, and the socket follows it to its new name; a lock another start took
    // over ends the listening, and `err` says so once. Cheap enough for every frame.
    void follow(std::ostream& err);

    uint32_t listening_at = 0;    // the owner's moves() when the listener was opened
    bool said_read_only = false;  // why nothing is saved was said on the error stream
};

// A start whose files went to the running instance: it ends with this code, 1 when some
// could not be passed (each is named on the error stream).
struct HandedOver {
    int exit_code = 0;
};

// Takes the folder's lock and listens for later starts. When another instance holds the lock
// and `files` (command-line arguments) name something, hands them over, waiting a moment for
// an instance that is still starting: this start is done then. What goes wrong is said on `err`.
std::variant<Claim, HandedOver> claim(const std::filesystem::path& data_dir, const std::vector<std::string>& files,
                                      std::ostream& err);

}  // namespace kwz::host::instance
