// The AVX-512 engine for CPUs whose 512-bit operations take one pass
// (engine_avx512.h).

#include "engine_avx512.h"

#include "engine.h"

#if defined(TARVIX_HAS_AVX512)
namespace tarvix {
const Engine avx512 = {"avx512", tarvix_avx512::scratch_doubles<false>, tarvix_avx512::accumulate<false>};
}  // namespace tarvix
#endif
