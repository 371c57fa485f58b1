// This machine's limits for the pair loop, measured with inline assembly so
// that the compiler can neither merge nor drop the work:
//   - the latency of one double add (a chain of dependent adds), and the
//     clock (a chain of dependent integer adds, one cycle each);
//   - the divider: true divisions and square roots per lane, at 2, 4 and
//     8 lanes (independent operations);
//   - separate multiplies and adds, one of each per lane, at 2, 4 and 8
//     lanes (12 independent accumulators, as in the package's tiles);
//   - what a division, and a transpose's shuffle (an in-lane unpack; a
//     cross-lane shuffle of 128-bit blocks), cost among those mul-adds
//     beyond their own time: the multiply and add pipes that they take;
//   - shuffles alone and vector stores alone (independent operations).
// x86-64 only (NA elsewhere, and for widths the CPU lacks). Built by
// Rcpp::sourceCpp; each figure is the best of `tries` timings.
#include <Rcpp.h>
#include <chrono>

#if defined(__x86_64__)
#define REP4(s) s s s s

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
// register 12; operands 1.5 and 1.1 (no subnormals, no overflow).
#define MULADD(R, i) "vmulpd %%" R "14, %%" R "15, %%" R "12\n\t vaddpd %%" R "12, %%" R #i ", %%" R #i "\n\t"
#define MULADD12(R) MULADD(R, 0) MULADD(R, 1) MULADD(R, 2) MULADD(R, 3) MULADD(R, 4) MULADD(R, 5) \
                    MULADD(R, 6) MULADD(R, 7) MULADD(R, 8) MULADD(R, 9) MULADD(R, 10) MULADD(R, 11)
// The twelve with OPS among them (independent of them and of each other):
// what those operations take of the multiply and add pipes is the time
// beyond the mul-adds' own.
#define MULADD12_WITH(R, OPS) MULADD(R, 0) MULADD(R, 1) MULADD(R, 2) MULADD(R, 3) OPS MULADD(R, 4) \
                              MULADD(R, 5) MULADD(R, 6) MULADD(R, 7) MULADD(R, 8) MULADD(R, 9)     \
                              MULADD(R, 10) MULADD(R, 11)
// Twelve independent operations OP into registers 0..11.
#define OPS12(OP, R) OP(R, 0) OP(R, 1) OP(R, 2) OP(R, 3) OP(R, 4) OP(R, 5) OP(R, 6) OP(R, 7) \
                     OP(R, 8) OP(R, 9) OP(R, 10) OP(R, 11)
#define CLOBBER_ALL "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", \
                    "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"
// (vbroadcastsd has no xmm form: the xmm kernels broadcast into ymm)
#define SETUP(R, B) "vbroadcastsd %[a], %%" B "14\n\t vbroadcastsd %[b], %%" B "15\n\t" \
    "vxorpd %%" R "0, %%" R "0, %%" R "0\n\t vmovapd %%" R "0, %%" R "1\n\t vmovapd %%" R "0, %%" R "2\n\t" \
    "vmovapd %%" R "0, %%" R "3\n\t vmovapd %%" R "0, %%" R "4\n\t vmovapd %%" R "0, %%" R "5\n\t" \
    "vmovapd %%" R "0, %%" R "6\n\t vmovapd %%" R "0, %%" R "7\n\t vmovapd %%" R "0, %%" R "8\n\t" \
    "vmovapd %%" R "0, %%" R "9\n\t vmovapd %%" R "0, %%" R "10\n\t vmovapd %%" R "0, %%" R "11\n\t"

// The stores' twelve L1-resident lines.
alignas(64) static double store_buffer[12 * 8];

// `steps` iterations of BODY on registers R (after SETUP, which broadcasts
// into B), each counted as `count` operations. The loop starts a cache line,
// so that where the compiler put the function does not move its rate.
#define LOOP_KERNEL(name, R, B, BODY, count)                                                \
    static double name(long steps) {                                                     \
        const double a = 1.5, b = 1.1;                                                   \
        __asm__ volatile(SETUP(R, B) ".p2align 6\n1:\n\t" BODY "dec %[n]\n\t jnz 1b\n\t vzeroupper" \
                         : [n] "+r"(steps)                                               \
                         : [a] "m"(a), [b] "m"(b), [buf] "r"(store_buffer)               \
                         : CLOBBER_ALL, "memory");                                       \
        return count;                                                                    \
    }

// Mul-adds, a rate per lane.
LOOP_KERNEL(muladd_x, "xmm", "ymm", MULADD12("xmm"), 12.0 * 2)
LOOP_KERNEL(muladd_y, "ymm", "ymm", MULADD12("ymm"), 12.0 * 4)
LOOP_KERNEL(muladd_z, "zmm", "zmm", MULADD12("zmm"), 12.0 * 8)

