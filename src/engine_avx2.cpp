// The AVX2 engine: the blocked engine on AVX2's 4-lane vectors, compiled in
// an AVX2 target region (x86-64), and its tuning.

#include "tarvix_fp.h"

#include "engine.h"
#include "engine_build.h"

#if defined(TARVIX_HAS_AVX2)
#include "isa/avx2.h"
#include "blocked/engine.h"

namespace tarvix_avx2 {
namespace {

// 4 lanes in 16 registers: accumulators and row vectors must leave room
// for the operands.
struct Avx2Tuning {
    static constexpr int lanes = 4;
    // products first up to 3, whose transposes of 4 lanes cost less than
    // the first pass and batch they save; no interleaved panels (they take
    // 8 lanes)
    static constexpr int products_p = 3, interleaved_p = 3;
    // the columns kernel up to 8, where its accumulators fill 12 of the 16
    // registers, and folded up to 11 (two passes, at most 10 accumulators
    // each; at 12 a pass would hold 24)
    static constexpr int columns_p = 11;
    // ... and folded up to 19 (four and six passes, each dividing at most
    // one row vector: fewer products than the strips' padded stride; 12 and
    // 16, multiples of 4, take the strips)
    static constexpr int folded_columns_p = 19;
    static constexpr int narrow_columns_p = 0;
    // dividing in the update from 4, where a slot's first four
    // coordinates are one vector (from 5 the first pass divides the
    // partial last block): as many divisions, beside the products
    static constexpr int columns_late_from = 4;
    static constexpr bool fold_second_block = false;  // (p = 5 to 7 divide late and fold anyway)
    static constexpr bool late_second_block = false;  // (p = 7: no faster)
    static constexpr bool columns_rotated = false;  // (8 lanes only)
    static constexpr int columns_by_blocks_from = kNever;
    // strips up to 72 (beyond, no faster than the tiles, and each stride is
    // code), strides up to 32 only; 3 row vectors in 16 registers
    static constexpr int strips_p = 72;
    static constexpr bool strips_past_32 = false;
    static constexpr int strip_vectors = 3, strips_compiled_stride = 0;
    // tiles 4 columns wide, 3 vectors high from 64, whose 160-slot panels
    // keep a tile's rows and its columns' block in a 32 KB L1
    static constexpr int tile_columns = 4, tile_three_from = 64;
    static constexpr int tile_batch[3] = {kBatch, kBatch, kMidBatch};
    // the tiles divide in the update; at p = 33 to 63 a one-vector top
    // tile over a two-vector tile is one three-vector tile (its divisions
    // among three vectors' products, and a tile start saved)
    static constexpr bool late_tiles = true, tiles_broadcast_in_mul = false, tiles_by_blocks = false;
    static constexpr bool rotated_tiles = false, merged_top = true;
};

}  // namespace
}  // namespace tarvix_avx2

namespace tarvix {
const Engine avx2 = {"avx2", tarvix_avx2::scratch_doubles<tarvix_avx2::Avx2Tuning>,
                     tarvix_avx2::accumulate<tarvix_avx2::Avx2Tuning>};
}  // namespace tarvix
#endif
