// What the choice of engine reads of a CPU, and the pure functions of those
// words that it takes, so that it can be tested on the words of CPUs that
// no test machine has. engines.cpp reads the words of this CPU and holds
// the table of engines that the choice walks.
#ifndef TARVIX_CPU_H
#define TARVIX_CPU_H

#include <cstdint>

namespace tarvix {

// What the choice reads of CPUID and XGETBV; zero where a leaf is absent.
struct CpuWords {
    std::uint32_t max_leaf;                          // leaf 0: eax
    std::uint32_t vendor_ebx, vendor_edx, vendor_ecx;  // leaf 0: "AuthenticAMD", ...
    std::uint32_t leaf1_eax, leaf1_ecx;              // signature; OSXSAVE, AVX
    std::uint32_t leaf7_ebx;                         // leaf 7, subleaf 0: AVX2, AVX512F, AVX512VL
    std::uint64_t xcr0;                              // the register state the OS saves
    std::uint32_t max_ext_leaf;                      // leaf 8000_0000h: eax
    std::uint32_t ext1a_eax;                         // leaf 8000_001Ah: AMD's datapath width
};

enum Level { kReference = 0, kPortable = 1, kAvx2 = 2, kAvx512 = 3 };

// The widest level that both the CPU and the operating system support.
inline int cpu_level(const CpuWords& w) {
    const bool osxsave = w.leaf1_ecx & (1u << 27), avx = w.leaf1_ecx & (1u << 28);
    if (w.max_leaf < 1 || !osxsave || !avx) return kPortable;
    if ((w.xcr0 & 0x6) != 0x6 || w.max_leaf < 7) return kPortable;  // XMM and YMM state
    const bool avx2 = w.leaf7_ebx & (1u << 5), avx512f = w.leaf7_ebx & (1u << 16),
               avx512vl = w.leaf7_ebx & (1u << 31);
    if (avx512f && avx512vl && (w.xcr0 & 0xe6) == 0xe6) return kAvx512;  // + opmask, ZMM state
    return avx2 ? kAvx2 : kPortable;
}

// The family of the leaf 1 signature, with the extended family.
inline unsigned cpu_family(const CpuWords& w) {
    const unsigned base = (w.leaf1_eax >> 8) & 0xF;
    return base == 0xF ? base + ((w.leaf1_eax >> 20) & 0xFF) : base;
}

// Whether 512-bit operations take two passes through 256-bit units, which
// the avx512-two-pass tuning suits: AMD's family 19h, and any AMD CPU
// whose leaf 8000_001Ah reports a 256-bit FP datapath (FP256, bit 2).
inline bool two_pass_512(const CpuWords& w) {
    const bool amd = w.vendor_ebx == 0x68747541 && w.vendor_edx == 0x69746e65 && w.vendor_ecx == 0x444d4163;
    if (!amd) return false;
    if (cpu_family(w) == 0x19) return true;
    return w.max_ext_leaf >= 0x8000001A && (w.ext1a_eax & (1u << 2));
}

// Any CPU (a tuning that suits every CPU of its level).
inline bool any_cpu(const CpuWords&) { return true; }

}  // namespace tarvix

#endif
