// AVX2 (x86-64): 4-lane vectors, the strips' too, in the AVX2 engine's
// namespace and target region (the interface: isa/interface.h).
#ifndef TARVIX_ISA_AVX2_H
#define TARVIX_ISA_AVX2_H

#include "interface.h"

#define TARVIX_ISA_BEGIN TARVIX_TARGET_BEGIN("avx2") namespace tarvix_avx2 { namespace {
#define TARVIX_ISA_END } } TARVIX_TARGET_END

TARVIX_ISA_BEGIN

TARVIX_DEFAULT_VOPAQUE

typedef double vd __attribute__((vector_size(32)));  // the engine's vectors
typedef vd vs;                                       // 4-lane vectors (strips)

static TARVIX_ALWAYS_INLINE vd vsqrt(vd s) { return (vd)_mm256_sqrt_pd((__m256d)s); }
static TARVIX_ALWAYS_INLINE vd vset1(double x) { return (vd)_mm256_set1_pd(x); }

// The pair test (acceptable()) in every lane at once.
static TARVIX_ALWAYS_INLINE bool all_acceptable(vd s) {
    return _mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd((__m256d)s, _mm256_set1_pd(DBL_EPSILON), _CMP_GT_OQ),
                                            _mm256_cmp_pd((__m256d)s, _mm256_set1_pd(DBL_MAX), _CMP_LE_OQ))) ==
           0xF;
}

// The optional operations (see blocked/vectors.h). No masked first load:
// AVX2's masked loads and blends are no faster than one pair at a time.
struct Isa {
    static constexpr bool kTranspose = true;
    static constexpr bool kMaskedLoads = false;
    static constexpr bool kBroadcastInMul = false;

    static TARVIX_ALWAYS_INLINE vs set1_narrow(double x) { return vset1(x); }

    // u[c][l] becomes u[l][c].
    static inline void transpose(vd* u) {
        const __m256d t0 = _mm256_unpacklo_pd((__m256d)u[0], (__m256d)u[1]);
        const __m256d t1 = _mm256_unpackhi_pd((__m256d)u[0], (__m256d)u[1]);
        const __m256d t2 = _mm256_unpacklo_pd((__m256d)u[2], (__m256d)u[3]);
        const __m256d t3 = _mm256_unpackhi_pd((__m256d)u[2], (__m256d)u[3]);
        u[0] = (vd)_mm256_permute2f128_pd(t0, t2, 0x20);
        u[1] = (vd)_mm256_permute2f128_pd(t1, t3, 0x20);
        u[2] = (vd)_mm256_permute2f128_pd(t0, t2, 0x31);
        u[3] = (vd)_mm256_permute2f128_pd(t1, t3, 0x31);
    }

    // m <= 2: coordinate pairs (u0[l], u1[l]) as 16-byte stores.
    static inline void store_short(const vd* u, int, double* dst, std::int64_t stride) {
        const __m256d lo = _mm256_unpacklo_pd((__m256d)u[0], (__m256d)u[1]);  // pairs 0, 2
        const __m256d hi = _mm256_unpackhi_pd((__m256d)u[0], (__m256d)u[1]);  // pairs 1, 3
        _mm_storeu_pd(dst, _mm256_castpd256_pd128(lo));
        _mm_storeu_pd(dst + stride, _mm256_castpd256_pd128(hi));
        _mm_storeu_pd(dst + 2 * stride, _mm256_extractf128_pd(lo, 1));
        _mm_storeu_pd(dst + 3 * stride, _mm256_extractf128_pd(hi, 1));
    }
};

TARVIX_CHECK_ISA

TARVIX_ISA_END

#endif
