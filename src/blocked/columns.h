// The columns kernel, for small p: the whole lower triangle in registers.
// Column b is held in the L-lane vectors of rows (b / L) * L .. S - 1 (S =
// p rounded up to whole engine vectors): no padding columns, and each
// slot's row vectors are loaded once for all columns. A batch loads the
// accumulators from a private copy of K (column b at kc + b * S), feeds
// them every slot in order and stores them back. Slot t of the slot-major
// panel holds its unit vector at panel + t * S, zeros past p.
#ifndef TARVIX_BLOCKED_COLUMNS_H
#define TARVIX_BLOCKED_COLUMNS_H

// Rotated diagonal blocks (Rot: the one-pass tuning's 8-lane vectors): the
// lower triangle of K's diagonal block at rows and columns vW .. vW + M - 1
// (M = min(W, P - vW)) is held in M / 2 + 1 vectors, vector q in the place
// of column vW + q: lane l holds the element of the block's rows l and
// (l + q) mod M, which takes a_l a_{(l+q) mod M}, the slot's block times
// itself rotated (products commute: the same bits). At p = 8, 5 products a
// slot and 4 permutes instead of 8 products and 8 broadcasts. The block's
// other columns hold nothing there; rotated_copy() converts at a call's
// start and end. Not at 4 lanes, where the permutes cost what they save.
template <class V, bool Rot>
static constexpr bool rotated_blocks() { return Rot && sizeof(V) == 64 && W == 8; }

static constexpr int rotated_size(int p, int v) { return p - v * W < W ? p - v * W : W; }

// Whether vector v of column b is idle: a rotated block's, unused.
template <int P, class V, bool Rot>
static constexpr bool idle_vector(int b, int v) {
    return rotated_blocks<V, Rot>() && b / W == v && b - v * W > rotated_size(P, v) / 2;
}

// The diagonal blocks of K (p = P, column stride P) into the rotated form
// in the private copy (stride S) that copy_lower() made, or with Out back
// into K after copy_lower() of the copy, over the idle columns it copied.
// Unrolled for a constant P: it runs once per call.
template <class V, bool Rot, int P, bool Out>
static void rotated_copy(double* k, double* kc, std::int64_t S) {
    if (!rotated_blocks<V, Rot>()) return;
    TARVIX_UNROLL for (int h = 0; h < P; h += W)
        convert_rotated<Out>(k + h + h * P, P, kc + h + h * S, S, rotated_size(P, h / W));
}

// Whether a pass over columns B0 .. B1 - 1 holds two full rotated diagonal
// blocks, B0 / W and the next (p = 16, and columns 8 to 23 at p = 24): the
// upper halves of their last rotated vectors only repeat the lower halves'
// products, so the two lower halves share one vector, whose upper half
// takes the second block's (in the accumulator of the first; the second's
// is idle). One product of two permutes instead of two of one each.
template <int P, class V, int B0, int B1, bool Rot>
static constexpr bool paired_blocks() {
    return rotated_blocks<V, Rot>() && (B0 / W + 1) * W < B1 && rotated_size(P, B0 / W) == W &&
           rotated_size(P, B0 / W + 1) == W;
}

// One slot's products into columns B0 .. B1 - 1 (c[b - B0]).
template <int P, class V, int B0 = 0, int B1 = P, bool Rot = false>
static TARVIX_ALWAYS_INLINE void columns_slot(V (&c)[B1 - B0][(P + sizeof(V) / 8 - 1) / (sizeof(V) / 8)],
                                            const double* slot) {
    constexpr int L = sizeof(V) / 8, MB = (P + L - 1) / L;
    constexpr bool rot = rotated_blocks<V, Rot>();
    static_assert(!rot || (B0 % W == 0 && (B1 % W == 0 || B1 == P)), "passes of whole blocks");
    constexpr bool pair = paired_blocks<P, V, B0, B1, Rot>();
    constexpr int V0 = B0 / L;
    V a[MB];
    TARVIX_UNROLL for (int v = B0 / L; v < MB; ++v) a[v] = vload<V>(slot + v * L);
    TARVIX_UNROLL for (int v = B0 / L; rot && v * L < B1; ++v) {
        const int M = rotated_size(P, v);
        TARVIX_UNROLL for (int q = 0; q <= M / 2; ++q) {
            V& acc = c[v * L + q - B0][v];
            if (pair && 2 * q == W && v == V0) {
                // the upper half: the next block's lanes 0 .. 3 times its lanes 4 .. 7
                acc = acc + spare_product(a[v], a[v + 1], [](int l) { return W + l; },
                                          [](int l) { return W + W / 2 + l; });
            } else if (!(pair && 2 * q == W && v == V0 + 1)) {
                acc = acc + rotated_product(a[v], q, M);
            }
        }
    }
    TARVIX_UNROLL for (int b = B0; b < B1; ++b) {
        const V ub = vsplat<V>(slot[b]);
        TARVIX_UNROLL for (int v = b / L + (rot ? 1 : 0); v < MB; ++v)
            c[b - B0][v] = c[b - B0][v] + vrounded(a[v] * ub);
    }
}

