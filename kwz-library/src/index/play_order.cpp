#include "kwz-library/src/index/play_order.h"

namespace kwz::library {

// A few hundred keys reach back over many plays, more than a page is likely to be left unseen.
constexpr size_t kKeptKeys = 512;

void PlayLog::note(uint64_t change, std::span<const FileKey> keys) {
    if (to_ + 1 != change) {
        keys_.clear();
        from_ = change - 1;
    }
    for (const FileKey& key : keys) keys_.emplace_back(change, key);
    to_ = change;
    while (keys_.size() > kKeptKeys) {
        from_ = keys_.front().first;
        std::erase_if(keys_, [&](const auto& entry) { return entry.first == from_; });
    }
}

std::optional<std::vector<FileKey>> PlayLog::since(uint64_t since, uint64_t now) const {
    if (now != to_ || since < from_ || since > now) return std::nullopt;
    std::vector<FileKey> keys;
    for (const auto& [change, key] : keys_)
        if (change > since) keys.push_back(key);
    return keys;
}

}  // namespace kwz::library
