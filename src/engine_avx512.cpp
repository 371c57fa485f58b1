// The AVX-512 engine for CPUs whose 512-bit operations take one pass
// (engine_avx512.h), and its tuning.

#include "engine_avx512.h"

#if defined(TARVIX_HAS_AVX512)
namespace tarvix_avx512 {
namespace {

// Where 8 lanes multiply at twice the rate of 4, the wide kernels serve as
// far as they reach; the divider, not the multipliers, is the limit at
// small p.
struct Avx512Tuning {
    static constexpr int lanes = 8;
    // products first up to 3 (the transposes per product cost more from 4),
    // two interleaved panels up to 8 (a group's coordinates in one vector)
    static constexpr int products_p = 3, interleaved_p = 8;
    // the columns kernel up to 31: at 16 and 24 in two row vectors (24
    // accumulators) and passes, elsewhere folded, where tiles would compute
    // padding columns and whole diagonal blocks
    static constexpr int columns_p = 31, folded_columns_p = 31;
    // 4-lane vectors, one per column, where a column fits one
    static constexpr int narrow_columns_p = 4;
    // dividing in the update from 5, where a slot's division is one 8-lane
    // vector (below, products first)
    static constexpr int columns_late_from = 5;
    static constexpr bool fold_second_block = false;  // (p = 9 to 15 divide late and fold anyway)
    // p = 13 to 15 divide their second block in the update: 5 to 7 of its 8
    // lanes used, against a whole transpose and 5 to 7 divisions of 8 pairs
    // in the first pass beside the square root
    static constexpr bool late_second_block = true;
    // rotated diagonal blocks: 5 products a slot and 4 permutes for a block
    // of 8, not 8 products and 8 broadcasts; at p = 4 packed, 2 products
    // and 1 permute, not 4 and 4; at p = 6 and 8 peeled, no half vector
    static constexpr bool columns_rotated = true;
    // from 24, where two vectors of pairs walking all columns of aliasing
    // columns of X thrash L1 sets
    static constexpr int columns_by_blocks_from = 24;
    // no strips: 8-lane tiles multiply at twice their 4-lane rate
    static constexpr int strips_p = 0;
    static constexpr bool strips_past_32 = false;
    static constexpr int strip_vectors = 6, strips_compiled_stride = 0;
    // tiles 8 columns wide (eight accumulators per row vector, each
    // broadcast line read whole), 3 vectors high from 40 (fewer loads per
    // product), with 256-slot panels for 2- and 3-vector tiles (twice the
    // products per load and store of their accumulators)
    static constexpr int tile_columns = 8, tile_three_from = 40;
    static constexpr int tile_batch[3] = {kBatch, kMaxBatch, kMaxBatch};
    // the tiles divide in the update, the divider working beside the
    // multipliers; broadcasts into registers, shared by a tile's row
    // vectors; their first pass block by block over a batch; their full
    // diagonal blocks rotated
    static constexpr bool late_tiles = true, tiles_broadcast_in_mul = false, tiles_by_blocks = true;
    static constexpr bool rotated_tiles = true, merged_top = false;
};

}  // namespace
}  // namespace tarvix_avx512

namespace tarvix {
const Engine avx512 = {"avx512", tarvix_avx512::scratch_doubles<tarvix_avx512::Avx512Tuning>,
                       tarvix_avx512::accumulate<tarvix_avx512::Avx512Tuning>};
}  // namespace tarvix
#endif
