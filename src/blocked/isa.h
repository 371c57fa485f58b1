// The instruction set that the blocked headers are compiled for: the one
// whose header (isa/*.h) the engine unit included before them, or, for a
// header compiled on its own (an editor, a syntax check), the portable one.
#ifndef TARVIX_ISA_BEGIN
#include "../isa/sse2_neon.h"
#endif
