// Spherical Kendall's tau matrix.
//
// Contract of tau_sph_cpp(X):
//   X      n x p double matrix (column-major), read in place, never written.
//   value  new p x p double matrix K carrying only "dim" (p, p):
//            u_ij = (x_j - x_i) / ||x_j - x_i||        for all pairs i < j
//            K    = 2 / (n (n - 1)) * sum_{i<j} u_ij u_ij'
//   throws Rcpp::not_a_matrix when X has no 2-d "dim"; Rcpp::exception
//          (through Rcpp::stop) at the first pair in pair order whose squared
//          distance s is NaN, infinite or <= 2^-52.
//
// Order of operations (fixed, so results are reproducible to the bit):
//   pairs in order (0,1), (0,2), ..., (0,n-1), (1,2), ..., (n-2,n-1);
//   s = ((0 + d_0 d_0) + d_1 d_1) + ... with d_k = X(j,k) - X(i,k);
//   r = sqrt(s); u_k = d_k / r (a true division);
//   K(a,b) += u_a u_b for a = 0..p-1, b = 0..a, each product rounded before
//   the sum; finally c = 2 / (double(n) * double(n - 1)), K(a,b) *= c and
//   K(b,a) = K(a,b). For n < 2 no pair exists and K is 0 * c = NaN.
//
// Allocates K and one scratch array of p doubles, both before the pair loop;
// the pair loop allocates nothing and makes no calls into R.

#include "tarvix_fp.h"

#include <Rcpp.h>

#include <cfloat>
#include <cstdint>
#include <vector>

namespace {

const char* const kNormFailure =
    "Cannot normalize a vector with zero or non-finite norm. The spherical "
    "Kendall mechanism is undefined for duplicate observations.";

// Largest accepted squared distance and the rejection threshold (2^-52).
const double kMaxFinite = DBL_MAX;
const double kMinSquared = DBL_EPSILON;

}  // namespace

// [[Rcpp::export]]
Rcpp::NumericMatrix tau_sph_cpp(const Rcpp::NumericMatrix& X) {
    const int n = X.nrow();
    const int p = X.ncol();  // throws Rcpp::not_a_matrix first
    Rcpp::NumericMatrix K(p, p);
    std::vector<double> u(static_cast<std::size_t>(p));

    const double* x = X.begin();
    double* k = K.begin();
    const std::int64_t ld = n;
    const std::int64_t pp = p;

    for (int i = 0; i + 1 < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            double s = 0.0;
            for (std::int64_t c = 0; c < pp; ++c) {
                const double d = x[j + c * ld] - x[i + c * ld];
                u[c] = d;
                s = s + tarvix_rounded(d * d);
            }
            // NaN fails both comparisons; p == 0 leaves s == 0.
            if (!(s > kMinSquared && s <= kMaxFinite)) Rcpp::stop(kNormFailure);
            const double r = std::sqrt(s);
            for (std::int64_t c = 0; c < pp; ++c) u[c] = u[c] / r;
            for (std::int64_t a = 0; a < pp; ++a) {
                const double ua = u[a];
                double* col = k + a;  // K(a, b) at a + b * p
                for (std::int64_t b = 0; b <= a; ++b) {
                    col[b * pp] = col[b * pp] + tarvix_rounded(ua * u[b]);
                }
            }
        }
    }

    if (p == 0) return K;
    const double c = 2.0 / (static_cast<double>(n) * static_cast<double>(n - 1));
    for (std::int64_t a = 0; a < pp; ++a) {
        for (std::int64_t b = 0; b <= a; ++b) {
            const double v = k[a + b * pp] * c;
            k[a + b * pp] = v;
            k[b + a * pp] = v;
        }
    }
    return K;
}
