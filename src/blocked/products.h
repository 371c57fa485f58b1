// The kernels of products first, for tiny p where the tuning takes them:
// the products kernel (p <= products_p),
// which multiplies each group of W pairs out in vectors of pairs with no
// batch or panel, and the interleaved kernel (p <= interleaved_p), which
// normalises the next batch into a second panel while the accumulators
// take the first (8 lanes, with 4-lane vectors).
#ifndef TARVIX_BLOCKED_PRODUCTS_H
#define TARVIX_BLOCKED_PRODUCTS_H

#include "columns.h"

TARVIX_ISA_BEGIN

// At p <= products_p, each group of W pairs of one observation is
// normalised and at once multiplied out in vectors of pairs: element e =
// (a, b) of the packed lower triangle (column by column) takes u_a u_b for
// all W pairs in one rounded multiply. Transposed, lane e of pair l's
// vector is that pair's product, and one rounded add per pair and
// accumulator vector takes it into element e, pair by pair in order: the
// same roundings as the plain loop. The triangle's E = p (p + 1) / 2
// elements sit in W-lane accumulators (at 8 lanes the last 1 to 4 in a
// 4-lane one, transposed by vstore_short through a local buffer), all in
// registers for the whole call, so that the adds' serial chain overlaps
// the next groups' divisions instead of following a batch's. No scratch.
// (Beyond products_p the transposes per product cost more than this
// saves.) The groups are software-pipelined three deep: while one group is
// divided and multiplied out, the next one's differences and square root
// are formed and the previous one's products are added, so that the
// divisions find their square root done and the adds' chain lies beside
// them in the instruction stream.
template <int P>
static bool products_kernel(const double* x, std::int64_t n, double* k) {
    constexpr int E = P * (P + 1) / 2;
    constexpr int R = kNarrowVectors && E % W <= SL ? E % W : 0;  // elements in the 4-lane accumulator
    constexpr int NF = (E - R + W - 1) / W;     // W-lane accumulators
    constexpr int NV = NF + (R ? 1 : 0);        // transposes
    alignas(64) double kp[NV * W] = {};
    alignas(64) double tb[W * SL] = {};
    for (int b = 0, e = 0; b < P; ++b)
        for (int a = b; a < P; ++a) kp[e++] = k[a + b * P];
    vd acc[NF > 0 ? NF : 1];
    TARVIX_UNROLL for (int t = 0; t < NF; ++t) acc[t] = vload(kp + t * W);
    vs tail = {};
    if constexpr (R != 0) tail = vload<vs>(kp + NF * W);
    // The previous group's transposed products (its 4-lane part in tb) and
    // pairs, taken into the accumulators after the next group is formed.
    vd prev[NF > 0 ? NF : 1][W];
    TARVIX_UNROLL for (int t = 0; t < NF; ++t)
        TARVIX_UNROLL for (int l = 0; l < W; ++l) prev[t][l] = vset1(0.0);  // (not read before set)
    int mprev = 0;
    const auto take = [&]() __attribute__((always_inline)) {
        TARVIX_UNROLL for (int l = 0; l < W; ++l) {
            if (l < mprev) {
                TARVIX_UNROLL for (int t = 0; t < NF; ++t) acc[t] = acc[t] + prev[t][l];
                if constexpr (R != 0) tail = tail + vload<vs>(tb + l * SL);
            }
        }
    };
    // The next group's differences, distances and pair test (m pairs, the
    // lanes past them zero differences at distance 1); the group is past
    // when the test is read, which only decides whether the call goes on.
    std::int64_t i = 0, j0 = 1;
    const auto form = [&](vd (&d)[P], vd& r, int& m) __attribute__((always_inline)) {
        m = group_pairs(n, j0);
        vd s = sum_start(m);
        TARVIX_UNROLL for (int q = 0; q < P; ++q) {
            const vd xi = vset1(x[i + q * n]);
            d[q] = vload_lanes(x + j0 + q * n, m, xi) - xi;
            s = s + vrounded(d[q] * d[q]);
        }
        r = vsqrt(s);
        pass_pairs(n, i, j0, m);
        return all_acceptable(s);
    };
    // group 0 the one divided now, group 1 the next (zeros where none is
    // formed: past the last group)
    vd d[2][P] = {}, r[2] = {};
    int m[2] = {};
    bool have[2] = {i + 1 < n, false};
    if (have[0] && !form(d[0], r[0], m[0])) return false;
    while (have[0]) {
        have[1] = i + 1 < n;
        if (have[1] && !form(d[1], r[1], m[1])) return false;
        TARVIX_UNROLL for (int q = 0; q < P; ++q) d[0][q] = d[0][q] / r[0];
        vd pr[NV][W];
        TARVIX_UNROLL for (int b = 0, e = 0; b < P; ++b)
            TARVIX_UNROLL for (int a = b; a < P; ++a, ++e) pr[e / W][e % W] = vrounded(d[0][a] * d[0][b]);
        TARVIX_UNROLL for (int e = E; e < NV * W; ++e) pr[e / W][e % W] = vset1(0.0);
        TARVIX_UNROLL for (int t = 0; t < NF; ++t) vtranspose(pr[t]);
        take();
        if constexpr (R != 0) vstore_short(pr[NV - 1], SL, tb, SL);
        TARVIX_UNROLL for (int t = 0; t < NF; ++t)
            TARVIX_UNROLL for (int l = 0; l < W; ++l) prev[t][l] = pr[t][l];
        mprev = m[0];
        TARVIX_UNROLL for (int q = 0; q < P; ++q) d[0][q] = d[1][q];
        r[0] = r[1];
        m[0] = m[1];
        have[0] = have[1];
    }
    take();
    TARVIX_UNROLL for (int t = 0; t < NF; ++t) vstore(kp + t * W, acc[t]);
    if constexpr (R != 0) vstore(kp + NF * W, tail);
    for (int b = 0, e = 0; b < P; ++b)
        for (int a = b; a < P; ++a) k[a + b * P] = kp[e++];
    return true;
}

