// The tiles kernel, for large p: register tiles of MV row vectors by the
// tuning's tile_columns over K's lower triangle (diagonal tiles included),
// each loaded once per batch, taking the batch's products u_a u_b in pair
// order (one rounded multiply, then one rounded add, per element and pair)
// from a blocked panel, and stored back. Where the tuning has late_tiles,
// the update also divides: each column block's top tile first divides its
// own coordinates, d / r in place.
#ifndef TARVIX_BLOCKED_TILES_H
#define TARVIX_BLOCKED_TILES_H

#include "first_pass.h"
#include "plan.h"

TARVIX_ISA_BEGIN

// Register tile: rows a0 .. a0 + MV * W - 1, columns b0 .. b0 + NC - 1 of K
// (kt points at K(a0, b0), ld is its column stride), over slots 0 .. T - 1
// of a panel with coordinate blocks of Block doubles. Fully unrolled (R's
// default -O2 would not), so that c lives in registers. With Divide (a0 ==
// b0, one block wide), each slot's block a0 is first divided by its
// distance r[t], in place. InMul: see vmul_broadcast. Rot: see rotated_tiles.
template <int MV, int NC, std::int64_t Block, bool Divide, bool InMul, bool Rot = false>
static inline void tile_update(double* kt, std::int64_t ld, double* pa,
                               const double* pb, const double* r, int T) {
    static_assert(!Rot || NC == W, "a rotated diagonal block is one block wide");
    // with Rot (a0 = b0: see rotated_tiles), vector 0 is the diagonal block
    // rotated, in columns 0 .. W / 2
    const auto idle = [](int j, int v) { return Rot && v == 0 && 2 * j > W; };
    vd c[NC][MV];
    TARVIX_UNROLL for (int j = 0; j < NC; ++j)
        TARVIX_UNROLL for (int v = 0; v < MV; ++v)
            if (!idle(j, v)) c[j][v] = vload(kt + j * ld + v * W);
    const auto product = [&](int t) __attribute__((always_inline)) {
        vd a[MV];
        TARVIX_UNROLL for (int v = 0; v < MV; ++v) a[v] = vload(pa + v * Block + t * W);
        TARVIX_UNROLL for (int q = 0; Rot && 2 * q <= W; ++q)
            c[q][0] = c[q][0] + rotated_product(a[0], q, W);
        TARVIX_UNROLL for (int j = 0; j < NC; ++j) {
            // column b0 + j: block (b0 + j) / W, lane (b0 + j) % W
            const double* b = pb + (j / W) * Block + t * W + j % W;
            TARVIX_UNROLL for (int v = Rot ? 1 : 0; v < MV; ++v) c[j][v] = c[j][v] + vmul_broadcast<InMul>(a[v], b);
        }
    };
    if (Divide) {
        divide_ahead(T, [&](int q) { divide_slot<W, vd>(pa + q * W, r[q]); }, product);
    } else {
        for (int t = 0; t < T; ++t) product(t);
    }
    TARVIX_UNROLL for (int j = 0; j < NC; ++j)
        TARVIX_UNROLL for (int v = 0; v < MV; ++v)
            if (!idle(j, v)) vstore(kt + j * ld + v * W, c[j][v]);
}

// The full diagonal blocks of K (column stride p) into that form in place,
// vector q in column h + q of block h, over the block's entries above the
// diagonal (unspecified), or with Out back.
template <bool Out>
static void rotate_diagonals(double* k, std::int64_t p) {
    for (std::int64_t h = 0; h + W <= p; h += W) {
        double* kb = k + h + h * p;
        double t[W * W];  // the block's lower triangle, column stride W
        if (!Out) copy_lower(t, W, kb, p, W);
        convert_rotated<Out>(t, W, kb, p, W);
        if (Out) copy_lower(kb, p, t, W, W);
    }
}

// The tile of MV row vectors at K(a0, b0); one that reaches past p works on
// a copy and writes back only what lies in K.
template <int MV, int NC, std::int64_t Block, bool Divide, bool InMul, bool Rot = false>
static TARVIX_ALWAYS_INLINE void tile_at(double* k, std::int64_t p, std::int64_t a0, std::int64_t b0,
                                         double* panel, const double* r, int T) {
    constexpr int MR = MV * W;
    double* pa = panel + (a0 / W) * Block;
    const double* pb = panel + (b0 / W) * Block + b0 % W;
    if (a0 + MR <= p && b0 + NC <= p) {
        tile_update<MV, NC, Block, Divide, InMul, Rot>(k + a0 + b0 * p, p, pa, pb, r, T);
        return;
    }
    double tmp[NC * MR] = {};
    const std::int64_t rows = p - a0 < MR ? p - a0 : MR;
    const std::int64_t cols = p - b0 < NC ? p - b0 : NC;
    for (std::int64_t c = 0; c < cols; ++c)
        for (std::int64_t q = 0; q < rows; ++q) tmp[c * MR + q] = k[a0 + q + (b0 + c) * p];
    tile_update<MV, NC, Block, Divide, InMul, Rot>(tmp, MR, pa, pb, r, T);
    for (std::int64_t c = 0; c < cols; ++c)
        for (std::int64_t q = 0; q < rows; ++q) k[a0 + q + (b0 + c) * p] = tmp[c * MR + q];
}

