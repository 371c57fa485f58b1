// This machine's sustained rate of separate (unfused) vector multiplies and
// adds, the bound for the large-p update: 12 independent accumulators, each
// taking acc = acc + x * y per step, as the package's tiles do. Built by
// Rcpp::sourceCpp; AVX2 only (NA elsewhere).
#include <Rcpp.h>
#include <chrono>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define OPAQUE(v) __asm__("" : "+x"(v))
__attribute__((target("avx2"))) static double run_avx2(long steps) {
    typedef double v4 __attribute__((vector_size(32)));
    v4 acc[12], x = {1.0, 1.0, 1.0, 1.0}, y = {0.5, 0.25, 0.125, 0.0625};
    for (int r = 0; r < 12; ++r) acc[r] = x * (double)r;
    for (long s = 0; s < steps; ++s) {
#pragma GCC unroll 12
        for (int r = 0; r < 12; ++r) {
            v4 m = x * y;
            OPAQUE(m);
            acc[r] = acc[r] + m;
        }
        OPAQUE(x);
    }
    double sum = 0;
    for (int r = 0; r < 12; ++r) sum += acc[r][0];
    return sum;
}
#endif

// [[Rcpp::export]]
double muladd_per_second(double seconds = 0.5) {
#if defined(__x86_64__)
    if (!__builtin_cpu_supports("avx2")) return NA_REAL;
    long steps = 1L << 20;
    for (;;) {
        auto t0 = std::chrono::steady_clock::now();
        volatile double sink = run_avx2(steps);
        (void)sink;
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (dt >= seconds) return 12.0 * 4.0 * steps / dt;
        steps *= 2;
    }
#else
    (void)seconds;
    return NA_REAL;
#endif
}