// The slot vectors of the interleaved kernel: 4 lanes for p <= 4, as in the
// columns kernel.
template <bool Narrow>
struct SlotVector {
    typedef vd type;
};
template <>
struct SlotVector<true> {
    typedef vs type;
};

// Groups of up to W pairs of one observation, each normalised whole into W
// slots of a slot-major panel (stride S), the lanes past a masked run's
// pairs as zeros. Software-pipelined: a group's differences and distances
// are formed one step ahead of its divisions, so that those find its
// square root done.
template <int P, std::int64_t S>
struct GroupFiller {
    static_assert(P <= W, "one coordinate block");
    const double* x;
    std::int64_t n;
    int cap;                    // slots per panel
    std::int64_t i = 0, j = 1;  // the next pair not formed
    vd d[W] = {}, r = {};       // the formed group: differences, distances
    int m = 0;                  // ... and pairs (0: none)

    GroupFiller(const double* data, std::int64_t rows, int slots) : x(data), n(rows), cap(slots) {}

    // The next group's differences and distances into dn, rn, mn; false if
    // a pair fails the pair test.
    TARVIX_ALWAYS_INLINE bool form(vd (&dn)[W], vd& rn, int& mn) {
        mn = group_pairs(n, j);
        vd s = sum_start(mn);
        last_differences(x, n, P, i, j, 0, &s, dn, mn);
        rn = vsqrt(s);
        pass_pairs(n, i, j, mn);
        return all_acceptable(s);
    }

    // The first group formed.
    bool start() { return i + 1 >= n || form(d, r, m); }

    // Whether the formed group fits a panel with T slots filled.
    bool room(int T) const { return m > 0 && T + W <= cap; }

    // The formed group into the panel, the next one formed first.
    // p fits one coordinate block: the tile filler's last block, whole.
    // (Not through last_store, the same operations, for GCC's instruction
    // order.)
    TARVIX_ALWAYS_INLINE bool step(double* panel, int& T) {
        vd dn[W], rn;
        int mn;
        // past the last pair, the last pair formed again and not taken
        // (the group is formed unconditionally)
        const bool more = i + 1 < n;
        if (!more) {
            i = n - 2;
            j = n - 1;
        }
        if (!form(dn, rn, mn) && more) return false;
        if (!more) mn = 0;
        TARVIX_UNROLL for (int q = 0; q < P; ++q) d[q] = d[q] / r;
        double* dst = panel + std::int64_t(T) * S;
        if (S == SL) {
            vstore_short(d, SL, dst, S);
        } else if (P <= SL + 2) {
            // two narrower transposes, 10 shuffles for 24; coordinates 6 and
            // 7, never written, stay the scratch's zeros
            vstore_short(d, SL, dst, S);
            vstore_short(d + SL, 2, dst + SL, S);
        } else {
            vtranspose(d);
            TARVIX_UNROLL for (int l = 0; l < W; ++l) vstore(dst + l * S, d[l]);
        }
        T += m;
        TARVIX_UNROLL for (int q = 0; q < W; ++q) d[q] = dn[q];
        r = rn;
        m = mn;
        return true;
    }
};

