// The blocked engine's first pass over a batch (Filler): each pair's
// difference, squared distance, pair test, distance and unit vector, with
// exactly the plain loop's order of operations (s summed over k ascending,
// r = sqrt(s), u = d / r), W pairs at a time, one pair per vector lane.
// The kernels that divide in the update take only the differences and
// distances here.
#ifndef TARVIX_BLOCKED_FIRST_PASS_H
#define TARVIX_BLOCKED_FIRST_PASS_H

#include "panel.h"

TARVIX_ISA_BEGIN

// The distance of one pair (short runs at the end of an observation's
// pairs), or false if it fails the pair test.
static TARVIX_ALWAYS_INLINE bool distance_one(const double* x, std::int64_t n, std::int64_t p,
                                              std::int64_t i, std::int64_t j, double* r) {
    double s = 0.0;
    for (std::int64_t k = 0; k < p; ++k) {
        const double d = x[j + k * n] - x[i + k * n];
        s = s + tarvix_rounded(d * d);
    }
    if (!acceptable(s)) return false;
    *r = tarvix_sqrt(s);
    return true;
}

// The distances of G groups of W pairs (i, j0), ..., (i, j0 + G W - 1):
// rows j0.. are contiguous in X, so each coordinate of W differences is one
// vector load. The groups' sums run side by side, so that their serial
// chains of adds overlap. With m < W (a masked run, one group), only the
// first m lanes are pairs (vload_lanes, sum_start).
template <int G>
static TARVIX_ALWAYS_INLINE bool distance_groups(const double* x, std::int64_t n, std::int64_t p,
                                                 std::int64_t i, std::int64_t j0, double* r, int m = W) {
    vd s[G];
    TARVIX_UNROLL for (int g = 0; g < G; ++g) s[g] = sum_start(m);
    for (std::int64_t k = 0; k < p; ++k) {
        const vd xi = vset1(x[i + k * n]);
        TARVIX_UNROLL for (int g = 0; g < G; ++g) {
            const vd d = vload_lanes(x + j0 + g * W + k * n, m, xi) - xi;
            s[g] = s[g] + vrounded(d * d);
        }
    }
    bool ok = true;
    TARVIX_UNROLL for (int g = 0; g < G; ++g) ok = ok & all_acceptable(s[g]);
    if (!ok) return false;
    TARVIX_UNROLL for (int g = 0; g < G; ++g) vstore(r + g * W, vsqrt(s[g]));
    return true;
}

// The unit vector of pair (i, j) at distance r, lane by lane (without
// Divide, its differences).
template <class L, bool Divide>
static TARVIX_ALWAYS_INLINE void store_one(const double* x, std::int64_t n, std::int64_t p,
                                           std::int64_t i, std::int64_t j, double r, double* slot) {
    for (std::int64_t k = 0; k < p; ++k) {
        const double d = x[j + k * n] - x[i + k * n];
        slot[(k / W) * L::block + k % W] = Divide ? d / r : d;
    }
}

// The unit vectors of W pairs (i, j0), ..., (i, j0 + W - 1) whose distances
// are r, into W slots.
template <class L, class I = Isa>
static TARVIX_ALWAYS_INLINE void store_group(const double* x, std::int64_t n, std::int64_t p,
                                             std::int64_t i, std::int64_t j0, vd r, double* slot,
                                             int m = W) {
    if constexpr (I::kTranspose) {
        // W coordinates at a time, turned from lanes of pairs into lanes of
        // coordinates: one store per pair. Coordinates past p are stored as zero.
        for (std::int64_t k0 = 0; k0 < p; k0 += W) {
            double* dst = slot + (k0 / W) * L::block;
            if (p - k0 <= W / 2 && W > 2) {
                // a short last block: up to W / 2 coordinates (zeros past p), a
                // narrower transpose
                const int mk = static_cast<int>(p - k0);
                vd u[W / 2];
                TARVIX_UNROLL for (int c = 0; c < W / 2; ++c) {
                    const std::int64_t k = k0 + c;
                    u[c] = vset1(0.0);
                    if (c < mk) {
                        const vd xi = vset1(x[i + k * n]);
                        u[c] = (vload_lanes(x + j0 + k * n, m, xi) - xi) / r;
                    }
                }
                vstore_short(u, mk, dst, L::slot);
                break;
            }
            vd u[W];
            TARVIX_UNROLL for (int c = 0; c < W; ++c) {
                const std::int64_t k = k0 + c;
                u[c] = vset1(0.0);
                if (k < p) {
                    const vd xi = vset1(x[i + k * n]);
                    u[c] = (vload_lanes(x + j0 + k * n, m, xi) - xi) / r;
                }
            }
            vtranspose(u);
            TARVIX_UNROLL for (int l = 0; l < W; ++l) vstore(dst + l * L::slot, u[l]);
        }
    } else {
        for (std::int64_t k = 0; k < p; ++k) {
            const vd xi = vset1(x[i + k * n]);
            const vd u = (vload_lanes(x + j0 + k * n, m, xi) - xi) / r;
            double* dst = slot + (k / W) * L::block + k % W;
            TARVIX_UNROLL for (int l = 0; l < W; ++l) dst[l * L::slot] = u[l];
        }
    }
}

