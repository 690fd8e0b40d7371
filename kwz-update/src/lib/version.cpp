/*
 * Parses versions into three numbers and a list of pre-release pieces, orders them and writes them
 * back. parse_version makes a piece a number when it can, and that choice decides how
 * compare_versions ranks it. Leading zeros and build metadata are lost on the way, so
 * format_version need not give back the text that was parsed.
 */
#include "kwz-update/src/lib/version.h"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "kwz-core/src/text.h"

namespace kwz::update {
namespace {

// Digits only, below 2^64; leading zeros allowed.
std::optional<uint64_t> parse_number(std::string_view text) {
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t at = text.find(separator, start);
        // With no separator left, at is npos and substr clamps to the rest. Empty text gives one
        // empty part, which is why "1.2.3-" is refused.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    text = core::trim_unicode(text);
    if (text.starts_with('v')) text.remove_prefix(1);
    // Build metadata goes before the dash is looked for, as it may hold one: "1.2.3+a-b" is the
    // release 1.2.3, while "v1.2.3-beta.2+5" keeps the pieces beta and 2.
    text = text.substr(0, text.find('+'));
    const size_t dash = text.find('-');
    const auto core_parts = split(text.substr(0, dash), '.');
    if (core_parts.size() != 3) return std::nullopt;
    Version version;
    uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (size_t i = 0; i < 3; ++i) {
        const auto number = parse_number(core_parts[i]);
        if (!number) return std::nullopt;
        *fields[i] = *number;
    }
    if (dash == std::string_view::npos) return version;
    for (std::string_view piece : split(text.substr(dash + 1), '.')) {
        if (piece.empty()) return std::nullopt;
        // Digits too large for 64 bits fail parse_number and are kept as text.
        if (auto number = parse_number(piece)) {
            version.pre.emplace_back(*number);
        } else {
            version.pre.emplace_back(std::string(piece));
        }
    }
    return version;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
    // The sizes are swapped so that a release ranks above its pre-releases: 1.0.0 against 1.0.0-rc
    // compares 1 with 0, which is greater. Two releases compare equal.
    if (a.pre.empty() || b.pre.empty()) return b.pre.size() <=> a.pre.size();
    // A number sorts before a text: the variant's own order puts index 0 first.
    const size_t common = std::min(a.pre.size(), b.pre.size());
    for (size_t i = 0; i < common; ++i) {
        if (auto c = a.pre[i] <=> b.pre[i]; c != 0) return c;
    }
    // When the shared pieces are equal the longer list ranks higher: 1.0.0-rc comes before
    // 1.0.0-rc.1.
    return a.pre.size() <=> b.pre.size();
}

std::string format_version(const Version& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    for (size_t i = 0; i < version.pre.size(); ++i) {
        text += i == 0 ? '-' : '.';
        const auto& piece = version.pre[i];
        text += std::holds_alternative<uint64_t>(piece) ? std::to_string(std::get<uint64_t>(piece))
                                                         : std::get<std::string>(piece);
    }
    return text;
}

}  // namespace kwz::update
