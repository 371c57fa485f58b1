// The AVX2 engine: the blocked engine on AVX2's 4-lane vectors, compiled in
// an AVX2 target region (x86-64).

#include "tarvix_fp.h"

#include "engine.h"
#include "engine_build.h"

#if defined(TARVIX_HAS_AVX2)
TARVIX_TARGET_BEGIN("avx2")
namespace tarvix_avx2 {
namespace {
#include "isa/avx2.h"
#include "blocked/engine.h"
}  // namespace
}  // namespace tarvix_avx2
TARVIX_TARGET_END

namespace tarvix {
const Engine avx2 = {"avx2", tarvix_avx2::scratch_doubles<false>, tarvix_avx2::accumulate<false>};
}  // namespace tarvix
#endif
