// The blocked engine's vector helpers: loads and stores, the rounding
// barrier, the instruction set's optional operations, the masked first
// load, broadcasts and lane rotations, on the instruction set's vectors vd
// (W lanes) and 4-lane vectors vs (isa/*.h). Every helper that takes or returns a vector
// by value is always inlined: on Windows a call would pass it through a
// stack slot that GCC does not align.
#ifndef TARVIX_BLOCKED_VECTORS_H
#define TARVIX_BLOCKED_VECTORS_H

#include "isa.h"

TARVIX_ISA_BEGIN

constexpr int W = sizeof(vd) / 8;  // lanes
// Whether the 4-lane vectors are narrower than the engine's (8 lanes).
constexpr bool kNarrowVectors = sizeof(vs) < sizeof(vd);
constexpr int SL = sizeof(vs) / 8;  // lanes of the 4-lane vectors
static_assert(SL == 4, "strips are 4 columns wide, one vector of rows high");

// For the engine's vectors, and (V = vs) the 4-lane ones.
template <class V = vd>
static TARVIX_ALWAYS_INLINE V vload(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
static TARVIX_ALWAYS_INLINE void vstore(double* p, V v) { std::memcpy(p, &v, sizeof v); }

// A product that cannot be fused into the add that follows (tarvix_fp.h).
template <class V>
static TARVIX_ALWAYS_INLINE V vrounded(V v) {
    vopaque(v);
    return v;
}

// The instruction set's optional operations (Isa in isa/*.h), reached
// through a template parameter, so that an engine whose instruction set
// lacks one compiles no call to it: only the kernels that it takes call
// them (see Isa::kTranspose and the tuning's predicates).
template <class I = Isa>
static inline void vtranspose(vd* u) { I::transpose(u); }
// Coordinates c < m <= W / 2 of the W pairs (u[c][l]: pair l) into dst + l
// * stride + c. It may also store zeros at c < 2 (m <= 2) or c < 4: the
// layouts leave room for them.
template <class I = Isa>
static inline void vstore_short(const vd* u, int m, double* dst, std::int64_t stride) {
    I::store_short(u, m, dst, stride);
}

// Whether a run of 2 to W - 1 pairs at the end of an observation's pairs
// takes one vector of pairs, its lanes past the run masked, rather than
// one pair at a time.
constexpr bool kTails = Isa::kMaskedLoads;

// Lanes 0 .. m - 1 of p, those of xi beyond (m = W: a plain load). A
// masked run's lanes past it so take zero differences. Without masked
// loads, lane by lane (the products kernel's last group of an
// observation).
template <class I = Isa>
static TARVIX_ALWAYS_INLINE vd vload_lanes(const double* p, int m, vd xi) {
    if (m < W) {
        if constexpr (I::kMaskedLoads) {
            return I::load_first(p, m, xi);
        } else {
            TARVIX_UNROLL for (int l = 0; l < W; ++l)
                if (l < m) xi[l] = p[l];
            return xi;
        }
    }
    return vload(p);
}

// The squared distances' start: 0, and 1 in the lanes past a masked run,
// so that they pass the pair test (distance 1).
static TARVIX_ALWAYS_INLINE vd sum_start(int m) {
    vd s = vset1(0.0);
    TARVIX_UNROLL for (int l = 0; l < W; ++l)
        if (l >= m) s[l] = 1.0;
    return s;
}

// a times *b broadcast, rounded (a product that cannot be fused): with
// InMul, the broadcast inside the multiply; otherwise into a register,
// which the compiler shares among a tile's row vectors.
template <bool InMul, class I = Isa>
static TARVIX_ALWAYS_INLINE vd vmul_broadcast(vd a, const double* b) {
    if constexpr (InMul) {
        static_assert(I::kBroadcastInMul, "a broadcast in the multiply");
        return I::mul_broadcast(a, b);
    }
    return vrounded(a * vset1(*b));
}

// Lane indices for __builtin_shuffle on V.
template <int Bytes>
struct LaneIndex;
template <>
struct LaneIndex<16> { typedef long long type __attribute__((vector_size(16))); };
template <>
struct LaneIndex<32> { typedef long long type __attribute__((vector_size(32))); };
template <>
struct LaneIndex<64> { typedef long long type __attribute__((vector_size(64))); };

// Lane l of the result: lane (l + q) mod M of v for l < M, lane l beyond.
// (M and q are constants once the loops around are unrolled: one permute.)
// (Clang has no __builtin_shuffle; it makes the same permute of the lanes.)
template <class V>
static TARVIX_ALWAYS_INLINE V vrotate(V v, int q, int M) {
    constexpr int L = sizeof(V) / 8;  // V's lanes
#if defined(__clang__)
    V r;
    TARVIX_UNROLL for (int l = 0; l < L; ++l) r[l] = v[l < M ? (l + q) % M : l];
    return r;
#else
    typename LaneIndex<sizeof(V)>::type m;
    TARVIX_UNROLL for (int l = 0; l < L; ++l) m[l] = l < M ? (l + q) % M : l;
    return __builtin_shuffle(v, m);
#endif
}

// Lane l of the result: lane idx(l) of a, or for idx(l) >= L (V's lanes)
// lane idx(l) - L of b (constant indices once unrolled: one two-source permute).
template <class V, class Index>
static TARVIX_ALWAYS_INLINE V vselect2(V a, V b, Index idx) {
    constexpr int L = sizeof(V) / 8;  // V's lanes
#if defined(__clang__)
    V r;
    TARVIX_UNROLL for (int l = 0; l < L; ++l) r[l] = idx(l) < L ? a[idx(l)] : b[idx(l) - L];
    return r;
#else
    typename LaneIndex<sizeof(V)>::type m;
    TARVIX_UNROLL for (int l = 0; l < L; ++l) m[l] = idx(l);
    return __builtin_shuffle(a, b, m);
#endif
}

// A vector times itself so rotated, rounded: one rotated vector's products
// (see rotated_blocks).
template <class V>
static TARVIX_ALWAYS_INLINE V rotated_product(V a, int q, int M) { return vrounded(a * vrotate(a, q, M)); }

// The last rotated vector of a full diagonal block (q = W / 2), whose upper
// half would only repeat its lower half's products, with that half put to
// other use: lanes l < W / 2 take a's lanes l and l + W / 2, lanes W / 2 + l
// the product of lanes first(l) and second(l) of a and b (see vselect2).
template <class V, class First, class Second>
static TARVIX_ALWAYS_INLINE V spare_product(V a, V b, First first, Second second) {
    constexpr int H = sizeof(V) / 16;
    const auto lo = [&](int l) { return l < H ? l : first(l - H); };
    const auto hi = [&](int l) { return l < H ? l + H : second(l - H); };
    return vrounded(vselect2(a, b, lo) * vselect2(a, b, hi));
}

// Lane l of rotated vector q of an M x M diagonal block (see
// rotated_blocks): the block's row and column of its element, and whether
// the lane is that element's own (at q = M / 2, lanes q .. repeat lanes 0 ..).
struct RotatedLane {
    int row, col;
    bool own;
};
static constexpr RotatedLane rotated_lane(int q, int l, int M) {
    return {l > (l + q) % M ? l : (l + q) % M, l > (l + q) % M ? (l + q) % M : l, 2 * q < M || l < q};
}

// An M x M diagonal block from its lower triangle (e, column stride le)
// into its rotated vectors (vector q at v + q * lv), or with Out back, each
// element from its own lane. Peeled (M even): the block's last coordinate
// is its own column, vector M - 1, whose lane l holds the element of rows
// M - 1 and l; the others are rotated over M - 1, with no half vector.
template <bool Out>
static TARVIX_ALWAYS_INLINE void convert_rotated(double* e, std::int64_t le, double* v, std::int64_t lv, int M,
                                                 bool peeled = false) {
    const int R = peeled ? M - 1 : M;  // coordinates rotated
    const auto convert = [&](double& x, double& y, bool own) __attribute__((always_inline)) {
        if (!Out)
            y = x;
        else if (own)
            x = y;
    };
    TARVIX_UNROLL for (int q = 0; 2 * q <= R; ++q)
        TARVIX_UNROLL for (int l = 0; l < R; ++l) {
            const RotatedLane a = rotated_lane(q, l, R);
            convert(e[a.row + a.col * le], v[l + q * lv], a.own);
        }
    TARVIX_UNROLL for (int l = 0; peeled && l < M; ++l) convert(e[M - 1 + l * le], v[l + (M - 1) * lv], true);
}
// A broadcast into the engine's vectors, or (V = vs) the 4-lane ones.
template <class V, class I = Isa>
static TARVIX_ALWAYS_INLINE V vsplat(double x) {
    if constexpr (sizeof(V) == sizeof(vd)) return vset1(x);
    else return I::set1_narrow(x);
}

TARVIX_ISA_END

#endif
