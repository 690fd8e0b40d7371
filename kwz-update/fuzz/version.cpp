// Version texts: a text that reads formats to a text that reads back to the same version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kwz-update/src/lib/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kwz::update;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto version = parse_version(text);
    if (!version) return 0;
    auto again = parse_version(format_version(*version));
    if (!again || compare_versions(*again, *version) != 0) std::abort();
    return 0;
}
