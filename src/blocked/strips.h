// The strips kernel, for middle p: K kept as a private copy kc padded to
// S x S (S = p rounded up to whole 4-lane vectors, column stride S), and
// the panel slot-major with stride S. Column strips of 4 columns b0 ..
// b0 + 3 (b0 a multiple of 4) are cut into register tiles of up to the
// tuning's strip_vectors row vectors, from the strip's diagonal block down:
// only the diagonal blocks' upper halves and the padding past p are
// computed in vain. Padding coordinates are zero, so padding rows and columns of kc
// take only zero products, and no element of the lower triangle is touched
// by any product but its own. The strips divide in the update: each strip
// first divides its own 4 coordinates, d / r in place.
#ifndef TARVIX_BLOCKED_STRIPS_H
#define TARVIX_BLOCKED_STRIPS_H

#include "../engine.h"
#include "first_pass.h"
#include "plan.h"

TARVIX_ISA_BEGIN

// One slot's products into rows a0 .. a0 + MV * SL - 1, columns b0 .. b0 + 3
// (pa, pb: the slot's coordinates a0 and b0).
template <int MV, std::int64_t S>
static TARVIX_ALWAYS_INLINE void strip_slot(vs (&c)[SL][MV], const double* pa, const double* pb) {
    vs a[MV];
    TARVIX_UNROLL for (int v = 0; v < MV; ++v) a[v] = vload<vs>(pa + v * SL);
    TARVIX_UNROLL for (int j = 0; j < SL; ++j) {
        const vs b = vsplat<vs>(pb[j]);
        TARVIX_UNROLL for (int v = 0; v < MV; ++v) c[j][v] = c[j][v] + vrounded(a[v] * b);
    }
}

// Rows a0 .. a0 + MV * SL - 1, columns b0 .. b0 + 3 of kc (kt at kc(a0, b0)),
// over slots 0 .. T - 1 (pa, pb: the slots' coordinates a0 and b0). With
// Divide (a0 == b0), each slot's coordinates a0 .. a0 + SL - 1 are first
// divided by its distance r[t], in place.
template <int MV, bool Divide, std::int64_t S>
static TARVIX_ALWAYS_INLINE void strip_tile(double* kt, double* pa, const double* pb, const double* r,
                                            int T) {
    vs c[SL][MV];
    TARVIX_UNROLL for (int j = 0; j < SL; ++j)
        TARVIX_UNROLL for (int v = 0; v < MV; ++v) c[j][v] = vload<vs>(kt + j * S + v * SL);
    const auto product = [&](int t) { strip_slot<MV, S>(c, pa + t * S, pb + t * S); };
    if (Divide) {
        divide_ahead(T, [&](int q) { divide_slot<SL, vs>(pa + q * S, r[q]); }, product);
    } else {
        for (int t = 0; t < T; ++t) product(t);
    }
    TARVIX_UNROLL for (int j = 0; j < SL; ++j)
        TARVIX_UNROLL for (int v = 0; v < MV; ++v) vstore(kt + j * S + v * SL, c[j][v]);
}

