// The plain pair loop, one pair and one element at a time: the order of
// operations that every other engine reproduces.

#include "tarvix_fp.h"

#include "engine.h"
#include "engine_build.h"

namespace tarvix {

// One pair's p differences are the only workspace the loop below needs, whatever n is.
static std::size_t reference_scratch(int, int p) { return static_cast<std::size_t>(p); }

// Adds to k without clearing it; x and k are stored by columns, so coordinate c of row j is x[j +
// c * n].
static Status reference_accumulate(const double* x, int n_, int p_, double* k, double* u) {
    // Widened to 64 bits so that index products such as c * n cannot overflow int.
    const std::int64_t n = n_, p = p_;
    for (std::int64_t i = 0; i + 1 < n; ++i) {
        for (std::int64_t j = i + 1; j < n; ++j) {
            double s = 0.0;
            for (std::int64_t c = 0; c < p; ++c) {
                const double d = x[j + c * n] - x[i + c * n];
                u[c] = d;
                // Rounding the product before the sum keeps the two from fusing into one
                // multiply-add, which would change the last bits.
                s = s + tarvix_rounded(d * d);
            }
            // Leaves k with the sums of the pairs before this one.
            if (!acceptable(s)) return Status::not_normalisable;
            const double r = tarvix_sqrt(s);
            for (std::int64_t c = 0; c < p; ++c) u[c] = u[c] / r;
            for (std::int64_t a = 0; a < p; ++a) {
                const double ua = u[a];
                // Lower triangle only: p = 3 updates 6 elements, not 9.
                for (std::int64_t b = 0; b <= a; ++b) {
                    k[a + b * p] = k[a + b * p] + tarvix_rounded(ua * u[b]);
                }
            }
        }
    }
    return Status::ok;
}

const Engine reference = {"reference", reference_scratch, reference_accumulate};

}  // namespace tarvix
