#pragma once
// Small arithmetic helpers with the semantics media code relies on.
#include <cmath>
#include <concepts>
#include <limits>

namespace kwz::core {

// Float to integer, saturating at the type's range; NaN gives 0.
template <std::integral I, std::floating_point F>
constexpr I sat_cast(F value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<F>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    if (value >= static_cast<F>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
    return static_cast<I>(value);
}

// Remainder that is never negative for a positive divisor.
template <std::integral I>
constexpr I rem_euclid(I a, I b) {
    const I r = a % b;
    return r < 0 ? (b < 0 ? r - b : r + b) : r;
}

template <std::floating_point F>
F rem_euclid(F a, F b) {
    const F r = std::fmod(a, b);
    return r < 0 ? r + std::fabs(b) : r;
}

// Sum that stops at the type's range instead of overflowing.
template <std::integral I>
constexpr I sat_add(I a, I b) {
    I sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b < 0 ? std::numeric_limits<I>::min() : std::numeric_limits<I>::max();
}

// Difference that stops at the type's range instead of overflowing.
template <std::integral I>
constexpr I sat_sub(I a, I b) {
    I difference;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<I>::max() : std::numeric_limits<I>::min();
}

}  // namespace kwz::core
