// The AVX-512 engine for CPUs whose 512-bit operations take two passes
// through 256-bit units (engine_avx512.h; the Split tuning of tau_block.h,
// see accumulate_with()).

#include "engine_avx512.h"

#include "engine.h"

#if defined(TARVIX_HAS_AVX512)
namespace tarvix {
const Engine avx512_two_pass = {"avx512-two-pass", tarvix_avx512::scratch_doubles_split,
                                tarvix_avx512::accumulate_split};
}  // namespace tarvix
#endif