// The two rightmost strips in one pass over the slots (columns S - 8 ..
// S - 1, rows from each strip's diagonal block): the divisions of both
// blocks (of the right one's only with DivideRight) run among the products
// of both strips, which alone would leave the divider or the multipliers
// idle. With Columns < 4, the right strip has only its columns below p:
// the others would take zero products (used at p = 9 and 10 only; see
// strips_update).
template <bool DivideRight, std::int64_t S, int Columns>
static TARVIX_ALWAYS_INLINE void last_strips(double* kc, double* panel, const double* r, int T) {
    constexpr std::int64_t b0 = S - 2 * SL;
    vs cl[SL][2], cr[Columns];
    TARVIX_UNROLL for (int j = 0; j < SL; ++j) {
        cl[j][0] = vload<vs>(kc + b0 + (b0 + j) * S);
        cl[j][1] = vload<vs>(kc + b0 + SL + (b0 + j) * S);
    }
    TARVIX_UNROLL for (int j = 0; j < Columns; ++j) cr[j] = vload<vs>(kc + b0 + SL + (b0 + SL + j) * S);
    const auto product = [&](int t) {
        const double* pa = panel + t * S + b0;
        const vs a0 = vload<vs>(pa), a1 = vload<vs>(pa + SL);
        TARVIX_UNROLL for (int j = 0; j < SL; ++j) {
            const vs b = vsplat<vs>(pa[j]);
            cl[j][0] = cl[j][0] + vrounded(a0 * b);
            cl[j][1] = cl[j][1] + vrounded(a1 * b);
        }
        TARVIX_UNROLL for (int j = 0; j < Columns; ++j) cr[j] = cr[j] + vrounded(a1 * vsplat<vs>(pa[SL + j]));
    };
    divide_ahead(T, [&](int q) {
        divide_slot<(DivideRight ? 2 * SL : SL), vs>(panel + q * S + b0, r[q]);
    }, product);
    TARVIX_UNROLL for (int j = 0; j < SL; ++j) {
        vstore(kc + b0 + (b0 + j) * S, cl[j][0]);
        vstore(kc + b0 + SL + (b0 + j) * S, cl[j][1]);
    }
    TARVIX_UNROLL for (int j = 0; j < Columns; ++j) vstore(kc + b0 + SL + (b0 + SL + j) * S, cr[j]);
}

// The panel holds differences on entry (unit vectors from coordinate
// `divided` on, which is S - 4 or more) and unit vectors on return: strips
// right to left (the two rightmost in one pass), each first dividing its
// own 4 coordinates (which no strip to its right reads), so that the
// divisions spread over the products.
template <std::int64_t S, class Tuning>
static void strips_update(double* kc, std::int64_t p, double* panel, const double* r, int T,
                          std::int64_t divided) {
    // the right strip is already divided only with 1 or 2 columns at a
    // narrow_last stride
    constexpr bool early = narrow_last(S), few = strips_few_columns(S);
    constexpr int C1 = few ? 1 : SL, C2 = few ? 2 : SL;
    const bool right = divided > S - SL;
    const std::int64_t columns = p - (S - SL);
    if (few && columns == 1) {
        if (early && !right) last_strips<false, S, C1>(kc, panel, r, T);
        else last_strips<true, S, C1>(kc, panel, r, T);
    } else if (few && columns == 2) {
        if (early && !right) last_strips<false, S, C2>(kc, panel, r, T);
        else last_strips<true, S, C2>(kc, panel, r, T);
    } else if (early && !right) {
        last_strips<false, S, SL>(kc, panel, r, T);
    } else {
        last_strips<true, S, SL>(kc, panel, r, T);
    }
    for (std::int64_t b0 = S - 3 * SL; b0 >= 0; b0 -= SL) {
        for (std::int64_t a0 = b0; a0 < S; a0 += Tuning::strip_vectors * SL) {
            const std::int64_t mv = (S - a0) / SL < Tuning::strip_vectors ? (S - a0) / SL : Tuning::strip_vectors;
            double* kt = kc + a0 + b0 * S;
            const bool top = a0 == b0 && b0 < divided;
            switch (2 * mv + top) {
// (mv is at most strip_vectors: taller tiles are not compiled)
#define TARVIX_STRIP(MV, D)                                                                   \
    case 2 * MV + D:                                                                          \
        if constexpr (MV <= Tuning::strip_vectors) strip_tile<MV, D, S>(kt, panel + a0, panel + b0, r, T); \
        break;
                TARVIX_STRIP(1, 0) TARVIX_STRIP(2, 0) TARVIX_STRIP(3, 0)
                TARVIX_STRIP(4, 0) TARVIX_STRIP(5, 0) TARVIX_STRIP(6, 0)
                TARVIX_STRIP(1, 1) TARVIX_STRIP(2, 1) TARVIX_STRIP(3, 1)
                TARVIX_STRIP(4, 1) TARVIX_STRIP(5, 1) TARVIX_STRIP(6, 1)
#undef TARVIX_STRIP
            }
        }
    }
}

