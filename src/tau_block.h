// Blocked pair engine, one instance per instruction set.
//
// This text is included once per engine unit (engine_<name>.cpp), inside a
// namespace of its own, after TARVIX_VBYTES (bytes per vector) is defined,
// and optionally TARVIX_VSQRT, TARVIX_VSET1, TARVIX_VALL_ACCEPTABLE
// (intrinsics), TARVIX_VMUL_BROADCAST (a rounded product with a broadcast
// operand from memory; the engine then also has a Split tuning, see
// accumulate_with()), TARVIX_TRANSPOSE (the includer then defines
// vtranspose), TARVIX_VOPAQUE (the rounding barrier for the engine's
// registers), TARVIX_VLOAD_FIRST (a masked load, for runs of fewer than W
// pairs) and TARVIX_STRIP_VBYTES, TARVIX_STRIP_MV (the column strips'
// 4-lane vectors and tile height) and, where those are narrower than the
// engine's, TARVIX_STRIP_SET1 (their broadcast). It includes nothing, and
// takes the pair test acceptable() from the includer.
//
// Pairs are taken in batches of up to kBatch consecutive pairs in pair order
// (tile_batch(): twice that for the AVX-512 engine's 24-row tiles, and in
// its one-pass tuning its 16-row ones, and the AVX2 engine's two-vector
// ones, 160 for its three-vector ones; a batch may span observations). For
// each batch:
//   1. normalise: each pair's unit vector is formed with exactly the scalar
//      order of operations (s summed over k ascending, r = sqrt(s),
//      u = d / r), up to four vectors of W pairs at a time, one pair per
//      vector lane (the last pairs of an observation's run one at a time,
//      or with TARVIX_VLOAD_FIRST as one vector whose lanes past them take
//      zero differences from distance 1); all of the batch's distances
//      first, then its divisions. (At 8 lanes in the one-pass tuning, the
//      tiles' differences are taken one coordinate block at a time over the
//      whole batch: see fill_by_blocks.)
//      The strips, the tiles at 4 and 8 lanes and, at 8 lanes, the small-p
//      kernel from p = 3 or 5 (below) take only the differences d and the
//      distances r here, in one pass, and divide in step 2, a few slots
//      ahead of the products (but see strip_accumulate and small_accumulate);
//   2. update: every register tile of K's lower triangle (diagonal tiles
//      included) is loaded, takes the batch's products u_a u_b in pair order
//      (one rounded multiply, then one rounded add, per element and pair),
//      and is stored back. For p <= kSmallP (at 8 lanes in the one-pass
//      tuning, 31) the tiles are the triangle's own columns, all in
//      registers at once (from p = 17 in two to four passes, and the rows
//      of a partial last block as row vectors: see small_batch and
//      folded_columns; at 8 lanes in the one-pass tuning, the diagonal
//      blocks in a rotated form: see rotated_blocks); up to kStripP (see
//      takes_strips), 4-column strips of a padded copy of K (see
//      strip_update), whose top tiles first divide their own coordinates,
//      d / r in place; beyond, the tiles above (at 8 lanes in the one-pass
//      tuning, their full diagonal blocks rotated too: see rotated_tiles).
// (At 8 lanes, the one-pass tuning takes p <= 3 without batches or panel,
// and p = 4 to 6 in two panels: see products_accumulate and
// interleaved_accumulate.)
// So each element of K sees the same sequence of roundings as in the plain
// pair loop, whatever the vector width.
//
// Scratch: none for products_accumulate, two panels for
// interleaved_accumulate; otherwise one panel, aligned to a whole vector.
// Coordinate k of batch slot t sits at u[(k / W) * B * W + t * W + k % W]
// (B slots) for k < P, p rounded up to whole tiles, then the slots'
// distances (the small-p and strip paths:
// u[t * S + k], S = p rounded up to whole vectors, of 4 lanes for the
// strips and the 8-lane small-p kernel's p <= 4, then their private copy of
// K, then their slots' distances);
// coordinates p..P-1 are zero (the caller zero-fills the scratch, and they
// are never written but with zeros, d / r included) so that padding lanes
// multiply zeros.

typedef double vd __attribute__((vector_size(TARVIX_VBYTES)));

#if !defined(TARVIX_VOPAQUE)
#define TARVIX_VOPAQUE(v) TARVIX_OPAQUE(v)
#endif

#if !defined(TARVIX_ALWAYS_INLINE)
#define TARVIX_ALWAYS_INLINE inline __attribute__((always_inline))
#endif

constexpr int W = TARVIX_VBYTES / 8;                        // lanes
constexpr int NR = 4;                                       // tile width
constexpr int kBatch = 128;                                 // pairs per batch
constexpr int kMaxBatch = 2 * kBatch;
constexpr int kMidBatch = kBatch + kBatch / 4;             // 160

static_assert(kBatch % W == 0 && kMidBatch % W == 0, "a batch holds whole vectors");
static_assert(NR % W == 0 || W % NR == 0, "tile columns sit in whole blocks");

// For the engine's vectors, and (V = vs) the 4-lane ones below.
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
    TARVIX_VOPAQUE(v);
    return v;
}

// Helpers that take or return a vector by value are always inlined: on
// Windows a call would pass it through a stack slot that GCC does not align.
static TARVIX_ALWAYS_INLINE vd vsqrt(vd s) {
#if defined(TARVIX_VSQRT)
    return (vd)TARVIX_VSQRT(s);
#else
    vd r;
    for (int l = 0; l < W; ++l) r[l] = tarvix_sqrt(s[l]);
    return r;
#endif
}

static TARVIX_ALWAYS_INLINE vd vset1(double x) {
#if defined(TARVIX_VSET1)
    return (vd)TARVIX_VSET1(x);
#else
    vd v;
    TARVIX_UNROLL for (int l = 0; l < W; ++l) v[l] = x;
    return v;
#endif
}

// Whether a run of 2 to W - 1 pairs at the end of an observation's pairs
// takes one vector of pairs, its lanes past the run masked, rather than
// one pair at a time.
#if defined(TARVIX_VLOAD_FIRST)
constexpr bool kTails = true;
#else
constexpr bool kTails = false;
#endif

