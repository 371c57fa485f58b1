// The straightforward pair loop, one pair and one element at a time, in the
// package's order of operations: the reference that the engine tests
// compare with and that bench/bench.R times the package against. Built by
// Rcpp::sourceCpp with R's default flags.
#include <Rcpp.h>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

// Each product rounded before its sum, whatever the flags (GCC contracts by
// default wherever the target has FMA, aarch64 among them): contraction off
// for what follows, and every product through an empty asm.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

static inline double rounded(double v) {
#if defined(__GNUC__) && (defined(__x86_64__) || (defined(__i386__) && defined(__SSE2_MATH__)))
    __asm__("" : "+x"(v));
#elif defined(__GNUC__) && defined(__aarch64__) && defined(__ARM_NEON)
    __asm__("" : "+w"(v));
#elif defined(__GNUC__)
    __asm__("" : "+m"(v));
#endif
    return v;
}

// [[Rcpp::export]]
Rcpp::NumericMatrix tau_loop(const Rcpp::NumericMatrix& X) {
    const int n = X.nrow(), p = X.ncol();
    Rcpp::NumericMatrix K(p, p);
    std::vector<double> u(p);
    const double* x = X.begin();
    double* k = K.begin();
    const std::int64_t ld = n, pp = p;
    for (int i = 0; i + 1 < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            double s = 0.0;
            for (std::int64_t c = 0; c < pp; ++c) {
                const double d = x[j + c * ld] - x[i + c * ld];
                u[c] = d;
                s = s + rounded(d * d);
            }
            if (!(s > DBL_EPSILON && s <= DBL_MAX)) Rcpp::stop("cannot normalise");
            const double r = std::sqrt(s);
            for (std::int64_t c = 0; c < pp; ++c) u[c] = u[c] / r;
            for (std::int64_t a = 0; a < pp; ++a)
                for (std::int64_t b = 0; b <= a; ++b)
                    k[a + b * pp] = k[a + b * pp] + rounded(u[a] * u[b]);
        }
    }
    if (p == 0) return K;
    const double c = 2.0 / (static_cast<double>(n) * static_cast<double>(n - 1));
    for (std::int64_t a = 0; a < pp; ++a)
        for (std::int64_t b = 0; b <= a; ++b) {
            k[a + b * pp] = k[a + b * pp] * c;
            k[b + a * pp] = k[a + b * pp];
        }
    return K;
}
