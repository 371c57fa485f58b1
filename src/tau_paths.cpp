// Pair engines and their run-time choice.
//
//   reference  the plain pair loop, one pair and one element at a time;
//   portable   the blocked engine on 16-byte vectors (SSE2 on x86-64, NEON
//              on aarch64, scalar code elsewhere): runs on any CPU;
//   avx2       the blocked engine on 32-byte vectors (x86-64 with AVX2);
//   avx512     the blocked engine on 64-byte vectors (x86-64 with AVX-512F and
//              AVX-512VL, for the strips' 4-lane vectors in all 32 registers).
//
// The wider engines are compiled in target regions of this file, so the
// package needs no instruction-set flags; the CPU is asked once, by its
// CPUID bits and by XGETBV for the register state the OS saves. Defining
// TARVIX_MAX_PATH (0 reference, 1 portable, 2 avx2, 3 avx512) at build time
// caps the choice, so that the tests can run every engine on one machine.

#include "tarvix_fp.h"

#include "tau_kernel.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#define TARVIX_PRAGMA(x) _Pragma(#x)
#define TARVIX_UNROLL TARVIX_PRAGMA(GCC unroll 16)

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

namespace {

// The pair test on the squared distance: rejected when s <= 2^-52 or s is
// not finite (NaN fails both comparisons).
inline bool acceptable(double s) { return s > DBL_EPSILON && s <= DBL_MAX; }

}  // namespace

namespace tarvix {

// The plain pair loop (tau_kernel.h).
static std::size_t reference_scratch(int, int p) { return static_cast<std::size_t>(p); }

static bool reference_accumulate(const double* x, int n_, int p_, double* k, double* u) {
    const std::int64_t n = n_, p = p_;
    for (std::int64_t i = 0; i + 1 < n; ++i) {
        for (std::int64_t j = i + 1; j < n; ++j) {
            double s = 0.0;
            for (std::int64_t c = 0; c < p; ++c) {
                const double d = x[j + c * n] - x[i + c * n];
                u[c] = d;
                s = s + tarvix_rounded(d * d);
            }
            if (!acceptable(s)) return false;
            const double r = tarvix_sqrt(s);
            for (std::int64_t c = 0; c < p; ++c) u[c] = u[c] / r;
            for (std::int64_t a = 0; a < p; ++a) {
                const double ua = u[a];
                for (std::int64_t b = 0; b <= a; ++b) {
                    k[a + b * p] = k[a + b * p] + tarvix_rounded(ua * u[b]);
                }
            }
        }
    }
    return true;
}

const Engine reference = {"reference", reference_scratch, reference_accumulate};

}  // namespace tarvix

#if TARVIX_MAX_PATH >= 1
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
#undef TARVIX_VOPAQUE
#undef TARVIX_VALL_ACCEPTABLE
#undef TARVIX_TRANSPOSE
#undef TARVIX_VSET1
#undef TARVIX_VSQRT
#undef TARVIX_VBYTES
}  // namespace
}  // namespace tarvix_portable
#endif

#if defined(TARVIX_X86_64) && TARVIX_MAX_PATH >= 2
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
#undef TARVIX_STRIP_MV
#undef TARVIX_STRIP_VBYTES
#undef TARVIX_VOPAQUE
#undef TARVIX_VALL_ACCEPTABLE
#undef TARVIX_TRANSPOSE
#undef TARVIX_VSET1
#undef TARVIX_VSQRT
#undef TARVIX_VBYTES
}  // namespace
}  // namespace tarvix_avx2
TARVIX_TARGET_END
#endif

