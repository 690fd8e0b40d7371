#pragma once
// Samples to and from 16-bit vector lanes, for the AVX2 kernels of both sample types: 16-bit
// words (and intermediates) move as they are, bytes are widened on loads and packed back on
// stores. The packing saturates to 0..255, which changes nothing: every kernel stores samples
// already within the bit depth.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "kwz-codec-hevc/src/sw/dsp_impl.h"

namespace kwz::hevc::dsp::lanes {

template <class T>
inline constexpr bool bytes = sizeof(T) == 1;

// 16 samples into 16 lanes.
template <class T>
KWZ_AVX2 inline __m256i load16(const T* p) {
    if constexpr (bytes<T>)
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    else
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
template <class T>
KWZ_AVX2 inline void store16(T* p, __m256i v) {
    if constexpr (bytes<T>)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                         _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// 8 samples into 8 lanes.
template <class T>
KWZ_AVX2 inline __m128i load8(const T* p) {
    if constexpr (bytes<T>)
        return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    else
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
template <class T>
KWZ_AVX2 inline void store8(T* p, __m128i v) {
    if constexpr (bytes<T>)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// 4 samples into the low 4 lanes (the others zero).
template <class T>
KWZ_AVX2 inline __m128i load4(const T* p) {
    if constexpr (bytes<T>) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtepu8_epi16(_mm_cvtsi32_si128(v));
    } else {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
}
// The low 4 (store4) or 2 (store2) lanes.
template <class T>
KWZ_AVX2 inline void store4(T* p, __m128i v) {
    if constexpr (bytes<T>) {
        const int32_t w = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
        std::memcpy(p, &w, 4);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    }
}
template <class T>
KWZ_AVX2 inline void store2(T* p, __m128i v) {
    const int32_t w = _mm_cvtsi128_si32(bytes<T> ? _mm_packus_epi16(v, v) : v);
    std::memcpy(p, &w, 2 * sizeof(T));
}

}  // namespace kwz::hevc::dsp::lanes
