// The run-time choice of the pair engine: the CPU's identification words
// are read once, by CPUID and by XGETBV for the register state the OS
// saves, and the choice of cpu.h, capped by the build, takes the engine
// from a table.

#include "engine.h"
#include "engine_build.h"

namespace {

using tarvix::CpuWords;

#if defined(TARVIX_X86_64)
std::uint64_t xcr0() {
    std::uint32_t lo, hi;
    __asm__ __volatile__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}
#endif

// The build's fixed AVX-512 tuning, or -1 where the CPU chooses. Defining
// TARVIX_AVX512_TWO_PASS as 0 or 1 at build time fixes it, so that the
// tests can run both tunings on one machine.
#if defined(TARVIX_AVX512_TWO_PASS)
constexpr int kTwoPass = TARVIX_AVX512_TWO_PASS;
#else
constexpr int kTwoPass = -1;
#endif

// The engines of this build, widest first, each with the level of the CPUs
// that run it.
struct Built {
    const tarvix::Engine* engine;
    int level;
};
const Built kBuilt[] = {
#if defined(TARVIX_HAS_AVX512)
    {&tarvix::avx512_two_pass, tarvix::kAvx512},
    {&tarvix::avx512, tarvix::kAvx512},
#endif
#if defined(TARVIX_HAS_AVX2)
    {&tarvix::avx2, tarvix::kAvx2},
#endif
#if defined(TARVIX_HAS_PORTABLE)
    {&tarvix::portable, tarvix::kPortable},
#endif
    {&tarvix::reference, tarvix::kReference},
};

const tarvix::Engine* by_name(const char* name) {
    for (const Built& b : kBuilt) {
        if (!std::strcmp(b.engine->name, name)) return b.engine;
    }
    return nullptr;
}

}  // namespace

namespace tarvix {

CpuWords this_cpu() {
    CpuWords w = {};
#if defined(TARVIX_X86_64)
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return w;
    w.max_leaf = a;
    w.vendor_ebx = b;
    w.vendor_edx = d;
    w.vendor_ecx = c;
    __cpuid(1, a, b, c, d);
    w.leaf1_eax = a;
    w.leaf1_ecx = c;
    if (c & (1u << 27)) w.xcr0 = xcr0();  // XGETBV only where the OS enables it
    if (w.max_leaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        w.leaf7_ebx = b;
    }
    w.max_ext_leaf = __get_cpuid_max(0x80000000, nullptr);
    if (w.max_ext_leaf >= 0x8000001A) {
        __cpuid(0x8000001A, a, b, c, d);
        w.ext1a_eax = a;
    }
#endif
    return w;
}

const char* engine_name_for_build(const CpuWords& w) { return engine_name_for(w, TARVIX_MAX_PATH, kTwoPass); }

const Engine& engine() {
    static const Engine* const chosen = [] {
        const Engine* e = by_name(engine_name_for_build(this_cpu()));
        return e ? e : &reference;
    }();
    return *chosen;
}

int runnable_engines(const Engine** out, int room) {
    const int cpu = cpu_level(this_cpu());
    int count = 0;
    for (const Built& b : kBuilt) {
        if (b.level <= cpu && count < room) out[count++] = b.engine;
    }
    return count;
}

}  // namespace tarvix
