#include "kwz-demux/src/source.h"

#include <algorithm>
#include <cstring>

namespace kwz::demux {

std::expected<size_t, std::string> MemorySource::read_at(uint64_t offset, std::span<uint8_t> dest) {
    const uint64_t size = bytes_->size();
    const uint64_t start = std::min(offset, size);
    const size_t count = static_cast<size_t>(std::min<uint64_t>(dest.size(), size - start));
    if (count > 0) std::memcpy(dest.data(), bytes_->data() + start, count);
    return count;
}

}  // namespace kwz::demux