#if defined(TARVIX_X86_64) && TARVIX_MAX_PATH >= 3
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
// (the Split tuning, see split_512(): GCC would broadcast into a register
// once for all of them, and where 512-bit operations take two passes those
// broadcasts take the vector pipes from the multiplies). An asm result, so the product cannot be fused
// either. Both assembler dialects.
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
#undef TARVIX_LANE256
#undef TARVIX_LANE128
#undef TARVIX_SHUFFLE
#undef TARVIX_UNPACKHI
#undef TARVIX_UNPACKLO
#undef TARVIX_NARROW_SMALL
#undef TARVIX_VMUL_BROADCAST
#undef TARVIX_STRIP_MV
#undef TARVIX_STRIP_SET1
#undef TARVIX_STRIP_VBYTES
#undef TARVIX_VOPAQUE
#undef TARVIX_TRANSPOSE
#undef TARVIX_VALL_ACCEPTABLE
#undef TARVIX_VSET1
#undef TARVIX_VLOAD_FIRST
#undef TARVIX_VSQRT
#undef TARVIX_VBYTES
}  // namespace
}  // namespace tarvix_avx512
TARVIX_TARGET_END
#endif

namespace {

enum Level { kReference = 0, kPortable = 1, kAvx2 = 2, kAvx512 = 3 };

#if defined(TARVIX_X86_64)
std::uint64_t xcr0() {
    std::uint32_t lo, hi;
    __asm__ __volatile__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}
#endif

// The widest level that both the CPU and the operating system support.
int cpu_level() {
#if defined(TARVIX_X86_64)
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return kPortable;
    const bool osxsave = c & (1u << 27), avx = c & (1u << 28);
    if (!osxsave || !avx) return kPortable;
    const std::uint64_t state = xcr0();
    if ((state & 0x6) != 0x6) return kPortable;  // XMM and YMM state
    if (__get_cpuid_max(0, nullptr) < 7) return kPortable;
    __cpuid_count(7, 0, a, b, c, d);
    const bool avx2 = b & (1u << 5), avx512f = b & (1u << 16), avx512vl = b & (1u << 31);
    if (avx512f && avx512vl && (state & 0xe6) == 0xe6) return kAvx512;  // + opmask, ZMM state
    if (avx2) return kAvx2;
#endif
    return kPortable;
}

#if defined(TARVIX_X86_64) && TARVIX_MAX_PATH >= 3
// Whether the AVX-512 engine takes its Split tuning (tau_block.h): on AMD's
// family 19h (Zen 4), whose 512-bit operations take two passes through
// 256-bit units. Other CPUs take the one-pass tuning.
// Defining TARVIX_AVX512_SPLIT as 0 or 1 at build time fixes the choice,
// so that the tests can run both on one machine.
bool split_512() {
#if defined(TARVIX_AVX512_SPLIT)
    return TARVIX_AVX512_SPLIT;
#else
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return false;
    const bool amd = b == 0x68747541 && d == 0x69746e65 && c == 0x444d4163;  // "AuthenticAMD"
    if (!amd || !__get_cpuid(1, &a, &b, &c, &d)) return false;
    const unsigned base = (a >> 8) & 0xF;
    const unsigned family = base == 0xF ? base + ((a >> 20) & 0xFF) : base;
    return family == 0x19;
#endif
}
#endif

tarvix::Engine choose() {
    const int cpu = cpu_level();
    const int level = cpu < TARVIX_MAX_PATH ? cpu : TARVIX_MAX_PATH;
    (void)level;
#if defined(TARVIX_X86_64) && TARVIX_MAX_PATH >= 3
    if (level >= kAvx512) {
        if (split_512()) {
            return {"avx512", tarvix_avx512::scratch_doubles_split, tarvix_avx512::accumulate_split};
        }
        return {"avx512", tarvix_avx512::scratch_doubles, tarvix_avx512::accumulate};
    }
#endif
#if defined(TARVIX_X86_64) && TARVIX_MAX_PATH >= 2
    if (level >= kAvx2) return {"avx2", tarvix_avx2::scratch_doubles, tarvix_avx2::accumulate};
#endif
#if TARVIX_MAX_PATH >= 1
    return {"portable", tarvix_portable::scratch_doubles, tarvix_portable::accumulate};
#else
    return tarvix::reference;
#endif
}

}  // namespace

namespace tarvix {

const Engine& engine() {
    static const Engine chosen = choose();
    return chosen;
}

}  // namespace tarvix
