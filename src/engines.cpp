// The run-time choice of the pair engine: the CPU is asked once, by its
// CPUID bits and by XGETBV for the register state the OS saves, and the
// widest engine of this build that it runs is taken from a table.

#include "engine.h"
#include "engine_build.h"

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

#if defined(TARVIX_HAS_AVX512)
// Whether the CPU's 512-bit operations take two passes through 256-bit
// units, as on AMD's family 19h: the AVX-512 engine's avx512-two-pass
// tuning. Defining TARVIX_AVX512_TWO_PASS as 0 or 1 at build time fixes the
// answer, so that the tests can run both tunings on one machine.
bool two_pass_512() {
#if defined(TARVIX_AVX512_TWO_PASS)
    return TARVIX_AVX512_TWO_PASS;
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
#else
bool two_pass_512() { return false; }
#endif

// The engines of this build, widest first: the first whose level the CPU
// reaches, and whose tuning suits it, is chosen.
struct Candidate {
    const tarvix::Engine* engine;
    int level;
    bool two_pass;  // only for CPUs whose 512-bit operations take two passes
};
const Candidate kCandidates[] = {
#if defined(TARVIX_HAS_AVX512)
    {&tarvix::avx512_two_pass, kAvx512, true},
    {&tarvix::avx512, kAvx512, false},
#endif
#if defined(TARVIX_HAS_AVX2)
    {&tarvix::avx2, kAvx2, false},
#endif
#if defined(TARVIX_HAS_PORTABLE)
    {&tarvix::portable, kPortable, false},
#endif
    {&tarvix::reference, kReference, false},
};

const tarvix::Engine* choose() {
    const int cpu = cpu_level();
    const int level = cpu < TARVIX_MAX_PATH ? cpu : TARVIX_MAX_PATH;
    const bool two_pass = level >= kAvx512 && two_pass_512();
    for (const Candidate& c : kCandidates) {
        if (c.level <= level && (!c.two_pass || two_pass)) return c.engine;
    }
    return &tarvix::reference;
}

}  // namespace

namespace tarvix {

const Engine& engine() {
    static const Engine* const chosen = choose();
    return *chosen;
}

}  // namespace tarvix