// Whether p = 4 at 8 lanes takes its 4 x 4 block rotated (see
// rotated_blocks) and packed: rotated vector 0 (the squares) in a 4-lane
// vector, 1 and 2 side by side in an 8-lane one, which takes the slot in
// both halves times one permute of that. Two products and one permute a
// slot, for four products and four broadcasts.
template <int P, class Tuning>
static constexpr bool packed_block() { return Tuning::columns_rotated && W == 8 && P == SL; }

// At 8 lanes and p up to interleaved_p, batches
// as in the columns kernel, but in two panels: while one batch's slots pass into
// the accumulators (in registers for the whole call), the next batch is
// normalised into the other panel, one group of W pairs after every W
// slots, so that the adds' serial chains overlap its divisions, which
// the columns kernel runs apart from them. (Within one panel, the products'
// broadcast loads of slots stored a few instructions before would wait for
// the stores.) A group is divided in full, in vectors of pairs.
template <int P, class Tuning, class I = Isa>
static bool interleaved_kernel(const double* x, std::int64_t n, double* k, double* scratch) {
    typedef typename SlotVector<(P <= SL)>::type V;
    constexpr int L = sizeof(V) / 8, MB = (P + L - 1) / L;
    constexpr std::int64_t S = columns_stride<Tuning>(P);
    constexpr bool rot = Tuning::columns_rotated, packed = packed_block<P, Tuning>();
    static_assert(S == L * MB && (S == SL || S == W), "a slot is one vector");
    const int cap = static_cast<int>(panel_slots(n, kBatch));
    double* kc = scratch;
    double* pa = kc + P * S;
    double* pb = pa + std::int64_t(cap) * S + kPanelSkew;
    V c[P][MB];
    vs squares = {};  // packed: rotated vector 0
    vd rotated = {};  // ... and 1 and 2 (lanes 0 .. 3, 4 .. 7)
    if constexpr (packed) {
        convert_rotated<false>(k, P, kc, SL, SL);
        squares = vload<vs>(kc);
        rotated = vload(kc + SL);
    } else {
        copy_lower(kc, S, k, P, P);
        rotated_copy<V, rot, P, false>(k, kc, S);
        TARVIX_UNROLL for (int b = 0; b < P; ++b)
            TARVIX_UNROLL for (int v = b / L; v < MB; ++v)
                if (!idle_vector<P, V, rot>(b, v)) c[b][v] = vload<V>(kc + b * S + v * L);
    }
    const auto product = [&](const double* slot) __attribute__((always_inline)) {
        if constexpr (packed) {
            const auto lane = [](int l) { return l < SL ? (l + 1) % SL : (l + 2) % SL; };  // rotated by 1, 2
            const vs a = vload<vs>(slot);
            const vd aa = I::load_halves(slot);
            squares = squares + vrounded(a * a);
            rotated = rotated + vrounded(aa * vselect2(aa, aa, lane));
        } else {
            columns_slot<P, V, 0, P, rot>(c, slot);
        }
    };
    GroupFiller<P, S> next(x, n, cap);
    if (!next.start()) return false;
    int ta = 0;
    while (next.room(ta))
        if (!next.step(pa, ta)) return false;
    while (ta > 0) {
        int tb = 0;
        for (int t = 0; t < ta; t += W) {
            if (next.room(tb) && !next.step(pb, tb)) return false;
            TARVIX_UNROLL for (int l = 0; l < W; ++l)
                if (t + l < ta) product(pa + std::int64_t(t + l) * S);
        }
        while (next.room(tb))
            if (!next.step(pb, tb)) return false;
        double* done = pa;
        pa = pb;
        pb = done;
        ta = tb;
    }
    if constexpr (packed) {
        vstore(kc, squares);
        vstore(kc + SL, rotated);
        convert_rotated<true>(k, P, kc, SL, SL);
    } else {
        TARVIX_UNROLL for (int b = 0; b < P; ++b)
            TARVIX_UNROLL for (int v = b / L; v < MB; ++v)
                if (!idle_vector<P, V, rot>(b, v)) vstore(kc + b * S + v * L, c[b][v]);
        copy_lower(k, P, kc, S, P);
        rotated_copy<V, rot, P, true>(k, kc, S);
    }
    return true;
}

TARVIX_ISA_END

#endif
