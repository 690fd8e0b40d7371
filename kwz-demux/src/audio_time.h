#pragma once
// Sample counts and microseconds for the readers that time their packets themselves (FLAC,
// WAV, Ogg, raw MPEG audio): 128-bit intermediates, truncating division.
#include <cstdint>
#include <limits>

namespace kwz::demux {

// samples x 1,000,000 / rate, truncated toward zero, saturating at the signed 64-bit range.
// A rate of 0 is read as 1.
inline int64_t samples_to_micros(__int128 samples, uint64_t rate) {
    const __int128 micros = samples * 1'000'000 / static_cast<__int128>(rate == 0 ? 1 : rate);
    if (micros > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (micros < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(micros);
}

// The sample at a time: floor(rate x t / 1,000,000); a negative time counts as 0.
inline uint64_t micros_to_samples(int64_t micros, uint64_t rate) {
    if (micros <= 0) return 0;
    const unsigned __int128 samples = static_cast<unsigned __int128>(rate) * static_cast<uint64_t>(micros) / 1'000'000;
    return samples > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                          : static_cast<uint64_t>(samples);
}

// a + b on offsets, all bits set on overflow.
inline uint64_t add_offset(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace kwz::demux
