// The run-time choice of the pair engine: the CPU's identification words
// are read once, by CPUID and by XGETBV for the register state the OS
// saves, and the first engine of the table below that the CPU runs, the
// build holds and whose tuning suits the CPU is taken.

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

#if defined(TARVIX_HAS_AVX512)
#define TARVIX_IF_AVX512(e) (e)
#else
#define TARVIX_IF_AVX512(e) nullptr
#endif
#if defined(TARVIX_HAS_AVX2)
#define TARVIX_IF_AVX2(e) (e)
#else
#define TARVIX_IF_AVX2(e) nullptr
#endif
#if defined(TARVIX_HAS_PORTABLE)
#define TARVIX_IF_PORTABLE(e) (e)
#else
#define TARVIX_IF_PORTABLE(e) nullptr
#endif

// Every engine, widest first: its name, the level of the CPUs that run it,
// the CPUs of that level that its tuning suits (the first that suits is
// taken), and the engine where this build holds it.
struct Row {
    const char* name;
    int level;
    bool (*suits)(const CpuWords&);
    const tarvix::Engine* built;
};
constexpr Row kEngines[] = {
    {"avx512-two-pass", tarvix::kAvx512, tarvix::two_pass_512, TARVIX_IF_AVX512(&tarvix::avx512_two_pass)},
    {"avx512", tarvix::kAvx512, tarvix::any_cpu, TARVIX_IF_AVX512(&tarvix::avx512)},
    {"avx2", tarvix::kAvx2, tarvix::any_cpu, TARVIX_IF_AVX2(&tarvix::avx2)},
    {"portable", tarvix::kPortable, tarvix::any_cpu, TARVIX_IF_PORTABLE(&tarvix::portable)},
    {"reference", tarvix::kReference, tarvix::any_cpu, &tarvix::reference},
};
static_assert(kEngines[sizeof kEngines / sizeof kEngines[0] - 1].level == tarvix::kReference,
              "the table ends with an engine that every CPU runs");

const Row* row_named(const char* name) {
    for (const Row& r : kEngines) {
        if (name && !std::strcmp(r.name, name)) return &r;
    }
    return nullptr;
}

// The engine that the build names (TARVIX_ENGINE, for example
// -DTARVIX_ENGINE=avx512-two-pass), taken wherever the CPU runs it, so that
// the tests can run every engine on one machine; or none.
#define TARVIX_STRING(x) #x
#define TARVIX_NAME(x) TARVIX_STRING(x)
#if defined(TARVIX_ENGINE)
constexpr const char* kNamed = TARVIX_NAME(TARVIX_ENGINE);
constexpr bool same(const char* a, const char* b) { return *a == *b && (*a == 0 || same(a + 1, b + 1)); }
constexpr bool names_an_engine(const char* name) {
    for (const Row& r : kEngines) {
        if (same(r.name, name)) return true;
    }
    return false;
}
static_assert(names_an_engine(kNamed), "TARVIX_ENGINE names an engine of the table above");
#else
constexpr const char* kNamed = nullptr;
#endif

// The row of the engine for a CPU with words w (engine_name_for()).
const Row& row_for(const CpuWords& w, int cap, const char* named) {
    const int cpu = tarvix::cpu_level(w);
    const int level = cpu < cap ? cpu : cap;
    const Row* n = row_named(named);
    if (n && n->level <= level) return *n;
    for (const Row& r : kEngines) {
        if (r.level <= level && r.suits(w)) return r;
    }
    return kEngines[sizeof kEngines / sizeof kEngines[0] - 1];  // the reference, which every CPU runs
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

const char* engine_name_for(const CpuWords& w, int cap, const char* named) { return row_for(w, cap, named).name; }

const char* engine_name_for_build(const CpuWords& w) { return engine_name_for(w, TARVIX_MAX_PATH, kNamed); }

const Engine& engine() {
    static const Engine* const chosen = [] {
        const Row& r = row_for(this_cpu(), TARVIX_MAX_PATH, kNamed);
        return r.built ? r.built : &reference;
    }();
    return *chosen;
}

int runnable_engines(const Engine** out, int room) {
    const int cpu = cpu_level(this_cpu());
    int count = 0;
    for (const Row& r : kEngines) {
        if (r.built && r.level <= cpu && count < room) out[count++] = r.built;
    }
    return count;
}

}  // namespace tarvix