// Divisions and square roots, a rate per lane.
#define DIV(R, i) "vdivpd %%" R "15, %%" R "14, %%" R #i "\n\t"
#define SQRT(R, i) "vsqrtpd %%" R "14, %%" R #i "\n\t"
LOOP_KERNEL(div_x, "xmm", "ymm", OPS12(DIV, "xmm"), 12.0 * 2)
LOOP_KERNEL(div_y, "ymm", "ymm", OPS12(DIV, "ymm"), 12.0 * 4)
LOOP_KERNEL(div_z, "zmm", "zmm", OPS12(DIV, "zmm"), 12.0 * 8)
LOOP_KERNEL(sqrt_x, "xmm", "ymm", OPS12(SQRT, "xmm"), 12.0 * 2)
LOOP_KERNEL(sqrt_y, "ymm", "ymm", OPS12(SQRT, "ymm"), 12.0 * 4)
LOOP_KERNEL(sqrt_z, "zmm", "zmm", OPS12(SQRT, "zmm"), 12.0 * 8)

// The clock: a chain of dependent integer adds, one cycle each.
static double int_chain(long steps) {
    long x = 0;
    __asm__ volatile("1:\n\t" REP4("add $1, %[x]\n\t") REP4("add $1, %[x]\n\t") "dec %[n]\n\t jnz 1b"
                     : [x] "+r"(x), [n] "+r"(steps));
    return 8.0;
}

// Among the mul-adds, counted by iterations: one division (into register
// 13, read by nothing); four of the transposes' shuffles, in-lane unpacks
// or cross-lane shuffles of 128-bit blocks (none at 2 lanes: there a
// transpose is unpacks); and the mul-adds alone.
#define DIV13(R) "vdivpd %%" R "15, %%" R "14, %%" R "13\n\t"
#define UNPACK4(R) REP4("vunpcklpd %%" R "15, %%" R "14, %%" R "13\n\t")
#define CROSS4_Y REP4("vperm2f128 $0x20, %%ymm15, %%ymm14, %%ymm13\n\t")
#define CROSS4_Z REP4("vshuff64x2 $0x88, %%zmm15, %%zmm14, %%zmm13\n\t")
LOOP_KERNEL(muladd_div_x, "xmm", "ymm", MULADD12_WITH("xmm", DIV13("xmm")), 1.0)
LOOP_KERNEL(muladd_div_y, "ymm", "ymm", MULADD12_WITH("ymm", DIV13("ymm")), 1.0)
LOOP_KERNEL(muladd_div_z, "zmm", "zmm", MULADD12_WITH("zmm", DIV13("zmm")), 1.0)
LOOP_KERNEL(muladd_unpack_x, "xmm", "ymm", MULADD12_WITH("xmm", UNPACK4("xmm")), 1.0)
LOOP_KERNEL(muladd_unpack_y, "ymm", "ymm", MULADD12_WITH("ymm", UNPACK4("ymm")), 1.0)
LOOP_KERNEL(muladd_unpack_z, "zmm", "zmm", MULADD12_WITH("zmm", UNPACK4("zmm")), 1.0)
LOOP_KERNEL(muladd_cross_y, "ymm", "ymm", MULADD12_WITH("ymm", CROSS4_Y), 1.0)
LOOP_KERNEL(muladd_cross_z, "zmm", "zmm", MULADD12_WITH("zmm", CROSS4_Z), 1.0)
LOOP_KERNEL(muladd_alone_x, "xmm", "ymm", MULADD12("xmm"), 1.0)
LOOP_KERNEL(muladd_alone_y, "ymm", "ymm", MULADD12("ymm"), 1.0)
LOOP_KERNEL(muladd_alone_z, "zmm", "zmm", MULADD12("zmm"), 1.0)

// Shuffles alone, 24 an iteration (at 12, a loop of 14 instructions can be
// held to 3 a cycle by the front end), and twelve vector stores: a rate
// per instruction.
#define UNPACK(R, i) "vunpcklpd %%" R "15, %%" R "14, %%" R #i "\n\t"
#define CROSS_Y(R, i) "vperm2f128 $0x20, %%ymm15, %%ymm14, %%ymm" #i "\n\t"
#define CROSS_Z(R, i) "vshuff64x2 $0x88, %%zmm15, %%zmm14, %%zmm" #i "\n\t"
#define STORE(R, i) "vmovupd %%" R "14, " #i "*64(%[buf])\n\t"
#define OPS24(OP, R) OPS12(OP, R) OPS12(OP, R)
LOOP_KERNEL(unpack_x, "xmm", "ymm", OPS24(UNPACK, "xmm"), 24.0)
LOOP_KERNEL(unpack_y, "ymm", "ymm", OPS24(UNPACK, "ymm"), 24.0)
LOOP_KERNEL(unpack_z, "zmm", "zmm", OPS24(UNPACK, "zmm"), 24.0)
LOOP_KERNEL(cross_y, "ymm", "ymm", OPS24(CROSS_Y, "ymm"), 24.0)
LOOP_KERNEL(cross_z, "zmm", "zmm", OPS24(CROSS_Z, "zmm"), 24.0)
LOOP_KERNEL(store_x, "xmm", "ymm", OPS12(STORE, "xmm"), 12.0)
LOOP_KERNEL(store_y, "ymm", "ymm", OPS12(STORE, "ymm"), 12.0)
LOOP_KERNEL(store_z, "zmm", "zmm", OPS12(STORE, "zmm"), 12.0)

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

