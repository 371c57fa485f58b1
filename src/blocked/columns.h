// The columns kernel, for small p: the whole lower triangle in registers.
// Column b is held in the L-lane vectors of rows (b / L) * L .. S - 1 (S =
// p rounded up to whole engine vectors): no padding columns, and each
// slot's row vectors are loaded once for all columns. A batch loads the
// accumulators from a private copy of K (column b at kc + b * S), feeds
// them every slot in order and stores them back. Slot t of the slot-major
// panel holds its unit vector at panel + t * S, zeros past p.
#ifndef TARVIX_BLOCKED_COLUMNS_H
#define TARVIX_BLOCKED_COLUMNS_H

#include "first_pass.h"
#include "plan.h"

TARVIX_ISA_BEGIN

// Rotated diagonal blocks (Rot: a tuning's columns_rotated, 8 lanes): the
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

// Whether rotated block v is peeled (see convert_rotated): where p is one
// block of 6 or 8 coordinates (the interleaved kernel), the last one's
// broadcast column costs a product, where rotated it would cost a half
// vector's product and permute. (Beyond one block, the half vectors are
// shared: see paired_blocks and folded_columns.)
template <int P, class V, bool Rot>
static constexpr bool peeled_block(int v) {
    return rotated_blocks<V, Rot>() && P <= W && rotated_size(P, v) % 2 == 0;
}

// Whether vector v of column b is idle: a rotated block's, unused.
template <int P, class V, bool Rot>
static constexpr bool idle_vector(int b, int v) {
    const int M = rotated_size(P, v), q = b - v * W;
    const bool peeled = peeled_block<P, V, Rot>(v);
    return rotated_blocks<V, Rot>() && b / W == v && q > (peeled ? M - 1 : M) / 2 && !(peeled && q == M - 1);
}

