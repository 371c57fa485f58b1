// Spherical Kendall's tau matrix.
//
// Contract of tau_sph_cpp(X):
//   X      n x p double matrix (column-major), read in place, never written.
//   value  new p x p double matrix K carrying only "dim" (p, p):
//            u_ij = (x_j - x_i) / ||x_j - x_i||        for all pairs i < j
//            K    = 2 / (n (n - 1)) * sum_{i<j} u_ij u_ij'
//   throws Rcpp::not_a_matrix when X has no 2-d "dim", before allocating;
//          Rcpp::exception (through Rcpp::stop) when the squared distance s
//          of some pair is NaN, infinite or <= 2^-52; std::bad_alloc when
//          the scratch array cannot be had; Rcpp::LongjumpException, to be
//          resumed by the caller, when R cannot allocate K. No partial
//          result escapes.
//
// Order of operations (fixed, so results are reproducible to the bit):
//   pairs in order (0,1), (0,2), ..., (0,n-1), (1,2), ..., (n-2,n-1);
//   s = ((0 + d_0 d_0) + d_1 d_1) + ... with d_k = X(j,k) - X(i,k);
//   r = sqrt(s); u_k = d_k / r (a true division);
//   K(a,b) += u_a u_b for a >= b, pair after pair, each product rounded
//   before the sum; finally c = 2 / (double(n) * double(n - 1)),
//   K(a,b) *= c and K(b,a) = K(a,b). For n < 2 no pair exists and every
//   element is 0 * c = NaN.
// The pair engines (engine.h) may batch pairs and vectorise, but keep
// this order for every element.
//
// Allocates K and one scratch array (at most a fixed number of pairs'
// worth of coordinates, see the engines; on the stack when it holds at most
// kLocalScratch doubles), both before the pair loop; the pair loop
// allocates nothing and makes no calls into R.

#include "tarvix_fp.h"

#include "engine.h"

#include <Rcpp.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

const char* const kNormFailure =
    "Cannot normalize a vector with zero or non-finite norm. The spherical "
    "Kendall mechanism is undefined for duplicate observations.";

// Scratch of up to this many doubles (10 KB) lives on the stack: that of
// every call with p <= 8 (at most 1224 doubles, whatever n), except in the
// AVX-512 engine's one-pass tuning at p = 4 to 8, whose two panels take up
// to 2376, and of the smallest calls beyond. A heap block costs a small
// call more than its pairs do.
constexpr std::size_t kLocalScratch = 1280;

// Runs under R_UnwindProtect, so it must not throw.
SEXP alloc_square(void* p) {
    const int n = *static_cast<const int*>(p);
    return Rf_allocMatrix(REALSXP, n, n);
}

// A p x p zero matrix with only "dim". R cannot always allocate it (p * p
// longer than R's longest vector, or too little memory) and then raises its
// error by a long jump; under unwind protection that jump becomes
// Rcpp::LongjumpException, which unwinds this call before R's error goes on.
Rcpp::NumericMatrix zero_square(int p) {
    Rcpp::NumericMatrix K(Rcpp::unwindProtect(alloc_square, &p));
    std::fill(K.begin(), K.end(), 0.0);
    return K;
}

}  // namespace

// [[Rcpp::export]]
Rcpp::NumericMatrix tau_sph_cpp(const Rcpp::NumericMatrix& X) {
    const int n = X.nrow();
    const int p = X.ncol();  // throws Rcpp::not_a_matrix first
    Rcpp::NumericMatrix K = zero_square(p);
    const tarvix::Engine& engine = tarvix::engine();
    const std::size_t need = engine.scratch(n, p);
    double local[kLocalScratch];
    std::vector<double> heap;
    double* scratch = local;
    if (need > kLocalScratch) {
        heap.assign(need, 0.0);
        scratch = heap.data();
    } else {
        std::fill(local, local + need, 0.0);
    }
    double* k = K.begin();
    const tarvix::Status status = engine.accumulate(X.begin(), n, p, k, scratch);
    if (status == tarvix::Status::not_normalisable) Rcpp::stop(kNormFailure);
    if (status != tarvix::Status::ok) {
        Rcpp::stop("internal error in the %s pair engine at p = %d: this is a bug in the package tarvix, "
                   "not a fault of the data; please report it", engine.name, p);
    }

    if (p == 0) return K;
    const double c = 2.0 / (static_cast<double>(n) * static_cast<double>(n - 1));
    const std::int64_t pp = p;
    for (std::int64_t a = 0; a < pp; ++a) {
        for (std::int64_t b = 0; b <= a; ++b) {
            const double v = k[a + b * pp] * c;
            k[a + b * pp] = v;
            k[b + a * pp] = v;
        }
    }
    return K;
}
