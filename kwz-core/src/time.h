#pragma once
// Media time: every time in the program is a signed 64-bit count of microseconds.
#include <cstdint>

namespace kwz::core {

// A track's time unit: one tick lasts num / den seconds. Readers reject den == 0.
struct TimeBase {
    uint32_t num = 1;
    uint32_t den = 1000000;
    friend bool operator==(const TimeBase&, const TimeBase&) = default;
};

// ticks x num x 1e6 / den, rounded to nearest with halves away from zero, through a
// 128-bit product. A zero den gives 0 rather than dividing by zero.
int64_t ticks_to_micros(uint32_t num, uint32_t den, int64_t ticks);

inline int64_t ticks_to_micros(TimeBase tb, int64_t ticks) { return ticks_to_micros(tb.num, tb.den, ticks); }

}  // namespace kwz::core
