// The pair engines without R: every shape and data set of the table below
// through the engine that this build chooses and through the plain pair
// loop, both from src/engine*.cpp. Built by tools/cross.sh once per
// target, compiler, flags and engine cap.
//
// Checks, per case:
//   - the same outcome (normalised or not) and the same bits as the plain
//     loop in the lower triangle of K;
//   - nothing written outside K and the engine's scratch (guard words
//     around X, K and the scratch);
//   - X unchanged.
// And over all cases: a digest of the plain loop's outcomes and results
// (scaled and mirrored as the package does), which must be the same on every
// target, so that a compiler that changed the loop and the engines alike is
// caught too.
//
// The inputs come from integer random bits through single IEEE operations
// (integer to double conversions, one division, scaling by powers of two),
// drawn one per statement (the order of a call's arguments is unspecified),
// so they are the same bits everywhere.
#include "../../src/tarvix_fp.h"
#include "../../src/engine.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rng {
    std::uint64_t s;
    std::uint64_t next() {  // splitmix64
        std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // in [0, m)
    std::int64_t below(std::int64_t m) { return static_cast<std::int64_t>(next() % std::uint64_t(m)); }
    // in (0, 1], a multiple of 2^-53
    double unit() { return std::ldexp(static_cast<double>((next() >> 11) + 1), -53); }
    // in (-1, 1)
    double signed_unit() { return std::ldexp(static_cast<double>(std::int64_t(next() >> 10) - (std::int64_t(1) << 53)), -53); }
};

enum Kind { kHeavy, kScaled, kSubnormal, kZeros, kInteger, kCoarse };
const char* const kKindName[] = {"heavy", "scaled", "subnormal", "zeros", "integer", "coarse"};

// n x p, column-major.
std::vector<double> make_data(Kind kind, int n, int p, Rng& g) {
    std::vector<double> x(std::size_t(n) * std::size_t(p));
    for (int c = 0; c < p; ++c) {
        const int shift = (c % 3 == 0) ? 498 : (c % 3 == 1) ? -498 : 0;  // 2^498 ~ 1e150
        for (int r = 0; r < n; ++r) {
            double v = 0.0;
            switch (kind) {
            case kHeavy:  // Cauchy-like: ratio of two uniforms
            case kScaled: {
                const double num = g.signed_unit();
                v = num / g.unit();
                if (kind == kScaled) v = std::ldexp(v, shift);
                break;
            }
            case kSubnormal: {  // subnormal columns beside one that sets the rows apart
                const double m = static_cast<double>(g.below(1 << 20) - (1 << 19));
                v = std::ldexp(m, -1074 + int(g.below(40)));
                if (c == 0) v = static_cast<double>(r) + g.unit();
                break;
            }
            case kZeros:  // +0, -0 and a few values, rows set apart by column 0
                v = g.below(4) == 0 ? g.signed_unit() : (g.below(2) ? 0.0 : -0.0);
                if (c == 0) v = static_cast<double>(r);
                break;
            case kInteger:
                v = static_cast<double>(g.below(2001) - 1000);
                break;
            case kCoarse:  // multiples of 2^-10 with row r near r in column 0
                v = std::ldexp(static_cast<double>(g.below(1 << 12)), -10);
                if (c == 0) v = v + static_cast<double>(r);
                break;
            }
            x[std::size_t(r) + std::size_t(c) * std::size_t(n)] = v;
        }
    }
    return x;
}

// Pair q (from 0, in pair order) of n rows.
void pair_at(int n, std::int64_t q, int& i, int& j) {
    i = 0;
    while (q >= n - 1 - i) {
        q -= n - 1 - i;
        ++i;
    }
    j = i + 1 + int(q);
}

// A guarded buffer: kGuard words on either side of the payload.
constexpr std::size_t kGuard = 64;
const std::uint64_t kCanary = 0x7ff4dead5eedbeefULL;  // a signalling NaN's bits

struct Guarded {
    std::vector<double> buf;
    explicit Guarded(std::size_t n) : buf(n + 2 * kGuard, 0.0) {
        for (std::size_t t = 0; t < kGuard; ++t) {
            std::memcpy(&buf[t], &kCanary, 8);
            std::memcpy(&buf[kGuard + n + t], &kCanary, 8);
        }
    }
    double* data() { return buf.data() + kGuard; }
    bool intact() const {
        const std::size_t n = buf.size() - 2 * kGuard;
        for (std::size_t t = 0; t < kGuard; ++t) {
            if (std::memcmp(&buf[t], &kCanary, 8) || std::memcmp(&buf[kGuard + n + t], &kCanary, 8)) return false;
        }
        return true;
    }
};

struct Digest {
    std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
    void bytes(const void* p, std::size_t n) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (std::size_t t = 0; t < n; ++t) {
            h ^= b[t];
            h *= 0x100000001b3ULL;
        }
    }
    void word(std::uint64_t w) { bytes(&w, 8); }
    // NaNs by value only: the sign and payload of a NaN that an operation
    // makes are the hardware's (x86 sets the sign, ARM and RISC-V do not).
    void values(const std::vector<double>& v) {
        for (double d : v) {
            if (std::isnan(d)) {
                word(0x7ff8000000000000ULL);
            } else {
                bytes(&d, 8);
            }
        }
    }
};

struct Outcome {
    bool ok;
    std::vector<double> k;
};

Outcome run(const tarvix::Engine& e, const double* x, int n, int p, bool& clean) {
    const std::size_t pp = std::size_t(p) * std::size_t(p);
    Guarded k(pp), scratch(e.scratch(n, p));
    Outcome o;
    o.ok = e.accumulate(x, n, p, k.data(), scratch.data());
    o.k.assign(k.data(), k.data() + pp);
    clean = k.intact() && scratch.intact();
    return o;
}

