// The blocked engine's tuning: what every engine shares (batches, and the
// geometry that follows from the lane width), and the predicates that
// choose how a kernel runs from an engine's tuning, a struct of named
// constants that each engine unit defines (engine_<name>.cpp: every field,
// with its reason, in one place). None of them changes a result bit: every
// choice keeps each element's sums in pair order. The measurements behind
// them are in bench/NOTES.md, under the names used here and in the tunings,
// or under the measurement that a name follows from (its section "Names
// measured under another").
#ifndef TARVIX_BLOCKED_TUNING_H
#define TARVIX_BLOCKED_TUNING_H

#include "vectors.h"

#include "../batch.h"

TARVIX_ISA_BEGIN

// ---- What every engine shares -----------------------------------------------

using ::tarvix::kBatch;
using ::tarvix::kMaxBatch;
using ::tarvix::kMidBatch;
static_assert(kBatch % W == 0 && kMidBatch % W == 0 && kMaxBatch % W == 0, "a batch holds whole vectors");

// The divisions that a kernel runs in its update run this many slots ahead
// of the products that read them: broadcasts loaded right after the store
// of their own slot wait for it.
constexpr int kAhead = 8;

// A threshold "from p" that no p reaches.
constexpr int kNever = 1 << 30;

// Rows of K per band of tiles (a multiple of every tile height): a band's
// rows of the panel, up to 240 coordinates of 160 or 256 slots (0.3 or 0.5
// MB), stay in a 1 MB L2 cache while all column blocks pass over them.
constexpr std::int64_t kBandRows = 240;

// The interleaved kernel's second panel starts this many doubles (2 KB) past
// the end of the first: at p = 4 a panel is 4 KB, and stores into one panel
// 4 KB from the loads of the other make those loads wait as if they read
// the stores' addresses (4K aliasing).
constexpr int kPanelSkew = 256;

// The strips' slot stride: p rounded up to whole 4-lane vectors.
static constexpr std::int64_t strip_stride(std::int64_t p) { return (p + 3) / 4 * 4; }

// Slots of a strip panel: from p = 25 a batch's panel would no longer fit in
// a 32 KB L1 cache beside K.
static constexpr int strip_slots(std::int64_t s) { return s <= 24 ? kBatch : ::tarvix::kWideStripBatch; }

// At 8 lanes, strides whose last coordinate block has 1 to 4 coordinates;
// with 1 or 2 (strips_divide_early), the first pass divides it in vectors of
// pairs, rather than the rightmost strip in 4-lane vectors of which half or
// more is padding.
static constexpr bool narrow_last(std::int64_t s) { return W == 8 && s % 8 == 4; }
static constexpr bool strips_divide_early(std::int64_t s, std::int64_t p) { return narrow_last(s) && (p - 1) % W < 2; }

// Where the right strip of the last pair has fewer columns than 4 below p,
// only they are computed: at S = 12 only, for the size of the code.
static constexpr bool strips_few_columns(std::int64_t s) { return s <= 12; }

// Whether X's columns begin in so few L1 sets (of 64, at 64-byte lines)
// that two vectors of pairs walking all p of them, three lines a column,
// would keep more than twice a 12-way cache's lines in those sets (n near a
// multiple of 512, or of 256 with p > 16). A columns kernel whose tuning
// allows it (columns_by_blocks_from) then takes its first pass block by
// block (Filler::fill_by_blocks); where they do not alias, walking each
// vector's pairs across all columns is faster.
static inline bool columns_alias(std::int64_t n, std::int64_t p) {
    std::uint64_t sets = 0;
    for (std::int64_t k = 0; k < p && k < 64; ++k) sets |= std::uint64_t(1) << (k * n / 8 % 64);
    return 3 * p > 24 * __builtin_popcountll(sets);
}

