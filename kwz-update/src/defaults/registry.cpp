/*
 * Keeps registry values in a sorted map, with no key objects of their own: a key exists only as
 * long as a value is stored under it. Each method folds the names it is given in the same way, so
 * a write, a lookup and a delete that differ only in ASCII case meet at one entry.
 */
#include "kwz-update/src/defaults/registry.h"

#include <algorithm>

namespace kwz::update {
namespace {

std::string fold(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    return out;
}

bool at_or_below(const std::string& key, const std::string& top) {
    // The backslash test keeps siblings apart: "software\app2" starts with "software\app" but is
    // not below it.
    return key == top || (key.size() > top.size() && key.starts_with(top) && key[top.size()] == '\\');
}

}  // namespace

std::expected<void, RegistryError> MemoryRegistry::set_value(std::string_view key, std::string_view name,
                                                             std::string_view data) {
    // With fail_after at 2, two writes succeed and the third fails, storing nothing. Deletes are
    // not counted.
    if (fail_after && writes_ >= *fail_after) return std::unexpected(RegistryError{5, "Access is denied."});
    ++writes_;
    values[{fold(key), fold(name)}] = std::string(data);
    return {};
}

std::optional<std::string> MemoryRegistry::get_value(std::string_view key, std::string_view name) const {
    const auto it = values.find({fold(key), fold(name)});
    if (it == values.end()) return std::nullopt;
    return it->second;
}

std::expected<void, RegistryError> MemoryRegistry::delete_tree(std::string_view key) {
    const std::string top = fold(key);
    std::erase_if(values, [&](const auto& entry) { return at_or_below(entry.first.first, top); });
    return {};
}

std::expected<void, RegistryError> MemoryRegistry::delete_value(std::string_view key, std::string_view name) {
    values.erase({fold(key), fold(name)});
    return {};
}

}  // namespace kwz::update
