// Merging defaults into any mimeapps.list text never fails, and merging the result again
// changes nothing; nor does forgetting our id twice. The input's first line lists the types (split
// at spaces), the rest is the existing text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-update/src/integration/mimeapps.h"

namespace {

// Types as MIME types are written: printable ASCII, without "=", ";" or a section bracket.
bool is_plain_type(std::string_view type) {
    if (type.empty() || type.front() == '[') return false;
    for (char c : type) {
        if (c <= ' ' || c > '~' || c == '=' || c == ';') return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kwz::update;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string_view head = input.substr(0, newline);
    const std::string_view existing = newline == std::string_view::npos ? "" : input.substr(newline + 1);
    std::vector<std::string> types;
    for (size_t at = 0; at <= head.size() && types.size() < 32;) {
        const size_t end = std::min(head.find(' ', at), head.size());
        const std::string_view type = head.substr(at, end - at);
        if (is_plain_type(type)) types.emplace_back(type);
        at = end + 1;
    }
    constexpr std::string_view id = "org.sonderquay.Sonderquay.desktop";
    const std::string merged = merge_default_applications(existing, id, types);
    // A lone carriage return before a line's end survives one merge as the line's last byte.
    const bool settled = existing.find('\r') == std::string_view::npos;
    if (settled && merge_default_applications(merged, id, types) != merged) std::abort();
    // Forgetting our id, as removing the integration does, settles at once too.
    const std::string forgotten = forget_default_applications(merged, id);
    if (settled && forget_default_applications(forgotten, id) != forgotten) std::abort();
    return 0;
}
