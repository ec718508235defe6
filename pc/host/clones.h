// A function built twice, for the baseline processor and for AVX2, the one to run chosen when
// the program starts by what the processor has (GCC on x86-64; elsewhere built once).
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define PC_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PC_AVX2_CLONES
#endif
