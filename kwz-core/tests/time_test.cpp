/*
 * Checks the conversion of ticks, each lasting num/den seconds, to microseconds.
 */
#include <gtest/gtest.h>

#include <limits>

#include "kwz-core/src/time.h"

namespace kwz::core {
namespace {

struct TicksCase {
    uint32_t num, den;
    int64_t ticks, micros;
};

TEST(TicksToMicros, RoundsToNearestWithHalvesAwayFromZero) {
    const int64_t min = std::numeric_limits<int64_t>::min();
    // 3003 ticks of 1/90000 s are 33366.67 and give 33367; half a microsecond gives 1, or -1 when
    // negative. The smallest int64 passes unchanged, and a denominator of 0 gives 0.
    const TicksCase cases[] = {
        {1, 90000, 3003, 33367}, {1, 3, 2, 666667},       {1, 3, -2, -666667},
        {1, 2000000, 1, 1},      {1, 2000000, -1, -1},    {1001, 30000, 1, 33367},
        {0, 48000, 123456, 0},   {1, 1000000, min, min},  {1, 0, 5, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ticks_to_micros(c.num, c.den, c.ticks), c.micros) << c.num << "/" << c.den << " x " << c.ticks;
}

}  // namespace
}  // namespace kwz::core
