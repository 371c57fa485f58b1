// The portable engine: the blocked engine on 16-byte vectors (SSE2 on
// x86-64, NEON on aarch64, generic vectors elsewhere). It runs on any CPU.

#include "tarvix_fp.h"

#include "engine.h"
#include "engine_build.h"

#if defined(TARVIX_HAS_PORTABLE)
namespace tarvix_portable {
namespace {
#define TARVIX_VBYTES 16
#if defined(TARVIX_X86_64)
#define TARVIX_VSQRT(s) _mm_sqrt_pd((__m128d)(s))
#define TARVIX_VSET1(x) _mm_set1_pd(x)
#define TARVIX_VALL_ACCEPTABLE(s)                                                              \
    (_mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd((__m128d)(s), _mm_set1_pd(DBL_EPSILON)),          \
                                _mm_cmple_pd((__m128d)(s), _mm_set1_pd(DBL_MAX)))) == 0x3)
#define TARVIX_TRANSPOSE 1
#elif defined(__aarch64__) && defined(__ARM_NEON)
#define TARVIX_VSQRT(s) vsqrtq_f64((float64x2_t)(s))
#define TARVIX_VSET1(x) vdupq_n_f64(x)
#endif
#include "tau_block.h"
#if defined(TARVIX_TRANSPOSE)
static inline void vtranspose(vd* u) {
    const __m128d u0 = (__m128d)u[0], u1 = (__m128d)u[1];
    u[0] = (vd)_mm_unpacklo_pd(u0, u1);
    u[1] = (vd)_mm_unpackhi_pd(u0, u1);
}
// never called at 2 lanes (a short block is a whole one)
static inline void vstore_short(const vd* u, int, double* dst, std::int64_t stride) {
    dst[0] = u[0][0];
    dst[stride] = u[0][1];
}
#endif
}  // namespace
}  // namespace tarvix_portable

namespace tarvix {
const Engine portable = {"portable", tarvix_portable::scratch_doubles, tarvix_portable::accumulate};
}  // namespace tarvix
#endif