// Scale and mirror as the package does.
void finish(std::vector<double>& k, int n, int p) {
    if (p == 0) return;
    const double c = 2.0 / (static_cast<double>(n) * static_cast<double>(n - 1));
    for (std::int64_t a = 0; a < p; ++a) {
        for (std::int64_t b = 0; b <= a; ++b) {
            const double v = tarvix_rounded(k[a + b * p] * c);
            k[a + b * p] = v;
            k[b + a * p] = v;
        }
    }
}

struct Harness {
    const tarvix::Engine& engine = tarvix::engine();
    Digest digest;
    long cases = 0, failures = 0, rejected = 0;

    void check(const std::string& label, const std::vector<double>& data, int n, int p) {
        ++cases;
        Guarded xg(data.size());
        if (!data.empty()) std::memcpy(xg.data(), data.data(), data.size() * sizeof(double));
        bool clean_ref = true, clean = true;
        Outcome ref = run(tarvix::reference, xg.data(), n, p, clean_ref);
        Outcome got = run(engine, xg.data(), n, p, clean);
        std::string fault;
        if (got.ok != ref.ok) fault = got.ok ? "accepted a failing pair" : "rejected the data";
        if (fault.empty() && ref.ok) {
            for (int a = 0; a < p && fault.empty(); ++a) {
                for (int b = 0; b <= a; ++b) {
                    if (std::memcmp(&got.k[a + std::size_t(b) * p], &ref.k[a + std::size_t(b) * p], 8)) {
                        fault = "K(" + std::to_string(a) + "," + std::to_string(b) + ") differs";
                        break;
                    }
                }
            }
        }
        if (!clean || !clean_ref) fault += " wrote outside K or its scratch";
        if (!xg.intact() || (!data.empty() && std::memcmp(xg.data(), data.data(), data.size() * sizeof(double))))
            fault += " changed X";
        if (!fault.empty()) {
            ++failures;
            if (failures <= 20) std::printf("FAIL %s (n=%d, p=%d): %s\n", label.c_str(), n, p, fault.c_str());
        }
        if (!ref.ok) ++rejected;
        digest.word(std::uint64_t(ref.ok));
        if (ref.ok) {
            finish(ref.k, n, p);
            digest.values(ref.k);
        }
    }
};

}  // namespace

int main() {
    Harness h;
    Rng g{20261220};

    // Shapes: vector widths, tile edges, batches that end inside a run.
    const int ps[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 24, 31, 32, 33, 40, 47, 48, 63, 64, 65, 70,
                      72, 73, 96, 127, 128, 129, 160, 200, 255, 256, 263, 265};
    const int ns[] = {0, 1, 2, 3, 5, 9, 17, 40};
    for (int kind = kHeavy; kind <= kCoarse; ++kind) {
        for (int p : ps) {
            for (int n : ns) {
                std::vector<double> x = make_data(Kind(kind), n, p, g);
                h.check(kKindName[kind], x, n, p);
            }
        }
    }
    for (int p : {1, 3, 7, 10, 20, 28}) {  // many batches
        std::vector<double> x = make_data(kHeavy, 300, p, g);
        h.check("long", x, 300, p);
    }

    // A failing (or just passing) pair at many pair positions: every lane
    // of a vector and every slot of a batch of 128, batch edges, runs that
    // cross observations. Deltas go into column 0 of coarse data, where
    // x + delta - x is exact for the powers of two.
    struct Delta {
        const char* name;
        double v;
    };
    const Delta deltas[] = {
        {"s = 2^-52", std::ldexp(1.0, -26)},
        {"just above 2^-52", std::ldexp(1.0, -26) + std::ldexp(1.0, -40)},
        {"1e-8", 1e-8},
        {"1.5e-8", 1.5e-8},
        {"1e150", 1e150},
        {"1e160", 1e160},
        {"equal", 0.0},
    };
    for (int p : {1, 3, 9, 31}) {
        const int n = 40;
        const std::vector<double> base = make_data(kCoarse, n, p, g);
        std::vector<std::int64_t> qs;
        for (std::int64_t q = 0; q < 140; ++q) qs.push_back(q);
        for (std::int64_t q : {250, 255, 256, 257, 383, 384, 500, 700, 778, 779}) qs.push_back(q);
        for (std::int64_t q : qs) {
            int i, j;
            pair_at(n, q, i, j);
            for (const Delta& d : deltas) {
                std::vector<double> x = base;
                for (int c = 0; c < p; ++c) x[j + std::size_t(c) * n] = x[i + std::size_t(c) * n];
                x[j] = x[i] + d.v;
                h.check(std::string(d.name) + " at pair " + std::to_string(q), x, n, p);
            }
            // Values that make every pair with row j fail.
            const double bad[] = {NAN, INFINITY, -INFINITY};
            const char* bad_name[] = {"NaN", "Inf", "-Inf"};
            for (int b = 0; b < 3; ++b) {
                std::vector<double> x = base;
                x[j + std::size_t(p - 1) * n] = bad[b];
                h.check(std::string(bad_name[b]) + " in row of pair " + std::to_string(q), x, n, p);
            }
            // A difference that overflows, though both values are finite.
            std::vector<double> x = base;
            x[i] = 1e308;
            x[j] = -1e308;
            h.check("overflowing difference at pair " + std::to_string(q), x, n, p);
        }
    }

    std::printf("engine %s: %ld cases (%ld rejected by the plain loop), %ld failed, digest %016llx\n",
                h.engine.name, h.cases, h.rejected, h.failures, static_cast<unsigned long long>(h.digest.h));
    return h.failures == 0 ? 0 : 1;
}
