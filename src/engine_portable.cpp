// The portable engine: the blocked engine on 2-lane vectors (SSE2 on
// x86-64, NEON on aarch64, generic vectors elsewhere). It runs on any CPU.

#include "tarvix_fp.h"

#include "engine.h"
#include "engine_build.h"

#if defined(TARVIX_HAS_PORTABLE)
namespace tarvix_portable {
namespace {
#include "isa/sse2_neon.h"
#include "blocked/engine.h"
}  // namespace
}  // namespace tarvix_portable

namespace tarvix {
const Engine portable = {"portable", tarvix_portable::scratch_doubles<false>, tarvix_portable::accumulate<false>};
}  // namespace tarvix
#endif
