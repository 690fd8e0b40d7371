// "library/index" bytes through its reader, and what it kept through its writer and back.
#include <cstdlib>

#include "kwz-library/src/persist/persist.h"

using namespace kwz::library;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Whatever the reader kept of the bytes, whole or damaged, writes and reads back the same.
    Library first;
    (void)load_library_index(first, std::span(data, size));
    const std::vector<uint8_t> saved = save_library_index(first);
    Library second;
    if (!load_library_index(second, saved) || save_library_index(second) != saved) std::abort();
    return 0;
}
