#pragma once
// The library's root folders as the host keeps them: one entry per folder, named by its
// root key, and the flag that tells the host to save the list.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kwz::host {

// "dir:" and the folder's path as text.
std::string root_key(const std::filesystem::path& folder);

class LibraryRoots {
public:
    // Stores the folder without walking it; a new key sets roots_changed.
    void insert(const std::filesystem::path& folder);
    // Removes the root; an unknown key changes nothing.
    void forget(std::string_view key);

    // The folders in key order.
    std::vector<std::filesystem::path> folders() const;

    bool roots_changed = false;

private:
    std::map<std::string, std::filesystem::path, std::less<>> roots_;  // ordered by the key's bytes
};

}  // namespace kwz::host
