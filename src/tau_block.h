// Blocked pair engine, one instance per instruction set.
//
// This text is included once per target region by tau_paths.cpp, inside a
// namespace of its own, after TARVIX_VBYTES (bytes per vector) is defined,
// and optionally TARVIX_VSQRT, TARVIX_VSET1 (intrinsics) and
// TARVIX_TRANSPOSE (the includer then defines vtranspose). It includes
// nothing, and takes the pair test acceptable() from the includer.
//
// Pairs are taken in batches of up to kBatch consecutive pairs in pair order
// (a batch may span observations). For each batch:
//   1. normalise: each pair's unit vector is formed with exactly the scalar
//      order of operations (s summed over k ascending, r = sqrt(s),
//      u = d / r), W pairs at a time, one pair per vector lane;
//   2. update: every register tile of K's lower triangle (diagonal tiles
//      included) is loaded, takes the batch's products u_a u_b in pair order
//      (one rounded multiply, then one rounded add, per element and pair),
//      and is stored back.
// So each element of K sees the same sequence of roundings as in the plain
// pair loop, whatever the vector width. (Interleaving the next batch's
// normalisation between the tile updates by hand measured slower than
// leaving the overlap to the CPU's out-of-order window.)
//
// Scratch: one panel. Coordinate k of batch slot t sits at
// u[(k / W) * kBatch * W + t * W + k % W] for k < P, p rounded up to whole
// tiles; coordinates p..P-1 are zero (the caller zero-fills the scratch, and
// they are never written but with zeros) so that edge tiles multiply zeros.

typedef double vd __attribute__((vector_size(TARVIX_VBYTES)));

constexpr int W = TARVIX_VBYTES / 8;                        // lanes
constexpr int NR = 4;                                       // tile width
constexpr int kBatch = 128;                                 // pairs per batch
constexpr std::int64_t kPanel = std::int64_t(kBatch) * W;   // one coordinate block

static_assert(kBatch % W == 0, "a batch holds whole vectors");
static_assert(NR % W == 0 || W % NR == 0, "tile columns sit in whole blocks");

