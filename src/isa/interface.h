// What an instruction-set header (isa/*.h) provides to the blocked engine,
// and the pieces that they share. An ISA header includes this one, defines
// TARVIX_ISA_BEGIN and TARVIX_ISA_END (they open and close its engine's
// namespace and target region; one ISA per unit), and within them names:
//
//   vd                      the engine's vectors: W = sizeof(vd) / 8 lanes
//   vs                      4-lane vectors (the strips'; at 8 lanes the
//                           narrow columns' and tiny p's)
//   vsqrt(vd) -> vd         correctly rounded square roots
//   vset1(double) -> vd     a broadcast
//   vopaque(V&)             the rounding barrier on vd and vs
//                           (TARVIX_DEFAULT_VOPAQUE, or the ISA's own)
//   all_acceptable(vd)      the pair test (acceptable()) in every lane
//   struct Isa              kTranspose, kMaskedLoads, kBroadcastInMul (bool
//                           constants) and the operations that they promise:
//                           transpose(vd*) and store_short(const vd*, int,
//                           double*, int64_t); load_first(const double*, int,
//                           vd); mul_broadcast(vd, const double*); and, where
//                           vs is narrower than vd, set1_narrow(double) -> vs
//                           and load_halves(const double*) -> vd (4 doubles
//                           into both halves)
//
// and ends with TARVIX_CHECK_ISA, which checks all of that at compile time.
#ifndef TARVIX_ISA_INTERFACE_H
#define TARVIX_ISA_INTERFACE_H

#include "../tarvix_fp.h"

#include <type_traits>

#include "../engine_build.h"

#ifdef TARVIX_ISA_BEGIN
#error "one instruction set per translation unit"
#endif

// The rounding barrier (tarvix_fp.h), for an ISA header whose vectors its
// default register constraint reaches, to define inside its region (where
// the compiler knows the vectors' registers); an ISA with more registers
// than that reaches defines its own.
#define TARVIX_DEFAULT_VOPAQUE \
    template <class V>         \
    static TARVIX_ALWAYS_INLINE void vopaque(V& v) { TARVIX_OPAQUE(v); }

// The compile-time check of the interface above, at the end of an ISA
// header (inside its TARVIX_ISA_BEGIN and TARVIX_ISA_END).
#define TARVIX_CHECK_ISA                                                                               \
    static_assert(sizeof(vd) == 16 || sizeof(vd) == 32 || sizeof(vd) == 64, "vd: 2, 4 or 8 doubles"); \
    static_assert(sizeof(vs) == 32, "vs: 4 doubles");                                                  \
    static_assert(std::is_same<decltype(vsqrt(vd{})), vd>::value, "vsqrt(vd) -> vd");                  \
    static_assert(std::is_same<decltype(vset1(0.0)), vd>::value, "vset1(double) -> vd");               \
    static_assert(std::is_same<decltype(all_acceptable(vd{})), bool>::value, "all_acceptable(vd)");    \
    static_assert(std::is_same<decltype(Isa::kTranspose), const bool>::value &&                        \
                      std::is_same<decltype(Isa::kMaskedLoads), const bool>::value &&                  \
                      std::is_same<decltype(Isa::kBroadcastInMul), const bool>::value,                 \
                  "Isa's optional operations, as bool constants");                                    \
    static_assert(tarvix_isa_check::provides<Isa, vd, vs>(), "Isa has what its constants promise");

namespace tarvix_isa_check {
// Whether Isa has each operation that its constants (and a vs narrower than
// vd) promise.
template <class I, class = void>
struct has_transpose : std::false_type {};
template <class I>
struct has_transpose<I, decltype(I::transpose(nullptr), I::store_short(nullptr, 0, nullptr, 0), void())>
    : std::true_type {};
template <class I, class D, class = void>
struct has_load_first : std::false_type {};
template <class I, class D>
struct has_load_first<I, D, std::enable_if_t<std::is_same<decltype(I::load_first(nullptr, 0, D{})), D>::value>>
    : std::true_type {};
template <class I, class D, class = void>
struct has_mul_broadcast : std::false_type {};
template <class I, class D>
struct has_mul_broadcast<I, D, std::enable_if_t<std::is_same<decltype(I::mul_broadcast(D{}, nullptr)), D>::value>>
    : std::true_type {};
template <class I, class S, class = void>
struct has_set1_narrow : std::false_type {};
template <class I, class S>
struct has_set1_narrow<I, S, std::enable_if_t<std::is_same<decltype(I::set1_narrow(0.0)), S>::value>>
    : std::true_type {};

template <class I, class D, class = void>
struct has_load_halves : std::false_type {};
template <class I, class D>
struct has_load_halves<I, D, std::enable_if_t<std::is_same<decltype(I::load_halves(nullptr)), D>::value>>
    : std::true_type {};

template <class I, class D, class S>
constexpr bool provides() {
    return (!I::kTranspose || has_transpose<I>::value) && (!I::kMaskedLoads || has_load_first<I, D>::value) &&
           (!I::kBroadcastInMul || has_mul_broadcast<I, D>::value) &&
           (sizeof(S) >= sizeof(D) || (has_set1_narrow<I, S>::value && has_load_halves<I, D>::value));
}
}  // namespace tarvix_isa_check

#endif
