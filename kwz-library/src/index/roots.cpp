// Removing a library folder with everything found in it.
#include <algorithm>

#include "kwz-library/src/index/model.h"

namespace kwz::library {
namespace {

// Drops the items of root `r` and moves the items of later roots down by one index.
template <typename T>
bool drop_root_items(std::vector<T>& items, uint16_t r) {
    const size_t removed = std::erase_if(items, [r](const T& item) { return item.root == r; });
    for (T& item : items)
        if (item.root > r) --item.root;
    return removed > 0;
}

}  // namespace

void Library::remove_root(std::string_view path) {
    const auto it = std::ranges::find(roots, path, &LibraryRoot::path);
    if (it == roots.end()) return;
    const auto r = static_cast<uint16_t>(it - roots.begin());
    index_build.cancel();  // it reads the tracks removed here
    drop_root_items(tracks, r);
    std::map<FolderKey, FolderEntry> kept;
    for (auto& [key, entry] : folders) {
        if (key.first == r) continue;
        kept.emplace(FolderKey{key.first > r ? key.first - 1 : key.first, key.second}, std::move(entry));
    }
    folders = std::move(kept);
    if (drop_root_items(videos, r)) videos_dirty = true;
    roots.erase(it);
    // Root indices moved: a scan's path maps would name the wrong roots.
    track_paths.clear();
    video_paths.clear();
    index_dirty = true;
    rebuild_index();
}

}  // namespace kwz::library
