// Blocked pair engine, one instance per instruction set.
//
// This text is included once per target region by tau_paths.cpp, inside a
// namespace of its own, after TARVIX_VBYTES (bytes per vector) and
// TARVIX_NR (columns per register tile) are defined. It includes nothing.
//
// The work is split into batches of up to kBatch consecutive pairs in pair
// order (a batch may span observations). For each batch:
//   1. normalise: each pair's unit vector is formed with exactly the scalar
//      order of operations (s summed over k ascending, r = sqrt(s), u = d / r),
//      but W pairs at a time, one pair per vector lane;
//   2. update: every register tile of K's lower triangle (diagonal tiles
//      included) is loaded once, takes the batch's products u_a u_b in pair
//      order (one rounded multiply, then one rounded add, per element and
//      pair), and is stored back.
// So each element of K sees the same sequence of roundings as in the plain
// pair loop, whatever the vector width.
//
// Scratch (panel) layout, allocated by the caller and zero-filled once:
//   coordinate k of batch slot t is at u[(k / W) * kBatch * W + t * W + k % W],
//   for k < P = p rounded up to the tile height; coordinates p..P-1 stay zero
//   so that edge tiles read zeros.

typedef double vd __attribute__((vector_size(TARVIX_VBYTES)));

constexpr int W = TARVIX_VBYTES / 8;          // lanes
constexpr int MV = TARVIX_MV;                 // vectors per tile column
constexpr int MR = MV * W;                    // tile height
constexpr int NR = TARVIX_NR;                 // tile width
constexpr int kBatch = 128;                   // pairs per batch
constexpr std::int64_t kPanel = std::int64_t(kBatch) * W;  // one coordinate block

static_assert(kBatch % W == 0, "batch must hold whole vectors");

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

constexpr std::int64_t gcd(std::int64_t a, std::int64_t b) { return b == 0 ? a : gcd(b, a % b); }
constexpr std::int64_t kStep = MR / gcd(MR, NR) * NR;  // lcm: whole tiles both ways

// Height of the padded panel.
static inline std::int64_t padded(std::int64_t p) { return (p + kStep - 1) / kStep * kStep; }

std::size_t scratch_doubles(int p) {
    return static_cast<std::size_t>(padded(p)) * kBatch;
}

// Squared distance test: NaN fails both comparisons.
static inline bool acceptable(double s) {
    return s > tarvix_min_squared && s <= tarvix_max_squared;
}

// One pair, lane by lane (batch edges and short runs).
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

// W pairs (i, j0), ..., (i, j0 + W - 1): rows j0.. are contiguous in X.
static inline bool normalise_group(const double* x, std::int64_t n, std::int64_t p,
                                   std::int64_t i, std::int64_t j0, double* slot) {
    vd s = vset1(0.0);
    for (std::int64_t k = 0; k < p; ++k) {
        const vd d = vload(x + j0 + k * n) - vset1(x[i + k * n]);
        s = s + vrounded(d * d);
    }
    bool ok = true;
    for (int l = 0; l < W; ++l) ok = ok & acceptable(s[l]);
    if (!ok) return false;
    const vd r = vsqrt(s);
    for (std::int64_t k = 0; k < p; ++k) {
        const vd u = (vload(x + j0 + k * n) - vset1(x[i + k * n])) / r;
        double* dst = slot + (k / W) * kPanel + k % W;
        for (int l = 0; l < W; ++l) dst[l * W] = u[l];
    }
    return true;
}

