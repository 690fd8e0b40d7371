#include "kwz-app/src/record_names.h"

#include <algorithm>

#include "kwz-app/src/offers.h"

namespace kwz::app {
namespace {

struct Named {
    std::string_view key;  // the key, or with a final "/" every key it begins
    std::string_view name;
};

// The history and the queue before the library's files, which they would be taken for.
constexpr Named names[] = {
    {"library/history", "the history"},   {"library/queue", "the queue"},         {"session/position", "the queue"},
    {"library/", "the library"},          {"desktop/roots", "the library folders"}, {"settings/", "the settings"},
    {"desktop/window", "the window size"},
};

bool names_key(const Named& n, std::string_view key) {
    return n.key.ends_with('/') ? key.starts_with(n.key) : key == n.key;
}

}  // namespace

std::string_view record_name(std::string_view key) {
    const auto it = std::ranges::find_if(names, [&](const Named& n) { return names_key(n, key); });
    return it == std::end(names) ? "the data folder" : it->name;
}

size_t record_rank(std::string_view name) {
    static constexpr std::string_view order[] = {"the library",  "the history",  "the library folders",
                                                 "the queue",    "the settings", "the window size"};
    return size_t(std::ranges::find(order, name) - std::begin(order));
}

std::string unsaved_records_text(const std::vector<UnsavedRecord>& records) {
    // Grouped by why, in the order the reasons first come.
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (const auto& [name, why] : records) {
        auto group = std::ranges::find(groups, why, &decltype(groups)::value_type::first);
        if (group == groups.end()) group = groups.insert(groups.end(), {why, {}});
        if (std::ranges::find(group->second, name) == group->second.end()) group->second.push_back(name);
    }
    std::vector<std::string> parts;
    for (const auto& [why, group] : groups) parts.push_back(and_list(group) + " (" + why + ")");
    return and_list(parts);
}

}  // namespace kwz::app
