// Which kernel serves p, and the scratch that it needs: kernel_for() is the
// one choice, from which both the dispatch (blocked/engine.h) and
// scratch_doubles() are derived, so that the two cannot disagree.
#ifndef TARVIX_BLOCKED_PLAN_H
#define TARVIX_BLOCKED_PLAN_H

#include "panel.h"

TARVIX_ISA_BEGIN

enum class Family {
    products,     // p <= products_p: products first, no batches (products.h)
    interleaved,  // p <= interleaved_p: two panels, one filled while the other is taken (products.h)
    columns,      // columns_taken(p): the whole triangle in registers (columns.h)
    strips,       // 4-column strips of a padded copy of K (strips.h)
    tiles,        // register tiles over a blocked panel (tiles.h)
};

struct Kernel {
    Family family;
    int tile_vectors;  // the tiles' height in vectors (tiles only)
};

// The kernel for p columns in the engine's tuning.
template <class Tuning>
static constexpr Kernel kernel_for(std::int64_t p) {
    const bool columns = columns_taken<Tuning>(p);
    if (columns && p <= Tuning::products_p) return {Family::products, 0};
    if (columns && p <= Tuning::interleaved_p) return {Family::interleaved, 0};
    if (columns) return {Family::columns, 0};
    if (p > Tuning::columns_p && p <= Tuning::strips_p && strip_stride_taken<Tuning>(strip_stride(p)))
        return {Family::strips, 0};
    return {Family::tiles, tile_vectors<Tuning>(p)};
}

// ---- Panel layouts ----------------------------------------------------------
//
// The tiles' panel is blocked: coordinate k of slot t sits at (k / W) * B *
// W + t * W + k % W (B slots) for k < P, p rounded up to whole tiles, then
// the slots' distances. The other kernels' panels are slot-major: slot t at
// t * S (S = p rounded up to whole vectors, of 4 lanes for the strips and
// for columns_narrow()), then their private copy of K, then their slots'
// distances. Coordinates p .. P - 1 are zero (the caller zero-fills the
// scratch, and they are never written but with zeros, d / r included), so
// that padding lanes multiply zeros.

// The columns kernels' slot stride.
template <class Tuning>
static constexpr std::int64_t columns_stride(std::int64_t p) {
    return columns_narrow<Tuning>(p) ? 4 : (p + W - 1) / W * W;
}

static constexpr std::int64_t gcd(std::int64_t a, std::int64_t b) { return b == 0 ? a : gcd(b, a % b); }

// p rounded up to whole tiles of mv vectors both ways.
template <class Tuning>
static constexpr std::int64_t tile_padded(std::int64_t p, int mv) {
    const std::int64_t mr = mv * W, nc = Tuning::tile_columns;
    const std::int64_t step = mr / gcd(mr, nc) * nc;
    return (p + step - 1) / step * step;
}

// One coordinate block of a tile panel.
template <class Tuning>
static constexpr std::int64_t tile_panel_block(int mv) { return std::int64_t(tile_batch<Tuning>(mv)) * W; }

// A tile panel's coordinates (its distances follow).
template <class Tuning>
static constexpr std::int64_t tile_panel_doubles(std::int64_t p, int mv) {
    return tile_padded<Tuning>(p, mv) * tile_batch<Tuning>(mv);
}

// The scratch of a call, in doubles: W more than its kernel needs, for the
// alignment to a whole vector.
template <class Tuning>
static std::size_t scratch_doubles(int n, int p) {
    const Kernel kernel = kernel_for<Tuning>(p);
    switch (kernel.family) {
        case Family::products:
            return W;  // none
        case Family::interleaved: {
            const std::int64_t slots = panel_slots(n, kBatch);
            return static_cast<std::size_t>((2 * slots + p) * columns_stride<Tuning>(p) + kPanelSkew + W);
        }
        case Family::columns: {
            const std::int64_t slots = panel_slots(n, kBatch);
            return static_cast<std::size_t>((slots + p) * columns_stride<Tuning>(p) + slots + W);
        }
        case Family::strips: {
            const std::int64_t s = strip_stride(p);
            const std::int64_t slots = panel_slots(n, strip_slots(s));
            return static_cast<std::size_t>((slots + s) * s + slots + W);
        }
        case Family::tiles:
            break;
    }
    const int mv = kernel.tile_vectors;
    return static_cast<std::size_t>(tile_panel_doubles<Tuning>(p, mv) + tile_batch<Tuning>(mv) + W);
}

TARVIX_ISA_END

#endif
