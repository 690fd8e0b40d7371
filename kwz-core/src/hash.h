#pragma once
// FNV-1a: a small, stable hash for ids that are kept in files and compared across runs.
#include <cstdint>
#include <string_view>

namespace kwz::core {

constexpr uint32_t fnv1a32(std::string_view bytes) {
    uint32_t hash = 0x811c9dc5u;
    for (const char ch : bytes) {
        hash ^= static_cast<uint8_t>(ch);
        hash *= 0x01000193u;
    }
    return hash;
}

}  // namespace kwz::core
