// Which kernel serves p, and the scratch that it needs: kernel_for() is the
// one choice, from which both the dispatch (blocked/engine.h) and
// scratch_doubles() are derived, so that the two cannot disagree.
#ifndef TARVIX_BLOCKED_PLAN_H
#define TARVIX_BLOCKED_PLAN_H

enum class Family {
    products,     // p <= kProductsP: products first, no batches (products.h)
    interleaved,  // p <= kInterleavedP: two panels, one filled while the other is taken (products.h)
    columns,      // p <= columns_p_max(): the whole triangle in registers (columns.h)
    strips,       // 4-column strips of a padded copy of K (strips.h)
    tiles,        // register tiles over a blocked panel (tiles.h)
};

struct Kernel {
    Family family;
    int tile_vectors;  // the tiles' height in vectors (tiles only)
};

// The kernel for p columns in the engine's tuning.
template <bool TwoPass>
static constexpr Kernel kernel_for(std::int64_t p) {
    const bool columns = p >= 1 && p <= columns_p_max<TwoPass>();
    if (columns && !TwoPass && p <= kProductsP) return {Family::products, 0};
    if (columns && !TwoPass && p <= kInterleavedP) return {Family::interleaved, 0};
    if (columns) return {Family::columns, 0};
    if (p > columns_p_max<TwoPass>() && p <= kStripP && strip_stride_taken<TwoPass>(strip_stride(p)))
        return {Family::strips, 0};
    return {Family::tiles, tile_vectors<TwoPass>(p)};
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
static constexpr std::int64_t columns_stride(std::int64_t p) {
    return columns_narrow(p) ? 4 : (p + W - 1) / W * W;
}

static constexpr std::int64_t gcd(std::int64_t a, std::int64_t b) { return b == 0 ? a : gcd(b, a % b); }

// p rounded up to whole tiles of mv vectors both ways.
static constexpr std::int64_t tile_padded(std::int64_t p, int mv) {
    const std::int64_t mr = mv * W, nc = kTileColumns;
    const std::int64_t step = mr / gcd(mr, nc) * nc;
    return (p + step - 1) / step * step;
}

// One coordinate block of a tile panel.
template <bool TwoPass>
static constexpr std::int64_t tile_panel_block(int mv) { return std::int64_t(tile_batch<TwoPass>(mv)) * W; }

// A tile panel's coordinates (its distances follow).
template <bool TwoPass>
static constexpr std::int64_t tile_panel_doubles(std::int64_t p, int mv) {
    return tile_padded(p, mv) * tile_batch<TwoPass>(mv);
}

// The scratch of a call, in doubles: W more than its kernel needs, for the
// alignment to a whole vector.
template <bool TwoPass>
static std::size_t scratch_doubles(int n, int p) {
    const Kernel kernel = kernel_for<TwoPass>(p);
    switch (kernel.family) {
        case Family::products:
            return W;  // none
        case Family::interleaved: {
            const std::int64_t slots = panel_slots(n, kBatch);
            return static_cast<std::size_t>((2 * slots + p) * columns_stride(p) + kPanelSkew + W);
        }
        case Family::columns: {
            const std::int64_t slots = panel_slots(n, kBatch);
            return static_cast<std::size_t>((slots + p) * columns_stride(p) + slots + W);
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
    return static_cast<std::size_t>(tile_panel_doubles<TwoPass>(p, mv) + tile_batch<TwoPass>(mv) + W);
}

#endif
