// The blocked engine's tuning: every batch size, threshold and predicate
// that chooses how a kernel runs, for the engine's lane width W and CPU
// tuning (TwoPass: the avx512-two-pass engine, for CPUs whose 8-lane
// operations take two passes through 4-lane units). None of them changes a
// result bit: every choice keeps each element's sums in pair order. The
// measurements behind them are in bench/NOTES.md, under the same names, or
// under the measurement that a name follows from (its section "Names
// measured under another").
#ifndef TARVIX_BLOCKED_TUNING_H
#define TARVIX_BLOCKED_TUNING_H

// ---- Batches ----------------------------------------------------------------

// Pairs per batch: a panel of 128 slots and K's tiles stay in L1 and L2.
constexpr int kBatch = 128;
// For tiles that take twice the products per load and store of their
// accumulators (tile_batch).
constexpr int kMaxBatch = 2 * kBatch;
// For the AVX2 engine's three-vector tiles: a tile's rows and its columns'
// block (20 KB) still fit a 32 KB L1 cache.
constexpr int kMidBatch = kBatch + kBatch / 4;
static_assert(kBatch % W == 0 && kMidBatch % W == 0, "a batch holds whole vectors");

// The divisions that a kernel runs in its update run this many slots ahead
// of the products that read them: broadcasts loaded right after the store
// of their own slot wait for it.
constexpr int kAhead = 8;

// ---- Tiles: register tiles over a blocked panel ----------------------------

// Tile height in vectors: one for p up to W (a taller tile would only
// multiply padding), two below 64 (at 8 lanes 256, or 40 in the one-pass
// tuning) and three beyond: fewer loads per product, and where K and the
// panel no longer fit in L2, a third of the panel's traffic.
template <bool TwoPass>
static constexpr int tile_vectors(std::int64_t p) {
    return p <= W ? 1 : W == 8 ? (p < (TwoPass ? 256 : 40) ? 2 : 3) : p < 64 ? 2 : 3;
}

// Tile width: 8 columns at 8 lanes (eight accumulators per row vector, each
// broadcast line read whole), else 4. At 4 and 8 lanes a tile is then one
// coordinate block wide.
constexpr int kTileColumns = W == 8 ? 8 : 4;
static_assert(kTileColumns % W == 0 || W % kTileColumns == 0, "tile columns sit in whole blocks");

// Slots of a tile panel: twice kBatch for the 24-row tiles at 8 lanes and,
// in the one-pass tuning, the 16-row ones, which each take twice the
// products per load and store of their accumulators. The AVX2 engine's
// three-vector tiles take kMidBatch.
template <bool TwoPass>
static constexpr int tile_batch(int mv) {
    return (W == 8 && mv == 3) || (W == 8 && mv == 2 && !TwoPass) ? kMaxBatch
           : W == 4 && mv == 3                                    ? kMidBatch
                                                                  : kBatch;
}

// At 4 and 8 lanes the tiles, one coordinate block wide, divide in the
// update: each column block's top tile divides the block of its first
// column, so that the divider works while the multipliers do.
constexpr bool kLateTiles = W >= 4;

// The tiles' broadcasts inside the multiplies: in the two-pass tuning,
// where broadcasts into registers take the vector pipes from the multiplies.
template <bool TwoPass>
static constexpr bool tiles_broadcast_in_mul() { return TwoPass; }

// The tiles' first pass one coordinate block at a time over the whole
// batch (Filler::fill_by_blocks): at 8 lanes in the one-pass tuning.
template <bool TwoPass>
static constexpr bool tiles_fill_by_blocks() { return kLateTiles && W == 8 && !TwoPass; }

// In the one-pass tuning at 8 lanes, the tiles' full diagonal blocks are
// rotated as the columns kernel's are (see rotated_blocks): a top tile's
// first row vector takes 5 products a slot and 4 permutes instead of 8
// products and 8 broadcasts.
template <bool TwoPass>
static constexpr bool rotated_tiles() { return W == 8 && !TwoPass; }

