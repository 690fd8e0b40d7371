#pragma once
// The inner loop of the resampler, in a plain version and SSE2/AVX2 twins that give the
// same bits: every output sample is the f32 sum of its 32 products in tap order.
#include <cstddef>
#include <cstdint>

namespace kwz::core {

inline constexpr int kResampleTaps = 32;
inline constexpr int kResamplePhases = 256;

namespace resample_detail {

// One output frame: its first input frame, the table row below its fraction and the
// fraction of the way to the next row.
struct TapPoint {
    uint64_t first;
    uint32_t row;
    float frac;
};

// planes: `channels` planes of `plane_len` samples each. Writes count x channels
// interleaved samples to out.
using Kernel = void (*)(const float* table, const float* planes, size_t plane_len, uint64_t channels,
                        const TapPoint* points, size_t count, float* out);

void kernel_scalar(const float* table, const float* planes, size_t plane_len, uint64_t channels,
                   const TapPoint* points, size_t count, float* out);
void kernel_sse2(const float* table, const float* planes, size_t plane_len, uint64_t channels,
                 const TapPoint* points, size_t count, float* out);
void kernel_avx2(const float* table, const float* planes, size_t plane_len, uint64_t channels,
                 const TapPoint* points, size_t count, float* out);

bool cpu_has_avx2();
// The fastest kernel this processor runs.
Kernel best_kernel();

}  // namespace resample_detail
}  // namespace kwz::core
