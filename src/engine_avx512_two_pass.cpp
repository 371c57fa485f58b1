// The AVX-512 engine for CPUs whose 512-bit operations take two passes
// through 256-bit units (engine_avx512.h), and its tuning.

#include "engine_avx512.h"

#if defined(TARVIX_HAS_AVX512)
namespace tarvix_avx512 {
namespace {

// Where 8 lanes multiply no faster than 4 and take the vector pipes twice
// for every shuffle, the narrower kernels serve longer.
struct Avx512On256Tuning {
    static constexpr int lanes = 8;
    // no products first: their transposes cost twice as much
    static constexpr int products_p = 0, interleaved_p = 0;
    // the columns kernel up to 8 (above, the strips need fewer lanes)
    static constexpr int columns_p = 8, folded_columns_p = 8;
    static constexpr int narrow_columns_p = 4;
    // dividing in the update from 3 (at 1 and 2 a slot's vector is mostly
    // padding), where the first pass's 8-lane transposes cost the most
    static constexpr int columns_late_from = 3;
    static constexpr bool fold_second_block = false;
    static constexpr bool late_second_block = false;
    // plain diagonal blocks: the permutes cost what they save
    static constexpr bool columns_rotated = false;
    static constexpr int columns_by_blocks_from = kNever;
    // strips up to 72, beyond stride 32 only where they pad p less than the
    // tiles; 6 row vectors in 32 registers; p = 9 to 16 compiled each
    static constexpr int strips_p = 72;
    static constexpr bool strips_past_32 = true;
    static constexpr int strip_vectors = 6, strips_compiled_stride = 16;
    // tiles 8 columns wide, 3 vectors high only from 256 (where K and the
    // panel no longer fit in L2), the 256-slot panels for 3-vector tiles only
    static constexpr int tile_columns = 8, tile_three_from = 256;
    static constexpr int tile_batch[3] = {kBatch, kBatch, kMaxBatch};
    // the tiles divide in the update; broadcasts inside the multiplies,
    // where broadcasts into registers would take the vector pipes from them
    static constexpr bool late_tiles = true, tiles_broadcast_in_mul = true, tiles_by_blocks = false;
    static constexpr bool rotated_tiles = false, merged_top = false;
};

}  // namespace
}  // namespace tarvix_avx512

namespace tarvix {
const Engine avx512_two_pass = {"avx512-two-pass", tarvix_avx512::scratch_doubles<tarvix_avx512::Avx512On256Tuning>,
                                tarvix_avx512::accumulate<tarvix_avx512::Avx512On256Tuning>};
}  // namespace tarvix
#endif
