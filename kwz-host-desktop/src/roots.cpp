#include "kwz-host-desktop/src/roots.h"

#include "kwz-core/src/text.h"

namespace kwz::host {

std::string root_key(const std::filesystem::path& folder) { return "dir:" + core::utf8_lossy(folder.native()); }

void LibraryRoots::insert(const std::filesystem::path& folder) {
    const auto [it, added] = roots_.insert_or_assign(root_key(folder), folder);
    if (added) roots_changed = true;
}

void LibraryRoots::forget(std::string_view key) {
    const auto it = roots_.find(key);
    if (it == roots_.end()) return;
    roots_.erase(it);
    roots_changed = true;
}

std::vector<std::filesystem::path> LibraryRoots::folders() const {
    std::vector<std::filesystem::path> out;
    for (const auto& [key, folder] : roots_) out.push_back(folder);
    return out;
}

}  // namespace kwz::host
