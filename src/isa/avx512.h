// AVX-512 (x86-64): 8-lane vectors, and AVX-512VL's 4-lane ones (the
// strips', and the columns kernel's for p <= 4) in all 32 registers, in
// the AVX-512 engines' namespace and target region (the interface:
// isa/interface.h). Several operations take their masked form with a full
// mask: the plain ones trip -Wmaybe-uninitialized.
#ifndef TARVIX_ISA_AVX512_H
#define TARVIX_ISA_AVX512_H

#include "interface.h"

#define TARVIX_ISA_BEGIN TARVIX_TARGET_BEGIN("avx512f,avx512vl") namespace tarvix_avx512 { namespace {
#define TARVIX_ISA_END } } TARVIX_TARGET_END

TARVIX_ISA_BEGIN

typedef double vd __attribute__((vector_size(64)));  // the engine's vectors
typedef double vs __attribute__((vector_size(32)));  // 4-lane vectors

static TARVIX_ALWAYS_INLINE vd vsqrt(vd s) { return (vd)_mm512_mask_sqrt_pd((__m512d)s, (__mmask8)0xFF, (__m512d)s); }
static TARVIX_ALWAYS_INLINE vd vset1(double x) { return (vd)_mm512_set1_pd(x); }

// The rounding barrier (tarvix_fp.h) in any of the 32 registers: the
// default constraint (TARVIX_DEFAULT_VOPAQUE) reaches only the first 16.
template <class V>
static TARVIX_ALWAYS_INLINE void vopaque(V& v) { __asm__("" : "+v"(v)); }

// The pair test (acceptable()) in every lane at once.
static TARVIX_ALWAYS_INLINE bool all_acceptable(vd s) {
    return (_mm512_cmp_pd_mask((__m512d)s, _mm512_set1_pd(DBL_EPSILON), _CMP_GT_OQ) &
            _mm512_cmp_pd_mask((__m512d)s, _mm512_set1_pd(DBL_MAX), _CMP_LE_OQ)) == 0xFF;
}

static TARVIX_ALWAYS_INLINE __m512d unpacklo(__m512d a, __m512d b) { return _mm512_mask_unpacklo_pd(a, 0xFF, a, b); }
static TARVIX_ALWAYS_INLINE __m512d unpackhi(__m512d a, __m512d b) { return _mm512_mask_unpackhi_pd(a, 0xFF, a, b); }
template <int M>
static TARVIX_ALWAYS_INLINE __m512d shuffle(__m512d a, __m512d b) { return _mm512_mask_shuffle_f64x2(a, 0xFF, a, b, M); }
// 128-bit lane q and 256-bit half h (the 128-bit extract of AVX-512F only
// through floats).
template <int Q>
static TARVIX_ALWAYS_INLINE __m128d lane128(__m512d v) {
    return _mm_castps_pd(_mm512_mask_extractf32x4_ps(_mm_setzero_ps(), 0xF, _mm512_castpd_ps(v), Q));
}
template <int H>
static TARVIX_ALWAYS_INLINE __m256d lane256(__m512d v) { return _mm512_mask_extractf64x4_pd(_mm256_setzero_pd(), 0xF, v, H); }

// The optional operations (see blocked/vectors.h).
struct Isa {
    static constexpr bool kTranspose = true;
    static constexpr bool kMaskedLoads = true;
    static constexpr bool kBroadcastInMul = true;

    static TARVIX_ALWAYS_INLINE vs set1_narrow(double x) { return (vs)_mm256_set1_pd(x); }

    // p[0 .. 3] in both halves: one broadcast from memory.
    static TARVIX_ALWAYS_INLINE vd load_halves(const double* p) {
        return (vd)_mm512_broadcast_f64x4(_mm256_loadu_pd(p));
    }

    // Lanes 0 .. m - 1 of p (0 < m < 8), those of fill beyond (not read).
    static TARVIX_ALWAYS_INLINE vd load_first(const double* p, int m, vd fill) {
        return (vd)_mm512_mask_loadu_pd((__m512d)fill, (__mmask8)((1u << m) - 1), p);
    }

    // a times *b, the broadcast inside the multiply (for tiles of several
    // row vectors, GCC would broadcast into a register once for all of them:
    // see the avx512-two-pass engine). An asm result, so the product cannot
    // be fused either. Both assembler dialects.
    static TARVIX_ALWAYS_INLINE vd mul_broadcast(vd a, const double* b) {
        vd m;
        __asm__("vmulpd {%2%{1to8%}, %1, %0|%0, %1, %2%{1to8%}}" : "=v"(m) : "v"(a), "m"(*b));
        return m;
    }