// ---- A tuning's predicates --------------------------------------------------
//
// The fields of a tuning (see the engine units for each one's value and
// reason):
//   lanes                      W, the lane width that the tuning is for
//   products_p, interleaved_p  p up to these take products first
//   columns_p                  p up to this take the columns kernel
//   folded_columns_p           ... and those up to this that it folds
//   narrow_columns_p           ... in 4-lane vectors up to this p
//   columns_late_from          from this p the columns kernel divides in
//                              its update (kNever: always in the first pass)
//   fold_second_block          p = W + 1 .. 2W - 1 fold their partial block
//                              without dividing late
//   late_second_block          ... and, dividing late, divide it in the
//                              update where it holds more than W / 2
//   columns_rotated            diagonal blocks rotated (rotated_blocks)
//   columns_by_blocks_from     from this p, where X's columns alias, the
//                              columns kernel's first pass goes by blocks
//   strips_p                   p above columns_p up to this take strips
//                              (0: none)
//   strips_past_32             ... beyond stride 32 where they pad less
//   strip_vectors              row vectors per strip tile
//   strips_compiled_stride     strides up to this take a first pass
//                              compiled for their p
//   tile_columns               the tiles' width in columns
//   tile_three_from            tiles are 3 vectors high from this p (1 up
//                              to W, 2 between)
//   tile_batch[mv - 1]         slots of a tile panel by tile height
//   late_tiles                 the tiles divide in their update
//   tiles_broadcast_in_mul     the tiles' broadcasts inside the multiplies
//   tiles_by_blocks            the tiles' first pass by blocks
//   rotated_tiles              the tiles' diagonal blocks rotated
//   merged_top                 a 1-vector top tile over a 2-vector tile
//                              taken as one 3-vector tile

// The checks that every tuning passes (the kernels' limits).
template <class Tuning>
static constexpr bool tuning_fits() {
    static_assert(Tuning::lanes == W, "a tuning for this lane width");
    static_assert(Tuning::products_p <= Tuning::interleaved_p && Tuning::interleaved_p <= Tuning::columns_p &&
                      (Tuning::products_p == 0 || Isa::kTranspose) &&
                      (Tuning::interleaved_p == Tuning::products_p ||
                       (kNarrowVectors && Isa::kMaskedLoads && Isa::kTranspose)),
                  "products first with transposes, interleaved panels on 8-lane engines with 4-lane vectors "
                  "and masked loads");
    static_assert(Tuning::columns_p <= Tuning::folded_columns_p && Tuning::folded_columns_p <= 31 &&
                      (Tuning::folded_columns_p - 1) / W <= 4,
                  "the columns dispatch has cases up to 31, the folded columns up to four whole blocks");
    static_assert(Tuning::columns_late_from >= 1 && Tuning::columns_by_blocks_from >= 1 &&
                      Tuning::strips_compiled_stride >= 0 && Tuning::tile_three_from > W,
                  "thresholds of p from 1 on, and tiles of three vectors from p > W");
    static_assert((!Tuning::fold_second_block && !Tuning::late_second_block) || Tuning::columns_p >= 2 * W - 1,
                  "a folded second block is the columns kernel's");
    static_assert(Tuning::narrow_columns_p == 0 || kNarrowVectors, "narrow columns take 4-lane vectors");
    static_assert(!Tuning::columns_rotated || W == 8, "rotated blocks are 8 lanes wide");
    static_assert(Tuning::strips_p == 0 ||
                      (Tuning::columns_p >= 8 && Tuning::strips_p <= 72 && Tuning::strip_vectors <= 6),
                  "the strips have cases for strides 12 to 72 and tiles up to 6 vectors high");
    static_assert(Tuning::tile_columns % W == 0 || W % Tuning::tile_columns == 0, "tile columns sit in whole blocks");
    static_assert(!Tuning::late_tiles || Tuning::tile_columns == W, "late tiles are one coordinate block wide");
    static_assert(!Tuning::tiles_broadcast_in_mul || Isa::kBroadcastInMul, "a broadcast in the multiply");
    static_assert(!Tuning::rotated_tiles || (W == 8 && Tuning::late_tiles), "rotated tiles: 8 lanes, dividing late");
    static_assert(!Tuning::merged_top || !Tuning::rotated_tiles, "a merged top tile is not rotated");
    static_assert(Tuning::tile_batch[0] % W == 0 && Tuning::tile_batch[1] % W == 0 && Tuning::tile_batch[2] % W == 0 &&
                      Tuning::tile_batch[0] <= kMaxBatch && Tuning::tile_batch[1] <= kMaxBatch &&
                      Tuning::tile_batch[2] <= kMaxBatch,
                  "tile panels of whole vectors, up to kMaxBatch slots");
    return true;
}