// Lanes 0 .. m - 1 of p, those of xi beyond (m = W: a plain load). A
// masked run's lanes past it so take zero differences.
static TARVIX_ALWAYS_INLINE vd vload_lanes(const double* p, int m, vd xi) {
#if defined(TARVIX_VLOAD_FIRST)
    if (m < W) return (vd)TARVIX_VLOAD_FIRST(p, m, xi);
#endif
    (void)xi;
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
template <bool InMul>
static TARVIX_ALWAYS_INLINE vd vmul_broadcast(vd a, const double* b) {
#if defined(TARVIX_VMUL_BROADCAST)
    if (InMul) return TARVIX_VMUL_BROADCAST(a, b);
#endif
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
    constexpr int W = sizeof(V) / 8;
#if defined(__clang__)
    V r;
    TARVIX_UNROLL for (int l = 0; l < W; ++l) r[l] = v[l < M ? (l + q) % M : l];
    return r;
#else
    typename LaneIndex<sizeof(V)>::type m;
    TARVIX_UNROLL for (int l = 0; l < W; ++l) m[l] = l < M ? (l + q) % M : l;
    return __builtin_shuffle(v, m);
#endif
}

// Lane l of the result: lane idx(l) of a, or for idx(l) >= W lane idx(l) - W
// of b (constant indices once unrolled: one two-source permute).
template <class V, class Index>
static TARVIX_ALWAYS_INLINE V vselect2(V a, V b, Index idx) {
    constexpr int W = sizeof(V) / 8;
#if defined(__clang__)
    V r;
    TARVIX_UNROLL for (int l = 0; l < W; ++l) r[l] = idx(l) < W ? a[idx(l)] : b[idx(l) - W];
    return r;
#else
    typename LaneIndex<sizeof(V)>::type m;
    TARVIX_UNROLL for (int l = 0; l < W; ++l) m[l] = idx(l);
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
// element from its own lane.
template <bool Out>
static TARVIX_ALWAYS_INLINE void convert_rotated(double* e, std::int64_t le, double* v, std::int64_t lv, int M) {
    TARVIX_UNROLL for (int q = 0; 2 * q <= M; ++q)
        TARVIX_UNROLL for (int l = 0; l < M; ++l) {
            const RotatedLane a = rotated_lane(q, l, M);
            double& x = e[a.row + a.col * le];
            double& y = v[l + q * lv];
            if (!Out)
                y = x;
            else if (a.own)
                x = y;
        }
}

#if defined(TARVIX_TRANSPOSE)
// Provided by the includer: u[c][l] becomes u[l][c] (a W x W transpose).
static inline void vtranspose(vd* u);
// Provided by the includer: coordinates c < m <= W / 2 of the W pairs
// (u[c][l]: pair l) into dst + l * stride + c. It may also store zeros
// at c < 2 (m <= 2) or c < 4: the layouts leave room for them.
static inline void vstore_short(const vd* u, int m, double* dst, std::int64_t stride);
#endif

// Tile height in vectors: one vector for p up to W (a taller tile would only
// multiply padding), two below 64 (at 8 lanes 256, or 40 in the one-pass
// tuning) and three beyond: fewer loads per product, and where K and the
// panel no longer fit in L2, a third of the panel's traffic of one-vector
// tiles.
template <bool Split>
static inline int tile_vectors(std::int64_t p) {
    if (p <= W) return 1;
    if (W == 8) return p < (Split ? 256 : 40) ? 2 : 3;
    return p < 64 ? 2 : 3;
}

static inline std::int64_t gcd(std::int64_t a, std::int64_t b) { return b == 0 ? a : gcd(b, a % b); }

// Tile width: NR columns, 8 at 8 lanes (eight accumulators per row vector,
// each broadcast line read whole). Either way, at 4 and 8 lanes a tile is
// one coordinate block wide.
constexpr int kTileColumns = W == 8 ? 8 : NR;

template <bool Split>
static inline std::int64_t padded(std::int64_t p) {
    const std::int64_t mr = tile_vectors<Split>(p) * W, nc = kTileColumns;
    const std::int64_t step = mr / gcd(mr, nc) * nc;  // whole tiles both ways
    return (p + step - 1) / step * step;
}

// Slots of a tile panel: twice kBatch for the 24-row tiles of the AVX-512
// engine, which each take twice the products per load and store of their
// accumulators, and for the AVX2 engine's two-vector tiles, whose fixed
// cost per tile then comes half as often per pair; in the AVX-512 engine's
// one-pass tuning (not Split, see accumulate_with()), its two-vector tiles
// too. The AVX2 engine's three-vector tiles (from p = 64) take 160: a
// tile's rows and its columns' block (20 KB) still fit a 32 KB L1 cache.
template <bool Split>
static constexpr int tile_batch(int mv) {
    return (W == 8 && mv == 3) || (W == 8 && mv == 2 && !Split) || (W == 4 && mv == 2) ? kMaxBatch
           : W == 4 && mv == 3 ? kMidBatch : kBatch;
}

// One coordinate block of a tile panel.
template <bool Split>
static constexpr std::int64_t panel_block(int mv) { return std::int64_t(tile_batch<Split>(mv)) * W; }

template <bool Split>
static inline std::int64_t panel_doubles(std::int64_t p) {
    return padded<Split>(p) * tile_batch<Split>(tile_vectors<Split>(p));
}

// p up to this takes the small-p kernel, whose accumulators then fill 12
// of AVX2's 16 registers or 8 of AVX-512's 32 (at 2 lanes, none: there it
// is no faster than the tiles; from p = 9 the strips below need fewer
// lanes). In the one-pass tuning at 8 lanes, up to 31 (from 32, the
// tiles): at p = 16 columns 0 to 7 take two row vectors each, 24
// accumulators in all; at p = 24 three, in two passes over the slots (see
// small_batch), where the tiles would compute padding columns and whole
// diagonal blocks. Other p are folded (see folded_columns).
constexpr int kSmallP = W >= 4 ? 8 : 0;
constexpr int kWideSmallP = W == 8 ? 31 : kSmallP;
static_assert(kWideSmallP <= 31, "accumulate_small() has cases up to 31");
template <bool Split>
static constexpr int small_p_max() { return Split ? kSmallP : kWideSmallP; }

// In the one-pass tuning (see small_accumulate), p up to kProductsP takes
// products_accumulate and p up to kInterleavedP interleaved_accumulate
// (below): 8-lane engines with 4-lane vectors, masked loads and transposes
// only.
#if defined(TARVIX_STRIP_VBYTES) && TARVIX_STRIP_VBYTES < TARVIX_VBYTES && defined(TARVIX_VLOAD_FIRST) && \
    defined(TARVIX_TRANSPOSE)
#define TARVIX_UNBATCHED_SMALL 1
constexpr int kProductsP = 3, kInterleavedP = 6;
#else
constexpr int kProductsP = 0, kInterleavedP = 0;
#endif
template <bool Split>
static constexpr bool takes_products(std::int64_t p) { return !Split && p >= 1 && p <= kProductsP; }
template <bool Split>
static constexpr bool takes_interleaved(std::int64_t p) { return !Split && p > kProductsP && p <= kInterleavedP; }
// interleaved_accumulate's second panel starts this many doubles (2 KB)
// past the end of the first: at p = 4 a panel is 4 KB, and stores into one
// panel 4 KB from the loads of the other make those loads wait as if they
// read the stores' addresses (4K aliasing).
constexpr int kPanelSkew = 256;

// The small-p panel's slot stride: p rounded up to whole vectors, of 4
// lanes where those take p (at 8 lanes, p <= 4: see small_accumulate).
static constexpr std::int64_t small_stride(std::int64_t p) {
#if defined(TARVIX_STRIP_VBYTES) && TARVIX_STRIP_VBYTES < TARVIX_VBYTES
    if (p <= 4) return 4;
#endif
    return (p + W - 1) / W * W;
}

#if defined(TARVIX_STRIP_VBYTES)
// Above kSmallP and up to this, column strips (accumulate_strips, but see
// takes_strips): their divisions run among the products and p is padded to
// 4 only; beyond, they are no faster than the tiles, and each stride is
// code.
constexpr int kStripP = 72;
constexpr int kStripMV = TARVIX_STRIP_MV;  // row vectors per strip tile
static_assert(kSmallP >= 8 && kStripP <= 72 && kStripMV <= 6,
              "accumulate_strips() has cases for strides 12 to 72 and tiles up to 6 vectors high");
#else
constexpr int kStripP = 0;
#endif

// The strips' slot stride: p rounded up to whole strip vectors (4 lanes).
static constexpr std::int64_t strip_stride(std::int64_t p) { return (p + 3) / 4 * 4; }

// Slots of a strip panel: from p = 25 a batch's panel would no longer fit
// in a 32 KB L1 cache beside K.
static constexpr int strip_slots(std::int64_t s) { return s <= 24 ? kBatch : 32; }

// At 4 and 8 lanes the tiles, one coordinate block wide, divide in the
// update: each column block's top tile divides the block of its first
// column, so that the divider works while the multipliers do.
constexpr bool kLateTiles = W >= 4;

// Whether p takes the strips. Beyond 32, at 8 lanes only when the strips
// pad p less than the tiles (p mod 8 from 1 to 4), and at 4 lanes never.
// That is the Split tuning (see accumulate_with()), where 8 lanes multiply
// no faster than 4; otherwise the 8-lane tiles multiply at twice the
// strips' 4-lane rate, and the strips take no p (up to 31, the small-p
// kernel).
template <bool Split>
static constexpr bool strip_stride_taken(std::int64_t s) {
    return W == 8 && !Split ? false : s <= 32 || (W == 8 && s % 8 != 0);
}
template <bool Split>
static inline bool takes_strips(std::int64_t p) {
    return p > small_p_max<Split>() && p <= kStripP && strip_stride_taken<Split>(strip_stride(p));
}

// Slots of a panel of up to cap slots: all the pairs when they are fewer
// (a small call then zero-fills little scratch).
static inline std::int64_t panel_slots(std::int64_t n, std::int64_t cap) {
    const std::int64_t pairs = n < 2 ? 0 : n * (n - 1) / 2;
    return pairs < cap ? (pairs + W - 1) / W * W : cap;
}

// W more than the panel needs: the engines align it to a whole vector.
template <bool Split>
static std::size_t scratch_doubles_with(int n, int p) {
    if (takes_products<Split>(p)) return W;  // none
    if (p >= 1 && p <= small_p_max<Split>()) {
        const std::int64_t slots = panel_slots(n, kBatch);
        if (takes_interleaved<Split>(p))
            return static_cast<std::size_t>((2 * slots + p) * small_stride(p) + kPanelSkew + W);
        return static_cast<std::size_t>((slots + p) * small_stride(p) + slots + W);
    }
    if (takes_strips<Split>(p)) {
        const std::int64_t s = strip_stride(p);
        const std::int64_t slots = panel_slots(n, strip_slots(s));
        return static_cast<std::size_t>((slots + s) * s + slots + W);
    }
    return static_cast<std::size_t>(panel_doubles<Split>(p) + tile_batch<Split>(tile_vectors<Split>(p)) + W);  // and the distances
}

static inline double* vector_aligned(double* u) {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(u), m = TARVIX_VBYTES - 1;
    return reinterpret_cast<double*>((a + m) & ~m);
}

// ---- Step 1: unit vectors ----------------------------------------------

// Where the panel keeps coordinate k of slot t: at t * slot + (k / W) *
// block + k % W. The blocked layout (slot W, block panel_block()) feeds the tiles;
// the slot-major one (slot S, block W) the small-p kernel.
template <std::int64_t Slot, std::int64_t Block>
struct Layout {
    static constexpr std::int64_t slot = Slot, block = Block;
};

// The pair test in every lane at once.
static TARVIX_ALWAYS_INLINE bool all_acceptable(vd s) {
#if defined(TARVIX_VALL_ACCEPTABLE)
    return TARVIX_VALL_ACCEPTABLE(s);
#else
    bool ok = true;
    TARVIX_UNROLL for (int l = 0; l < W; ++l) ok = ok & acceptable(s[l]);
    return ok;
#endif
}

// The distance of one pair (short runs at the end of an observation's
// pairs), or false if it fails the pair test.
static TARVIX_ALWAYS_INLINE bool distance_one(const double* x, std::int64_t n, std::int64_t p,
                                              std::int64_t i, std::int64_t j, double* r) {
    double s = 0.0;
    for (std::int64_t k = 0; k < p; ++k) {
        const double d = x[j + k * n] - x[i + k * n];
        s = s + tarvix_rounded(d * d);
    }
    if (!acceptable(s)) return false;
    *r = tarvix_sqrt(s);
    return true;
}

// The distances of G groups of W pairs (i, j0), ..., (i, j0 + G W - 1):
// rows j0.. are contiguous in X, so each coordinate of W differences is one
// vector load. The groups' sums run side by side, so that their serial
// chains of adds overlap. With m < W (a masked run, one group), only the
// first m lanes are pairs (vload_lanes, sum_start).
template <int G>
static TARVIX_ALWAYS_INLINE bool distance_groups(const double* x, std::int64_t n, std::int64_t p,
                                                 std::int64_t i, std::int64_t j0, double* r, int m = W) {
    vd s[G];
    TARVIX_UNROLL for (int g = 0; g < G; ++g) s[g] = sum_start(m);
    for (std::int64_t k = 0; k < p; ++k) {
        const vd xi = vset1(x[i + k * n]);
        TARVIX_UNROLL for (int g = 0; g < G; ++g) {
            const vd d = vload_lanes(x + j0 + g * W + k * n, m, xi) - xi;
            s[g] = s[g] + vrounded(d * d);
        }
    }
    bool ok = true;
    TARVIX_UNROLL for (int g = 0; g < G; ++g) ok = ok & all_acceptable(s[g]);
    if (!ok) return false;
    TARVIX_UNROLL for (int g = 0; g < G; ++g) vstore(r + g * W, vsqrt(s[g]));
    return true;
}

// The unit vector of pair (i, j) at distance r, lane by lane (without
// Divide, its differences).
template <class L, bool Divide>
static TARVIX_ALWAYS_INLINE void store_one(const double* x, std::int64_t n, std::int64_t p,
                                           std::int64_t i, std::int64_t j, double r, double* slot) {
    for (std::int64_t k = 0; k < p; ++k) {
        const double d = x[j + k * n] - x[i + k * n];
        slot[(k / W) * L::block + k % W] = Divide ? d / r : d;
    }
}

// The unit vectors of W pairs (i, j0), ..., (i, j0 + W - 1) whose distances
// are r, into W slots.
template <class L>
static TARVIX_ALWAYS_INLINE void store_group(const double* x, std::int64_t n, std::int64_t p,
                                             std::int64_t i, std::int64_t j0, vd r, double* slot,
                                             int m = W) {
#if defined(TARVIX_TRANSPOSE)
    // W coordinates at a time, turned from lanes of pairs into lanes of
    // coordinates: one store per pair. Coordinates past p are stored as zero.
    for (std::int64_t k0 = 0; k0 < p; k0 += W) {
        double* dst = slot + (k0 / W) * L::block;
        if (p - k0 <= W / 2 && W > 2) {
            // a short last block: up to W / 2 coordinates (zeros past p), a
            // narrower transpose (vstore_short, defined by the includer)
            const int mk = static_cast<int>(p - k0);
            vd u[W / 2];
            TARVIX_UNROLL for (int c = 0; c < W / 2; ++c) {
                const std::int64_t k = k0 + c;
                u[c] = vset1(0.0);
                if (c < mk) {
                    const vd xi = vset1(x[i + k * n]);
                    u[c] = (vload_lanes(x + j0 + k * n, m, xi) - xi) / r;
                }
            }
            vstore_short(u, mk, dst, L::slot);
            break;
        }
        vd u[W];
        TARVIX_UNROLL for (int c = 0; c < W; ++c) {
            const std::int64_t k = k0 + c;
            u[c] = vset1(0.0);
            if (k < p) {
                const vd xi = vset1(x[i + k * n]);
                u[c] = (vload_lanes(x + j0 + k * n, m, xi) - xi) / r;
            }
        }
        vtranspose(u);
        TARVIX_UNROLL for (int l = 0; l < W; ++l) vstore(dst + l * L::slot, u[l]);
    }
#else
    for (std::int64_t k = 0; k < p; ++k) {
        const vd xi = vset1(x[i + k * n]);
        const vd u = (vload_lanes(x + j0 + k * n, m, xi) - xi) / r;
        double* dst = slot + (k / W) * L::block + k % W;
        TARVIX_UNROLL for (int l = 0; l < W; ++l) dst[l * L::slot] = u[l];
    }
#endif
}

// Coordinates k0 .. k0 + W - 1 of the differences of G groups of W pairs
// (i, j0), ... into their slots (zeros past p), each group's squares added
// to s[g] in k order. The groups share each coordinate's broadcast of X(i, k).
// With lanes < W (a masked run, one group), only the first lanes are pairs.
// (The short and the whole block spell out the same loop: GCC allocates
// registers worse for one shared helper.)
template <class L, int G>
static TARVIX_ALWAYS_INLINE void difference_block(const double* x, std::int64_t n, std::int64_t p,
                                                  std::int64_t i, std::int64_t j0, std::int64_t k0,
                                                  vd* s, double* slot, int lanes = W) {
    double* dst = slot + (k0 / W) * L::block;
#if defined(TARVIX_TRANSPOSE)
    if (p - k0 <= W / 2 && W > 2) {
        const int m = static_cast<int>(p - k0);
        vd d[G][W / 2];
        TARVIX_UNROLL for (int c = 0; c < W / 2; ++c) {
            const std::int64_t k = k0 + c;
            if (c < m) {
                const vd xi = vset1(x[i + k * n]);
                TARVIX_UNROLL for (int g = 0; g < G; ++g) {
                    d[g][c] = vload_lanes(x + j0 + g * W + k * n, lanes, xi) - xi;
                    s[g] = s[g] + vrounded(d[g][c] * d[g][c]);
                }
            } else {
                TARVIX_UNROLL for (int g = 0; g < G; ++g) d[g][c] = vset1(0.0);
            }
        }
        TARVIX_UNROLL for (int g = 0; g < G; ++g) vstore_short(d[g], m, dst + g * W * L::slot, L::slot);
        return;
    }
    vd d[G][W];
    TARVIX_UNROLL for (int c = 0; c < W; ++c) {
        const std::int64_t k = k0 + c;
        if (k < p) {
            const vd xi = vset1(x[i + k * n]);
            TARVIX_UNROLL for (int g = 0; g < G; ++g) {
                d[g][c] = vload_lanes(x + j0 + g * W + k * n, lanes, xi) - xi;
                s[g] = s[g] + vrounded(d[g][c] * d[g][c]);
            }
        } else {
            TARVIX_UNROLL for (int g = 0; g < G; ++g) d[g][c] = vset1(0.0);
        }
    }
    TARVIX_UNROLL for (int g = 0; g < G; ++g) {
        vtranspose(d[g]);
        TARVIX_UNROLL for (int l = 0; l < W; ++l) vstore(dst + (g * W + l) * L::slot, d[g][l]);
    }
#else
    static_assert(sizeof(L) == 0, "only the engines that transpose keep differences");
#endif
}

// The first coordinate of the last coordinate block.
static constexpr std::int64_t last_block(std::int64_t p) { return (p - 1) / W * W; }

// The last coordinate block k0 .. of W pairs (i, j0), ..., as in
// difference_block, but kept in registers, untransposed (d[c]: coordinate
// k0 + c, zeros past p), for last_store to divide once r is known.
static TARVIX_ALWAYS_INLINE void last_differences(const double* x, std::int64_t n, std::int64_t p,
                                                  std::int64_t i, std::int64_t j0, std::int64_t k0,
                                                  vd* s, vd (&d)[W], int lanes = W) {
    TARVIX_UNROLL for (int c = 0; c < W; ++c) {
        const std::int64_t k = k0 + c;
        if (k < p) {
            const vd xi = vset1(x[i + k * n]);
            d[c] = vload_lanes(x + j0 + k * n, lanes, xi) - xi;
            *s = *s + vrounded(d[c] * d[c]);
        } else {
            d[c] = vset1(0.0);
        }
    }
}

// That block divided by the W pairs' distances r, into their slots.
template <class L>
static TARVIX_ALWAYS_INLINE void last_store(vd* d, vd r, std::int64_t p, std::int64_t k0, double* slot) {
#if defined(TARVIX_TRANSPOSE)
    double* dst = slot + (k0 / W) * L::block;
    TARVIX_UNROLL for (int c = 0; c < W; ++c)
        if (k0 + c < p) d[c] = d[c] / r;
    if (p - k0 <= W / 2 && W > 2) {
        vstore_short(d, static_cast<int>(p - k0), dst, L::slot);
        return;
    }
    vtranspose(d);
    TARVIX_UNROLL for (int l = 0; l < W; ++l) vstore(dst + l * L::slot, d[l]);
#else
    static_assert(sizeof(L) == 0, "only the engines that transpose keep differences");
#endif
}

// Whether two groups of pairs take their differences in one block walk. At
// 4 lanes they then share each broadcast of X(i, k); at 8 lanes GCC folds
// it into each group's subtraction instead, which sharing would turn into
// a broadcast on the vector pipes.
constexpr bool kSharedGroups = W == 4;

// Fills one panel with the next pairs in pair order: first the distances
// of all its pairs (and the pair test, before any division), then their
// unit vectors, whose divisions then have their operands at hand and keep
// the divider busy. (Dividing each group right after its own sums and
// square root kept the divider waiting for them.) Without Divide, it
// stores their differences and, in radii, their distances, for the update
// to divide; with DivideLast as well, the last coordinate block is divided
// all the same. A nonzero P is p, known at compile time (the small-p and
// strip kernels).
template <class L, bool Divide = true, bool DivideLast = false, int P = 0>
struct Filler {
    const double* x;
    std::int64_t n, p;
    std::int64_t i, j;  // the next pair
    double* panel;
    int T;              // slots filled
    int cap = kBatch;   // slots in the panel
    double* radii = nullptr;  // without Divide: the slots' distances

    bool done() const { return i + 1 >= n; }
    std::int64_t pc() const { return P ? P : p; }

    // The next run's pairs: the most of 4 W, 2 W and W up to Widest that the
    // observation's pairs left and the panel's room hold, else with kTails
    // a masked run of 2 to W - 1 pairs (it stores W slots: the next run's,
    // or unused ones, take its last), else one pair.
    template <int Widest>
    int run_pairs() const {
        const std::int64_t room = cap - T;
        const std::int64_t left = n - j < room ? n - j : room;
        return Widest >= 4 * W && left >= 4 * W   ? 4 * W
               : Widest >= 2 * W && left >= 2 * W ? 2 * W
               : left >= W                         ? W
               : kTails && left > 1 && room >= W  ? static_cast<int>(left)
                                                   : 1;
    }

    // Past a run of count pairs.
    void advance(int count) {
        T += count;
        j += count;
        if (j == n) {
            ++i;
            j = i + 1;
        }
    }

    template <bool D>
    struct Mode {};

    // The distances of count pairs (i, j), ... (count = 1, W, 2 W or 4 W, or
    // with kTails 2 to W - 1, a masked run).
    bool first_pass(Mode<true>, std::int64_t i, std::int64_t j, int count, double* r, double*) {
        if (count == 4 * W) return distance_groups<4>(x, n, pc(), i, j, r);
        if (count == 2 * W) return distance_groups<2>(x, n, pc(), i, j, r);
        if (count == W) return distance_groups<1>(x, n, pc(), i, j, r);
        if (kTails && count > 1) return distance_groups<1>(x, n, pc(), i, j, r, count);
        return distance_one(x, n, pc(), i, j, r);
    }

    // Without Divide: also their differences, in the same pass (the squares
    // summed on the way), into their slots.
    bool first_pass(Mode<false>, std::int64_t i, std::int64_t j, int count, double* r, double* slot) {
        if (count == 1) {
            if (!distance_one(x, n, pc(), i, j, r)) return false;
            store_one<L, false>(x, n, pc(), i, j, 0.0, slot);
            if (DivideLast) {
                for (std::int64_t k = last_block(pc()); k < pc(); ++k) {
                    double& u = slot[(k / W) * L::block + k % W];
                    u = u / *r;
                }
            }
            return true;
        }
        if (kTails && count < W) return groups<true>(i, j, count, r, slot);
        return groups<false>(i, j, count, r, slot);
    }

    // Two groups side by side, so that their chains of adds overlap; Masked,
    // one group of count < W pairs.
    template <bool Masked>
    TARVIX_ALWAYS_INLINE bool groups(std::int64_t i, std::int64_t j, int count, double* r, double* slot) {
        const int m = Masked ? count : W;
        const std::int64_t last = DivideLast ? last_block(pc()) : pc();
        for (int g = 0; g < count; g += 2 * W) {
            const bool two = g + W < count;
            vd s[2] = {sum_start(m), vset1(0.0)};
            double* sg = slot + g * L::slot;
            if (two && kSharedGroups && !DivideLast) {
                for (std::int64_t k0 = 0; k0 < pc(); k0 += W) difference_block<L, 2>(x, n, pc(), i, j + g, k0, s, sg);
            } else {
                // (with p a constant, not unrolled: unrolling is slower)
                TARVIX_PRAGMA(GCC unroll 1)
                for (std::int64_t k0 = 0; k0 < last; k0 += W) {
                    difference_block<L, 1>(x, n, pc(), i, j + g, k0, s, sg, m);
                    if (two) difference_block<L, 1>(x, n, pc(), i, j + g + W, k0, s + 1, sg + W * L::slot);
                }
            }
            if (!finish(i, j + g, m, s, two, r + g, sg)) return false;
        }
        return true;
    }

    // The pair test and distances of one or two vectors of pairs (i, j), ...
    // (m pairs in the first) into r, from their sums s; with DivideLast, s
    // holds the blocks before the last, which is then taken and divided
    // into their slots.
    TARVIX_ALWAYS_INLINE bool finish(std::int64_t i, std::int64_t j, int m, vd* s, bool two, double* r,
                                     double* slot) {
        vd d[2][W];
        if (DivideLast) {
            last_differences(x, n, pc(), i, j, last_block(pc()), s, d[0], m);
            if (two) last_differences(x, n, pc(), i, j + W, last_block(pc()), s + 1, d[1]);
        }
        if (!all_acceptable(s[0]) || (two && !all_acceptable(s[1]))) return false;
        const vd r0 = vsqrt(s[0]), r1 = vsqrt(s[1]);
        vstore(r, r0);
        if (two) vstore(r + W, r1);
        if (DivideLast) {
            last_store<L>(d[0], r0, pc(), last_block(pc()), slot);
            if (two) last_store<L>(d[1], r1, pc(), last_block(pc()), slot + W * L::slot);
        }
        return true;
    }

    // The same without Divide (the tiles, and the columns kernels where X's
    // columns alias: see small_accumulate), one coordinate block at a time
    // over the whole batch (with DivideLast, the last block divided at once,
    // as in groups()): the pairs are first cut into vectors of W
    // (a masked run, or one pair, at a run's end), then each block's W
    // columns of X are read down the batch's rows, W sequential streams.
    // (Walking each vector's pairs across all p columns touches 2 p lines
    // of X at once, which when n is near a multiple of 512 share a few L1
    // sets.) Two vectors of one observation's run take each block in one
    // walk, as in groups().
    template <bool B>
    struct ByBlocks {};
    bool fill(ByBlocks<true>) { return fill_by_blocks(); }
    bool fill(ByBlocks<false>) { return fill(); }

    bool fill_by_blocks() {
        static_assert(!Divide, "the first pass of the kernels that divide in the update");
        const std::int64_t pp = pc();
        const std::int64_t last = DivideLast ? last_block(pp) : pp;
        struct Vector {
            std::int64_t i, j;
            int t, m;  // first slot, pairs
        };
        Vector vs[kMaxBatch];
        vd s[kMaxBatch];
        int nv = 0;
        T = 0;
        while (T < cap && i + 1 < n) {
            const int m = run_pairs<W>();
            s[nv] = sum_start(m);
            vs[nv++] = {i, j, T, m};
            advance(m);
        }
        const auto paired = [&](int v) {
            return vs[v].m == W && v + 1 < nv && vs[v + 1].m == W && vs[v + 1].i == vs[v].i;
        };
        // (a masked vector's slots past its pairs are overwritten by the
        // next vector's, in the same block walk, or by a single pair's below)
        for (std::int64_t k0 = 0; k0 < last; k0 += W) {
            for (int v = 0; v < nv; ++v) {
                const Vector& q = vs[v];
                double* slot = panel + std::int64_t(q.t) * L::slot;
                if (paired(v)) {
                    vd s2[2] = {s[v], s[v + 1]};
                    difference_block<L, 2>(x, n, pp, q.i, q.j, k0, s2, slot);
                    s[v] = s2[0];
                    s[v + 1] = s2[1];
                    ++v;
                } else if (q.m > 1) {
                    vd s1 = s[v];  // (through s[v] itself, GCC kept it in memory)
                    if (q.m == W) difference_block<L, 1>(x, n, pp, q.i, q.j, k0, &s1, slot);
                    else difference_block<L, 1>(x, n, pp, q.i, q.j, k0, &s1, slot, q.m);
                    s[v] = s1;
                }
            }
        }
        if (DivideLast) {
            // the last block divided at once, in registers, as in groups()
            for (int v = 0; v < nv; ++v) {
                const Vector& q = vs[v];
                if (q.m == 1) continue;
                const bool two = paired(v);
                vd s2[2] = {s[v], two ? s[v + 1] : vset1(0.0)};
                if (!finish(q.i, q.j, q.m, s2, two, radii + q.t, panel + std::int64_t(q.t) * L::slot)) return false;
                if (two) ++v;
            }
        }
        for (int v = 0; v < nv; ++v) {
            const Vector& q = vs[v];
            if (q.m == 1) {
                if (!first_pass(Mode<false>(), q.i, q.j, 1, radii + q.t, panel + std::int64_t(q.t) * L::slot))
                    return false;
                continue;
            }
            if (DivideLast) continue;
            if (!all_acceptable(s[v])) return false;
            vstore(radii + q.t, vsqrt(s[v]));  // (a masked vector's W lanes: the next vectors' follow)
        }
        return true;
    }

    bool fill() {
        struct Run {
            std::int64_t i, j;
            int t, count;  // first slot, pairs
        };
        Run runs[Divide ? kMaxBatch : 1];  // without Divide, the update divides
        double own[Divide ? kMaxBatch : 1];
        double* r = Divide ? own : radii;
        int runs_n = 0;
        T = 0;
        while (T < cap && i + 1 < n) {
            const int count = run_pairs<4 * W>();
            if (!first_pass(Mode<Divide>(), i, j, count, r + T, panel + std::int64_t(T) * L::slot)) {
                return false;
            }
            if (Divide) runs[runs_n++] = {i, j, T, count};
            advance(count);
        }
        for (int q = 0; q < runs_n; ++q) {
            const Run& run = runs[q];
            double* slot = panel + std::int64_t(run.t) * L::slot;
            if (run.count == 1) {
                store_one<L, Divide>(x, n, pc(), run.i, run.j, r[run.t], slot);
                continue;
            }
            if (kTails && run.count < W) {
                store_group<L>(x, n, pc(), run.i, run.j, vload(r + run.t), slot, run.count);
                continue;
            }
            for (int g = 0; g < run.count; g += W) {
                store_group<L>(x, n, pc(), run.i, run.j + g, vload(r + run.t + g), slot + g * L::slot);
            }
        }
        return true;
    }
};

// ---- Step 2: tile updates ------------------------------------------------

// A broadcast into the engine's vectors, or (V = vs) the 4-lane ones.
template <class V>
static TARVIX_ALWAYS_INLINE V vsplat(double x);

template <>
TARVIX_ALWAYS_INLINE vd vsplat<vd>(double x) { return vset1(x); }

// A slot's coordinates 0 .. N - 1 (in whole vectors V), differences, into
// its unit vector's, in place.
template <int N, class V>
static TARVIX_ALWAYS_INLINE void divide_slot(double* slot, double r) {
    constexpr int L = sizeof(V) / 8, MB = (N + L - 1) / L;
    TARVIX_UNROLL for (int v = 0; v < MB; ++v) {
        vstore(slot + v * L, vload<V>(slot + v * L) / vsplat<V>(r));
    }
}

// The divisions run kAhead slots ahead of the products that read them:
// broadcasts loaded right after the store of their own slot wait for it.
constexpr int kAhead = 8;

// Slots 0 .. T - 1 through product(t), each first through divide(t), kAhead
// slots before its products.
template <class Divide, class Product>
static TARVIX_ALWAYS_INLINE void divide_ahead(int T, const Divide& divide, const Product& product) {
    const int ahead = T < kAhead ? T : kAhead;
    for (int q = 0; q < ahead; ++q) divide(q);
    int t = 0;
    for (; t + kAhead < T; ++t) {
        divide(t + kAhead);
        product(t);
    }
    for (; t < T; ++t) product(t);
}

// Register tile: rows a0 .. a0 + MV * W - 1, columns b0 .. b0 + NC - 1 of K
// (kt points at K(a0, b0), ld is its column stride), over slots 0 .. T - 1
// of a panel with coordinate blocks of Block doubles. Fully unrolled (R's
// default -O2 would not), so that c lives in registers. With Divide (a0 ==
// b0, one block wide), each slot's block a0 is first divided by its
// distance r[t], in place. InMul: see vmul_broadcast.
template <int MV, int NC, std::int64_t Block, bool Divide, bool InMul, bool Rot = false>
static inline void tile_update(double* kt, std::int64_t ld, double* pa,
                               const double* pb, const double* r, int T) {
    static_assert(!Rot || NC == W, "a rotated diagonal block is one block wide");
    // with Rot (a0 = b0: see rotated_tiles), vector 0 is the diagonal block
    // rotated, in columns 0 .. W / 2
    const auto idle = [](int j, int v) { return Rot && v == 0 && 2 * j > W; };
    vd c[NC][MV];
    TARVIX_UNROLL for (int j = 0; j < NC; ++j)
        TARVIX_UNROLL for (int v = 0; v < MV; ++v)
            if (!idle(j, v)) c[j][v] = vload(kt + j * ld + v * W);
    const auto product = [&](int t) __attribute__((always_inline)) {
        vd a[MV];
        TARVIX_UNROLL for (int v = 0; v < MV; ++v) a[v] = vload(pa + v * Block + t * W);
        TARVIX_UNROLL for (int q = 0; Rot && 2 * q <= W; ++q)
            c[q][0] = c[q][0] + rotated_product(a[0], q, W);
        TARVIX_UNROLL for (int j = 0; j < NC; ++j) {
            // column b0 + j: block (b0 + j) / W, lane (b0 + j) % W
            const double* b = pb + (j / W) * Block + t * W + j % W;
            TARVIX_UNROLL for (int v = Rot ? 1 : 0; v < MV; ++v) c[j][v] = c[j][v] + vmul_broadcast<InMul>(a[v], b);
        }
    };
    if (Divide) {
        divide_ahead(T, [&](int q) { divide_slot<W, vd>(pa + q * W, r[q]); }, product);
    } else {
        for (int t = 0; t < T; ++t) product(t);
    }
    TARVIX_UNROLL for (int j = 0; j < NC; ++j)
        TARVIX_UNROLL for (int v = 0; v < MV; ++v)
            if (!idle(j, v)) vstore(kt + j * ld + v * W, c[j][v]);
}

// In the AVX-512 engine's one-pass tuning, the tiles' full diagonal blocks
// are rotated as the columns kernels' are (see rotated_blocks): a top
// tile's first row vector takes 5 products a slot and 4 permutes instead
// of 8 products and 8 broadcasts.
template <bool Split>
static constexpr bool rotated_tiles() { return W == 8 && !Split; }

// K's lower triangle (p x p, column stride ld_from) into a copy with column
// stride ld_to: the small-p and strip paths' private, padded copy, and a
// rotated tile diagonal block's lower triangle set aside.
static void copy_lower(double* to, std::int64_t ld_to, const double* from, std::int64_t ld_from,
                       std::int64_t p) {
    for (std::int64_t b = 0; b < p; ++b)
        for (std::int64_t a = b; a < p; ++a) to[a + b * ld_to] = from[a + b * ld_from];
}

// The full diagonal blocks of K (column stride p) into that form in place,
// vector q in column h + q of block h, over the block's entries above the
// diagonal (unspecified), or with Out back.
template <bool Out>
static void rotate_diagonals(double* k, std::int64_t p) {
    for (std::int64_t h = 0; h + W <= p; h += W) {
        double* kb = k + h + h * p;
        double t[W * W];  // the block's lower triangle, column stride W
        if (!Out) copy_lower(t, W, kb, p, W);
        convert_rotated<Out>(t, W, kb, p, W);
        if (Out) copy_lower(kb, p, t, W, W);
    }
}

// The tile of MV row vectors at K(a0, b0); one that reaches past p works on
// a copy and writes back only what lies in K.
template <int MV, int NC, std::int64_t Block, bool Divide, bool InMul, bool Rot = false>
static TARVIX_ALWAYS_INLINE void tile_at(double* k, std::int64_t p, std::int64_t a0, std::int64_t b0,
                                         double* u, const double* r, int T) {
    constexpr int MR = MV * W;
    double* pa = u + (a0 / W) * Block;
    const double* pb = u + (b0 / W) * Block + b0 % W;
    if (a0 + MR <= p && b0 + NC <= p) {
        tile_update<MV, NC, Block, Divide, InMul, Rot>(k + a0 + b0 * p, p, pa, pb, r, T);
        return;
    }
    double tmp[NC * MR] = {};
    const std::int64_t rows = p - a0 < MR ? p - a0 : MR;
    const std::int64_t cols = p - b0 < NC ? p - b0 : NC;
    for (std::int64_t c = 0; c < cols; ++c)
        for (std::int64_t q = 0; q < rows; ++q) tmp[c * MR + q] = k[a0 + q + (b0 + c) * p];
    tile_update<MV, NC, Block, Divide, InMul, Rot>(tmp, MR, pa, pb, r, T);
    for (std::int64_t c = 0; c < cols; ++c)
        for (std::int64_t q = 0; q < rows; ++q) k[a0 + q + (b0 + c) * p] = tmp[c * MR + q];
}

// Rows of K per band (a multiple of every tile height): a band's rows of
// the panel, up to 240 coordinates of 160 or 256 slots (0.3 or 0.5 MB), stay
// in a 1 MB L2 cache while all column blocks pass over them.
constexpr std::int64_t kBandRows = 240;

// At 4 lanes, among two-vector tiles (p = 33 to 63), a one-vector top
// tile with a two-vector tile below it is taken as one three-vector tile:
// its divisions then run among three vectors' products, not one's, and a
// tile start is saved.
constexpr bool kMergedTop = W == 4;

// A column block's top tile at K(a0, b0), in a band that ends at row e, as
// many vectors high as the whole tiles below it leave (but see
// kMergedTop); Rot, its diagonal block rotated. Returns the row below it.
template <int MV, bool Late, bool Split, bool Rot>
static TARVIX_ALWAYS_INLINE std::int64_t top_tile(double* k, std::int64_t p, std::int64_t a0, std::int64_t b0,
                                                  std::int64_t e, double* u, const double* r, int T) {
    constexpr int NC = kTileColumns;
    constexpr bool InMul = Split;
    constexpr std::int64_t block = panel_block<Split>(MV);
    switch (MV > 1 ? (e - a0) / W % MV : 0) {
        case 1:
            if (kMergedTop && MV == 2 && a0 + W < e) {  // (4 lanes: never rotated)
                tile_at<(MV == 2 ? 3 : 1), NC, block, Late, InMul>(k, p, a0, b0, u, r, T);
                return a0 + 3 * W;
            }
            tile_at<1, NC, block, Late, InMul, Rot>(k, p, a0, b0, u, r, T);
            return a0 + W;
        case 2:
            tile_at<(MV > 2 ? 2 : 1), NC, block, Late, InMul, Rot>(k, p, a0, b0, u, r, T);
            return a0 + 2 * W;
        default:
            tile_at<MV, NC, block, Late, InMul, Rot>(k, p, a0, b0, u, r, T);
            return a0 + MV * W;
    }
}

// Every tile of the lower triangle, each over all T slots in order, band by
// band of rows, and in each band column block by column block: the block's
// broadcast coordinates stay in L1 while the band's row blocks stream past.
// Bands are counted
// from p rounded up to whole vectors, so that their edges fall between
// whole tiles. A column block's tiles start at the coordinate block that
// holds its first column, the top one only as many vectors high as the
// whole tiles below it leave down to its band's end (but see kMergedTop),
// so that tall tiles compute no more of the upper triangle or of the
// padding than one-vector tiles would.
// Late, the panel holds differences on entry and unit vectors on return, r
// the distances: bands top to bottom and in each the column blocks right to
// left, each top tile first dividing the block of its own first rows, which
// only this band's column blocks to its left and later bands read. Split:
// the tuning (see accumulate_with()), whose tiles broadcast in the
// multiplies.
template <int MV, bool Late, bool Split>
static void update(double* k, std::int64_t p, double* u, const double* r, int T) {
    constexpr bool kRotTiles = rotated_tiles<Split>() && Late;
    constexpr int MR = MV * W, NC = kTileColumns;
    constexpr bool InMul = Split;
    constexpr std::int64_t block = panel_block<Split>(MV);
    static_assert(!Late || NC == W, "late tiles are one coordinate block wide");
    static_assert(kBandRows % MR == 0, "bands hold whole tiles");
    const std::int64_t end = (p + W - 1) / W * W;
    const std::int64_t bands = (end + kBandRows - 1) / kBandRows;
    for (std::int64_t q = bands - 1; q >= 0; --q) {
        const std::int64_t e = end - q * kBandRows, s = e > kBandRows ? e - kBandRows : 0;
        const std::int64_t cols = e < p ? e : p;
        const std::int64_t first = Late ? (cols - 1) / NC * NC : 0, step = Late ? -NC : NC;
        for (std::int64_t b0 = first; b0 >= 0 && b0 < cols; b0 += step) {
            std::int64_t a0 = b0 / W * W;
            if (a0 < s) {
                a0 = s;  // the column block's top tile lies in an earlier band
            } else if (kRotTiles && a0 == b0 && b0 + W <= p) {
                a0 = top_tile<MV, Late, Split, kRotTiles>(k, p, a0, b0, e, u, r, T);
            } else {
                a0 = top_tile<MV, Late, Split, false>(k, p, a0, b0, e, u, r, T);
            }
            for (; a0 < e; a0 += MR) tile_at<MV, NC, block, false, InMul>(k, p, a0, b0, u, r, T);
        }
    }
}

// ---- 4-lane vectors (AVX2 and AVX-512 engines) ----------------------------

#if defined(TARVIX_STRIP_VBYTES)
// The strips' vectors, also the AVX-512 engine's for p <= 4.
typedef double vs __attribute__((vector_size(TARVIX_STRIP_VBYTES)));
constexpr int SL = TARVIX_STRIP_VBYTES / 8;
static_assert(SL == 4, "strips are 4 columns wide, one vector of rows high");

#if TARVIX_STRIP_VBYTES < TARVIX_VBYTES
#define TARVIX_NARROW_SMALL 1
template <>
TARVIX_ALWAYS_INLINE vs vsplat<vs>(double x) { return (vs)TARVIX_STRIP_SET1(x); }
#endif
#endif

// ---- Small p: the whole triangle in registers ------------------------------

// Column b of the lower triangle is held in the L-lane vectors of rows
// (b / L) * L .. S - 1 (S = p rounded up to whole engine vectors): no padding
// columns, and each slot's row vectors are loaded once for all columns. A
// batch loads the accumulators from a private copy of K (column b at
// kc + b * S), feeds them every slot in order and stores them back. Slot t
// of the slot-major panel holds its unit vector at u + t * S, zeros past p.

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
static TARVIX_ALWAYS_INLINE void small_slot(V (&c)[B1 - B0][(P + sizeof(V) / 8 - 1) / (sizeof(V) / 8)],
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
static __attribute__((noinline)) void small_columns(double* kc, double* u, const double* r, int T) {
    constexpr int L = sizeof(V) / 8, MB = (P + L - 1) / L;
    constexpr std::int64_t S = small_stride(P);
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
    const auto product = [&](int t) __attribute__((always_inline)) { small_slot<P, V, B0, B1, Rot>(c, u + t * S); };
    if (Late) {
        divide_ahead(T, [&](int q) { divide_slot<DivN, V>(u + q * S, r[q]); }, product);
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
static TARVIX_ALWAYS_INLINE void small_batch(double* kc, double* u, const double* r, int T) {
    if (P <= 16) {
        small_columns<P, V, Late, DivN, 0, P, Rot>(kc, u, r, T);
        return;
    }
    constexpr int B = W, E = P <= 16 ? 2 * W : P;  // (for P <= 16, never called)
    small_columns<P, V, Late, DivN, 0, B, Rot>(kc, u, r, T);
    small_columns<P, V, false, DivN, B, E, Rot>(kc, u, r, T);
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
static __attribute__((noinline)) void folded_columns(double* kc, double* u, const double* r, int T) {
    constexpr int F = static_cast<int>(last_block(P)), Q = P - F, H = B0 / W, FB = F / W;
    constexpr bool corner = Rows && B0 + W == F;
    constexpr std::int64_t S = small_stride(P);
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
        const double* slot = u + t * S;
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
        divide_ahead(T, [&](int q) { divide_slot<DivN, vd>(u + q * S, r[q]); }, product);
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

// ---- Tiny p: products first ------------------------------------------------

#if defined(TARVIX_UNBATCHED_SMALL)
// At 8 lanes and p <= 3 (the one-pass tuning, see small_accumulate), each
// group of W pairs of one observation is normalised and at once multiplied
// out in vectors of pairs: element e = (a, b) of the packed lower triangle
// (column by column) takes u_a u_b for all W pairs in one rounded multiply.
// Transposed, lane e of pair l's vector is that pair's product, and one
// rounded add per pair and accumulator vector takes it into element e, pair
// by pair in order: the same roundings as the plain loop. The triangle's
// E = p (p + 1) / 2 elements sit in 8-lane accumulators, the last 1 to 4 in
// a 4-lane one (transposed by vstore_short through a local buffer), all in
// registers for the whole call, so that the adds' serial chain overlaps
// the next groups' divisions instead of following a batch's. No scratch.
// (From p = 4 the transposes per product cost more than this saves.) A
// group's products go into the accumulators after the next group's are
// formed, so that the one's adds and the other's divisions lie side by side
// in the instruction stream.
template <int P>
static bool products_accumulate(const double* x, std::int64_t n, double* k) {
    constexpr int E = P * (P + 1) / 2;
    constexpr int R = E % W <= SL ? E % W : 0;  // elements in the 4-lane accumulator
    constexpr int NF = (E - R + W - 1) / W;     // 8-lane accumulators
    constexpr int NV = NF + (R ? 1 : 0);        // transposes
    alignas(64) double kp[NV * W] = {};
    alignas(64) double tb[W * SL] = {};
    for (int b = 0, e = 0; b < P; ++b)
        for (int a = b; a < P; ++a) kp[e++] = k[a + b * P];
    vd acc[NF > 0 ? NF : 1];
    TARVIX_UNROLL for (int t = 0; t < NF; ++t) acc[t] = vload(kp + t * W);
    vs tail = vsplat<vs>(0.0);
    if (R) tail = vload<vs>(kp + NF * W);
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
                if (R) tail = tail + vload<vs>(tb + l * SL);
            }
        }
    };
    for (std::int64_t i = 0; i + 1 < n; ++i) {
        vd xi[P];
        TARVIX_UNROLL for (int q = 0; q < P; ++q) xi[q] = vset1(x[i + q * n]);
        for (std::int64_t j0 = i + 1; j0 < n; j0 += W) {
            // the lanes past a masked run's m pairs: zero differences, distance 1
            const int m = n - j0 < W ? static_cast<int>(n - j0) : W;
            vd d[P];
            vd s = sum_start(m);
            TARVIX_UNROLL for (int q = 0; q < P; ++q) {
                d[q] = vload_lanes(x + j0 + q * n, m, xi[q]) - xi[q];
                s = s + vrounded(d[q] * d[q]);
            }
            if (!all_acceptable(s)) return false;
            const vd r = vsqrt(s);
            TARVIX_UNROLL for (int q = 0; q < P; ++q) d[q] = d[q] / r;
            vd pr[NV][W];
            TARVIX_UNROLL for (int b = 0, e = 0; b < P; ++b)
                TARVIX_UNROLL for (int a = b; a < P; ++a, ++e) pr[e / W][e % W] = vrounded(d[a] * d[b]);
            TARVIX_UNROLL for (int e = E; e < NV * W; ++e) pr[e / W][e % W] = vset1(0.0);
            TARVIX_UNROLL for (int t = 0; t < NF; ++t) vtranspose(pr[t]);
            take();
            if (R) vstore_short(pr[NV - 1], SL, tb, SL);
            TARVIX_UNROLL for (int t = 0; t < NF; ++t)
                TARVIX_UNROLL for (int l = 0; l < W; ++l) prev[t][l] = pr[t][l];
            mprev = m;
        }
    }
    take();
    TARVIX_UNROLL for (int t = 0; t < NF; ++t) vstore(kp + t * W, acc[t]);
    if (R) vstore(kp + NF * W, tail);
    for (int b = 0, e = 0; b < P; ++b)
        for (int a = b; a < P; ++a) k[a + b * P] = kp[e++];
    return true;
}

// The slot vectors of interleaved_accumulate: 4 lanes for p <= 4, as in
// small_accumulate.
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
// pairs as zeros.
template <int P, std::int64_t S>
struct GroupFiller {
    const double* x;
    std::int64_t n;
    int cap;                    // slots per panel
    std::int64_t i = 0, j = 1;  // the next pair

    // Whether a group still fits a panel with T slots filled.
    bool room(int T) const { return i + 1 < n && T + W <= cap; }

    // p fits one coordinate block: the tile filler's last block, whole.
    // (Not through last_store, the same operations, for GCC's instruction
    // order.)
    TARVIX_ALWAYS_INLINE bool step(double* panel, int& T) {
        static_assert(P <= W, "one coordinate block");
        const int m = n - j < W ? static_cast<int>(n - j) : W;
        vd d[W];
        vd s = sum_start(m);
        last_differences(x, n, P, i, j, 0, &s, d, m);
        if (!all_acceptable(s)) return false;
        const vd r = vsqrt(s);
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
        j += m;
        if (j == n) {
            ++i;
            j = i + 1;
        }
        return true;
    }
};

// At 8 lanes and p = 4 to 6 (the one-pass tuning), batches as in
// small_accumulate, but in two panels: while one batch's slots pass into
// the accumulators (in registers for the whole call), the next batch is
// normalised into the other panel, one group of W pairs after every W
// slots, so that the adds' serial chains overlap its divisions, which
// small_accumulate runs apart from them. (Within one panel, the products'
// broadcast loads of slots stored a few instructions before would wait for
// the stores.) A group is divided in full, in vectors of pairs.
template <int P>
static bool interleaved_accumulate(const double* x, std::int64_t n, double* k, double* u) {
    typedef typename SlotVector<(P <= SL)>::type V;
    constexpr int L = sizeof(V) / 8, MB = (P + L - 1) / L;
    constexpr std::int64_t S = small_stride(P);
    static_assert(S == L * MB && (S == SL || S == W), "a slot is one vector");
    const int cap = static_cast<int>(panel_slots(n, kBatch));
    double* kc = u;
    double* pa = kc + P * S;
    double* pb = pa + std::int64_t(cap) * S + kPanelSkew;
    copy_lower(kc, S, k, P, P);
    rotated_copy<V, true, P, false>(k, kc, S);
    V c[P][MB];
    TARVIX_UNROLL for (int b = 0; b < P; ++b)
        TARVIX_UNROLL for (int v = b / L; v < MB; ++v)
            if (!idle_vector<P, V, true>(b, v)) c[b][v] = vload<V>(kc + b * S + v * L);
    GroupFiller<P, S> next{x, n, cap};
    int ta = 0;
    while (next.room(ta))
        if (!next.step(pa, ta)) return false;
    while (ta > 0) {
        int tb = 0;
        for (int t = 0; t < ta; t += W) {
            if (next.room(tb) && !next.step(pb, tb)) return false;
            TARVIX_UNROLL for (int l = 0; l < W; ++l)
                if (t + l < ta) small_slot<P, V, 0, P, true>(c, pa + std::int64_t(t + l) * S);
        }
        while (next.room(tb))
            if (!next.step(pb, tb)) return false;
        double* done = pa;
        pa = pb;
        pb = done;
        ta = tb;
    }
    TARVIX_UNROLL for (int b = 0; b < P; ++b)
        TARVIX_UNROLL for (int v = b / L; v < MB; ++v)
            if (!idle_vector<P, V, true>(b, v)) vstore(kc + b * S + v * L, c[b][v]);
    copy_lower(k, P, kc, S, P);
    rotated_copy<V, true, P, true>(k, kc, S);
    return true;
}
#else
template <int P>
static bool products_accumulate(const double*, std::int64_t, double*) { return false; }
template <int P>
static bool interleaved_accumulate(const double*, std::int64_t, double*, double*) { return false; }
#endif

// Whether X's columns begin in so few L1 sets (of 64, at 64-byte lines)
// that two vectors of pairs walking all p of them, three lines a column,
// would keep more than twice a 12-way cache's lines in those sets (n near a
// multiple of 512, or of 256 with p > 16).
static inline bool columns_alias(std::int64_t n, std::int64_t p) {
    std::uint64_t sets = 0;
    for (std::int64_t k = 0; k < p && k < 64; ++k) sets |= std::uint64_t(1) << (k * n / 8 % 64);
    return 3 * p > 24 * __builtin_popcountll(sets);
}

// At 8 lanes, p <= 4 takes 4-lane vectors, one per column: the same
// instructions on half the width. There, from p = 3, the divisions also
// move into the update (late), where the 8-lane transposes of the first
// pass cost the most; not at p = 1 or 2, where a slot's vector is mostly
// padding, nor at 4 lanes. That is the Split tuning; otherwise late from
// p = 5 only, where a slot's division is one 8-lane vector, not a 4-lane
// one, and p <= 6 take products_accumulate or interleaved_accumulate
// instead. From p = 9, where p is not a multiple of 8, the first pass
// divides the last coordinate block, 1 to 7 coordinates, in vectors of
// pairs, and the update the others: p divisions per pair, not 16 or 24.
template <int P, bool Split>
static bool small_accumulate(const double* x, std::int64_t n, double* k, double* u) {
    if (takes_products<Split>(P)) return products_accumulate<P>(x, n, k);
    if (takes_interleaved<Split>(P)) return interleaved_accumulate<(P <= kInterleavedP ? P : 1)>(x, n, k, u);
    constexpr std::int64_t S = small_stride(P);
    constexpr bool late = W == 8 && P >= (Split ? 3 : 5);
    const std::int64_t slots = panel_slots(n, kBatch);  // the pairs fill them before a batch would
    double* kc = u + slots * S;
    double* r = kc + P * S;
    copy_lower(kc, S, k, P, P);
    constexpr bool last_early = late && P > W && P % W != 0;
    // (p a constant in the first pass as well: with p at run time, each
    // coordinate takes a compare and a multiply for its address)
    Filler<Layout<S, W>, !late, last_early, P> next{x, n, P, 0, 1, u, 0, static_cast<int>(slots), r};
    // folding needs the partial last block divided in the first pass; at 4
    // lanes, where the first pass divides all, p = 5 to 7 fold too (in one
    // pass; from p = 9 it would take two)
    constexpr bool folded = last_early || (W == 4 && P > W && P < 2 * W);
    constexpr int PF = folded ? P : W + 1;  // (otherwise never called)
    constexpr int DivN = last_early ? static_cast<int>(last_block(P)) : P;
    if (folded) fold_blocks(kc, S, last_block(P));
    constexpr bool rot = !Split;
    rotated_copy<vd, rot, P, false>(k, kc, S);
    // Where X's columns alias in L1, from p = 24, the first pass goes block by
    // block (fill_by_blocks); below, and where they do not alias, walking
    // each vector's pairs across all columns is faster.
    constexpr bool blocks_p = late && W == 8 && !Split && P >= 24;
    using Fill = decltype(next);
    const bool by_blocks = blocks_p && columns_alias(n, P);
    while (!next.done()) {
        if (!(by_blocks ? next.fill(typename Fill::template ByBlocks<blocks_p>()) : next.fill())) return false;
#if defined(TARVIX_NARROW_SMALL)
        if (P <= SL) {
            small_batch<(P <= SL ? P : 1), vs, late>(kc, u, r, next.T);
            continue;
        }
#endif
        if (folded) {
            // (the arguments of passes that P has not: any valid ones)
            constexpr int FB = static_cast<int>(last_block(PF)) / W;
            constexpr int P2 = FB == 2 ? PF : 2 * W + 1, P3 = FB == 3 ? PF : 3 * W + 1;
            if (FB == 1) folded_columns<PF, 0, 0, 1, true, late, DivN>(kc, u, r, next.T);
            if (FB == 2) {
                folded_columns<P2, 0, 0, 2, true, late, DivN>(kc, u, r, next.T);
                folded_columns<P2, W, 1, 2, true, false, DivN>(kc, u, r, next.T);
            }
            if (FB == 3) {
                folded_columns<P3, 0, 0, 2, true, late, DivN>(kc, u, r, next.T);
                folded_columns<P3, 0, 2, 3, false, false, DivN>(kc, u, r, next.T);
                folded_columns<P3, W, 1, 3, true, false, DivN>(kc, u, r, next.T);
                folded_columns<P3, 2 * W, 2, 3, true, false, DivN>(kc, u, r, next.T);
            }
            continue;
        }
        small_batch<(folded ? 1 : P), vd, late, (folded ? 1 : DivN), rot>(kc, u, r, next.T);
    }
    if (folded) fold_blocks(kc, S, last_block(P));
    copy_lower(k, P, kc, S, P);
    rotated_copy<vd, rot, P, true>(k, kc, S);
    return true;
}

template <bool Split>
static bool accumulate_small(const double* x, std::int64_t n, std::int64_t p, double* k, double* u) {
    switch (p) {
#define TARVIX_SMALL(P) \
    case P:             \
        return small_accumulate<(P <= small_p_max<Split>() ? P : 1), Split>(x, n, k, u);
        TARVIX_SMALL(1) TARVIX_SMALL(2) TARVIX_SMALL(3) TARVIX_SMALL(4)
        TARVIX_SMALL(5) TARVIX_SMALL(6) TARVIX_SMALL(7) TARVIX_SMALL(8)
        TARVIX_SMALL(9) TARVIX_SMALL(10) TARVIX_SMALL(11) TARVIX_SMALL(12)
        TARVIX_SMALL(13) TARVIX_SMALL(14) TARVIX_SMALL(15) TARVIX_SMALL(16)
        TARVIX_SMALL(17) TARVIX_SMALL(18) TARVIX_SMALL(19) TARVIX_SMALL(20)
        TARVIX_SMALL(21) TARVIX_SMALL(22) TARVIX_SMALL(23) TARVIX_SMALL(24)
        TARVIX_SMALL(25) TARVIX_SMALL(26) TARVIX_SMALL(27) TARVIX_SMALL(28)
        TARVIX_SMALL(29) TARVIX_SMALL(30) TARVIX_SMALL(31)
#undef TARVIX_SMALL
    }
    return false;
}

// ---- Middle p: column strips over a slot-major panel -----------------------

#if defined(TARVIX_STRIP_VBYTES)
// K is kept as a private copy kc padded to S x S (S = p rounded up to whole
// strip vectors of SL lanes, column stride S), and the panel slot-major with
// stride S. Column strips of 4 columns b0 .. b0 + 3 (b0 a multiple of SL)
// are cut into register tiles of up to kStripMV row vectors, from the
// strip's diagonal block down: only the diagonal blocks' upper halves and
// the padding past p are computed in vain. Padding coordinates are zero, so
// padding rows and columns of kc take only zero products, and no element of
// the lower triangle is touched by any product but its own.

// One slot's products into rows a0 .. a0 + MV * SL - 1, columns b0 .. b0 + 3
// (pa, pb: the slot's coordinates a0 and b0).
template <int MV, std::int64_t S>
static TARVIX_ALWAYS_INLINE void strip_slot(vs (&c)[SL][MV], const double* pa, const double* pb) {
    vs a[MV];
    TARVIX_UNROLL for (int v = 0; v < MV; ++v) a[v] = vload<vs>(pa + v * SL);
    TARVIX_UNROLL for (int j = 0; j < SL; ++j) {
        const vs b = vsplat<vs>(pb[j]);
        TARVIX_UNROLL for (int v = 0; v < MV; ++v) c[j][v] = c[j][v] + vrounded(a[v] * b);
    }
}

// Rows a0 .. a0 + MV * SL - 1, columns b0 .. b0 + 3 of kc (kt at kc(a0, b0)),
// over slots 0 .. T - 1 (pa, pb: the slots' coordinates a0 and b0). With
// Divide (a0 == b0), each slot's coordinates a0 .. a0 + SL - 1 are first
// divided by its distance r[t], in place.
template <int MV, bool Divide, std::int64_t S>
static TARVIX_ALWAYS_INLINE void strip_tile(double* kt, double* pa, const double* pb, const double* r,
                                            int T) {
    vs c[SL][MV];
    TARVIX_UNROLL for (int j = 0; j < SL; ++j)
        TARVIX_UNROLL for (int v = 0; v < MV; ++v) c[j][v] = vload<vs>(kt + j * S + v * SL);
    const auto product = [&](int t) { strip_slot<MV, S>(c, pa + t * S, pb + t * S); };
    if (Divide) {
        divide_ahead(T, [&](int q) { divide_slot<SL, vs>(pa + q * S, r[q]); }, product);
    } else {
        for (int t = 0; t < T; ++t) product(t);
    }
    TARVIX_UNROLL for (int j = 0; j < SL; ++j)
        TARVIX_UNROLL for (int v = 0; v < MV; ++v) vstore(kt + j * S + v * SL, c[j][v]);
}

// The two rightmost strips in one pass over the slots (columns S - 8 ..
// S - 1, rows from each strip's diagonal block): the divisions of both
// blocks (of the right one's only with DivideRight) run among the products
// of both strips, which alone would leave the divider or the multipliers
// idle. With Columns < 4, the right strip has only its columns below p:
// the others would take zero products (used at p = 9 and 10 only; see
// strip_update).
template <bool DivideRight, std::int64_t S, int Columns>
static TARVIX_ALWAYS_INLINE void last_strips(double* kc, double* u, const double* r, int T) {
    constexpr std::int64_t b0 = S - 2 * SL;
    vs cl[SL][2], cr[Columns];
    TARVIX_UNROLL for (int j = 0; j < SL; ++j) {
        cl[j][0] = vload<vs>(kc + b0 + (b0 + j) * S);
        cl[j][1] = vload<vs>(kc + b0 + SL + (b0 + j) * S);
    }
    TARVIX_UNROLL for (int j = 0; j < Columns; ++j) cr[j] = vload<vs>(kc + b0 + SL + (b0 + SL + j) * S);
    const auto product = [&](int t) {
        const double* pa = u + t * S + b0;
        const vs a0 = vload<vs>(pa), a1 = vload<vs>(pa + SL);
        TARVIX_UNROLL for (int j = 0; j < SL; ++j) {
            const vs b = vsplat<vs>(pa[j]);
            cl[j][0] = cl[j][0] + vrounded(a0 * b);
            cl[j][1] = cl[j][1] + vrounded(a1 * b);
        }
        TARVIX_UNROLL for (int j = 0; j < Columns; ++j) cr[j] = cr[j] + vrounded(a1 * vsplat<vs>(pa[SL + j]));
    };
    divide_ahead(T, [&](int q) {
        divide_slot<(DivideRight ? 2 * SL : SL), vs>(u + q * S + b0, r[q]);
    }, product);
    TARVIX_UNROLL for (int j = 0; j < SL; ++j) {
        vstore(kc + b0 + (b0 + j) * S, cl[j][0]);
        vstore(kc + b0 + SL + (b0 + j) * S, cl[j][1]);
    }
    TARVIX_UNROLL for (int j = 0; j < Columns; ++j) vstore(kc + b0 + SL + (b0 + SL + j) * S, cr[j]);
}

// At 8 lanes, strides whose last coordinate block has 1 to 4 coordinates:
// with 1 or 2, the first pass divides it (see strip_accumulate).
static constexpr bool narrow_last(std::int64_t s) { return W == 8 && s % 8 == 4; }

// The panel holds differences on entry (unit vectors from coordinate
// `divided` on, which is S - 4 or more) and unit vectors on return: strips
// right to left (the two rightmost in one pass), each first dividing its
// own 4 coordinates (which no strip to its right reads), so that the
// divisions spread over the products.
template <std::int64_t S>
static void strip_update(double* kc, std::int64_t p, double* u, const double* r, int T,
                         std::int64_t divided) {
    // the right strip is already divided only with 1 or 2 columns at a
    // narrow_last stride; fewer columns than 4 only where that paid most (1
    // or 2, at S = 12), for the size of the code
    constexpr bool early = narrow_last(S), few = S <= 12;
    constexpr int C1 = few ? 1 : SL, C2 = few ? 2 : SL;
    const bool right = divided > S - SL;
    const std::int64_t columns = p - (S - SL);
    if (few && columns == 1) {
        if (early && !right) last_strips<false, S, C1>(kc, u, r, T);
        else last_strips<true, S, C1>(kc, u, r, T);
    } else if (few && columns == 2) {
        if (early && !right) last_strips<false, S, C2>(kc, u, r, T);
        else last_strips<true, S, C2>(kc, u, r, T);
    } else if (early && !right) {
        last_strips<false, S, SL>(kc, u, r, T);
    } else {
        last_strips<true, S, SL>(kc, u, r, T);
    }
    for (std::int64_t b0 = S - 3 * SL; b0 >= 0; b0 -= SL) {
        for (std::int64_t a0 = b0; a0 < S; a0 += kStripMV * SL) {
            const std::int64_t mv = (S - a0) / SL < kStripMV ? (S - a0) / SL : kStripMV;
            double* kt = kc + a0 + b0 * S;
            const bool top = a0 == b0 && b0 < divided;
            switch (2 * mv + top) {
#define TARVIX_STRIP(MV, D)                                                           \
    case 2 * MV + D:                                                                  \
        strip_tile<(MV <= kStripMV ? MV : 1), D, S>(kt, u + a0, u + b0, r, T);        \
        break;
                TARVIX_STRIP(1, 0) TARVIX_STRIP(2, 0) TARVIX_STRIP(3, 0)
                TARVIX_STRIP(4, 0) TARVIX_STRIP(5, 0) TARVIX_STRIP(6, 0)
                TARVIX_STRIP(1, 1) TARVIX_STRIP(2, 1) TARVIX_STRIP(3, 1)
                TARVIX_STRIP(4, 1) TARVIX_STRIP(5, 1) TARVIX_STRIP(6, 1)
#undef TARVIX_STRIP
            }
        }
    }
}

template <std::int64_t S, bool Early, int P = 0>
static bool strip_loop(const double* x, std::int64_t n, std::int64_t p, double* k, double* u) {
    const std::int64_t slots = panel_slots(n, strip_slots(S));
    double* kc = u + slots * S;
    double* r = kc + S * S;
    copy_lower(kc, S, k, p, p);
    Filler<Layout<S, W>, false, Early, P> next{x, n, p, 0, 1, u, 0, static_cast<int>(slots), r};
    while (!next.done()) {
        if (!next.fill()) return false;
        strip_update<S>(kc, p, u, r, next.T, Early ? last_block(p) : S);
    }
    copy_lower(k, p, kc, S, p);
    return true;
}

// At 8 lanes, a last coordinate block of one or two coordinates is divided
// in the first pass, in vectors of pairs, rather than by the rightmost strip
// in 4-lane vectors of which half or more is padding. And at 8 lanes,
// p = 9 to 16 take a first pass compiled for their p.
template <std::int64_t S>
static bool strip_accumulate(const double* x, std::int64_t n, std::int64_t p, double* k, double* u) {
    constexpr bool early = narrow_last(S);  // p mod 8 from 1 to 4
    constexpr bool known = W == 8 && S <= 16;
    if (known) {  // (otherwise the P below are 0, the strip_loops of any p)
        constexpr int P3 = known ? S - 3 : 0, P2 = known ? S - 2 : 0;
        constexpr int P1 = known ? S - 1 : 0, P0 = known ? S : 0;
        if (early && p == S - 3) return strip_loop<S, early, P3>(x, n, p, k, u);
        if (early && p == S - 2) return strip_loop<S, early, P2>(x, n, p, k, u);
        switch (p - S) {  // (at an early stride, p = S - 3 and S - 2 are above)
            case -3: return strip_loop<S, false, (early ? 0 : P3)>(x, n, p, k, u);
            case -2: return strip_loop<S, false, (early ? 0 : P2)>(x, n, p, k, u);
            case -1: return strip_loop<S, false, P1>(x, n, p, k, u);
            default: return strip_loop<S, false, P0>(x, n, p, k, u);
        }
    }
    if (early && (p - 1) % W < 2) return strip_loop<S, early>(x, n, p, k, u);
    return strip_loop<S, false>(x, n, p, k, u);
}

static bool accumulate_strips(const double* x, std::int64_t n, std::int64_t p, double* k, double* u) {
    switch (strip_stride(p)) {
#define TARVIX_STRIPS(S) \
    case S:              \
        return strip_accumulate<(strip_stride_taken<true>(S) ? S : 12)>(x, n, p, k, u);
        TARVIX_STRIPS(12) TARVIX_STRIPS(16) TARVIX_STRIPS(20)
        TARVIX_STRIPS(24) TARVIX_STRIPS(28) TARVIX_STRIPS(32)
        TARVIX_STRIPS(36) TARVIX_STRIPS(40) TARVIX_STRIPS(44) TARVIX_STRIPS(48)
        TARVIX_STRIPS(52) TARVIX_STRIPS(56) TARVIX_STRIPS(60) TARVIX_STRIPS(64)
        TARVIX_STRIPS(68) TARVIX_STRIPS(72)
#undef TARVIX_STRIPS
    }
    return false;
}
#else
static bool accumulate_strips(const double*, std::int64_t, std::int64_t, double*, double*) { return false; }
#endif

// ---- Large p: register tiles over a blocked panel ---------------------------

template <int MV, bool Split>
static bool accumulate_tiles(const double* x, std::int64_t n, std::int64_t p, double* k, double* u) {
    constexpr bool late = kLateTiles;
    double* r = u + panel_doubles<Split>(p);  // the distances, for the late tiles
    // block by block at 8 lanes in the one-pass tuning (see fill_by_blocks)
    constexpr bool by_blocks = late && W == 8 && !Split;
    using Fill = Filler<Layout<W, panel_block<Split>(MV)>, !late>;
    Fill next{x, n, p, 0, 1, u, 0, tile_batch<Split>(MV), r};
    constexpr bool rot = rotated_tiles<Split>() && late;
    if (rot) rotate_diagonals<false>(k, p);
    while (!next.done()) {
        if (!next.fill(typename Fill::template ByBlocks<by_blocks>())) return false;
        update<MV, late, Split>(k, p, u, r, next.T);
    }
    if (rot) rotate_diagonals<true>(k, p);
    return true;
}

// All pairs of X (n x p, column-major) into the lower triangle of K (p x p).
// Returns false as soon as a pair that cannot be normalised is met. Split:
// tuned for a CPU whose 8-lane operations take two passes through 4-lane
// units (see the includer), where the 4-lane strips take more p
// (takes_strips), the small-p kernel divides late from p = 3, not 5
// (small_accumulate), and the tiles take their broadcasts inside the
// multiplies.
template <bool Split>
static bool accumulate_with(const double* x, int n_, int p_, double* k, double* u) {
    const std::int64_t n = n_, p = p_;
    if (n < 2) return true;
    if (p == 0) return false;  // an empty difference has norm zero
    u = vector_aligned(u);
    if (p <= small_p_max<Split>()) return accumulate_small<Split>(x, n, p, k, u);
    if (takes_strips<Split>(p)) return accumulate_strips(x, n, p, k, u);
    const int mv = tile_vectors<Split>(p);
    if (mv == 1) return accumulate_tiles<1, Split>(x, n, p, k, u);
    if (mv == 2) return accumulate_tiles<2, Split>(x, n, p, k, u);
    return accumulate_tiles<3, Split>(x, n, p, k, u);
}

// The engine's entry points (inline: a unit compiles only those it uses).
inline std::size_t scratch_doubles(int n, int p) { return scratch_doubles_with<false>(n, p); }
inline bool accumulate(const double* x, int n, int p, double* k, double* u) {
    return accumulate_with<false>(x, n, p, k, u);
}

#if defined(TARVIX_VMUL_BROADCAST)
inline std::size_t scratch_doubles_split(int n, int p) { return scratch_doubles_with<true>(n, p); }
inline bool accumulate_split(const double* x, int n, int p, double* k, double* u) {
    return accumulate_with<true>(x, n, p, k, u);
}
#endif