// Columns B0 .. B1 - 1 over slots 0 .. T - 1, in vectors V of L lanes (the
// engine's, or 4 where that holds a column). With Late, the panel holds
// differences (unit vectors from coordinate DivN on) and r the distances:
// each slot's coordinates below DivN are divided in place kAhead slots
// before its products. Never inlined: inside accumulate(), GCC 12 kept two
// of the AVX2 engine's accumulators on the stack from p = 5 (a store and a
// load per product).
template <int P, class V, bool Late, int DivN = P, int B0 = 0, int B1 = P, bool Rot = false>
static __attribute__((noinline)) void columns_pass(double* kc, double* panel, const double* r, int T) {
    constexpr int L = sizeof(V) / 8, MB = (P + L - 1) / L;
    constexpr std::int64_t S = columns_stride(P);
    // with paired blocks, the shared vector's column and the idle one's
    constexpr bool pair = paired_blocks<P, V, B0, B1, Rot>();
    constexpr int V0 = B0 / L, bp = B0 + W / 2, bi = B0 + W + W / 2;
    const auto held = [&](int b, int v) {
        return !idle_vector<P, V, Rot>(b, v) && !(pair && b == bi && v == V0 + 1);
    };
    V c[B1 - B0][MB];
    TARVIX_UNROLL for (int b = B0; b < B1; ++b)
        TARVIX_UNROLL for (int v = b / L; v < MB; ++v)
            if (held(b, v)) c[b - B0][v] = vload<V>(kc + b * S + v * L);
    TARVIX_UNROLL for (int l = 0; pair && l < W / 2; ++l)
        c[bp - B0][V0][W / 2 + l] = kc[bi * S + (V0 + 1) * L + l];
    // (always inlined: with two blocks paired, GCC 12 made it a call, its
    // accumulators in memory)
    const auto product = [&](int t) __attribute__((always_inline)) { columns_slot<P, V, B0, B1, Rot>(c, panel + t * S); };
    if (Late) {
        divide_ahead(T, [&](int q) { divide_slot<DivN, V>(panel + q * S, r[q]); }, product);
    } else {
        for (int t = 0; t < T; ++t) product(t);
    }
    TARVIX_UNROLL for (int b = B0; b < B1; ++b)
        TARVIX_UNROLL for (int v = b / L; v < MB; ++v)
            if (held(b, v)) vstore(kc + b * S + v * L, c[b - B0][v]);
    TARVIX_UNROLL for (int l = 0; pair && l < W / 2; ++l)
        kc[bi * S + (V0 + 1) * L + l] = c[bp - B0][V0][W / 2 + l];
}

// Up to 16 (two row vectors), all columns at once; beyond (p = 24, the
// others are folded: see folded_columns), three row vectors, columns 0 to 7
// (24 accumulators, the pass that divides) and then 8 to p - 1 (p
// accumulators), each pass over all T slots, which stay in L1.
template <int P, class V, bool Late, int DivN = P, bool Rot = false>
static TARVIX_ALWAYS_INLINE void columns_batch(double* kc, double* panel, const double* r, int T) {
    if constexpr (P <= 16) {
        columns_pass<P, V, Late, DivN, 0, P, Rot>(kc, panel, r, T);
    } else {
        columns_pass<P, V, Late, DivN, 0, W, Rot>(kc, panel, r, T);
        columns_pass<P, V, false, DivN, W, P, Rot>(kc, panel, r, T);
    }
}

