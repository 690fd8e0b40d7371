#include "kwz-core/src/time.h"

namespace kwz::core {

int64_t ticks_to_micros(uint32_t num, uint32_t den, int64_t ticks) {
    if (den == 0) return 0;
    const __int128 p = static_cast<__int128>(ticks) * num * 1000000;
    const unsigned __int128 half = den / 2;
    if (p >= 0) return static_cast<int64_t>((static_cast<unsigned __int128>(p) + half) / den);
    const unsigned __int128 magnitude = static_cast<unsigned __int128>(-p);
    // Negate in unsigned arithmetic: the most negative result has no positive twin.
    return static_cast<int64_t>(0 - static_cast<uint64_t>((magnitude + half) / den));
}

}  // namespace kwz::core
