// The header of a copy an in-place rewrite keeps, as a walk may meet any file of that name:
// the first 8 bytes give the copy's size, the rest is its start. Whatever is taken must
// account for the copy's bytes exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "kwz-host-desktop/src/kept_copies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    uint64_t copy_size = 0;
    std::memcpy(&copy_size, data, 8);
    const auto header = kwz::host::storage::parse_copy_header(std::span(data + 8, size - 8), copy_size);
    if (header && (header->old_end() < header->first ||
                   copy_size - kwz::host::storage::kCopyHeaderSize != header->old_end() - header->first))
        std::abort();
    return 0;
}
