/*
 * Prepares tables for one transform size and applies them in place. The constructor works out the
 * bit-reversed order and half a turn of cosines and sines; process reorders the caller's arrays by
 * the first and then merges blocks of 2, 4, 8 and so on up to n with the second. The tables stay
 * fixed after construction.
 */
#include "kwz-viz/src/lib/fft.h"

#include <bit>
#include <cmath>
#include <numbers>
#include <utility>

#include "kwz-core/src/fatal.h"

namespace kwz::viz {

Fft::Fft(size_t n) : n_(n) {
    if (!std::has_single_bit(n) || n > (size_t(1) << 15))
        core::fatal("assertion failed: n.is_power_of_two() && n <= 1 << 15");
    const int bits = std::countr_zero(n);
    reversed_.resize(n);
    for (size_t i = 0; i < n; ++i) {
        size_t r = 0;
        // For n = 8, index 1 (001) becomes 4 (100).
        for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        reversed_[i] = uint16_t(r);
    }
    cos_.resize(n / 2);
    sin_.resize(n / 2);
    for (size_t k = 0; k < n / 2; ++k) {
        const double a = -2.0 * std::numbers::pi * double(k) / double(n);
        cos_[k] = float(std::cos(a));
        sin_[k] = float(std::sin(a));
    }
}

void Fft::process(std::span<float> re, std::span<float> im) const {
    if (re.size() < n_ || im.size() < n_) core::fatal("fft work arrays shorter than the plan");
    for (size_t i = 0; i < n_; ++i) {
        const size_t r = reversed_[i];
        // Swaps each pair once; without the test the second visit would undo it.
        if (i < r) {
            std::swap(re[i], re[r]);
            std::swap(im[i], im[r]);
        }
    }
    for (size_t size = 2; size <= n_; size *= 2) {
        const size_t half = size / 2, step = n_ / size;
        for (size_t g = 0; g < n_; g += size) {
            for (size_t j = 0; j < half; ++j) {
                const float c = cos_[j * step], s = sin_[j * step];
                const size_t lo = g + j, hi = g + half + j;
                const float tr = c * re[hi] - s * im[hi];
                const float ti = c * im[hi] + s * re[hi];
                // The upper half is written first, while re[lo] and im[lo] still hold their old
                // values.
                re[hi] = re[lo] - tr;
                im[hi] = im[lo] - ti;
                re[lo] = re[lo] + tr;
                im[lo] = im[lo] + ti;
            }
        }
    }
}

}  // namespace kwz::viz
