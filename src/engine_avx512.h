// The AVX-512 instance of the blocked engine, compiled for AVX-512F and
// AVX-512VL in a target region (x86-64). Included by the units of its CPU
// tunings, engine_avx512.cpp and engine_avx512_two_pass.cpp, each of which
// defines its tuning and compiles only that.
#ifndef TARVIX_ENGINE_AVX512_H
#define TARVIX_ENGINE_AVX512_H

#include "tarvix_fp.h"

#include "engine.h"
#include "engine_build.h"

#if defined(TARVIX_HAS_AVX512)
#include "isa/avx512.h"
#include "blocked/engine.h"
#endif

#endif
