// This machine's limits for the pair loop, measured with inline assembly so
// that the compiler can neither merge nor drop the work:
//   - the latency of one double add (a chain of dependent adds);
//   - the divider: true divisions and square roots per lane, at 2, 4 and
//     8 lanes (independent operations);
//   - separate multiplies and adds, one of each per lane, at 2, 4 and 8
//     lanes (12 independent accumulators, as in the package's tiles).
// x86-64 only (NA elsewhere, and for widths the CPU lacks). Built by
// Rcpp::sourceCpp; each figure is the best of `tries` timings.
#include <Rcpp.h>
#include <chrono>

#if defined(__x86_64__)
#define REP4(s) s s s s
#define REP12(s) REP4(s) REP4(s) REP4(s)

// Each kernel runs `steps` iterations and returns the operations done.
typedef double (*Kernel)(long steps);

static double add_chain(long steps) {
    double acc = 1.0, one = 1e-300;
    __asm__ volatile(
        "1:\n\t" REP4("addsd %[one], %[acc]\n\t") REP4("addsd %[one], %[acc]\n\t")
        "dec %[n]\n\t"
        "jnz 1b"
        : [acc] "+x"(acc), [n] "+r"(steps)
        : [one] "x"(one));
    return 8.0;
}

// Twelve independent mul-add pairs on register R (x, y, z), temporaries in
// register 12; operands 1.5 and 1.0 (no subnormals, no overflow).
#define MULADD(R, i) "vmulpd %%" R "14, %%" R "15, %%" R "12\n\t vaddpd %%" R "12, %%" R #i ", %%" R #i "\n\t"
#define MULADD12(R) MULADD(R, 0) MULADD(R, 1) MULADD(R, 2) MULADD(R, 3) MULADD(R, 4) MULADD(R, 5) \
                    MULADD(R, 6) MULADD(R, 7) MULADD(R, 8) MULADD(R, 9) MULADD(R, 10) MULADD(R, 11)
#define CLOBBER_ALL "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", \
                    "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"
// (vbroadcastsd has no xmm form: the xmm kernels broadcast into ymm)
#define SETUP(R, B) "vbroadcastsd %[a], %%" B "14\n\t vbroadcastsd %[b], %%" B "15\n\t" \
    "vxorpd %%" R "0, %%" R "0, %%" R "0\n\t vmovapd %%" R "0, %%" R "1\n\t vmovapd %%" R "0, %%" R "2\n\t" \
    "vmovapd %%" R "0, %%" R "3\n\t vmovapd %%" R "0, %%" R "4\n\t vmovapd %%" R "0, %%" R "5\n\t" \
    "vmovapd %%" R "0, %%" R "6\n\t vmovapd %%" R "0, %%" R "7\n\t vmovapd %%" R "0, %%" R "8\n\t" \
    "vmovapd %%" R "0, %%" R "9\n\t vmovapd %%" R "0, %%" R "10\n\t vmovapd %%" R "0, %%" R "11\n\t"

#define MULADD_KERNEL(name, R, B, lanes)                                                    \
    static double name(long steps) {                                                     \
        const double a = 1.5, b = 1.0;                                                   \
        __asm__ volatile(SETUP(R, B) "1:\n\t" MULADD12(R) "dec %[n]\n\t jnz 1b\n\t vzeroupper" \
                         : [n] "+r"(steps)                                               \
                         : [a] "m"(a), [b] "m"(b)                                        \
                         : CLOBBER_ALL, "memory");                                       \
        return 12.0 * lanes;                                                             \
    }
MULADD_KERNEL(muladd_x, "xmm", "ymm", 2)
MULADD_KERNEL(muladd_y, "ymm", "ymm", 4)
MULADD_KERNEL(muladd_z, "zmm", "zmm", 8)

// Twelve independent divisions (or square roots) into registers 0..11.
#define DIV(R, i) "vdivpd %%" R "15, %%" R "14, %%" R #i "\n\t"
#define SQRT(R, i) "vsqrtpd %%" R "14, %%" R #i "\n\t"
#define OPS12(OP, R) OP(R, 0) OP(R, 1) OP(R, 2) OP(R, 3) OP(R, 4) OP(R, 5) OP(R, 6) OP(R, 7) \
                     OP(R, 8) OP(R, 9) OP(R, 10) OP(R, 11)
#define DIVIDER_KERNEL(name, OP, R, B, lanes)                                               \
    static double name(long steps) {                                                     \
        const double a = 1.5, b = 1.1;                                                   \
        __asm__ volatile(SETUP(R, B) "1:\n\t" OPS12(OP, R) "dec %[n]\n\t jnz 1b\n\t vzeroupper" \
                         : [n] "+r"(steps)                                               \
                         : [a] "m"(a), [b] "m"(b)                                        \
                         : CLOBBER_ALL, "memory");                                       \
        return 12.0 * lanes;                                                             \
    }
DIVIDER_KERNEL(div_x, DIV, "xmm", "ymm", 2)
DIVIDER_KERNEL(div_y, DIV, "ymm", "ymm", 4)
DIVIDER_KERNEL(div_z, DIV, "zmm", "zmm", 8)
DIVIDER_KERNEL(sqrt_x, SQRT, "xmm", "ymm", 2)
DIVIDER_KERNEL(sqrt_y, SQRT, "ymm", "ymm", 4)
DIVIDER_KERNEL(sqrt_z, SQRT, "zmm", "zmm", 8)

// Operations per second: the best of `tries` timings of at least `seconds`.
static double rate(Kernel k, double seconds, int tries) {
    long steps = 1L << 12;
    double best = 0;
    for (;;) {
        auto t0 = std::chrono::steady_clock::now();
        double ops = k(steps);
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (dt >= seconds / 4) break;
        steps *= 2;
        (void)ops;
    }
    for (int t = 0; t < tries; ++t) {
        auto t0 = std::chrono::steady_clock::now();
        double ops = k(steps);
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double r = ops * double(steps) / dt;
        if (r > best) best = r;
    }
    return best;
}
#endif

// [[Rcpp::export]]
Rcpp::DataFrame machine_limits(double seconds = 0.02, int tries = 5) {
    Rcpp::IntegerVector lanes = Rcpp::IntegerVector::create(2, 4, 8);
    Rcpp::NumericVector add_ns(3, NA_REAL), div_ns(3, NA_REAL), sqrt_ns(3, NA_REAL), muladd(3, NA_REAL);
#if defined(__x86_64__)
    const bool has[3] = {true, (bool)__builtin_cpu_supports("avx2"), (bool)__builtin_cpu_supports("avx512f")};
    const Kernel mk[3] = {muladd_x, muladd_y, muladd_z};
    const Kernel dk[3] = {div_x, div_y, div_z};
    const Kernel sk[3] = {sqrt_x, sqrt_y, sqrt_z};
    const double lat = 1e9 / rate(add_chain, seconds, tries);
    for (int w = 0; w < 3; ++w) {
        add_ns[w] = lat;
        if (!has[w]) continue;
        div_ns[w] = 1e9 / rate(dk[w], seconds, tries);
        sqrt_ns[w] = 1e9 / rate(sk[w], seconds, tries);
        muladd[w] = rate(mk[w], seconds, tries);
    }
#else
    (void)seconds;
    (void)tries;
#endif
    return Rcpp::DataFrame::create(Rcpp::Named("lanes") = lanes, Rcpp::Named("add_ns") = add_ns,
                                   Rcpp::Named("div_ns") = div_ns, Rcpp::Named("sqrt_ns") = sqrt_ns,
                                   Rcpp::Named("muladd_per_s") = muladd);
}
