// The AVX-512 engine for CPUs whose 512-bit operations take two passes
// through 256-bit units (engine_avx512.h; the TwoPass tuning of
// blocked/tuning.h).

#include "engine_avx512.h"

#include "engine.h"

#if defined(TARVIX_HAS_AVX512)
namespace tarvix {
const Engine avx512_two_pass = {"avx512-two-pass", tarvix_avx512::scratch_doubles<true>,
                                tarvix_avx512::accumulate<true>};
}  // namespace tarvix
#endif