// Rows of K per band (a multiple of every tile height): a band's rows of the
// panel, up to 240 coordinates of 160 or 256 slots (0.3 or 0.5 MB), stay in
// a 1 MB L2 cache while all column blocks pass over them.
constexpr std::int64_t kBandRows = 240;

// At 4 lanes, among two-vector tiles (p = 33 to 63), a one-vector top tile
// with a two-vector tile below it is taken as one three-vector tile: its
// divisions then run among three vectors' products, not one's, and a tile
// start is saved.
constexpr bool kMergedTop = W == 4;

// ---- Columns: the whole triangle in registers ------------------------------

// p up to this takes the columns kernel, whose accumulators then fill 12 of
// AVX2's 16 registers or 8 of AVX-512's 32 (at 2 lanes none: there it is no
// faster than the tiles; from p = 9 the strips need fewer lanes). In the
// one-pass tuning at 8 lanes up to kWideColumnsP: at p = 16 columns 0 to 7
// take two row vectors each, 24 accumulators in all, at p = 24 three, in
// two passes over the slots (columns_batch), where the tiles would compute
// padding columns and whole diagonal blocks; other p are folded.
constexpr int kColumnsP = W >= 4 ? 8 : 0;
constexpr int kWideColumnsP = W == 8 ? 31 : kColumnsP;
static_assert(kWideColumnsP <= 31, "the columns dispatch has cases up to 31");
template <bool TwoPass>
static constexpr int columns_p_max() { return TwoPass ? kColumnsP : kWideColumnsP; }

// At 8 lanes, p <= 4 takes 4-lane vectors, one per column: the same
// instructions on half the width.
static constexpr bool columns_narrow(std::int64_t p) { return kNarrowVectors && p <= 4; }

// Whether the columns kernel divides in the update (late), where the 8-lane
// transposes of the first pass cost the most: at 8 lanes, from p = 3 in
// the two-pass tuning (not at p = 1 or 2, where a slot's vector is mostly
// padding), from p = 5 in the one-pass tuning, where a slot's division is
// then one 8-lane vector and p <= 6 take the kernels of products first. Not
// at 4 lanes.
template <bool TwoPass>
static constexpr bool columns_late(std::int64_t p) { return W == 8 && p >= (TwoPass ? 3 : 5); }

// Dividing late, from p = 9 where p is not a multiple of 8, the first pass
// divides the last coordinate block, 1 to 7 coordinates, in vectors of
// pairs, and the update the others: p divisions per pair, not 16 or 24.
template <bool TwoPass>
static constexpr bool columns_last_early(std::int64_t p) { return columns_late<TwoPass>(p) && p > W && p % W != 0; }

// Whether the rows of a partial last coordinate block are held as row
// vectors (folded_columns): wherever the last block is divided early, and
// at 4 lanes, where the first pass divides all, p = 5 to 7 (in one pass;
// from p = 9 it would take two).
template <bool TwoPass>
static constexpr bool columns_folded(std::int64_t p) {
    return columns_last_early<TwoPass>(p) || (W == 4 && p > W && p < 2 * W);
}

// The columns kernel's diagonal blocks rotated (rotated_blocks): in the
// one-pass tuning at 8 lanes; at 4 lanes the permutes cost what they save.
template <bool TwoPass>
static constexpr bool columns_rotated() { return !TwoPass; }

// Whether X's columns begin in so few L1 sets (of 64, at 64-byte lines)
// that two vectors of pairs walking all p of them, three lines a column,
// would keep more than twice a 12-way cache's lines in those sets (n near a
// multiple of 512, or of 256 with p > 16). The columns kernel's first pass
// then goes block by block (Filler::fill_by_blocks), at 8 lanes in the
// one-pass tuning from p = 24 (columns_fill_by_blocks); below, and where
// they do not alias, walking each vector's pairs across all columns is
// faster.
static inline bool columns_alias(std::int64_t n, std::int64_t p) {
    std::uint64_t sets = 0;
    for (std::int64_t k = 0; k < p && k < 64; ++k) sets |= std::uint64_t(1) << (k * n / 8 % 64);
    return 3 * p > 24 * __builtin_popcountll(sets);
}
template <bool TwoPass>
static constexpr bool columns_fill_by_blocks(std::int64_t p) {
    return columns_late<TwoPass>(p) && W == 8 && !TwoPass && p >= 24;
}

