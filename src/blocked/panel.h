// The blocked engine's panel: the scratch that holds a batch of pairs'
// coordinates (and, for the kernels that divide in the update, their
// differences and distances), the private copy of K that some kernels
// keep, and the divisions that those kernels run a few slots ahead of
// their products.
#ifndef TARVIX_BLOCKED_PANEL_H
#define TARVIX_BLOCKED_PANEL_H

#include "tuning.h"

TARVIX_ISA_BEGIN

// Where the panel keeps coordinate k of slot t: at t * slot + (k / W) *
// block + k % W. The blocked layout (slot W, block tile_panel_block()) feeds
// the tiles; the slot-major ones (slot S, block W) the other kernels.
template <std::int64_t Slot, std::int64_t Block>
struct Layout {
    static constexpr std::int64_t slot = Slot, block = Block;
};

// Pairs are taken in pair order: (i, j) for i < j, j fastest. The pairs of
// the group of up to W that starts at (i, j): those that row i has left.
static TARVIX_ALWAYS_INLINE int group_pairs(std::int64_t n, std::int64_t j) {
    return n - j < W ? static_cast<int>(n - j) : W;
}

// Pair (i, j) moved on by count of row i's pairs (past its last: the next
// row's first).
static TARVIX_ALWAYS_INLINE void pass_pairs(std::int64_t n, std::int64_t& i, std::int64_t& j, int count) {
    j += count;
    if (j == n) {
        ++i;
        j = i + 1;
    }
}

// Slots of a panel of up to cap slots: all the pairs when they are fewer
// (a small call then zero-fills little scratch).
static inline std::int64_t panel_slots(std::int64_t n, std::int64_t cap) {
    const std::int64_t pairs = n < 2 ? 0 : n * (n - 1) / 2;
    return pairs < cap ? (pairs + W - 1) / W * W : cap;
}

// The scratch from its first whole vector on (it holds W doubles more than
// the kernels need).
static inline double* vector_aligned(double* scratch) {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(scratch), m = sizeof(vd) - 1;
    return reinterpret_cast<double*>((a + m) & ~m);
}

// K's lower triangle (p x p, column stride ld_from) into a copy with column
// stride ld_to: the columns and strip kernels' private, padded copy, and a
// rotated tile diagonal block's lower triangle set aside.
static void copy_lower(double* to, std::int64_t ld_to, const double* from, std::int64_t ld_from,
                       std::int64_t p) {
    for (std::int64_t b = 0; b < p; ++b)
        for (std::int64_t a = b; a < p; ++a) to[a + b * ld_to] = from[a + b * ld_from];
}

// A slot's coordinates 0 .. N - 1 (in whole vectors V), differences, into
// its unit vector's, in place.
template <int N, class V>
static TARVIX_ALWAYS_INLINE void divide_slot(double* slot, double r) {
    constexpr int L = sizeof(V) / 8, MB = (N + L - 1) / L;
    TARVIX_UNROLL for (int v = 0; v < MB; ++v) {
        vstore(slot + v * L, vload<V>(slot + v * L) / vsplat<V>(r));
    }
}

// Slots 0 .. T - 1 through product(t), each first through divide(t), kAhead
// slots before its products.
template <class Divide, class Product>
static TARVIX_ALWAYS_INLINE void divide_ahead(int T, const Divide& divide, const Product& product) {
    const int ahead = T < kAhead ? T : kAhead;
    for (int q = 0; q < ahead; ++q) divide(q);
    int t = 0;
    for (; t + kAhead < T; ++t) {
        divide(t + kAhead);
        product(t);
    }
    for (; t < T; ++t) product(t);
}

TARVIX_ISA_END

#endif