// Lane l of the packed corner vectors of folded_columns below (Q rows, 1 to
// 4): the element in lane e of the corner's rotated vector q (q < 0: none,
// a lane of zeros), of the spare half (l < 4: its lane 4 + l) or with
// Packed of the packed vector (l < 8).
struct CornerLane {
    int q, e;
};
static constexpr CornerLane corner_lane(bool Packed, int Q, int l) {
    return Packed ? (Q >= 3 && l % 4 < Q ? CornerLane{l / 4, l % 4} : CornerLane{-1, 0})
           : Q == 1 ? CornerLane{l == 0 ? 0 : -1, 0}
           : Q == 2 ? (l < 2 ? CornerLane{0, l} : CornerLane{l == 2 ? 1 : -1, 0})
           : Q == 4 && l < 2 ? CornerLane{2, l}
                             : CornerLane{-1, 0};
}

// Its two operands' lanes of the slot's last coordinate block (index W + c
// for coordinate F + c in vselect2 of block H and that block, and W + W - 1
// for a zero: coordinates past p are zeros).
static constexpr int corner_operand(CornerLane c, int Q, bool second) {
    return c.q < 0 ? 2 * W - 1 : W + (second ? (c.e + c.q) % Q : c.e);
}

// Folded, for p = 9 to 31 but 16 and 24 (at 4 lanes, 5 to 7): the rows
// F .. P - 1 of the last, partial coordinate block (F = last_block(P)) are
// held as row vectors beside the columns 0 .. F - 1: K(F + q, hW .. hW +
// W - 1) takes u_{F+q} (broadcast) times the slot's vector h, the same
// products, so that those columns need no vector for rows F .. P - 1, of
// which only P - F lanes would be K's (at p = 5, 6 products a slot instead
// of 9 at 4 lanes). At p = 10, 12 vector products per slot instead of 18; at
// p = 20, 36 instead of 44; at p = 25, 52 instead of the tiles' 80
// (with the diagonal blocks rotated and the corners packed: 7, 27 and 42).
// Not at p = 16 and 24, where no lane is saved. This pass: columns
// B0 .. B0 + W - 1 in their vectors
// V0 .. V1 - 1 (rows V0 W .. V1 W - 1, below F), with Rows also their row
// vectors of rows F .. P - 1 and, in the last pass (B0 + W == F), the
// corner's columns F .. P - 1; the first pass (B0 = 0, V0 = 0) divides. At
// most 24 accumulators a pass: p = 9 to 15 take one pass, 17 to 23 two
// (column blocks 0 and 1), 25 to 31 four (block 0's first two vectors with
// its rows, its third, then blocks 1 and 2).
// A corner of up to four rows (at 8 lanes, Q = P - F) is packed into fewer
// vectors than its rotated ones, each of which takes only Q of 8 lanes (see
// corner_lane): rotated vectors 0 and 1 side by side in one (Q = 3, 4), and
// the rest (Q = 1, 2: all of it) in the upper half of its diagonal
// neighbour's last rotated vector, whose lanes there would only repeat the
// lower half's products. Each takes one product of two two-source permutes.
template <int P, int B0, int V0, int V1, bool Rows, bool Late, int DivN>
static __attribute__((noinline)) void folded_columns(double* kc, double* panel, const double* r, int T) {
    constexpr int F = static_cast<int>(last_block(P)), Q = P - F, H = B0 / W, FB = F / W;
    constexpr bool corner = Rows && B0 + W == F;
    constexpr std::int64_t S = columns_stride(P);
    static_assert(Q >= 1 && Q <= W && B0 % W == 0 && B0 < F && H <= V0 && V0 <= V1 && V1 <= FB,
                  "a pass of one column block");
    // vector H of the columns: their diagonal block, rotated (at 4 lanes
    // plain columns, as the corner's)
    constexpr bool diag = V0 == H, rotd = rotated_blocks<vd, true>();
    // the corner packed (the spare half, and for Q = 3, 4 the vector cp)
    constexpr bool packs = diag && rotd && corner && Q <= 4;
    constexpr bool spare = packs && Q != 3, packed = packs && Q >= 3;
    static_assert(!packs || W == 8, "a packed corner takes 8 lanes");
    // a packed corner lane's element in the private copy's rotated corner
    const auto at = [&](bool pk, int l) -> double& {
        return kc[F + corner_lane(pk, Q, l).e + (F + corner_lane(pk, Q, l).q) * S];
    };
    vd c[W][FB], rw[Q], cd[Q], cp = vset1(0.0);
    TARVIX_UNROLL for (int b = 0; b < W; ++b)
        TARVIX_UNROLL for (int v = V0; v < V1; ++v)
            if (!idle_vector<P, vd, true>(B0 + b, v)) c[b][v] = vload(kc + (B0 + b) * S + v * W);
    TARVIX_UNROLL for (int l = 0; l < W; ++l) {
        if (spare && l < W / 2 && corner_lane(false, Q, l).q >= 0) c[W / 2][H][W / 2 + l] = at(false, l);
        if (packed && corner_lane(true, Q, l).q >= 0) cp[l] = at(true, l);
    }
    TARVIX_UNROLL for (int q = 0; q < Q; ++q) {
        if (Rows) rw[q] = vload(kc + (B0 + q) * S + F);
        if (corner && !packs && (!rotd || 2 * q <= Q)) cd[q] = vload(kc + (F + q) * S + F);
    }
    // (always inlined: with the diagonal blocks rotated, GCC 12 made one
    // pass's product a call, its accumulators in memory)
    const auto product = [&](int t) __attribute__((always_inline)) {
        const double* slot = panel + t * S;
        vd a[FB + 1];
        TARVIX_UNROLL for (int v = H; v <= FB; ++v)
            if ((v >= V0 && v < V1) || (Rows && v == H) || (corner && v == FB)) a[v] = vload(slot + v * W);
        TARVIX_UNROLL for (int q = 0; diag && rotd && q <= W / 2; ++q) {
            if (spare && q == W / 2) {
                const auto first = [&](int l) { return corner_operand(corner_lane(false, Q, l), Q, false); };
                const auto second = [&](int l) { return corner_operand(corner_lane(false, Q, l), Q, true); };
                c[q][H] = c[q][H] + spare_product(a[H], a[FB], first, second);
            } else {
                c[q][H] = c[q][H] + rotated_product(a[H], q, W);
            }
        }
        if (packed) {
            const auto lo = [&](int l) { return corner_operand(corner_lane(true, Q, l), Q, false) - W; };
            const auto hi = [&](int l) { return corner_operand(corner_lane(true, Q, l), Q, true) - W; };
            cp = cp + vrounded(vselect2(a[FB], a[FB], lo) * vselect2(a[FB], a[FB], hi));
        }
        TARVIX_UNROLL for (int b = 0; b < W; ++b) {
            const vd ub = vset1(slot[B0 + b]);
            TARVIX_UNROLL for (int v = V0 + (diag && rotd ? 1 : 0); v < V1; ++v)
                c[b][v] = c[b][v] + vrounded(a[v] * ub);
        }
        TARVIX_UNROLL for (int q = 0; q < (Rows ? Q : 0); ++q) {
            const vd ub = vset1(slot[F + q]);
            rw[q] = rw[q] + vrounded(ub * a[H]);
            if (corner && rotd && !packs && 2 * q <= Q) cd[q] = cd[q] + rotated_product(a[FB], q, Q);
            if (corner && !rotd) cd[q] = cd[q] + vrounded(a[FB] * ub);
        }
    };
    if (Late) {
        divide_ahead(T, [&](int q) { divide_slot<DivN, vd>(panel + q * S, r[q]); }, product);
    } else {
        for (int t = 0; t < T; ++t) product(t);
    }
    TARVIX_UNROLL for (int b = 0; b < W; ++b)
        TARVIX_UNROLL for (int v = V0; v < V1; ++v)
            if (!idle_vector<P, vd, true>(B0 + b, v)) vstore(kc + (B0 + b) * S + v * W, c[b][v]);
    TARVIX_UNROLL for (int l = 0; l < W; ++l) {
        if (spare && l < W / 2 && corner_lane(false, Q, l).q >= 0) at(false, l) = c[W / 2][H][W / 2 + l];
        if (packed && corner_lane(true, Q, l).q >= 0) at(true, l) = cp[l];
    }
    TARVIX_UNROLL for (int q = 0; q < Q; ++q) {
        if (Rows) vstore(kc + (B0 + q) * S + F, rw[q]);
        if (corner && !packs && (!rotd || 2 * q <= Q)) vstore(kc + (F + q) * S + F, cd[q]);
    }
}

