#pragma once
// Whole-buffer pixel passes of the effects, in a plain version and SSE2/AVX2 versions that
// give identical bytes. The table is chosen once from the CPU; tests call each directly.
#include <cstddef>
#include <cstdint>

namespace kwz::viz::kernels {

// n pixels: each R, G, B byte c moves towards the base byte b as b + floor((c - b) * k / 256)
// (k 0..256); alpha stays.
using FadeTowardsFn = void (*)(uint8_t* pixels, const uint8_t* base, size_t n, uint32_t k);
// n pixels: each R, G, B byte c becomes (c * k) >> 8 (k 0..256); alpha stays.
using ScaleFn = void (*)(uint8_t* pixels, size_t n, uint32_t k);

struct Kernels {
    const char* name;
    FadeTowardsFn fade_towards;
    ScaleFn scale;
};

const Kernels& scalar();
const Kernels& sse2();
const Kernels* avx2();  // null when the CPU has no AVX2
const Kernels& active();

}  // namespace kwz::viz::kernels
