#pragma once
// A radix-2 complex FFT of a fixed size with f32 tables. Its own, so that the rounding of
// every butterfly is fixed: the onset and tempo decisions downstream hang on strict
// comparisons that another transform's rounding could flip.
#include <cstdint>
#include <span>
#include <vector>

namespace kwz::viz {

class Fft {
public:
    // n must be a power of two not above 32768; anything else stops the program.
    explicit Fft(size_t n);

    size_t size() const { return n_; }
    // In-place, unnormalised forward transform: X[k] = sum of x[j] e^(-2 pi i jk/n). Both
    // spans hold at least n values; only the first n are used.
    void process(std::span<float> re, std::span<float> im) const;

private:
    size_t n_;
    std::vector<uint16_t> reversed_;  // entry i: i with its log2(n) low bits reversed
    std::vector<float> cos_, sin_;    // n/2 entries: cos and sin of -2 pi k / n
};

}  // namespace kwz::viz