// Tile height in vectors.
template <class Tuning>
static constexpr int tile_vectors(std::int64_t p) { return p <= W ? 1 : p < Tuning::tile_three_from ? 2 : 3; }

// Slots of a tile panel of tiles mv vectors high.
template <class Tuning>
static constexpr int tile_batch(int mv) { return Tuning::tile_batch[mv - 1]; }

// At 8 lanes, p up to narrow_columns_p takes 4-lane vectors, one per column.
template <class Tuning>
static constexpr bool columns_narrow(std::int64_t p) { return p <= Tuning::narrow_columns_p; }

// Whether the columns kernel divides in the update (late).
template <class Tuning>
static constexpr bool columns_late(std::int64_t p) { return p >= Tuning::columns_late_from; }

// With late_second_block, dividing late, p = W + 1 to 2W - 1 whose partial
// block holds more than W / 2 coordinates divide it in the update as well,
// one more vector a slot: in the first pass it would take a whole transpose
// and those divisions of W pairs beside the square root.
template <class Tuning>
static constexpr bool columns_second_late(std::int64_t p) {
    return Tuning::late_second_block && columns_late<Tuning>(p) && p > W + W / 2 && p < 2 * W;
}

// Dividing late, from p = W + 1 where p is not a multiple of W, the first
// pass divides the last coordinate block, 1 to W - 1 coordinates, in
// vectors of pairs, and the update the others: p divisions per pair, not
// 16 or 24 at 8 lanes (but see columns_second_late).
template <class Tuning>
static constexpr bool columns_last_early(std::int64_t p) {
    return columns_late<Tuning>(p) && p > W && p % W != 0 && !columns_second_late<Tuning>(p);
}

// Whether the rows of a partial last coordinate block are held as row
// vectors (folded_columns): wherever the last block is divided early or
// columns_second_late, and with fold_second_block at p = W + 1 to 2W - 1,
// in one pass.
template <class Tuning>
static constexpr bool columns_folded(std::int64_t p) {
    return columns_last_early<Tuning>(p) || columns_second_late<Tuning>(p) ||
           (Tuning::fold_second_block && p > W && p < 2 * W);
}

// Whether the columns kernel's first pass goes block by block where X's
// columns alias (columns_alias).
template <class Tuning>
static constexpr bool columns_by_blocks(std::int64_t p) {
    return columns_late<Tuning>(p) && p >= Tuning::columns_by_blocks_from;
}

// Whether the columns kernel takes p: up to columns_p, and beyond up to
// folded_columns_p where it folds p (at 4 lanes p = 13 to 15 and 17 to 19,
// between multiples of 4 whose unfolded pass would hold 24 accumulators or
// more).
template <class Tuning>
static constexpr bool columns_taken(std::int64_t p) {
    return p >= 1 && (p <= Tuning::columns_p || (p <= Tuning::folded_columns_p && columns_folded<Tuning>(p)));
}

// Whether a stride takes the strips: up to 32, and beyond where the tuning
// allows it, when the strips pad p less than 8-lane tiles (p mod 8 from 1
// to 4).
template <class Tuning>
static constexpr bool strip_stride_taken(std::int64_t s) {
    return Tuning::strips_p > 0 && s <= strip_stride(Tuning::strips_p) &&
           (s <= 32 || (Tuning::strips_past_32 && s % 8 != 0));
}

// Whether a stride's first pass is compiled for each of its p.
template <class Tuning>
static constexpr bool strips_p_compiled(std::int64_t s) { return s <= Tuning::strips_compiled_stride; }

TARVIX_ISA_END

#endif
