#pragma once
// Frame words for the window surface: the canvas holds red in the lowest byte, the surface
// of an X window wants 0x00RRGGBB, blue in the lowest byte.
#include <cstddef>
#include <cstdint>

namespace kwz::host::present {

// dst[i] = src[i] with red and blue exchanged and alpha cleared, for n words.
void swap_red_blue_scalar(const uint32_t* src, uint32_t* dst, size_t n);
void swap_red_blue_sse2(const uint32_t* src, uint32_t* dst, size_t n);
void swap_red_blue_avx2(const uint32_t* src, uint32_t* dst, size_t n);
// The fastest of the three this processor runs.
void swap_red_blue(const uint32_t* src, uint32_t* dst, size_t n);

}  // namespace kwz::host::present
