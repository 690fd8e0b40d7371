/*
 * Serves positioned reads from bytes held in memory, and gathers a whole source into one buffer by
 * reading again from where the last read stopped, since a single read may give less than asked.
 */
#include "kwz-demux/src/source.h"

#include <algorithm>
#include <cstring>

namespace kwz::demux {

std::expected<size_t, std::string> MemorySource::read_at(uint64_t offset, std::span<uint8_t> dest) {
    const uint64_t size = bytes_->size();
    const uint64_t start = std::min(offset, size);
    const size_t count = static_cast<size_t>(std::min<uint64_t>(dest.size(), size - start));
    // An offset past the end was clamped to the size, so nothing is copied there; the test also
    // keeps memcpy away from the possibly null pointer of an empty span.
    if (count > 0) std::memcpy(dest.data(), bytes_->data() + start, count);
    return count;
}

Result<std::vector<uint8_t>> read_whole(ByteSource& source, uint64_t limit) {
    constexpr uint64_t kChunk = 1 << 16;
    const std::optional<uint64_t> announced = source.len();
    if (announced && *announced > limit) return fail(DemuxError::invalid("file is too big"));
    // The limit is tested before this allocation, so a huge announced length costs no memory.
    std::vector<uint8_t> bytes(announced.value_or(0));
    uint64_t filled = 0;
    for (;;) {
        // Without a length the buffer grows a chunk at a time, one byte past the limit at most.
        if (!announced && filled == bytes.size()) bytes.resize(std::min(filled + kChunk, limit + (limit < UINT64_MAX)));
        if (filled == bytes.size()) break;
        auto got = source.read_at(filled, std::span(bytes).subspan(filled));
        if (!got) return fail(DemuxError::source(std::move(got.error())));
        if (*got == 0) break;
        filled += *got;
        if (filled > limit) return fail(DemuxError::invalid("file is too big"));
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace kwz::demux
