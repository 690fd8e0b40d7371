#pragma once
// Row kernels that take the hardware decoder's NV12 and P010 rows apart: each has a plain
// version and an SSE2 twin that gives the same bytes.
#include <cstddef>
#include <cstdint>

namespace kwz::platform_video {

// n interleaved byte pairs into n Cb and n Cr bytes.
void split_nv12_scalar(const uint8_t* src, uint8_t* cb, uint8_t* cr, size_t n);
void split_nv12_sse2(const uint8_t* src, uint8_t* cb, uint8_t* cr, size_t n);

// n little-endian words with 10 significant top bits into n words of 0..1023 (unaligned bytes).
void shift_p010_scalar(const uint8_t* src, uint8_t* dst, size_t n);
void shift_p010_sse2(const uint8_t* src, uint8_t* dst, size_t n);

// n interleaved word pairs into n Cb and n Cr words of 0..1023.
void split_p010_scalar(const uint8_t* src, uint8_t* cb, uint8_t* cr, size_t n);
void split_p010_sse2(const uint8_t* src, uint8_t* cb, uint8_t* cr, size_t n);

}  // namespace kwz::platform_video