    // u[c][l] becomes u[l][c]: pairs of rows interleaved, then 128-bit
    // blocks gathered twice.
    static inline void transpose(vd* u) {
        const __m512d t0 = unpacklo((__m512d)u[0], (__m512d)u[1]);
        const __m512d t1 = unpackhi((__m512d)u[0], (__m512d)u[1]);
        const __m512d t2 = unpacklo((__m512d)u[2], (__m512d)u[3]);
        const __m512d t3 = unpackhi((__m512d)u[2], (__m512d)u[3]);
        const __m512d t4 = unpacklo((__m512d)u[4], (__m512d)u[5]);
        const __m512d t5 = unpackhi((__m512d)u[4], (__m512d)u[5]);
        const __m512d t6 = unpacklo((__m512d)u[6], (__m512d)u[7]);
        const __m512d t7 = unpackhi((__m512d)u[6], (__m512d)u[7]);
        const __m512d x0 = shuffle<0x88>(t0, t2), x1 = shuffle<0xDD>(t0, t2);
        const __m512d x2 = shuffle<0x88>(t4, t6), x3 = shuffle<0xDD>(t4, t6);
        const __m512d y0 = shuffle<0x88>(t1, t3), y1 = shuffle<0xDD>(t1, t3);
        const __m512d y2 = shuffle<0x88>(t5, t7), y3 = shuffle<0xDD>(t5, t7);
        u[0] = (vd)shuffle<0x88>(x0, x2);
        u[4] = (vd)shuffle<0xDD>(x0, x2);
        u[2] = (vd)shuffle<0x88>(x1, x3);
        u[6] = (vd)shuffle<0xDD>(x1, x3);
        u[1] = (vd)shuffle<0x88>(y0, y2);
        u[5] = (vd)shuffle<0xDD>(y0, y2);
        u[3] = (vd)shuffle<0x88>(y1, y3);
        u[7] = (vd)shuffle<0xDD>(y1, y3);
    }

    // Coordinates c < m of the 8 pairs (u[c][l]: pair l) into dst + l *
    // stride + c: m <= 2 as 16-byte stores, m <= 4 as 32-byte ones.
    static inline void store_short(const vd* u, int m, double* dst, std::int64_t stride) {
        const __m512d t0 = unpacklo((__m512d)u[0], (__m512d)u[1]);  // 128-bit lane q: pair 2q
        const __m512d t1 = unpackhi((__m512d)u[0], (__m512d)u[1]);  // pair 2q + 1
        if (m <= 2) {
            _mm_storeu_pd(dst, lane128<0>(t0));
            _mm_storeu_pd(dst + stride, lane128<0>(t1));
            _mm_storeu_pd(dst + 2 * stride, lane128<1>(t0));
            _mm_storeu_pd(dst + 3 * stride, lane128<1>(t1));
            _mm_storeu_pd(dst + 4 * stride, lane128<2>(t0));
            _mm_storeu_pd(dst + 5 * stride, lane128<2>(t1));
            _mm_storeu_pd(dst + 6 * stride, lane128<3>(t0));
            _mm_storeu_pd(dst + 7 * stride, lane128<3>(t1));
            return;
        }
        const __m512d t2 = unpacklo((__m512d)u[2], (__m512d)u[3]);
        const __m512d t3 = unpackhi((__m512d)u[2], (__m512d)u[3]);
        // 128-bit lanes of t0 and t2 (t1 and t3) side by side: pairs 0, 2 / 4, 6 (1, 3 / 5, 7)
        const __m512i lo = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
        const __m512i hi = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
        const __m512d e0 = _mm512_permutex2var_pd(t0, lo, t2), e1 = _mm512_permutex2var_pd(t0, hi, t2);
        const __m512d o0 = _mm512_permutex2var_pd(t1, lo, t3), o1 = _mm512_permutex2var_pd(t1, hi, t3);
        _mm256_storeu_pd(dst, lane256<0>(e0));
        _mm256_storeu_pd(dst + stride, lane256<0>(o0));
        _mm256_storeu_pd(dst + 2 * stride, lane256<1>(e0));
        _mm256_storeu_pd(dst + 3 * stride, lane256<1>(o0));
        _mm256_storeu_pd(dst + 4 * stride, lane256<0>(e1));
        _mm256_storeu_pd(dst + 5 * stride, lane256<0>(o1));
        _mm256_storeu_pd(dst + 6 * stride, lane256<1>(e1));
        _mm256_storeu_pd(dst + 7 * stride, lane256<1>(o1));
    }
};

TARVIX_CHECK_ISA

TARVIX_ISA_END

#endif