// The diagonal blocks of K (p = P, column stride P) into the rotated form
// in the private copy (stride S) that copy_lower() made, or with Out back
// into K after copy_lower() of the copy, over the idle columns it copied.
// Unrolled for a constant P: it runs once per call.
template <class V, bool Rot, int P, bool Out>
static void rotated_copy(double* k, double* kc, std::int64_t S) {
    if (!rotated_blocks<V, Rot>()) return;
    TARVIX_UNROLL for (int h = 0; h < P; h += W)
        convert_rotated<Out>(k + h + h * P, P, kc + h + h * S, S, rotated_size(P, h / W),
                             peeled_block<P, V, Rot>(h / W));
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
        const bool peeled = peeled_block<P, V, Rot>(v);
        const int R = peeled ? M - 1 : M;  // coordinates rotated
        TARVIX_UNROLL for (int q = 0; q <= R / 2; ++q) {
            V& acc = c[v * L + q - B0][v];
            if (pair && 2 * q == W && v == V0) {
                // the upper half: the next block's lanes 0 .. 3 times its lanes 4 .. 7
                acc = acc + spare_product(a[v], a[v + 1], [](int l) { return W + l; },
                                          [](int l) { return W + W / 2 + l; });
            } else if (!(pair && 2 * q == W && v == V0 + 1)) {
                acc = acc + rotated_product(a[v], q, R);
            }
        }
        if (peeled) {
            V& acc = c[v * L + M - 1 - B0][v];
            acc = acc + vrounded(a[v] * vsplat<V>(slot[v * L + M - 1]));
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
// before its products. Never inlined: inlined into accumulate(), the
// accumulators of the wider p are kept on the stack (a store and a load
// per product).
template <int P, class V, bool Late, int DivN = P, int B0 = 0, int B1 = P, bool Rot = false>
static __attribute__((noinline)) void columns_pass(double* kc, double* panel, const double* r, int T) {
    constexpr int L = sizeof(V) / 8, MB = (P + L - 1) / L;
    constexpr std::int64_t S = MB * L;  // the slot stride: p in whole vectors V
    // with paired blocks, the column whose vector the two blocks share and
    // the column whose vector is idle
    constexpr bool pair = paired_blocks<P, V, B0, B1, Rot>();
    constexpr int V0 = B0 / L, shared = B0 + W / 2, spared = B0 + W + W / 2;
    const auto held = [&](int b, int v) {
        return !idle_vector<P, V, Rot>(b, v) && !(pair && b == spared && v == V0 + 1);
    };
    V c[B1 - B0][MB];
    TARVIX_UNROLL for (int b = B0; b < B1; ++b)
        TARVIX_UNROLL for (int v = b / L; v < MB; ++v)
            if (held(b, v)) c[b - B0][v] = vload<V>(kc + b * S + v * L);
    TARVIX_UNROLL for (int l = 0; pair && l < W / 2; ++l)
        c[shared - B0][V0][W / 2 + l] = kc[spared * S + (V0 + 1) * L + l];
    // (always inlined: as a call, with two blocks paired, its accumulators
    // would live in memory)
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
        kc[spared * S + (V0 + 1) * L + l] = c[shared - B0][V0][W / 2 + l];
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

// Folded, for p = W + 1 to 31 (at 4 lanes to 19) but the multiples of W
// (see columns_folded): the rows fold .. p - 1 of the last, partial
// coordinate block (fold = last_block(p)) are held as row vectors beside
// the columns 0 .. fold - 1.
// K(fold + q, hW .. hW + W - 1) takes u_{fold+q} (broadcast) times the
// slot's vector h: the same products, so that those columns need no vector
// for rows fold .. p - 1, of which only p - fold lanes would be K's. The
// layout is drawn in DESIGN.md ("The folded columns"); the products per
// slot that it saves are in bench/NOTES.md (folded_columns).
//
// A pass takes the W columns of one column block in some of their row
// vectors and, with its rows, that block's folded rows; the last such pass
// also takes the corner (columns fold .. p - 1 of the folded rows). At most
// 24 accumulators a pass: one pass up to one whole block, two for two
// (blocks 0 and 1), four for three (block 0's first two vectors with its
// rows, its third, then blocks 1 and 2), six for four (at 4 lanes, at most
// two row vectors a pass). Dividing late, the passes run from the last
// block to the first, each dividing the row vector that it is the first to
// read (as a vector or as its block's broadcasts): the divisions spread over
// the passes, rather than holding up the first one beside its products (a
// block's passes over its further row vectors come after and divide none).
template <int P, int Column0, int Vector0, int VectorEnd, bool Rows>
struct FoldedPass {
    static constexpr int fold = static_cast<int>(last_block(P));  // the first folded row
    static constexpr int folded = P - fold;                       // folded rows, 1 to W - 1
    static constexpr int whole = fold / W;                        // whole coordinate blocks
    static constexpr int column0 = Column0;                       // the pass's first column
    static constexpr int block = Column0 / W;                     // ... and its block
    static constexpr int vector0 = Vector0, vector_end = VectorEnd;  // its row vectors
    static constexpr bool rows = Rows;                            // it takes the block's folded rows
    static constexpr bool corner = Rows && Column0 + W == fold;   // it takes the corner
    static constexpr bool diagonal = Vector0 == block;            // it holds the diagonal block
    static_assert(folded >= 1 && folded <= W && Column0 % W == 0 && Column0 < fold && block <= Vector0 &&
                      Vector0 <= VectorEnd && VectorEnd <= whole,
                  "a pass of one column block");
};

// With the diagonal blocks rotated (Rot), a corner of up to four rows (at
// 8 lanes) is packed into fewer vectors than its rotated ones, each of
// which would take only `folded` of 8 lanes: rotated vectors 0 and 1 side by
// side in one (3 or 4 rows), and the rest (1 or 2 rows: all of it) in the
// upper half of its diagonal neighbour's last rotated vector, whose lanes
// there would only repeat the lower half's products. Each takes one product
// of two two-source permutes.
//
// Lane l of those packed vectors: the element in lane e of the corner's
// rotated vector q (q < 0: none, a lane of zeros), of the spare half (l <
// 4: its lane 4 + l) or with Packed of the packed vector (l < 8).
struct CornerLane {
    int q, e;
};
static constexpr CornerLane corner_lane(bool Packed, int folded, int l) {
    return Packed ? (folded >= 3 && l % 4 < folded ? CornerLane{l / 4, l % 4} : CornerLane{-1, 0})
           : folded == 1 ? CornerLane{l == 0 ? 0 : -1, 0}
           : folded == 2 ? (l < 2 ? CornerLane{0, l} : CornerLane{l == 2 ? 1 : -1, 0})
           : folded == 4 && l < 2 ? CornerLane{2, l}
                                  : CornerLane{-1, 0};
}

// Its two operands' lanes of the slot's last coordinate block (index W + c
// for coordinate fold + c in vselect2 of the pass's block and that block,
// and W + W - 1 for a zero: coordinates past p are zeros).
static constexpr int corner_operand(CornerLane c, int folded, bool second) {
    return c.q < 0 ? 2 * W - 1 : W + (second ? (c.e + c.q) % folded : c.e);
}

// One pass (Pass, a FoldedPass) of the folded columns over slots 0 .. T - 1;
// Late and DivN as in columns_pass, but dividing coordinates Div0 .. DivN -
// 1 only (whole vectors); Rot: the diagonal blocks rotated (see
// rotated_blocks; 8 lanes only: elsewhere the diagonal block and the corner
// are plain columns).
template <int P, class Pass, bool Late, int Div0, int DivN, bool Rot>
static __attribute__((noinline)) void folded_columns(double* kc, double* panel, const double* r, int T) {
    constexpr int fold = Pass::fold, folded = Pass::folded, whole = Pass::whole;
    constexpr int col0 = Pass::column0, block = Pass::block, vec0 = Pass::vector0, vec_end = Pass::vector_end;
    constexpr bool rows = Pass::rows, corner = Pass::corner, diagonal = Pass::diagonal;
    constexpr std::int64_t S = (whole + 1) * W;  // the slot stride
    constexpr bool rotated = rotated_blocks<vd, Rot>();
    // the corner packed (the spare half, and for 3 or 4 rows the vector packed_acc)
    constexpr bool packs = diagonal && rotated && corner && folded <= 4;
    constexpr bool spare = packs && folded != 3, packed = packs && folded >= 3;
    static_assert(!packs || W == 8, "a packed corner takes 8 lanes");
    // a packed corner lane's element in the private copy's rotated corner
    const auto corner_element = [&](bool pk, int l) -> double& {
        return kc[fold + corner_lane(pk, folded, l).e + (fold + corner_lane(pk, folded, l).q) * S];
    };
    vd acc[W][whole], row_acc[folded], corner_acc[folded], packed_acc = vset1(0.0);
    TARVIX_UNROLL for (int b = 0; b < W; ++b)
        TARVIX_UNROLL for (int v = vec0; v < vec_end; ++v)
            if (!idle_vector<P, vd, Rot>(col0 + b, v)) acc[b][v] = vload(kc + (col0 + b) * S + v * W);
    TARVIX_UNROLL for (int l = 0; l < W; ++l) {
        if (spare && l < W / 2 && corner_lane(false, folded, l).q >= 0)
            acc[W / 2][block][W / 2 + l] = corner_element(false, l);
        if (packed && corner_lane(true, folded, l).q >= 0) packed_acc[l] = corner_element(true, l);
    }
    TARVIX_UNROLL for (int q = 0; q < folded; ++q) {
        if (rows) row_acc[q] = vload(kc + (col0 + q) * S + fold);
        if (corner && !packs && (!rotated || 2 * q <= folded)) corner_acc[q] = vload(kc + (fold + q) * S + fold);
    }
    // (always inlined: as a call, with the diagonal blocks rotated, its
    // accumulators would live in memory)
    const auto product = [&](int t) __attribute__((always_inline)) {
        const double* slot = panel + t * S;
        vd a[whole + 1];
        TARVIX_UNROLL for (int v = block; v <= whole; ++v)
            if ((v >= vec0 && v < vec_end) || (rows && v == block) || (corner && v == whole))
                a[v] = vload(slot + v * W);
        TARVIX_UNROLL for (int q = 0; diagonal && rotated && q <= W / 2; ++q) {
            if (spare && q == W / 2) {
                const auto first = [&](int l) { return corner_operand(corner_lane(false, folded, l), folded, false); };
                const auto second = [&](int l) { return corner_operand(corner_lane(false, folded, l), folded, true); };
                acc[q][block] = acc[q][block] + spare_product(a[block], a[whole], first, second);
            } else {
                acc[q][block] = acc[q][block] + rotated_product(a[block], q, W);
            }
        }
        if (packed) {
            const auto lo = [&](int l) { return corner_operand(corner_lane(true, folded, l), folded, false) - W; };
            const auto hi = [&](int l) { return corner_operand(corner_lane(true, folded, l), folded, true) - W; };
            packed_acc = packed_acc + vrounded(vselect2(a[whole], a[whole], lo) * vselect2(a[whole], a[whole], hi));
        }
        TARVIX_UNROLL for (int b = 0; b < W; ++b) {
            const vd ub = vset1(slot[col0 + b]);
            TARVIX_UNROLL for (int v = vec0 + (diagonal && rotated ? 1 : 0); v < vec_end; ++v)
                acc[b][v] = acc[b][v] + vrounded(a[v] * ub);
        }
        TARVIX_UNROLL for (int q = 0; q < (rows ? folded : 0); ++q) {
            const vd ub = vset1(slot[fold + q]);
            row_acc[q] = row_acc[q] + vrounded(ub * a[block]);
            if (corner && rotated && !packs && 2 * q <= folded)
                corner_acc[q] = corner_acc[q] + rotated_product(a[whole], q, folded);
            if (corner && !rotated) corner_acc[q] = corner_acc[q] + vrounded(a[whole] * ub);
        }
    };
    if (Late) {
        divide_ahead(T, [&](int q) { divide_slot<DivN - Div0, vd>(panel + q * S + Div0, r[q]); }, product);
    } else {
        for (int t = 0; t < T; ++t) product(t);
    }
    TARVIX_UNROLL for (int b = 0; b < W; ++b)
        TARVIX_UNROLL for (int v = vec0; v < vec_end; ++v)
            if (!idle_vector<P, vd, Rot>(col0 + b, v)) vstore(kc + (col0 + b) * S + v * W, acc[b][v]);
    TARVIX_UNROLL for (int l = 0; l < W; ++l) {
        if (spare && l < W / 2 && corner_lane(false, folded, l).q >= 0)
            corner_element(false, l) = acc[W / 2][block][W / 2 + l];
        if (packed && corner_lane(true, folded, l).q >= 0) corner_element(true, l) = packed_acc[l];
    }
    TARVIX_UNROLL for (int q = 0; q < folded; ++q) {
        if (rows) vstore(kc + (col0 + q) * S + fold, row_acc[q]);
        if (corner && !packs && (!rotated || 2 * q <= folded)) vstore(kc + (fold + q) * S + fold, corner_acc[q]);
    }
}

// The W x W blocks at rows fold .., columns h .. h + W - 1 (h < fold, a
// multiple of W) of the private copy (stride S), each transposed in place:
// into folded_columns' row vectors at the start of a call, and back at its
// end.
static inline void fold_blocks(double* kc, std::int64_t S, std::int64_t fold) {
    for (std::int64_t h = 0; h < fold; h += W)
        for (int q = 0; q < W; ++q)
            for (int b = 0; b < q; ++b) {
                double& e = kc[(h + b) * S + fold + q];
                double& t = kc[(h + q) * S + fold + b];
                const double v = e;
                e = t;
                t = v;
            }
}

// The columns kernel for p = P: batch by batch, the first pass, then the
// columns (in one to four passes, folded, or in 4-lane vectors: see the
// tuning's columns predicates).
template <int P, class Tuning>
static bool columns_kernel(const double* x, std::int64_t n, double* k, double* scratch) {
    constexpr std::int64_t S = columns_stride<Tuning>(P);
    constexpr bool late = columns_late<Tuning>(P), last_early = columns_last_early<Tuning>(P);
    constexpr bool folded = columns_folded<Tuning>(P), rot = Tuning::columns_rotated;
    constexpr int fold = static_cast<int>(last_block(P));
    constexpr int DivN = last_early ? fold : P;
    const std::int64_t slots = panel_slots(n, kBatch);  // the pairs fill them before a batch would
    double* panel = scratch;
    double* kc = panel + slots * S;
    double* r = kc + P * S;
    copy_lower(kc, S, k, P, P);
    // (p a constant in the first pass as well: with p at run time, each
    // coordinate takes a compare and a multiply for its address)
    constexpr Division division = !late ? Division::in_first_pass
                                  : last_early ? Division::last_block_first
                                               : Division::in_update;
    Filler<Layout<S, W>, division, P> next(x, n, P, Panel{panel, static_cast<int>(slots), r});
    if (folded) fold_blocks(kc, S, fold);
    rotated_copy<vd, rot, P, false>(k, kc, S);
    const bool by_blocks = columns_by_blocks<Tuning>(P) && columns_alias(n, P);
    while (!next.done()) {
        if (!next.template fill_batch<columns_by_blocks<Tuning>(P)>(by_blocks)) return false;
        if constexpr (columns_narrow<Tuning>(P)) {
            columns_batch<P, vs, late>(kc, panel, r, next.T);
        } else if constexpr (folded) {
            constexpr int whole = fold / W;
            if constexpr (whole == 1) {
                folded_columns<P, FoldedPass<P, 0, 0, 1, true>, late, 0, DivN, rot>(kc, panel, r, next.T);
            } else if constexpr (whole == 2) {
                folded_columns<P, FoldedPass<P, W, 1, 2, true>, late, W, DivN, rot>(kc, panel, r, next.T);
                folded_columns<P, FoldedPass<P, 0, 0, 2, true>, late, 0, W, rot>(kc, panel, r, next.T);
            } else if constexpr (whole == 3) {
                folded_columns<P, FoldedPass<P, 2 * W, 2, 3, true>, late, 2 * W, DivN, rot>(kc, panel, r, next.T);
                folded_columns<P, FoldedPass<P, W, 1, 3, true>, late, W, 2 * W, rot>(kc, panel, r, next.T);
                folded_columns<P, FoldedPass<P, 0, 0, 2, true>, late, 0, W, rot>(kc, panel, r, next.T);
                folded_columns<P, FoldedPass<P, 0, 2, 3, false>, false, 0, 0, rot>(kc, panel, r, next.T);
            } else {
                static_assert(whole == 4, "the folded columns take up to four whole blocks");
                folded_columns<P, FoldedPass<P, 3 * W, 3, 4, true>, late, 3 * W, DivN, rot>(kc, panel, r, next.T);
                folded_columns<P, FoldedPass<P, 2 * W, 2, 4, true>, late, 2 * W, 3 * W, rot>(kc, panel, r, next.T);
                folded_columns<P, FoldedPass<P, W, 1, 3, true>, late, W, 2 * W, rot>(kc, panel, r, next.T);
                folded_columns<P, FoldedPass<P, W, 3, 4, false>, false, 0, 0, rot>(kc, panel, r, next.T);
                folded_columns<P, FoldedPass<P, 0, 0, 2, true>, late, 0, W, rot>(kc, panel, r, next.T);
                folded_columns<P, FoldedPass<P, 0, 2, 4, false>, false, 0, 0, rot>(kc, panel, r, next.T);
            }
        } else {
            columns_batch<P, vd, late, DivN, rot>(kc, panel, r, next.T);
        }
    }
    if (folded) fold_blocks(kc, S, fold);
    copy_lower(k, P, kc, S, P);
    rotated_copy<vd, rot, P, true>(k, kc, S);
    return true;
}

TARVIX_ISA_END

#endif
