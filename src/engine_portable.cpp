// The portable engine: the blocked engine on 2-lane vectors (SSE2 on
// x86-64, NEON on aarch64, generic vectors elsewhere), and its tuning. It
// runs on any CPU.

#include "tarvix_fp.h"

#include "engine.h"
#include "engine_build.h"

#if defined(TARVIX_HAS_PORTABLE)
#include "isa/sse2_neon.h"
#include "blocked/engine.h"

namespace tarvix_portable {
namespace {

// At 2 lanes the tiles serve every p but the smallest: the columns kernel
// is no faster and the strips need 4-lane vectors.
struct PortableTuning {
    static constexpr int lanes = 2;
    // products first up to 4 on SSE2, where the batch's first pass and
    // update cost more than the products' transposes (on NEON no fewer
    // cycles); no interleaved panels (8 lanes)
#if defined(TARVIX_X86_64)
    static constexpr int products_p = 4;
#else
    static constexpr int products_p = 0;
#endif
    static constexpr int interleaved_p = products_p;
    // no columns kernel beyond the products
    static constexpr int columns_p = products_p, folded_columns_p = products_p, narrow_columns_p = 0;
    static constexpr int columns_late_from = kNever;
    static constexpr bool fold_second_block = false, columns_rotated = false;
    static constexpr bool late_second_block = false;  // (no columns kernel)
    static constexpr int columns_by_blocks_from = kNever;
    static constexpr int strips_p = 0;
    static constexpr bool strips_past_32 = false;
    static constexpr int strip_vectors = 0, strips_compiled_stride = 0;
    // tiles 4 columns wide, 3 vectors high from 64 (fewer loads per
    // product), every panel of 128 slots
    static constexpr int tile_columns = 4, tile_three_from = 64;
    static constexpr int tile_batch[3] = {kBatch, kBatch, kBatch};
    // every division in the first pass: its pairs' vectors are whole blocks
    static constexpr bool late_tiles = false, tiles_broadcast_in_mul = false, tiles_by_blocks = false;
    static constexpr bool rotated_tiles = false, merged_top = false;
};

}  // namespace
}  // namespace tarvix_portable

namespace tarvix {
const Engine portable = {"portable", tarvix_portable::scratch_doubles<tarvix_portable::PortableTuning>,
                         tarvix_portable::accumulate<tarvix_portable::PortableTuning>};
}  // namespace tarvix
#endif
