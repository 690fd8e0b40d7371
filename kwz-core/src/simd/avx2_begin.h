// Everything a file compiles after this header, up to avx2_end.h, may use AVX2. Include every
// standard header before it: their inline functions must not be built for AVX2 here and then
// be picked by the linker for the other files. No include guard: a pragma pair per file.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
