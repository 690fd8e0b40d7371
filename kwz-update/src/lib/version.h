#pragma once
// Release versions: Semantic Versioning text, order and formatting.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kwz::update {

// A pre-release piece: a number (Numeric) or a non-empty text (Text).
using PrereleaseId = std::variant<uint64_t, std::string>;

struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<PrereleaseId> pre;  // empty for a release; build metadata is not kept
    friend bool operator==(const Version&, const Version&) = default;
};

// Trims white space, drops one leading "v" and the build metadata; nothing for any other text.
std::optional<Version> parse_version(std::string_view text);
// Semantic Versioning precedence.
std::strong_ordering compare_versions(const Version& a, const Version& b);
std::string format_version(const Version& version);

}  // namespace kwz::update
