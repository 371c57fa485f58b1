// The straightforward pair loop, one pair and one element at a time, in the
// package's order of operations: the reference that bench.R times the
// package against. Built by Rcpp::sourceCpp with R's default flags.
#include <Rcpp.h>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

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
                s = s + d * d;
            }
            if (!(s > DBL_EPSILON && s <= DBL_MAX)) Rcpp::stop("cannot normalise");
            const double r = std::sqrt(s);
            for (std::int64_t c = 0; c < pp; ++c) u[c] = u[c] / r;
            for (std::int64_t a = 0; a < pp; ++a)
                for (std::int64_t b = 0; b <= a; ++b)
                    k[a + b * pp] = k[a + b * pp] + u[a] * u[b];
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
