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

inline constexpr uint64_t kFnv1a64Basis = 0xcbf29ce484222325ULL;

// 64-bit FNV-1a; pass the previous result as `hash` to hash pieces in sequence.
constexpr uint64_t fnv1a64(std::string_view bytes, uint64_t hash = kFnv1a64Basis) {
    for (const char ch : bytes) {
        hash ^= static_cast<uint8_t>(ch);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace kwz::core
