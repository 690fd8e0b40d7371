#pragma once
// Finds a track or video of one root by its relative path in constant time while a scan
// stores thousands of results. Derived from the lists and rebuilt whenever they changed
// behind its back, so it always answers as a search of the whole list would.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kwz::library {

class PathLookup {
public:
    // The position of the first item of `root` whose rel_path is `rel_path`.
    template <typename T>
    std::optional<size_t> find(const std::vector<T>& items, uint16_t root, std::string_view rel_path) {
        if (!current(items, root)) rebuild(items, root);
        const auto it = positions_.find(rel_path);
        if (it == positions_.end()) return std::nullopt;
        const T& item = items[it->second];
        if (item.root == root && item.rel_path == rel_path) return it->second;
        rebuild(items, root);  // unreachable while the fingerprint holds; stay correct anyway
        const auto again = positions_.find(rel_path);
        return again == positions_.end() ? std::nullopt : std::optional<size_t>(again->second);
    }

    // Takes in the item just appended to `items`.
    template <typename T>
    void appended(const std::vector<T>& items) {
        const T& item = items.back();
        if (built_ && item.root == root_) positions_.try_emplace(item.rel_path, items.size() - 1);
        count_ = items.size();
        last_id_ = item.id;
    }

    void clear() { *this = PathLookup{}; }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    // The list has not changed since the map was made, but through `appended`.
    template <typename T>
    bool current(const std::vector<T>& items, uint16_t root) const {
        return built_ && root_ == root && count_ == items.size() && last_id_ == (items.empty() ? 0 : items.back().id);
    }

    template <typename T>
    void rebuild(const std::vector<T>& items, uint16_t root) {
        positions_.clear();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].root == root) positions_.try_emplace(items[i].rel_path, i);
        built_ = true;
        root_ = root;
        count_ = items.size();
        last_id_ = items.empty() ? 0 : items.back().id;
    }

    std::unordered_map<std::string, size_t, Hash, std::equal_to<>> positions_;
    bool built_ = false;
    uint16_t root_ = 0;
    size_t count_ = 0;
    uint32_t last_id_ = 0;
};

}  // namespace kwz::library