// ---- Products first: tiny p without batches --------------------------------

// In the one-pass tuning, p up to kProductsP takes the products kernel and
// p up to kInterleavedP the interleaved kernel: 8-lane engines with 4-lane
// vectors, masked loads and transposes only.
constexpr bool kProductsFirst = kNarrowVectors && Isa::kMaskedLoads && Isa::kTranspose;
constexpr int kProductsP = kProductsFirst ? 3 : 0, kInterleavedP = kProductsFirst ? 6 : 0;

// The interleaved kernel's second panel starts this many doubles (2 KB) past
// the end of the first: at p = 4 a panel is 4 KB, and stores into one panel
// 4 KB from the loads of the other make those loads wait as if they read
// the stores' addresses (4K aliasing).
constexpr int kPanelSkew = 256;

// ---- Strips: 4-column strips over a slot-major panel -----------------------

// Above kColumnsP and up to this, column strips (but see strip_stride_taken):
// their divisions run among the products and p is padded to 4 only;
// beyond, they are no faster than the tiles, and each stride is code. The
// engines with 4-lane vectors only.
constexpr int kStripP = W >= 4 ? 72 : 0;
// Row vectors per strip tile: 3 in AVX2's 16 registers, 6 in AVX-512's 32.
constexpr int kStripVectors = W == 8 ? 6 : 3;
static_assert(kStripP == 0 || (kColumnsP >= 8 && kStripP <= 72 && kStripVectors <= 6),
              "the strips have cases for strides 12 to 72 and tiles up to 6 vectors high");

// The strips' slot stride: p rounded up to whole 4-lane vectors.
static constexpr std::int64_t strip_stride(std::int64_t p) { return (p + 3) / 4 * 4; }

// Slots of a strip panel: from p = 25 a batch's panel would no longer fit in
// a 32 KB L1 cache beside K.
static constexpr int strip_slots(std::int64_t s) { return s <= 24 ? kBatch : 32; }

// Whether the tuning takes strips at all: in the one-pass tuning at 8 lanes
// the tiles multiply at twice the strips' 4-lane rate, and the strips take
// no p (up to 31, the columns kernel).
template <bool TwoPass>
static constexpr bool takes_strips() { return kStripP > 0 && !(W == 8 && !TwoPass); }

// Whether a stride takes the strips. Beyond 32, at 8 lanes only when the
// strips pad p less than the tiles (p mod 8 from 1 to 4), and at 4 lanes
// never (at 8 lanes that is the two-pass tuning, where 8 lanes multiply no
// faster than 4).
template <bool TwoPass>
static constexpr bool strip_stride_taken(std::int64_t s) {
    return takes_strips<TwoPass>() && (s <= 32 || (W == 8 && s % 8 != 0));
}

// At 8 lanes, strides whose last coordinate block has 1 to 4 coordinates;
// with 1 or 2 (strips_divide_early), the first pass divides it in vectors of
// pairs, rather than the rightmost strip in 4-lane vectors of which half or
// more is padding.
static constexpr bool narrow_last(std::int64_t s) { return W == 8 && s % 8 == 4; }
static constexpr bool strips_divide_early(std::int64_t s, std::int64_t p) { return narrow_last(s) && (p - 1) % W < 2; }

// At 8 lanes, p = 9 to 16 take a first pass compiled for their p.
static constexpr bool strips_p_compiled(std::int64_t s) { return W == 8 && s <= 16; }

// Where the right strip of the last pair has fewer columns than 4 below p,
// only they are computed: at S = 12 only, for the size of the code.
static constexpr bool strips_few_columns(std::int64_t s) { return s <= 12; }

#endif
