// What every engine unit shares: the instruction-set regions, the cap on
// the engines that a build holds, and the pair test.
//
// The wider engines are compiled in target regions, so the package needs no
// instruction-set flags. Defining TARVIX_MAX_PATH (0 reference, 1 portable,
// 2 avx2, 3 avx512) at build time caps the engines a build holds, so that
// the tests can run every engine on one machine.
#ifndef TARVIX_ENGINE_BUILD_H
#define TARVIX_ENGINE_BUILD_H

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#define TARVIX_PRAGMA(x) _Pragma(#x)
#define TARVIX_UNROLL TARVIX_PRAGMA(GCC unroll 16)
#define TARVIX_ALWAYS_INLINE inline __attribute__((always_inline))

// Code between these is compiled for the named instruction set only.
#if defined(__clang__)
#define TARVIX_TARGET_BEGIN(isa) \
    TARVIX_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define TARVIX_TARGET_END TARVIX_PRAGMA(clang attribute pop)
#else
#define TARVIX_TARGET_BEGIN(isa) TARVIX_PRAGMA(GCC push_options) TARVIX_PRAGMA(GCC target(isa))
#define TARVIX_TARGET_END TARVIX_PRAGMA(GCC pop_options)
#endif

#ifndef TARVIX_MAX_PATH
#define TARVIX_MAX_PATH 3
#endif

// GCC for Windows (MinGW-w64, R's Windows toolchain) does not realign the
// stack for 32- and 64-byte slots, on an ABI that aligns it to 16 bytes only
// (GCC bug 54412), yet may move vectors to and from them with aligned moves.
// The wide engines stay out of that build unless the assembler turns every
// aligned vector move into an unaligned one (-Wa,-muse-unaligned-vector-move,
// binutils 2.38 and later): configure.win then passes that option and
// defines TARVIX_UNALIGNED_VECTOR_MOVES.
#if defined(_WIN32) && defined(__GNUC__) && !defined(__clang__) && !defined(TARVIX_UNALIGNED_VECTOR_MOVES) && \
    TARVIX_MAX_PATH > 1
#undef TARVIX_MAX_PATH
#define TARVIX_MAX_PATH 1
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARVIX_X86_64 1
#include <cpuid.h>
#include <immintrin.h>
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif

// The blocked engines that this build holds.
#if TARVIX_MAX_PATH >= 1
#define TARVIX_HAS_PORTABLE 1
#endif
#if defined(TARVIX_X86_64) && TARVIX_MAX_PATH >= 2
#define TARVIX_HAS_AVX2 1
#endif
#if defined(TARVIX_X86_64) && TARVIX_MAX_PATH >= 3
#define TARVIX_HAS_AVX512 1
#endif

namespace {

// The pair test on the squared distance: rejected when s <= 2^-52 or s is
// not finite (NaN fails both comparisons).
inline bool acceptable(double s) { return s > DBL_EPSILON && s <= DBL_MAX; }

}  // namespace

#endif