// A column block's top tile at K(a0, b0), in a band that ends at row e, as
// many vectors high as the whole tiles below it leave (but see
// the tuning's merged_top); Rot, its diagonal block rotated. Returns the
// row below it.
template <int MV, bool Late, class Tuning, bool Rot>
static TARVIX_ALWAYS_INLINE std::int64_t top_tile(double* k, std::int64_t p, std::int64_t a0, std::int64_t b0,
                                                  std::int64_t e, double* panel, const double* r, int T) {
    constexpr int NC = Tuning::tile_columns;
    constexpr bool InMul = Tuning::tiles_broadcast_in_mul;
    constexpr std::int64_t block = tile_panel_block<Tuning>(MV);
    switch (MV > 1 ? (e - a0) / W % MV : 0) {
        case 1:
            if constexpr (Tuning::merged_top && MV == 2) {  // (never rotated)
                if (a0 + W < e) {
                    tile_at<3, NC, block, Late, InMul>(k, p, a0, b0, panel, r, T);
                    return a0 + 3 * W;
                }
            }
            tile_at<1, NC, block, Late, InMul, Rot>(k, p, a0, b0, panel, r, T);
            return a0 + W;
        case 2:  // (a remainder of 2 needs MV > 2)
            if constexpr (MV > 2) {
                tile_at<2, NC, block, Late, InMul, Rot>(k, p, a0, b0, panel, r, T);
                return a0 + 2 * W;
            }
            [[fallthrough]];
        default:
            tile_at<MV, NC, block, Late, InMul, Rot>(k, p, a0, b0, panel, r, T);
            return a0 + MV * W;
    }
}

// Every tile of the lower triangle, each over all T slots in order, band by
// band of rows, and in each band column block by column block: the block's
// broadcast coordinates stay in L1 while the band's row blocks stream past.
// Bands are counted from p rounded up to whole vectors, so that their edges
// fall between whole tiles. A column block's tiles start at the coordinate block that
// holds its first column, the top one only as many vectors high as the
// whole tiles below it leave down to its band's end (but see merged_top),
// so that tall tiles compute no more of the upper triangle or of the
// padding than one-vector tiles would.
// Late, the panel holds differences on entry and unit vectors on return, r
// the distances: bands top to bottom and in each the column blocks right to
// left, each top tile first dividing the block of its own first rows, which
// only this band's column blocks to its left and later bands read.
template <int MV, bool Late, class Tuning>
static void tiles_update(double* k, std::int64_t p, double* panel, const double* r, int T) {
    constexpr bool rot = Tuning::rotated_tiles && Late;
    constexpr int MR = MV * W, NC = Tuning::tile_columns;
    constexpr bool InMul = Tuning::tiles_broadcast_in_mul;
    constexpr std::int64_t block = tile_panel_block<Tuning>(MV);
    static_assert(!Late || NC == W, "late tiles are one coordinate block wide");
    static_assert(kBandRows % MR == 0, "bands hold whole tiles");
    const std::int64_t end = (p + W - 1) / W * W;
    const std::int64_t bands = (end + kBandRows - 1) / kBandRows;
    for (std::int64_t q = bands - 1; q >= 0; --q) {
        const std::int64_t e = end - q * kBandRows, s = e > kBandRows ? e - kBandRows : 0;
        const std::int64_t cols = e < p ? e : p;
        const std::int64_t first = Late ? (cols - 1) / NC * NC : 0, step = Late ? -NC : NC;
        for (std::int64_t b0 = first; b0 >= 0 && b0 < cols; b0 += step) {
            std::int64_t a0 = b0 / W * W;
            if (a0 < s) {
                a0 = s;  // the column block's top tile lies in an earlier band
            } else if (rot && a0 == b0 && b0 + W <= p) {
                a0 = top_tile<MV, Late, Tuning, rot>(k, p, a0, b0, e, panel, r, T);
            } else {
                a0 = top_tile<MV, Late, Tuning, false>(k, p, a0, b0, e, panel, r, T);
            }
            for (; a0 < e; a0 += MR) tile_at<MV, NC, block, false, InMul>(k, p, a0, b0, panel, r, T);
        }
    }
}

// The tiles kernel: batch by batch, the first pass, then every tile.
template <int MV, class Tuning>
static bool tiles_kernel(const double* x, std::int64_t n, std::int64_t p, double* k, double* scratch) {
    constexpr bool late = Tuning::late_tiles;
    double* panel = scratch;
    double* r = panel + tile_panel_doubles<Tuning>(p, MV);  // the distances, for the late tiles
    using Fill = Filler<Layout<W, tile_panel_block<Tuning>(MV)>, late ? Division::in_update : Division::in_first_pass>;
    Fill next(x, n, p, Panel{panel, tile_batch<Tuning>(MV), r});
    constexpr bool rot = Tuning::rotated_tiles && late;
    if (rot) rotate_diagonals<false>(k, p);
    while (!next.done()) {
        if (!next.template fill_batch<Tuning::tiles_by_blocks>()) return false;
        tiles_update<MV, late, Tuning>(k, p, panel, r, next.T);
    }
    if (rot) rotate_diagonals<true>(k, p);
    return true;
}

TARVIX_ISA_END

#endif