// Nanoseconds per iteration of a mixed kernel beyond the mul-adds' own,
// per operation among them (never below zero).
static double beyond(Kernel mixed, Kernel alone, int ops, double seconds, int tries) {
    const double extra = (1e9 / rate(mixed, seconds, tries) - 1e9 / rate(alone, seconds, tries)) / ops;
    return extra > 0 ? extra : 0;
}
#endif

// [[Rcpp::export]]
Rcpp::DataFrame machine_limits(double seconds = 0.02, int tries = 5) {
    Rcpp::IntegerVector lanes = Rcpp::IntegerVector::create(2, 4, 8);
    Rcpp::NumericVector add_ns(3, NA_REAL), div_ns(3, NA_REAL), sqrt_ns(3, NA_REAL), muladd(3, NA_REAL),
        clock_ghz(3, NA_REAL), div_pipe_ns(3, NA_REAL), unpack_ns(3, NA_REAL), unpack_pipe_ns(3, NA_REAL),
        cross_ns(3, NA_REAL), cross_pipe_ns(3, NA_REAL), store_ns(3, NA_REAL);
#if defined(__x86_64__)
    const bool has[3] = {true, (bool)__builtin_cpu_supports("avx2"), (bool)__builtin_cpu_supports("avx512f")};
    const Kernel mk[3] = {muladd_x, muladd_y, muladd_z};
    const Kernel dk[3] = {div_x, div_y, div_z};
    const Kernel sk[3] = {sqrt_x, sqrt_y, sqrt_z};
    const Kernel alone[3] = {muladd_alone_x, muladd_alone_y, muladd_alone_z};
    const Kernel with_div[3] = {muladd_div_x, muladd_div_y, muladd_div_z};
    const Kernel with_unpack[3] = {muladd_unpack_x, muladd_unpack_y, muladd_unpack_z};
    const Kernel with_cross[3] = {nullptr, muladd_cross_y, muladd_cross_z};
    const Kernel unpack[3] = {unpack_x, unpack_y, unpack_z};
    const Kernel cross[3] = {nullptr, cross_y, cross_z};
    const Kernel store[3] = {store_x, store_y, store_z};
    const double lat = 1e9 / rate(add_chain, seconds, tries);
    const double ghz = rate(int_chain, seconds, tries) / 1e9;
    for (int w = 0; w < 3; ++w) {
        add_ns[w] = lat;
        clock_ghz[w] = ghz;
        if (!has[w]) continue;
        div_ns[w] = 1e9 / rate(dk[w], seconds, tries);
        sqrt_ns[w] = 1e9 / rate(sk[w], seconds, tries);
        muladd[w] = rate(mk[w], seconds, tries);
        div_pipe_ns[w] = beyond(with_div[w], alone[w], 1, seconds, tries);
        unpack_ns[w] = 1e9 / rate(unpack[w], seconds, tries);
        unpack_pipe_ns[w] = beyond(with_unpack[w], alone[w], 4, seconds, tries);
        if (cross[w]) {
            cross_ns[w] = 1e9 / rate(cross[w], seconds, tries);
            cross_pipe_ns[w] = beyond(with_cross[w], alone[w], 4, seconds, tries);
        }
        store_ns[w] = 1e9 / rate(store[w], seconds, tries);
    }
#else
    (void)seconds;
    (void)tries;
#endif
    Rcpp::DataFrame out = Rcpp::DataFrame::create(
        Rcpp::Named("lanes") = lanes, Rcpp::Named("add_ns") = add_ns, Rcpp::Named("div_ns") = div_ns,
        Rcpp::Named("sqrt_ns") = sqrt_ns, Rcpp::Named("muladd_per_s") = muladd, Rcpp::Named("clock_ghz") = clock_ghz,
        Rcpp::Named("div_pipe_ns") = div_pipe_ns, Rcpp::Named("unpack_ns") = unpack_ns,
        Rcpp::Named("unpack_pipe_ns") = unpack_pipe_ns, Rcpp::Named("cross_ns") = cross_ns,
        Rcpp::Named("cross_pipe_ns") = cross_pipe_ns);
    out.push_back(store_ns, "store_ns");
    return out;
}