// Coordinates k0 .. k0 + W - 1 of the differences of G groups of W pairs
// (i, j0), ... into their slots (zeros past p), each group's squares added
// to s[g] in k order. The groups share each coordinate's broadcast of X(i, k).
// With lanes < W (a masked run, one group), only the first lanes are pairs.
// (The short and the whole block spell out the same loop: through one
// shared helper, registers are allocated worse.)
template <class L, int G, class I = Isa>
static TARVIX_ALWAYS_INLINE void difference_block(const double* x, std::int64_t n, std::int64_t p,
                                                  std::int64_t i, std::int64_t j0, std::int64_t k0,
                                                  vd* s, double* slot, int lanes = W) {
    static_assert(I::kTranspose, "only the engines that transpose keep differences");
    double* dst = slot + (k0 / W) * L::block;
    if (p - k0 <= W / 2 && W > 2) {
        const int m = static_cast<int>(p - k0);
        vd d[G][W / 2];
        TARVIX_UNROLL for (int c = 0; c < W / 2; ++c) {
            const std::int64_t k = k0 + c;
            if (c < m) {
                const vd xi = vset1(x[i + k * n]);
                TARVIX_UNROLL for (int g = 0; g < G; ++g) {
                    d[g][c] = vload_lanes(x + j0 + g * W + k * n, lanes, xi) - xi;
                    s[g] = s[g] + vrounded(d[g][c] * d[g][c]);
                }
            } else {
                TARVIX_UNROLL for (int g = 0; g < G; ++g) d[g][c] = vset1(0.0);
            }
        }
        TARVIX_UNROLL for (int g = 0; g < G; ++g) vstore_short(d[g], m, dst + g * W * L::slot, L::slot);
        return;
    }
    vd d[G][W];
    TARVIX_UNROLL for (int c = 0; c < W; ++c) {
        const std::int64_t k = k0 + c;
        if (k < p) {
            const vd xi = vset1(x[i + k * n]);
            TARVIX_UNROLL for (int g = 0; g < G; ++g) {
                d[g][c] = vload_lanes(x + j0 + g * W + k * n, lanes, xi) - xi;
                s[g] = s[g] + vrounded(d[g][c] * d[g][c]);
            }
        } else {
            TARVIX_UNROLL for (int g = 0; g < G; ++g) d[g][c] = vset1(0.0);
        }
    }
    TARVIX_UNROLL for (int g = 0; g < G; ++g) {
        vtranspose(d[g]);
        TARVIX_UNROLL for (int l = 0; l < W; ++l) vstore(dst + (g * W + l) * L::slot, d[g][l]);
    }
}

// The first coordinate of the last coordinate block.
static constexpr std::int64_t last_block(std::int64_t p) { return (p - 1) / W * W; }

// The last coordinate block k0 .. of W pairs (i, j0), ..., as in
// difference_block, but kept in registers, untransposed (d[c]: coordinate
// k0 + c, zeros past p), for last_store to divide once r is known.
static TARVIX_ALWAYS_INLINE void last_differences(const double* x, std::int64_t n, std::int64_t p,
                                                  std::int64_t i, std::int64_t j0, std::int64_t k0,
                                                  vd* s, vd (&d)[W], int lanes = W) {
    TARVIX_UNROLL for (int c = 0; c < W; ++c) {
        const std::int64_t k = k0 + c;
        if (k < p) {
            const vd xi = vset1(x[i + k * n]);
            d[c] = vload_lanes(x + j0 + k * n, lanes, xi) - xi;
            *s = *s + vrounded(d[c] * d[c]);
        } else {
            d[c] = vset1(0.0);
        }
    }
}