template <std::int64_t S, class Tuning, bool Early, int P = 0>
static bool strips_loop(const double* x, std::int64_t n, std::int64_t p, double* k, double* scratch) {
    const std::int64_t slots = panel_slots(n, strip_slots(S));
    double* panel = scratch;
    double* kc = panel + slots * S;
    double* r = kc + S * S;
    copy_lower(kc, S, k, p, p);
    constexpr Division division = Early ? Division::last_block_first : Division::in_update;
    Filler<Layout<S, W>, division, P> next(x, n, p, Panel{panel, static_cast<int>(slots), r});
    while (!next.done()) {
        if (!next.fill()) return false;
        strips_update<S, Tuning>(kc, p, panel, r, next.T, Early ? last_block(p) : S);
    }
    copy_lower(k, p, kc, S, p);
    return true;
}

// At 8 lanes, a last coordinate block of one or two coordinates is divided
// in the first pass, in vectors of pairs, rather than by the rightmost strip
// in 4-lane vectors of which half or more is padding. Up to the tuning's
// strips_compiled_stride, each p takes a first pass compiled for it.
template <std::int64_t S, class Tuning>
static bool strips_kernel(const double* x, std::int64_t n, std::int64_t p, double* k, double* scratch) {
    constexpr bool early = narrow_last(S);  // p mod 8 from 1 to 4
    constexpr bool known = strips_p_compiled<Tuning>(S);
    if (known) {  // (otherwise the P below are 0, the strips_loops of any p)
        constexpr int P3 = known ? S - 3 : 0, P2 = known ? S - 2 : 0;
        constexpr int P1 = known ? S - 1 : 0, P0 = known ? S : 0;
        if (early && p == S - 3) return strips_loop<S, Tuning, early, P3>(x, n, p, k, scratch);
        if (early && p == S - 2) return strips_loop<S, Tuning, early, P2>(x, n, p, k, scratch);
        switch (p - S) {  // (at an early stride, p = S - 3 and S - 2 are above)
            case -3: return strips_loop<S, Tuning, false, (early ? 0 : P3)>(x, n, p, k, scratch);
            case -2: return strips_loop<S, Tuning, false, (early ? 0 : P2)>(x, n, p, k, scratch);
            case -1: return strips_loop<S, Tuning, false, P1>(x, n, p, k, scratch);
            default: return strips_loop<S, Tuning, false, P0>(x, n, p, k, scratch);
        }
    }
    if (strips_divide_early(S, p)) return strips_loop<S, Tuning, early>(x, n, p, k, scratch);
    return strips_loop<S, Tuning, false>(x, n, p, k, scratch);
}

// The strips kernel of p's stride (the strides that the tuning takes); an
// internal fault for a stride that it does not take.
template <class Tuning>
static ::tarvix::Status dispatch_strips(const double* x, std::int64_t n, std::int64_t p, double* k,
                                        double* scratch) {
    using ::tarvix::Status;
    if constexpr (Tuning::strips_p > 0) {
        switch (strip_stride(p)) {
#define TARVIX_STRIPS(S)                                                          \
    case S:                                                                       \
        if constexpr (strip_stride_taken<Tuning>(S))                              \
            return ::tarvix::status_of(strips_kernel<S, Tuning>(x, n, p, k, scratch)); \
        else                                                                      \
            return Status::internal_fault;
            TARVIX_STRIPS(12) TARVIX_STRIPS(16) TARVIX_STRIPS(20)
            TARVIX_STRIPS(24) TARVIX_STRIPS(28) TARVIX_STRIPS(32)
            TARVIX_STRIPS(36) TARVIX_STRIPS(40) TARVIX_STRIPS(44) TARVIX_STRIPS(48)
            TARVIX_STRIPS(52) TARVIX_STRIPS(56) TARVIX_STRIPS(60) TARVIX_STRIPS(64)
            TARVIX_STRIPS(68) TARVIX_STRIPS(72)
#undef TARVIX_STRIPS
        }
    }
    return Status::internal_fault;
}

TARVIX_ISA_END

#endif
