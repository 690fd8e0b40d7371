/*
 * Keeps the library's root folders in a map keyed by path text and lists their files on detached
 * threads. Starting a walk raises a count and notes the folder as running; the finished thread
 * swaps that entry for a queued listing, and poll_walks hands listings out from the front and
 * lowers the count. The mutex covers only what the walkers share, not the map or roots_changed.
 */
#include "kwz-host-desktop/src/roots.h"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "kwz-core/src/text.h"

namespace kwz::host {

std::string root_key(const std::filesystem::path& folder) { return "dir:" + core::utf8_lossy(folder.native()); }

LibraryRoots::LibraryRoots() : channel_(std::make_shared<Channel>()) {}

void LibraryRoots::insert(const std::filesystem::path& folder) {
    const auto [it, added] = roots_.insert_or_assign(root_key(folder), folder);
    if (added) roots_changed = true;
}

void LibraryRoots::add(const std::filesystem::path& folder) {
    insert(folder);
    walk(folder);
}

bool LibraryRoots::add_folder(const std::filesystem::path& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    add(folder);
    return true;
}

void LibraryRoots::rescan(std::string_view key) {
    // The stored path comes first because the key is lossy text: a name that is not valid UTF-8
    // cannot be rebuilt from it. Otherwise "dir:/a/b" walks "/a/b" without adding it.
    if (const auto it = roots_.find(key); it != roots_.end()) walk(it->second);
    else if (key.starts_with("dir:")) walk(std::filesystem::path(key.substr(4)));
}

void LibraryRoots::forget(std::string_view key) {
    const auto it = roots_.find(key);
    if (it == roots_.end()) return;
    roots_.erase(it);
    roots_changed = true;
}

std::optional<RootListing> LibraryRoots::poll_walks() {
    const std::lock_guard lock(channel_->mutex);
    if (channel_->listings.empty()) return std::nullopt;
    RootListing listing = std::move(channel_->listings.front());
    channel_->listings.pop_front();
    --channel_->untaken;
    return listing;
}

bool LibraryRoots::walks_pending() const {
    const std::lock_guard lock(channel_->mutex);
    return channel_->untaken != 0;
}

std::vector<std::filesystem::path> LibraryRoots::walks_running() const {
    const std::lock_guard lock(channel_->mutex);
    return channel_->running;
}

std::vector<std::filesystem::path> LibraryRoots::folders() const {
    std::vector<std::filesystem::path> out;
    for (const auto& [key, folder] : roots_) out.push_back(folder);
    return out;
}

void LibraryRoots::walk(std::filesystem::path folder) {
    // Detached: there is no cancellation, and the walker holds its own share of the channel,
    // so a walk that outlives the roots ends quietly.
    {
        // Counted before the thread starts, so walks_pending is already true when the caller
        // returns.
        const std::lock_guard lock(channel_->mutex);
        ++channel_->untaken;
        channel_->running.push_back(folder);
    }
    std::thread([channel = channel_, folder = std::move(folder), limits = limits] {
        RootListing listing = roots::scan_root(folder, limits);
        const std::lock_guard lock(channel->mutex);
        // Two walks of one folder leave two equal entries; each removes one.
        channel->running.erase(std::ranges::find(channel->running, folder));
        channel->listings.push_back(std::move(listing));
    }).detach();
}

}  // namespace kwz::host