// That block divided by the W pairs' distances r, into their slots.
template <class L, class I = Isa>
static TARVIX_ALWAYS_INLINE void last_store(vd* d, vd r, std::int64_t p, std::int64_t k0, double* slot) {
    static_assert(I::kTranspose, "only the engines that transpose keep differences");
    double* dst = slot + (k0 / W) * L::block;
    TARVIX_UNROLL for (int c = 0; c < W; ++c)
        if (k0 + c < p) d[c] = d[c] / r;
    if (p - k0 <= W / 2 && W > 2) {
        vstore_short(d, static_cast<int>(p - k0), dst, L::slot);
        return;
    }
    vtranspose(d);
    TARVIX_UNROLL for (int l = 0; l < W; ++l) vstore(dst + l * L::slot, d[l]);
}

// Where a panel's pairs are divided by their distances (u = d / r): all in
// the first pass; all in the update, the first pass storing differences
// and, in the panel's radii, distances; or the last coordinate block in
// the first pass and the others in the update.
enum class Division { in_first_pass, in_update, last_block_first };

// The panel that a Filler fills: its coordinates, its slots, and (unless
// the first pass divides all) where the slots' distances go.
struct Panel {
    double* coordinates;
    int slots;
    double* radii;
};

// Fills one panel with the next pairs in pair order: first the distances
// of all its pairs (and the pair test, before any division), then their
// unit vectors, whose divisions then have their operands at hand and keep
// the divider busy (dividing each group right after its own sums and
// square root keeps the divider waiting for them). D says which of the
// divisions are its own. A nonzero P is p, known at compile time (the
// columns and strip kernels).
template <class L, Division D = Division::in_first_pass, int P = 0>
struct Filler {
    static constexpr bool divides_all = D == Division::in_first_pass;
    static constexpr bool divides_last = D == Division::last_block_first;

    const double* x;
    std::int64_t n, p;
    std::int64_t i = 0, j = 1;  // the next pair
    double* panel;
    int T = 0;      // slots filled
    int cap;        // slots in the panel
    double* radii;  // unless divides_all: the slots' distances

    Filler(const double* data, std::int64_t rows, std::int64_t columns, Panel into)
        : x(data), n(rows), p(columns), panel(into.coordinates), cap(into.slots), radii(into.radii) {}

    bool done() const { return i + 1 >= n; }
    std::int64_t pc() const { return P ? P : p; }

    // The next run's pairs: the most of 4 W, 2 W and W up to Widest that the
    // observation's pairs left and the panel's room hold, else with kTails
    // a masked run of 2 to W - 1 pairs (it stores W slots: the next run's,
    // or unused ones, take its last), else one pair.
    template <int Widest>
    int run_pairs() const {
        const std::int64_t room = cap - T;
        const std::int64_t left = n - j < room ? n - j : room;
        return Widest >= 4 * W && left >= 4 * W   ? 4 * W
               : Widest >= 2 * W && left >= 2 * W ? 2 * W
               : left >= W                         ? W
               : kTails && left > 1 && room >= W  ? static_cast<int>(left)
                                                   : 1;
    }

    // Past a run of count pairs.
    void advance(int count) {
        T += count;
        pass_pairs(n, i, j, count);
    }

