// "library/index" bytes through its reader, and an accepted file through its writer.
#include <cstdlib>

#include "kwz-library/src/persist/persist.h"

using namespace kwz::library;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto first = load_library_index(std::span(data, size));
    if (!first) return 0;
    const std::vector<uint8_t> saved = save_library_index(*first);
    auto second = load_library_index(saved);
    if (!second || save_library_index(*second) != saved) std::abort();
    return 0;
}