// The W x W blocks at rows F .., columns hW .. (h W < F) of the private copy
// (stride S), each transposed in place: into folded_columns' row vectors at
// the start of a call, and back at its end.
static void fold_blocks(double* kc, std::int64_t S, std::int64_t F) {
    for (std::int64_t h = 0; h < F; h += W)
        for (int q = 0; q < W; ++q)
            for (int b = 0; b < q; ++b) {
                double& e = kc[(h + b) * S + F + q];
                double& t = kc[(h + q) * S + F + b];
                const double v = e;
                e = t;
                t = v;
            }
}

// The columns kernel for p = P: batch by batch, the first pass, then the
// columns (in one to four passes, folded, or in 4-lane vectors: see the
// tuning's columns_* predicates).
template <int P, bool TwoPass>
static bool columns_kernel(const double* x, std::int64_t n, double* k, double* scratch) {
    constexpr std::int64_t S = columns_stride(P);
    constexpr bool late = columns_late<TwoPass>(P);
    const std::int64_t slots = panel_slots(n, kBatch);  // the pairs fill them before a batch would
    double* panel = scratch;
    double* kc = panel + slots * S;
    double* r = kc + P * S;
    copy_lower(kc, S, k, P, P);
    constexpr bool last_early = columns_last_early<TwoPass>(P);
    // (p a constant in the first pass as well: with p at run time, each
    // coordinate takes a compare and a multiply for its address)
    Filler<Layout<S, W>, !late, last_early, P> next{x, n, P, 0, 1, panel, 0, static_cast<int>(slots), r};
    constexpr bool folded = columns_folded<TwoPass>(P);
    constexpr int DivN = last_early ? static_cast<int>(last_block(P)) : P;
    if (folded) fold_blocks(kc, S, last_block(P));
    constexpr bool rot = columns_rotated<TwoPass>();
    rotated_copy<vd, rot, P, false>(k, kc, S);
    constexpr bool blocks_p = columns_fill_by_blocks<TwoPass>(P);
    using Fill = decltype(next);
    const bool by_blocks = blocks_p && columns_alias(n, P);
    while (!next.done()) {
        if (!(by_blocks ? next.fill(typename Fill::template ByBlocks<blocks_p>()) : next.fill())) return false;
        if constexpr (columns_narrow(P)) {
            columns_batch<P, vs, late>(kc, panel, r, next.T);
        } else if constexpr (folded) {
            constexpr int FB = static_cast<int>(last_block(P)) / W;  // whole blocks
            if constexpr (FB == 1) {
                folded_columns<P, 0, 0, 1, true, late, DivN>(kc, panel, r, next.T);
            } else if constexpr (FB == 2) {
                folded_columns<P, 0, 0, 2, true, late, DivN>(kc, panel, r, next.T);
                folded_columns<P, W, 1, 2, true, false, DivN>(kc, panel, r, next.T);
            } else {
                static_assert(FB == 3, "p up to 31 folds into at most three whole blocks");
                folded_columns<P, 0, 0, 2, true, late, DivN>(kc, panel, r, next.T);
                folded_columns<P, 0, 2, 3, false, false, DivN>(kc, panel, r, next.T);
                folded_columns<P, W, 1, 3, true, false, DivN>(kc, panel, r, next.T);
                folded_columns<P, 2 * W, 2, 3, true, false, DivN>(kc, panel, r, next.T);
            }
        } else {
            columns_batch<P, vd, late, DivN, rot>(kc, panel, r, next.T);
        }
    }
    if (folded) fold_blocks(kc, S, last_block(P));
    copy_lower(k, P, kc, S, P);
    rotated_copy<vd, rot, P, true>(k, kc, S);
    return true;
}

#endif
