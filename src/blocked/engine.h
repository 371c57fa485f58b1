// The blocked pair engine, written once for any instruction set. An engine
// unit includes it after that instruction set's header (isa/*.h), which
// names the vectors vd and vs and their operations and opens the engine's
// namespace and target region around every blocked header; the unit then
// defines its tuning (a struct: blocked/tuning.h) and takes
// accumulate<Tuning>() and scratch_doubles<Tuning>() into the engine table
// (engine.h).
//
// Pairs are taken in batches of consecutive pairs in pair order (a batch may
// span observations). For each batch:
//   1. the first pass (first_pass.h) forms each pair's unit vector with
//      exactly the plain loop's order of operations, W pairs at a time, one
//      pair per vector lane, into a panel; the kernels that divide in the
//      update take only the differences and distances here;
//   2. the update takes every element of K's lower triangle through the
//      batch's products u_a u_b in pair order (one rounded multiply, then
//      one rounded add, per element and pair), in the kernel that
//      kernel_for() chooses for p (plan.h): the whole triangle in
//      registers (columns.h), 4-column strips (strips.h) or register tiles
//      (tiles.h); for tiny p, where the tuning takes them, products first
//      without batches (products.h).
// So each element of K sees the same sequence of roundings as in the plain
// pair loop, whatever the vector width. Batch sizes and predicates are in
// tuning.h, each engine's thresholds in its tuning.
#ifndef TARVIX_BLOCKED_ENGINE_H
#define TARVIX_BLOCKED_ENGINE_H

#include "../engine.h"
#include "columns.h"
#include "plan.h"
#include "products.h"
#include "strips.h"
#include "tiles.h"

TARVIX_ISA_BEGIN

// The kernel that kernel_for() chooses for p = P, a small p.
template <int P, class Tuning>
static bool small_p_kernel(const double* x, std::int64_t n, double* k, double* scratch) {
    constexpr Family family = kernel_for<Tuning>(P).family;
    if constexpr (family == Family::products) return products_kernel<P>(x, n, k);
    else if constexpr (family == Family::interleaved) return interleaved_kernel<P, Tuning>(x, n, k, scratch);
    else return columns_kernel<P, Tuning>(x, n, k, scratch);
}

using ::tarvix::Status;
using ::tarvix::status_of;

// The kernel of a small p, compiled for that p; an internal fault for a p
// that has none (kernel_for() and this switch disagree).
template <class Tuning>
static Status dispatch_small_p(const double* x, std::int64_t n, std::int64_t p, double* k, double* scratch) {
    switch (p) {
#define TARVIX_SMALL(P)                                                        \
    case P:                                                                    \
        if constexpr (columns_taken<Tuning>(P))                                \
            return status_of(small_p_kernel<P, Tuning>(x, n, k, scratch));    \
        else                                                                   \
            return Status::internal_fault;
        TARVIX_SMALL(1) TARVIX_SMALL(2) TARVIX_SMALL(3) TARVIX_SMALL(4)
        TARVIX_SMALL(5) TARVIX_SMALL(6) TARVIX_SMALL(7) TARVIX_SMALL(8)
        TARVIX_SMALL(9) TARVIX_SMALL(10) TARVIX_SMALL(11) TARVIX_SMALL(12)
        TARVIX_SMALL(13) TARVIX_SMALL(14) TARVIX_SMALL(15) TARVIX_SMALL(16)
        TARVIX_SMALL(17) TARVIX_SMALL(18) TARVIX_SMALL(19) TARVIX_SMALL(20)
        TARVIX_SMALL(21) TARVIX_SMALL(22) TARVIX_SMALL(23) TARVIX_SMALL(24)
        TARVIX_SMALL(25) TARVIX_SMALL(26) TARVIX_SMALL(27) TARVIX_SMALL(28)
        TARVIX_SMALL(29) TARVIX_SMALL(30) TARVIX_SMALL(31)
#undef TARVIX_SMALL
    }
    return Status::internal_fault;
}

// All pairs of X (n x p, column-major) into the lower triangle of K (p x p)
// (the contract in engine.h). Stops as soon as a pair that cannot be
// normalised is met.
template <class Tuning>
static Status accumulate(const double* x, int n_, int p_, double* k, double* scratch) {
    static_assert(tuning_fits<Tuning>(), "the tuning fits the kernels");
    const std::int64_t n = n_, p = p_;
    if (n < 2) return Status::ok;
    if (p <= 0) return Status::not_normalisable;  // an empty difference has norm zero
    scratch = vector_aligned(scratch);
    const Kernel kernel = kernel_for<Tuning>(p);
    switch (kernel.family) {
        case Family::products:
        case Family::interleaved:
        case Family::columns:
            return dispatch_small_p<Tuning>(x, n, p, k, scratch);
        case Family::strips:
            return dispatch_strips<Tuning>(x, n, p, k, scratch);
        case Family::tiles:
            switch (kernel.tile_vectors) {
                case 1:  // p <= W: at 4 and 8 lanes the columns kernel's
                    if constexpr (Tuning::columns_p < W) return status_of(tiles_kernel<1, Tuning>(x, n, p, k, scratch));
                    break;
                case 2:
                    return status_of(tiles_kernel<2, Tuning>(x, n, p, k, scratch));
                default:
                    return status_of(tiles_kernel<3, Tuning>(x, n, p, k, scratch));
            }
    }
    return Status::internal_fault;
}

TARVIX_ISA_END

#endif
