// The AVX-512 instance of the blocked engine: 64-byte vectors, compiled for
// AVX-512F and AVX-512VL (the strips' 4-lane vectors in all 32 registers) in
// a target region (x86-64). Included by the units of its two tunings,
// engine_avx512.cpp and engine_avx512_two_pass.cpp, each of which compiles
// only its own.
#ifndef TARVIX_ENGINE_AVX512_H
#define TARVIX_ENGINE_AVX512_H

#include "tarvix_fp.h"

#include "engine_build.h"

#if defined(TARVIX_HAS_AVX512)
TARVIX_TARGET_BEGIN("avx512f,avx512vl")
namespace tarvix_avx512 {
namespace {
#define TARVIX_VBYTES 64
// the masked form: the plain one trips -Wmaybe-uninitialized in GCC 12
#define TARVIX_VSQRT(s) _mm512_mask_sqrt_pd((__m512d)(s), (__mmask8)0xFF, (__m512d)(s))
#define TARVIX_VSET1(x) _mm512_set1_pd(x)
// Lanes 0 .. m - 1 of p (0 < m < 8), those of fill beyond (not read): runs
// of fewer than 8 pairs take one vector of pairs. (AVX2 has none: its
// masked loads and blends are no faster than one pair at a time.)
#define TARVIX_VLOAD_FIRST(p, m, fill) _mm512_mask_loadu_pd((__m512d)(fill), (__mmask8)((1u << (m)) - 1), p)
#define TARVIX_VALL_ACCEPTABLE(s)                                                              \
    ((_mm512_cmp_pd_mask((__m512d)(s), _mm512_set1_pd(DBL_EPSILON), _CMP_GT_OQ) &              \
      _mm512_cmp_pd_mask((__m512d)(s), _mm512_set1_pd(DBL_MAX), _CMP_LE_OQ)) == 0xFF)
#define TARVIX_TRANSPOSE 1
// all 32 registers (the default constraint reaches only the first 16)
#define TARVIX_VOPAQUE(v) __asm__("" : "+v"(v))
#define TARVIX_STRIP_VBYTES 32
#define TARVIX_STRIP_SET1(x) _mm256_set1_pd(x)
#define TARVIX_STRIP_MV 6
// The broadcast inside the multiply, also for tiles of several row vectors
// (the Split tuning, see two_pass_512() in engines.cpp: GCC would broadcast
// into a register once for all of them, and where 512-bit operations take
// two passes those broadcasts take the vector pipes from the multiplies).
// An asm result, so the product cannot be fused either. Both assembler
// dialects.
#define TARVIX_VMUL_BROADCAST(a, b)                                                    \
    __extension__({                                                                    \
        vd m_;                                                                         \
        __asm__("vmulpd {%2%{1to8%}, %1, %0|%0, %1, %2%{1to8%}}" : "=v"(m_) : "v"(a), "m"(*(b))); \
        m_;                                                                            \
    })
#include "tau_block.h"
// 8 x 8: pairs of rows interleaved, then 128-bit blocks gathered twice.
// (The masked forms with a full mask: the plain ones trip
// -Wmaybe-uninitialized in GCC 12.)
#define TARVIX_UNPACKLO(a, b) _mm512_mask_unpacklo_pd(a, 0xFF, a, b)
#define TARVIX_UNPACKHI(a, b) _mm512_mask_unpackhi_pd(a, 0xFF, a, b)
#define TARVIX_SHUFFLE(a, b, m) _mm512_mask_shuffle_f64x2(a, 0xFF, a, b, m)
static inline void vtranspose(vd* u) {
    const __m512d t0 = TARVIX_UNPACKLO((__m512d)u[0], (__m512d)u[1]);
    const __m512d t1 = TARVIX_UNPACKHI((__m512d)u[0], (__m512d)u[1]);
    const __m512d t2 = TARVIX_UNPACKLO((__m512d)u[2], (__m512d)u[3]);
    const __m512d t3 = TARVIX_UNPACKHI((__m512d)u[2], (__m512d)u[3]);
    const __m512d t4 = TARVIX_UNPACKLO((__m512d)u[4], (__m512d)u[5]);
    const __m512d t5 = TARVIX_UNPACKHI((__m512d)u[4], (__m512d)u[5]);
    const __m512d t6 = TARVIX_UNPACKLO((__m512d)u[6], (__m512d)u[7]);
    const __m512d t7 = TARVIX_UNPACKHI((__m512d)u[6], (__m512d)u[7]);
    const __m512d x0 = TARVIX_SHUFFLE(t0, t2, 0x88), x1 = TARVIX_SHUFFLE(t0, t2, 0xDD);
    const __m512d x2 = TARVIX_SHUFFLE(t4, t6, 0x88), x3 = TARVIX_SHUFFLE(t4, t6, 0xDD);
    const __m512d y0 = TARVIX_SHUFFLE(t1, t3, 0x88), y1 = TARVIX_SHUFFLE(t1, t3, 0xDD);
    const __m512d y2 = TARVIX_SHUFFLE(t5, t7, 0x88), y3 = TARVIX_SHUFFLE(t5, t7, 0xDD);
    u[0] = (vd)TARVIX_SHUFFLE(x0, x2, 0x88);
    u[4] = (vd)TARVIX_SHUFFLE(x0, x2, 0xDD);
    u[2] = (vd)TARVIX_SHUFFLE(x1, x3, 0x88);
    u[6] = (vd)TARVIX_SHUFFLE(x1, x3, 0xDD);
    u[1] = (vd)TARVIX_SHUFFLE(y0, y2, 0x88);
    u[5] = (vd)TARVIX_SHUFFLE(y0, y2, 0xDD);
    u[3] = (vd)TARVIX_SHUFFLE(y1, y3, 0x88);
    u[7] = (vd)TARVIX_SHUFFLE(y1, y3, 0xDD);
}
// m <= 2: coordinate pairs as 16-byte stores; m <= 4: quadruples as
// 32-byte stores. (The 128-bit extract of AVX-512F only, through floats.)
#define TARVIX_LANE128(v, q) \
    _mm_castps_pd(_mm512_mask_extractf32x4_ps(_mm_setzero_ps(), 0xF, _mm512_castpd_ps(v), q))
#define TARVIX_LANE256(v, h) _mm512_mask_extractf64x4_pd(_mm256_setzero_pd(), 0xF, v, h)
static inline void vstore_short(const vd* u, int m, double* dst, std::int64_t stride) {
    const __m512d t0 = TARVIX_UNPACKLO((__m512d)u[0], (__m512d)u[1]);  // 128-bit lane q: pair 2q
    const __m512d t1 = TARVIX_UNPACKHI((__m512d)u[0], (__m512d)u[1]);  // pair 2q + 1
    if (m <= 2) {
        _mm_storeu_pd(dst, TARVIX_LANE128(t0, 0));
        _mm_storeu_pd(dst + stride, TARVIX_LANE128(t1, 0));
        _mm_storeu_pd(dst + 2 * stride, TARVIX_LANE128(t0, 1));
        _mm_storeu_pd(dst + 3 * stride, TARVIX_LANE128(t1, 1));
        _mm_storeu_pd(dst + 4 * stride, TARVIX_LANE128(t0, 2));
        _mm_storeu_pd(dst + 5 * stride, TARVIX_LANE128(t1, 2));
        _mm_storeu_pd(dst + 6 * stride, TARVIX_LANE128(t0, 3));
        _mm_storeu_pd(dst + 7 * stride, TARVIX_LANE128(t1, 3));
        return;
    }
    const __m512d t2 = TARVIX_UNPACKLO((__m512d)u[2], (__m512d)u[3]);
    const __m512d t3 = TARVIX_UNPACKHI((__m512d)u[2], (__m512d)u[3]);
    // 128-bit lanes of t0 and t2 (t1 and t3) side by side: pairs 0, 2 / 4, 6 (1, 3 / 5, 7)
    const __m512i lo = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
    const __m512i hi = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
    const __m512d e0 = _mm512_permutex2var_pd(t0, lo, t2), e1 = _mm512_permutex2var_pd(t0, hi, t2);
    const __m512d o0 = _mm512_permutex2var_pd(t1, lo, t3), o1 = _mm512_permutex2var_pd(t1, hi, t3);
    _mm256_storeu_pd(dst, TARVIX_LANE256(e0, 0));
    _mm256_storeu_pd(dst + stride, TARVIX_LANE256(o0, 0));
    _mm256_storeu_pd(dst + 2 * stride, TARVIX_LANE256(e0, 1));
    _mm256_storeu_pd(dst + 3 * stride, TARVIX_LANE256(o0, 1));
    _mm256_storeu_pd(dst + 4 * stride, TARVIX_LANE256(e1, 0));
    _mm256_storeu_pd(dst + 5 * stride, TARVIX_LANE256(o1, 0));
    _mm256_storeu_pd(dst + 6 * stride, TARVIX_LANE256(e1, 1));
    _mm256_storeu_pd(dst + 7 * stride, TARVIX_LANE256(o1, 1));
}
}  // namespace
}  // namespace tarvix_avx512
TARVIX_TARGET_END
#endif

#endif
