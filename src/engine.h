// The contract between tau_sph_cpp() and the pair engines, and the engines
// that a build can hold (engine_<name>.cpp, one unit each; engines.cpp
// chooses one).
#ifndef TARVIX_ENGINE_H
#define TARVIX_ENGINE_H

#include <cstddef>

#include "cpu.h"

namespace tarvix {

// What an engine's run ends in: every pair normalised; a pair that cannot
// be normalised (the data's fault); or a fault of the engine itself (a
// kernel that the plan chose for p is not there), never the data's.
enum class Status { ok, not_normalisable, internal_fault };

// A kernel's verdict (every pair normalised or not) as a status.
inline Status status_of(bool normalised) { return normalised ? Status::ok : Status::not_normalisable; }

// An engine adds u_ij u_ij' of every pair i < j of X (n x p, column-major),
// in pair order, into the lower triangle (diagonal included) of K (p x p,
// column-major, zero on entry); entries above the diagonal are left
// unspecified. Its scratch array holds scratch(n, p) doubles, zero-filled,
// and is only written by the engine.
struct Engine {
    const char* name;
    std::size_t (*scratch)(int n, int p);
    Status (*accumulate)(const double* x, int n, int p, double* k, double* scratch);
};

// The engine for this CPU, chosen once per process. Every engine gives the
// same bits.
const Engine& engine();

// This CPU's identification words; the name of the engine for a CPU with
// given words, in a build that holds engines up to level `cap`: the one
// `named` where the CPU runs it, else the first in engines.cpp's table that
// the CPU runs and whose tuning suits it; and that name under this build's
// cap and named engine, which engine() is.
CpuWords this_cpu();
const char* engine_name_for(const CpuWords& w, int cap = kAvx512, const char* named = nullptr);
const char* engine_name_for_build(const CpuWords& w);

// The engines of this build that this CPU runs, widest first, up to `room`
// of them; returns their number.
int runnable_engines(const Engine** out, int room);

// The plain pair loop, one pair and one element at a time: the order of
// operations that every engine reproduces.
extern const Engine reference;

// The blocked engines, each in the builds that hold it (engine_build.h).
extern const Engine portable, avx2, avx512, avx512_two_pass;

}  // namespace tarvix

#endif