// Register tile: rows a0 .. a0 + MR - 1, columns b0 .. b0 + NR - 1 of K
// (kt points at K(a0, b0), ld is its column stride), over batch slots 0..T-1.
template <int MVt>
static inline void tile_update(double* kt, std::int64_t ld, const double* pa,
                               const double* const* pb, int T) {
    // Fully unrolled (R's default -O2 would not), so that c lives in registers.
    vd c[NR][MVt];
    TARVIX_UNROLL for (int j = 0; j < NR; ++j)
        TARVIX_UNROLL for (int v = 0; v < MVt; ++v) c[j][v] = vload(kt + j * ld + v * W);
    for (int t = 0; t < T; ++t) {
        vd a[MVt];
        TARVIX_UNROLL for (int v = 0; v < MVt; ++v) a[v] = vload(pa + v * kPanel + t * W);
        TARVIX_UNROLL for (int j = 0; j < NR; ++j) {
            const vd b = vset1(pb[j][t * W]);
            TARVIX_UNROLL for (int v = 0; v < MVt; ++v) c[j][v] = c[j][v] + vrounded(a[v] * b);
        }
    }
    TARVIX_UNROLL for (int j = 0; j < NR; ++j)
        TARVIX_UNROLL for (int v = 0; v < MVt; ++v) vstore(kt + j * ld + v * W, c[j][v]);
}

// All register tiles of the lower triangle, diagonal tiles included, each
// MVt * W rows high.
template <int MVt>
static void update_tiles(double* k, std::int64_t p, const double* u, int T) {
    constexpr int MRt = MVt * W;
    for (std::int64_t a0 = 0; a0 < p; a0 += MRt) {
        const double* pa = u + (a0 / W) * kPanel;
        const std::int64_t last = a0 + MRt - 1 < p - 1 ? a0 + MRt - 1 : p - 1;
        for (std::int64_t b0 = 0; b0 <= last; b0 += NR) {
            const double* pb[NR];
            for (int j = 0; j < NR; ++j) {
                pb[j] = u + ((b0 + j) / W) * kPanel + (b0 + j) % W;
            }
            if (a0 + MRt <= p && b0 + NR <= p) {
                tile_update<MVt>(k + a0 + b0 * p, p, pa, pb, T);
                continue;
            }
            // Edge tile: work on a copy, write back only what lies inside K.
            double tmp[NR * MRt] = {};
            const std::int64_t rows = p - a0 < MRt ? p - a0 : MRt;
            const std::int64_t cols = p - b0 < NR ? p - b0 : NR;
            for (std::int64_t j = 0; j < cols; ++j)
                for (std::int64_t r = 0; r < rows; ++r) tmp[j * MRt + r] = k[a0 + r + (b0 + j) * p];
            tile_update<MVt>(tmp, MRt, pa, pb, T);
            for (std::int64_t j = 0; j < cols; ++j)
                for (std::int64_t r = 0; r < rows; ++r) k[a0 + r + (b0 + j) * p] = tmp[j * MRt + r];
        }
    }
}

// Up to one vector of rows, a taller tile would only multiply padding.
static void update(double* k, std::int64_t p, const double* u, int T) {
    if (p <= W) {
        update_tiles<1>(k, p, u, T);
    } else {
        update_tiles<MV>(k, p, u, T);
    }
}

// All pairs of X (n x p, column-major) into the lower triangle of K (p x p).
// Returns false at the first batch holding a pair that cannot be normalised.
bool accumulate(const double* x, int n_, int p_, double* k, double* u) {
    const std::int64_t n = n_, p = p_;
    if (p == 0) return n < 2;  // an empty difference has norm zero
    std::int64_t i = 0, j = 1;
    while (i + 1 < n) {
        int T = 0;
        while (T < kBatch && i + 1 < n) {
            std::int64_t run = n - j;
            if (run > kBatch - T) run = kBatch - T;
            std::int64_t done = 0;
            for (; done + W <= run; done += W) {
                double* slot = u + (T + done) * W;
                if (!normalise_group(x, n, p, i, j + done, slot)) return false;
            }
            for (; done < run; ++done) {
                double* slot = u + (T + done) * W;
                if (!normalise_one(x, n, p, i, j + done, slot)) return false;
            }
            T += static_cast<int>(run);
            j += run;
            if (j == n) {
                ++i;
                j = i + 1;
            }
        }
        update(k, p, u, T);
    }
    return true;
}
