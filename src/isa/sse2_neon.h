// 2-lane vectors: SSE2 on x86-64, NEON on aarch64, GCC's generic vectors
// elsewhere, in the portable engine's namespace (the interface:
// isa/interface.h). It runs on any CPU.
#ifndef TARVIX_ISA_SSE2_NEON_H
#define TARVIX_ISA_SSE2_NEON_H

#include "interface.h"

#define TARVIX_ISA_BEGIN namespace tarvix_portable { namespace {
#define TARVIX_ISA_END } }

TARVIX_ISA_BEGIN

TARVIX_DEFAULT_VOPAQUE

typedef double vd __attribute__((vector_size(16)));  // the engine's vectors
// 4-lane vectors: named only, as every engine names them; at 2 lanes the
// blocked engine takes no kernel that uses them (the portable tuning).
typedef double vs __attribute__((vector_size(32)));

#if defined(TARVIX_X86_64)
static TARVIX_ALWAYS_INLINE vd vsqrt(vd s) { return (vd)_mm_sqrt_pd((__m128d)s); }
static TARVIX_ALWAYS_INLINE vd vset1(double x) { return (vd)_mm_set1_pd(x); }

// The pair test (acceptable()) in both lanes at once.
static TARVIX_ALWAYS_INLINE bool all_acceptable(vd s) {
    return _mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd((__m128d)s, _mm_set1_pd(DBL_EPSILON)),
                                      _mm_cmple_pd((__m128d)s, _mm_set1_pd(DBL_MAX)))) == 0x3;
}
#else
#if defined(__aarch64__) && defined(__ARM_NEON)
static TARVIX_ALWAYS_INLINE vd vsqrt(vd s) { return (vd)vsqrtq_f64((float64x2_t)s); }
static TARVIX_ALWAYS_INLINE vd vset1(double x) { return (vd)vdupq_n_f64(x); }
#else
static TARVIX_ALWAYS_INLINE vd vsqrt(vd s) {
    vd r;
    for (int l = 0; l < 2; ++l) r[l] = tarvix_sqrt(s[l]);
    return r;
}
static TARVIX_ALWAYS_INLINE vd vset1(double x) {
    vd v;
    TARVIX_UNROLL for (int l = 0; l < 2; ++l) v[l] = x;
    return v;
}
#endif

static TARVIX_ALWAYS_INLINE bool all_acceptable(vd s) {
    bool ok = true;
    TARVIX_UNROLL for (int l = 0; l < 2; ++l) ok = ok & acceptable(s[l]);
    return ok;
}
#endif

// The optional operations (see blocked/vectors.h): with SSE2, and with NEON
// under Clang, the transpose, so that the first pass divides whole vectors
// into the panel. Lane by lane, Clang divides one lane at a time; GCC
// divides in vectors all the same, and its transposed loop is no faster.
#if defined(TARVIX_X86_64) || (defined(__aarch64__) && defined(__ARM_NEON) && defined(__clang__))
struct Isa {
    static constexpr bool kTranspose = true;
    static constexpr bool kMaskedLoads = false;
    static constexpr bool kBroadcastInMul = false;

    // u[c][l] becomes u[l][c].
    static inline void transpose(vd* u) {
#if defined(TARVIX_X86_64)
        const __m128d u0 = (__m128d)u[0], u1 = (__m128d)u[1];
        u[0] = (vd)_mm_unpacklo_pd(u0, u1);
        u[1] = (vd)_mm_unpackhi_pd(u0, u1);
#else
        const float64x2_t u0 = (float64x2_t)u[0], u1 = (float64x2_t)u[1];
        u[0] = (vd)vzip1q_f64(u0, u1);
        u[1] = (vd)vzip2q_f64(u0, u1);
#endif
    }

    // never called at 2 lanes (a short block is a whole one)
    static inline void store_short(const vd* u, int, double* dst, std::int64_t stride) {
        dst[0] = u[0][0];
        dst[stride] = u[0][1];
    }
};
#else
// No optional operation: the first pass stores lane by lane.
struct Isa {
    static constexpr bool kTranspose = false;
    static constexpr bool kMaskedLoads = false;
    static constexpr bool kBroadcastInMul = false;
};
#endif

TARVIX_CHECK_ISA

TARVIX_ISA_END

#endif