    // The first pass of count pairs (i0, j0), ... (count = 1, W, 2 W or 4 W,
    // or with kTails 2 to W - 1, a masked run): their distances into r and,
    // unless divides_all, their differences into their slots as well, in
    // the same pass (the squares summed on the way), divides_last dividing
    // the last coordinate block.
    bool first_pass(std::int64_t i0, std::int64_t j0, int count, double* r, double* slot) {
        if constexpr (divides_all) {
            (void)slot;
            if (count == 4 * W) return distance_groups<4>(x, n, pc(), i0, j0, r);
            if (count == 2 * W) return distance_groups<2>(x, n, pc(), i0, j0, r);
            if (count == W) return distance_groups<1>(x, n, pc(), i0, j0, r);
            if (kTails && count > 1) return distance_groups<1>(x, n, pc(), i0, j0, r, count);
            return distance_one(x, n, pc(), i0, j0, r);
        } else {
            if (count == 1) {
                if (!distance_one(x, n, pc(), i0, j0, r)) return false;
                store_one<L, false>(x, n, pc(), i0, j0, 0.0, slot);
                if (divides_last) {
                    for (std::int64_t k = last_block(pc()); k < pc(); ++k) {
                        double& u = slot[(k / W) * L::block + k % W];
                        u = u / *r;
                    }
                }
                return true;
            }
            if (kTails && count < W) return groups<true>(i0, j0, count, r, slot);
            return groups<false>(i0, j0, count, r, slot);
        }
    }

    // Two groups side by side, so that their chains of adds overlap; Masked,
    // one group of count < W pairs.
    template <bool Masked>
    TARVIX_ALWAYS_INLINE bool groups(std::int64_t i0, std::int64_t j0, int count, double* r, double* slot) {
        const int m = Masked ? count : W;
        const std::int64_t last = divides_last ? last_block(pc()) : pc();
        for (int g = 0; g < count; g += 2 * W) {
            const bool two = g + W < count;
            vd s[2] = {sum_start(m), vset1(0.0)};
            double* sg = slot + g * L::slot;
            // (with p a constant, not unrolled: unrolling is slower)
            TARVIX_PRAGMA(GCC unroll 1)
            for (std::int64_t k0 = 0; k0 < last; k0 += W) {
                difference_block<L, 1>(x, n, pc(), i0, j0 + g, k0, s, sg, m);
                if (two) difference_block<L, 1>(x, n, pc(), i0, j0 + g + W, k0, s + 1, sg + W * L::slot);
            }
            if (!finish(i0, j0 + g, m, s, two, r + g, sg)) return false;
        }
        return true;
    }

    // The pair test and distances of one or two vectors of pairs (i0, j0),
    // ... (m pairs in the first) into r, from their sums s; with
    // divides_last, s holds the blocks before the last, which is then taken
    // and divided into their slots.
    TARVIX_ALWAYS_INLINE bool finish(std::int64_t i0, std::int64_t j0, int m, vd* s, bool two, double* r,
                                     double* slot) {
        vd d[2][W];
        if (divides_last) {
            last_differences(x, n, pc(), i0, j0, last_block(pc()), s, d[0], m);
            if (two) last_differences(x, n, pc(), i0, j0 + W, last_block(pc()), s + 1, d[1]);
        }
        if (!all_acceptable(s[0]) || (two && !all_acceptable(s[1]))) return false;
        const vd r0 = vsqrt(s[0]), r1 = vsqrt(s[1]);
        vstore(r, r0);
        if (two) vstore(r + W, r1);
        if (divides_last) {
            last_store<L>(d[0], r0, pc(), last_block(pc()), slot);
            if (two) last_store<L>(d[1], r1, pc(), last_block(pc()), slot + W * L::slot);
        }
        return true;
    }

