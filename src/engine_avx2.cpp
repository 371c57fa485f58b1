// The AVX2 engine: the blocked engine on 32-byte vectors, compiled for AVX2
// in a target region (x86-64).

#include "tarvix_fp.h"

#include "engine.h"
#include "engine_build.h"

#if defined(TARVIX_HAS_AVX2)
TARVIX_TARGET_BEGIN("avx2")
namespace tarvix_avx2 {
namespace {
#define TARVIX_VBYTES 32
#define TARVIX_VSQRT(s) _mm256_sqrt_pd((__m256d)(s))
#define TARVIX_VSET1(x) _mm256_set1_pd(x)
#define TARVIX_VALL_ACCEPTABLE(s)                                                          \
    (_mm256_movemask_pd(_mm256_and_pd(                                                     \
         _mm256_cmp_pd((__m256d)(s), _mm256_set1_pd(DBL_EPSILON), _CMP_GT_OQ),            \
         _mm256_cmp_pd((__m256d)(s), _mm256_set1_pd(DBL_MAX), _CMP_LE_OQ))) == 0xF)
#define TARVIX_TRANSPOSE 1
#define TARVIX_STRIP_VBYTES 32
#define TARVIX_STRIP_MV 3
#include "tau_block.h"
static inline void vtranspose(vd* u) {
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
static inline void vstore_short(const vd* u, int, double* dst, std::int64_t stride) {
    const __m256d lo = _mm256_unpacklo_pd((__m256d)u[0], (__m256d)u[1]);  // pairs 0, 2
    const __m256d hi = _mm256_unpackhi_pd((__m256d)u[0], (__m256d)u[1]);  // pairs 1, 3
    _mm_storeu_pd(dst, _mm256_castpd256_pd128(lo));
    _mm_storeu_pd(dst + stride, _mm256_castpd256_pd128(hi));
    _mm_storeu_pd(dst + 2 * stride, _mm256_extractf128_pd(lo, 1));
    _mm_storeu_pd(dst + 3 * stride, _mm256_extractf128_pd(hi, 1));
}
}  // namespace
}  // namespace tarvix_avx2
TARVIX_TARGET_END

namespace tarvix {
const Engine avx2 = {"avx2", tarvix_avx2::scratch_doubles, tarvix_avx2::accumulate};
}  // namespace tarvix
#endif
