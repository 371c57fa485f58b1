// Floating-point guard for the computation sources; include it first.
//
// Every product and sum must be rounded on its own. Users often build with
// -O3 -march=native, under which GCC (whose default in GNU mode is
// -ffp-contract=fast) and Clang (-ffp-contract=on) fuse a multiply and a
// following add into one FMA instruction, changing the last bit. Contraction
// is switched off here, in the source, for everything that follows, and
// flags that give up IEEE semantics altogether are refused at compile time.
#ifndef TARVIX_FP_H
#define TARVIX_FP_H

#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__)
#error "tarvix needs IEEE 754 arithmetic: build it without -ffast-math or -ffinite-math-only"
#endif

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

// The pragmas do not bind Clang under an explicit -ffp-contract=fast, so the
// hot loops also pass every product through tarvix_rounded(): an empty asm
// that claims to change its operand in a register. The product must then
// exist, rounded, before the add that uses it, and cannot be fused into it.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TARVIX_OPAQUE(v) __asm__("" : "+x"(v))
#elif defined(__GNUC__) && defined(__aarch64__) && defined(__ARM_NEON)
#define TARVIX_OPAQUE(v) __asm__("" : "+w"(v))
#elif defined(__GNUC__)
// anywhere else (aarch64 without Advanced SIMD among them) through memory
#define TARVIX_OPAQUE(v) __asm__("" : "+m"(v))
#else
#define TARVIX_OPAQUE(v) ((void)0)
#endif

template <typename T>
inline T tarvix_rounded(T v) {
    TARVIX_OPAQUE(v);
    return v;
}

// The correctly rounded square root, from the instruction itself: at -O0
// GCC calls the C library's sqrt instead, and on Windows (msvcrt) that is
// not correctly rounded.
#if defined(__GNUC__) && defined(__x86_64__)
#include <emmintrin.h>
inline double tarvix_sqrt(double s) { return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(s))); }
#elif defined(__GNUC__) && defined(__aarch64__) && defined(__ARM_FP)
inline double tarvix_sqrt(double s) {
    double r;
    __asm__("fsqrt %d0, %d1" : "=w"(r) : "w"(s));
    return r;
}
#elif defined(__GNUC__) && defined(__riscv) && defined(__riscv_flen) && __riscv_flen >= 64
inline double tarvix_sqrt(double s) {
    double r;
    __asm__("fsqrt.d %0, %1" : "=f"(r) : "f"(s));
    return r;
}
#else
#include <cmath>
inline double tarvix_sqrt(double s) { return std::sqrt(s); }
#endif

// x87 arithmetic keeps wider intermediates; only SSE2-style evaluation
// (FLT_EVAL_METHOD 0) gives each operation its own double rounding.
#include <cfloat>
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0 && FLT_EVAL_METHOD != -1
#error "tarvix needs double arithmetic without excess precision (FLT_EVAL_METHOD 0)"
#endif

#endif
