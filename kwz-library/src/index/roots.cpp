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

// The same for folder keys, in a map or a set.
template <typename Keys>
void drop_root_keys(Keys& keys, uint16_t r) {
    Keys kept;
    while (!keys.empty()) {
        auto node = keys.extract(keys.begin());
        FolderKey& key = [&node]() -> FolderKey& {
            if constexpr (requires { node.key(); }) return node.key();
            else return node.value();
        }();
        if (key.first == r) continue;
        if (key.first > r) --key.first;
        kept.insert(kept.end(), std::move(node));
    }
    keys = std::move(kept);
}

}  // namespace

void Library::remove_root(std::string_view path) {
    const auto it = std::ranges::find(roots, path, &LibraryRoot::path);
    if (it == roots.end()) return;
    const auto r = static_cast<uint16_t>(it - roots.begin());
    index_build.cancel();  // it reads the tracks removed here
    drop_root_items(tracks, r);
    drop_root_keys(folders, r);
    drop_root_keys(scan_changed_folders, r);
    if (drop_root_items(videos, r)) videos_dirty = true;
    roots.erase(it);
    // Root indices moved: a scan's path maps would name the wrong roots.
    track_paths.clear();
    video_paths.clear();
    index_dirty = true;
    rebuild_index();
}

}  // namespace kwz::library
