#pragma once
// Between the plain and the vector kernels: the fill of the vector table entries (only for CPUs
// that have the instructions) and steps both share.
#include "kwz-codec-hevc/src/sw/dsp.h"

// Compiles one function for AVX2 (the rest of the program stays baseline x86-64).
#define KWZ_AVX2 __attribute__((target("avx2")))

namespace kwz::hevc::dsp {

template <class Pixel>
void fill_avx2(Table<Pixel>& t);
template <class Pixel>
void fill_avx2_intra(Table<Pixel>& t);
template <class Pixel>
void fill_avx2_deblock(Table<Pixel>& t);

// The main reference line of an angular mode (2..34): ref[-n .. 2n], extended to the left by
// projecting the side references when the angle is negative. Returns whether the mode is vertical.
bool angular_reference(uint16_t* ref, const uint16_t* left, const uint16_t* top, int n, int mode);

}  // namespace kwz::hevc::dsp