static inline vd vload(const double* p) {
    vd v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

static inline void vstore(double* p, vd v) { std::memcpy(p, &v, sizeof v); }

// A product that cannot be fused into the add that follows (tarvix_fp.h).
static inline vd vrounded(vd v) {
    TARVIX_OPAQUE(v);
    return v;
}

static inline vd vsqrt(vd s) {
#if defined(TARVIX_VSQRT)
    return (vd)TARVIX_VSQRT(s);
#else
    vd r;
    for (int l = 0; l < W; ++l) r[l] = std::sqrt(s[l]);
    return r;
#endif
}

static inline vd vset1(double x) {
#if defined(TARVIX_VSET1)
    return (vd)TARVIX_VSET1(x);
#else
    vd v;
    TARVIX_UNROLL for (int l = 0; l < W; ++l) v[l] = x;
    return v;
#endif
}

#if defined(TARVIX_TRANSPOSE)
// Provided by the includer: u[c][l] becomes u[l][c] (a W x W transpose).
static inline void vtranspose(vd* u);
#endif

// Tile height in vectors: one vector for p up to W (a taller tile would only
// multiply padding), two below 160, three beyond (fewer loads per product;
// measured on bench/bench.R's shapes).
static inline int tile_vectors(std::int64_t p) { return p <= W ? 1 : p < 160 ? 2 : 3; }

static inline std::int64_t gcd(std::int64_t a, std::int64_t b) { return b == 0 ? a : gcd(b, a % b); }

static inline std::int64_t padded(std::int64_t p) {
    const std::int64_t mr = tile_vectors(p) * W;
    const std::int64_t step = mr / gcd(mr, NR) * NR;  // whole tiles both ways
    return (p + step - 1) / step * step;
}

static inline std::int64_t panel_doubles(std::int64_t p) { return padded(p) * kBatch; }

std::size_t scratch_doubles(int p) { return static_cast<std::size_t>(panel_doubles(p)); }

// ---- Step 1: unit vectors ----------------------------------------------

// One pair, lane by lane (short runs at the end of an observation's pairs).
static inline bool normalise_one(const double* x, std::int64_t n, std::int64_t p,
                                 std::int64_t i, std::int64_t j, double* slot) {
    double s = 0.0;
    for (std::int64_t k = 0; k < p; ++k) {
        const double d = x[j + k * n] - x[i + k * n];
        s = s + tarvix_rounded(d * d);
    }
    if (!acceptable(s)) return false;
    const double r = std::sqrt(s);
    for (std::int64_t k = 0; k < p; ++k) {
        slot[(k / W) * kPanel + k % W] = (x[j + k * n] - x[i + k * n]) / r;
    }
    return true;
}

// W pairs (i, j0), ..., (i, j0 + W - 1): rows j0.. are contiguous in X, so
// each coordinate of the W differences is one vector load.
static inline bool normalise_group(const double* x, std::int64_t n, std::int64_t p,
                                   std::int64_t i, std::int64_t j0, double* slot) {
    vd s = vset1(0.0);
    for (std::int64_t k = 0; k < p; ++k) {
        const vd d = vload(x + j0 + k * n) - vset1(x[i + k * n]);
        s = s + vrounded(d * d);
    }
    bool ok = true;
    TARVIX_UNROLL for (int l = 0; l < W; ++l) ok = ok & acceptable(s[l]);
    if (!ok) return false;
    const vd r = vsqrt(s);
#if defined(TARVIX_TRANSPOSE)
    // W coordinates at a time, turned from lanes of pairs into lanes of
    // coordinates: one store per pair. Coordinates past p are stored as zero.
    for (std::int64_t k0 = 0; k0 < p; k0 += W) {
        vd u[W];
        TARVIX_UNROLL for (int c = 0; c < W; ++c) {
            const std::int64_t k = k0 + c;
            u[c] = k < p ? (vload(x + j0 + k * n) - vset1(x[i + k * n])) / r : vset1(0.0);
        }
        vtranspose(u);
        double* dst = slot + (k0 / W) * kPanel;
        TARVIX_UNROLL for (int l = 0; l < W; ++l) vstore(dst + l * W, u[l]);
    }
#else
    for (std::int64_t k = 0; k < p; ++k) {
        const vd u = (vload(x + j0 + k * n) - vset1(x[i + k * n])) / r;
        double* dst = slot + (k / W) * kPanel + k % W;
        TARVIX_UNROLL for (int l = 0; l < W; ++l) dst[l * W] = u[l];
    }
#endif
    return true;
}

// Fills one panel with the next pairs in pair order, a step at a time.
struct Filler {
    const double* x;
    std::int64_t n, p;
    std::int64_t i, j;  // the next pair
    double* panel;
    int T;              // slots filled

    bool full() const { return T == kBatch || i + 1 >= n; }

    // One vector of pairs where the run allows, else one pair.
    bool step() {
        const std::int64_t room = kBatch - T;
        const std::int64_t run = n - j < room ? n - j : room;
        double* slot = panel + std::int64_t(T) * W;
        if (run >= W) {
            if (!normalise_group(x, n, p, i, j, slot)) return false;
            T += W;
            j += W;
        } else {
            if (!normalise_one(x, n, p, i, j, slot)) return false;
            T += 1;
            j += 1;
        }
        if (j == n) {
            ++i;
            j = i + 1;
        }
        return true;
    }
};

// ---- Step 2: tile updates ------------------------------------------------

// Register tile: rows a0 .. a0 + MV * W - 1, columns b0 .. b0 + NR - 1 of K
// (kt points at K(a0, b0), ld is its column stride), over slots 0 .. T - 1.
// Fully unrolled (R's default -O2 would not), so that c lives in registers.
template <int MV>
static inline void tile_update(double* kt, std::int64_t ld, const double* pa,
                               const double* pb, int T) {
    vd c[NR][MV];
    TARVIX_UNROLL for (int j = 0; j < NR; ++j)
        TARVIX_UNROLL for (int v = 0; v < MV; ++v) c[j][v] = vload(kt + j * ld + v * W);
    for (int t = 0; t < T; ++t) {
        vd a[MV];
        TARVIX_UNROLL for (int v = 0; v < MV; ++v) a[v] = vload(pa + v * kPanel + t * W);
        TARVIX_UNROLL for (int j = 0; j < NR; ++j) {
            // column b0 + j: block (b0 + j) / W, lane (b0 + j) % W
            const vd b = vset1(pb[(j / W) * kPanel + t * W + j % W]);
            TARVIX_UNROLL for (int v = 0; v < MV; ++v) c[j][v] = c[j][v] + vrounded(a[v] * b);
        }
    }
    TARVIX_UNROLL for (int j = 0; j < NR; ++j)
        TARVIX_UNROLL for (int v = 0; v < MV; ++v) vstore(kt + j * ld + v * W, c[j][v]);
}

// Every tile of the lower triangle, each over all T slots in order.
template <int MV>
static void update(double* k, std::int64_t p, const double* u, int T) {
    constexpr int MR = MV * W;
    for (std::int64_t a0 = 0; a0 < p; a0 += MR) {
        const double* pa = u + (a0 / W) * kPanel;
        const std::int64_t last = a0 + MR - 1 < p - 1 ? a0 + MR - 1 : p - 1;
        for (std::int64_t b0 = 0; b0 <= last; b0 += NR) {
            const double* pb = u + (b0 / W) * kPanel + b0 % W;
            if (a0 + MR <= p && b0 + NR <= p) {
                tile_update<MV>(k + a0 + b0 * p, p, pa, pb, T);
                continue;
            }
            // An edge tile works on a copy and writes back only what lies in K.
            double tmp[NR * MR] = {};
            const std::int64_t rows = p - a0 < MR ? p - a0 : MR;
            const std::int64_t cols = p - b0 < NR ? p - b0 : NR;
            for (std::int64_t c = 0; c < cols; ++c)
                for (std::int64_t r = 0; r < rows; ++r) tmp[c * MR + r] = k[a0 + r + (b0 + c) * p];
            tile_update<MV>(tmp, MR, pa, pb, T);
            for (std::int64_t c = 0; c < cols; ++c)
                for (std::int64_t r = 0; r < rows; ++r) k[a0 + r + (b0 + c) * p] = tmp[c * MR + r];
        }
    }
}

// All pairs of X (n x p, column-major) into the lower triangle of K (p x p).
// Returns false as soon as a pair that cannot be normalised is met.
bool accumulate(const double* x, int n_, int p_, double* k, double* u) {
    const std::int64_t n = n_, p = p_;
    if (n < 2) return true;
    if (p == 0) return false;  // an empty difference has norm zero
    Filler next{x, n, p, 0, 1, u, 0};
    const int mv = tile_vectors(p);
    while (next.i + 1 < n) {
        next.T = 0;
        while (!next.full()) {
            if (!next.step()) return false;
        }
        if (mv == 1) {
            update<1>(k, p, u, next.T);
        } else if (mv == 2) {
            update<2>(k, p, u, next.T);
        } else {
            update<3>(k, p, u, next.T);
        }
    }
    return true;
}
