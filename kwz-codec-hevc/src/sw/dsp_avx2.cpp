// AVX2 kernels, compiled for AVX2 only inside their functions; chosen at run time.
#include <immintrin.h>

#include "kwz-codec-hevc/src/sw/dsp_impl.h"

#define KWZ_AVX2 __attribute__((target("avx2")))

namespace kwz::hevc::dsp {

namespace {

KWZ_AVX2 void narrow_row(uint8_t* dst, const uint16_t* src, uint32_t n) {
    uint32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 16));
        const __m256i mask = _mm256_set1_epi16(0xff);
        const __m256i packed = _mm256_packus_epi16(_mm256_and_si256(a, mask), _mm256_and_si256(b, mask));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_permute4x64_epi64(packed, 0xd8));
    }
    for (; i < n; ++i) dst[i] = uint8_t(src[i]);
}

}  // namespace

void fill_avx2(Table& t) { t.narrow_row = narrow_row; }

}  // namespace kwz::hevc::dsp
