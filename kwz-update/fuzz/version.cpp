// Version texts: a version formats to a text that reads back to it, unless a text piece holds
// white space or other bytes outside printable ASCII (the reader trims the text's ends).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kwz-update/src/lib/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kwz::update;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto version = parse_version(text);
    if (!version) return 0;
    const std::string formatted = format_version(*version);
    for (char c : formatted) {
        if (c <= ' ' || c > '~') return 0;
    }
    auto again = parse_version(formatted);
    if (!again || compare_versions(*again, *version) != 0) std::abort();
    return 0;
}