    // The panel's first pass without dividing all (the tiles, and the
    // columns kernel where X's columns alias: see columns_alias), one
    // coordinate block at a time over the whole batch (with divides_last,
    // the last block divided at once, as in groups()): the pairs are first
    // cut into vectors of W (a masked run, or one pair, at a run's end),
    // then each block's W columns of X are read down the batch's rows, W
    // sequential streams. (Walking each vector's pairs across all p columns
    // touches 2 p lines of X at once, which when n is near a multiple of 512
    // share a few L1 sets.) Two vectors of one observation's run take each
    // block in one walk, as in groups().
    bool fill_by_blocks() {
        static_assert(!divides_all, "the first pass of the kernels that divide in the update");
        const std::int64_t pp = pc();
        const std::int64_t last = divides_last ? last_block(pp) : pp;
        struct Vector {
            std::int64_t i, j;
            int t, m;  // first slot, pairs
        };
        Vector vectors[kMaxBatch];
        vd s[kMaxBatch];
        int nv = 0;
        T = 0;
        while (T < cap && i + 1 < n) {
            const int m = run_pairs<W>();
            s[nv] = sum_start(m);
            vectors[nv++] = {i, j, T, m};
            advance(m);
        }
        const auto paired = [&](int v) {
            return vectors[v].m == W && v + 1 < nv && vectors[v + 1].m == W && vectors[v + 1].i == vectors[v].i;
        };
        // (a masked vector's slots past its pairs are overwritten by the
        // next vector's, in the same block walk, or by a single pair's below)
        for (std::int64_t k0 = 0; k0 < last; k0 += W) {
            for (int v = 0; v < nv; ++v) {
                const Vector& q = vectors[v];
                double* slot = panel + std::int64_t(q.t) * L::slot;
                if (paired(v)) {
                    vd s2[2] = {s[v], s[v + 1]};
                    difference_block<L, 2>(x, n, pp, q.i, q.j, k0, s2, slot);
                    s[v] = s2[0];
                    s[v + 1] = s2[1];
                    ++v;
                } else if (q.m > 1) {
                    vd s1 = s[v];  // (a local: through s[v] itself the sum stays in memory)
                    if (q.m == W) difference_block<L, 1>(x, n, pp, q.i, q.j, k0, &s1, slot);
                    else difference_block<L, 1>(x, n, pp, q.i, q.j, k0, &s1, slot, q.m);
                    s[v] = s1;
                }
            }
        }
        if (divides_last) {
            // the last block divided at once, in registers, as in groups()
            for (int v = 0; v < nv; ++v) {
                const Vector& q = vectors[v];
                if (q.m == 1) continue;
                const bool two = paired(v);
                vd s2[2] = {s[v], two ? s[v + 1] : vset1(0.0)};
                if (!finish(q.i, q.j, q.m, s2, two, radii + q.t, panel + std::int64_t(q.t) * L::slot)) return false;
                if (two) ++v;
            }
        }
        for (int v = 0; v < nv; ++v) {
            const Vector& q = vectors[v];
            if (q.m == 1) {
                if (!first_pass(q.i, q.j, 1, radii + q.t, panel + std::int64_t(q.t) * L::slot)) return false;
                continue;
            }
            if (divides_last) continue;
            if (!all_acceptable(s[v])) return false;
            vstore(radii + q.t, vsqrt(s[v]));  // (a masked vector's W lanes: the next vectors' follow)
        }
        return true;
    }

    // The next batch's first pass: block by block where ByBlocks (a kernel
    // that may take it) and by_blocks (this call), else run by run.
    template <bool ByBlocks>
    bool fill_batch(bool by_blocks = true) {
        if constexpr (ByBlocks) {
            if (by_blocks) return fill_by_blocks();
        }
        return fill();
    }

    // The panel's first pass run by run, each run's pairs across all
    // columns; dividing all, the divisions follow once every distance is in.
    bool fill() {
        struct Run {
            std::int64_t i, j;
            int t, count;  // first slot, pairs
        };
        Run runs[divides_all ? kMaxBatch : 1];  // otherwise the update divides
        double own[divides_all ? kMaxBatch : 1];
        double* r = divides_all ? own : radii;
        int runs_n = 0;
        T = 0;
        while (T < cap && i + 1 < n) {
            const int count = run_pairs<4 * W>();
            if (!first_pass(i, j, count, r + T, panel + std::int64_t(T) * L::slot)) return false;
            if (divides_all) runs[runs_n++] = {i, j, T, count};
            advance(count);
        }
        for (int q = 0; q < runs_n; ++q) {
            const Run& run = runs[q];
            double* slot = panel + std::int64_t(run.t) * L::slot;
            if (run.count == 1) {
                store_one<L, divides_all>(x, n, pc(), run.i, run.j, r[run.t], slot);
                continue;
            }
            if (kTails && run.count < W) {
                store_group<L>(x, n, pc(), run.i, run.j, vload(r + run.t), slot, run.count);
                continue;
            }
            for (int g = 0; g < run.count; g += W) {
                store_group<L>(x, n, pc(), run.i, run.j + g, vload(r + run.t + g), slot + g * L::slot);
            }
        }
        return true;
    }
};

TARVIX_ISA_END

#endif
