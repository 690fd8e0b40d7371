// What a walk may meet under the names and marks of kept copies: the header of any file named
// like a copy (the first byte 0, then 8 bytes giving the copy's size, then its start), or the
// mark any writer of a file may set on it (the first byte 1, then the mark). Whatever is taken
// must account for the copy's bytes exactly, or name a copy by an absolute path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "kwz-host-desktop/src/kept_copy_format.h"

namespace storage = kwz::host::storage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] == 1) {
        const auto mark = storage::parse_mark(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
        if (mark && (!mark->copy.starts_with('/') || storage::parse_mark(storage::mark_text(*mark)) != mark)) std::abort();
        return 0;
    }
    if (data[0] != 0 || size < 9) return 0;
    uint64_t copy_size = 0;
    std::memcpy(&copy_size, data + 1, 8);
    const auto header = storage::parse_copy_header(std::span(data + 9, size - 9), copy_size);
    if (!header) return 0;
    if (header->first % storage::kBlockSize != 0 || header->old_end() < header->first ||
        copy_size != header->old_bytes_at() + (header->old_end() - header->first) ||
        storage::parse_copy_header(storage::header_bytes(*header), copy_size) != header)
        std::abort();
    // The first blocks of the new file follow one another up to its length.
    uint64_t at = 0;
    for (int i = 0; i < 64 && at < header->new_size; ++i) {
        const uint64_t end = header->block_end(at);
        if (end <= at || end - at > storage::kBlockSize) std::abort();
        at = end;
    }
    return 0;
}
