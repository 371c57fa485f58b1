// The pair engines without R: every shape and data set of the table below
// through every engine of this build that this CPU runs and through the
// plain pair loop, all from src/engine*.cpp; and the choice of engine on a
// table of real CPUs' identification words, and on this CPU's. Built by tools/cross.sh once per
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
#include "../../src/batch.h"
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
    tarvix::Status status;
    bool ok;  // every pair normalised
    std::vector<double> k;
};

Outcome run(const tarvix::Engine& e, const double* x, int n, int p, bool& clean) {
    const std::size_t pp = std::size_t(p) * std::size_t(p);
    Guarded k(pp), scratch(e.scratch(n, p));
    Outcome o;
    o.status = e.accumulate(x, n, p, k.data(), scratch.data());
    o.ok = o.status == tarvix::Status::ok;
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

// Every engine of this build that this CPU runs, on every case, against
// the plain loop.
struct Harness {
    std::vector<const tarvix::Engine*> engines;
    std::vector<long> failures;
    Digest digest;
    long cases = 0, rejected = 0;
    Harness() {
        const tarvix::Engine* e[8];
        engines.assign(e, e + tarvix::runnable_engines(e, 8));
        failures.assign(engines.size(), 0);
    }
    long total_failures() const {
        long t = 0;
        for (long f : failures) t += f;
        return t;
    }

    void check(const std::string& label, const std::vector<double>& data, int n, int p) {
        ++cases;
        Guarded xg(data.size());
        if (!data.empty()) std::memcpy(xg.data(), data.data(), data.size() * sizeof(double));
        bool clean_ref = true;
        Outcome ref = run(tarvix::reference, xg.data(), n, p, clean_ref);
        for (std::size_t e = 0; e < engines.size(); ++e) {
            bool clean = true;
            Outcome got = run(*engines[e], xg.data(), n, p, clean);
            std::string fault;
            if (got.status == tarvix::Status::internal_fault || ref.status == tarvix::Status::internal_fault) {
                fault = "internal fault";
            } else if (got.ok != ref.ok) {
                fault = got.ok ? "accepted a failing pair" : "rejected the data";
            }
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
                ++failures[e];
                if (failures[e] <= 20) {
                    std::printf("FAIL %s %s (n=%d, p=%d): %s\n", engines[e]->name, label.c_str(), n, p,
                                fault.c_str());
                }
            }
        }
        if (!ref.ok) ++rejected;
        digest.word(std::uint64_t(ref.ok));
        if (ref.ok) {
            finish(ref.k, n, p);
            digest.values(ref.k);
        }
    }
};

// Identification words of real CPUs (leaf 1's signature, the feature bits
// that the choice reads, the state that the OS saves, AMD's datapath
// width in leaf 8000_001Ah) and the engine that a full build takes on each.
int check_cpu_table() {
    const std::uint32_t osx_avx = (1u << 27) | (1u << 28);
    const std::uint32_t avx2 = 1u << 5, avx512 = avx2 | (1u << 16) | (1u << 31);
    struct Row {
        const char* cpu;
        tarvix::CpuWords w;
        const char* engine;
    };
    // vendor words: "AuthenticAMD" and "GenuineIntel"
    const std::uint32_t a0 = 0x68747541, a1 = 0x69746e65, a2 = 0x444d4163;
    const std::uint32_t i0 = 0x756e6547, i1 = 0x49656e69, i2 = 0x6c65746e;
    const Row rows[] = {
        {"Zen 3, EPYC 7003", {0x10, a0, a1, a2, 0x00A00F11, osx_avx, avx2, 0x207, 0x80000023, 0x6}, "avx2"},
        {"Zen 4, EPYC 9004", {0x10, a0, a1, a2, 0x00A10F11, osx_avx, avx512, 0x2e7, 0x80000028, 0x6},
         "avx512-two-pass"},
        {"Zen 4, Ryzen 7000", {0x10, a0, a1, a2, 0x00A60F12, osx_avx, avx512, 0x2e7, 0x80000028, 0x6},
         "avx512-two-pass"},
        {"Zen 5, EPYC 9005", {0x10, a0, a1, a2, 0x00B00F21, osx_avx, avx512, 0x2e7, 0x80000021, 0x2}, "avx512"},
        {"Zen 5, Ryzen 9000", {0x10, a0, a1, a2, 0x00B40F40, osx_avx, avx512, 0x2e7, 0x80000021, 0x2}, "avx512"},
        {"Zen 5 mobile, 256-bit datapath", {0x10, a0, a1, a2, 0x00B20F40, osx_avx, avx512, 0x2e7, 0x80000021, 0x6},
         "avx512-two-pass"},
        {"Skylake-X", {0x16, i0, i1, i2, 0x00050654, osx_avx, avx512, 0x2ff, 0x80000008, 0}, "avx512"},
        {"Ice Lake server", {0x1b, i0, i1, i2, 0x000606A6, osx_avx, avx512, 0x2ff, 0x80000008, 0}, "avx512"},
        {"Sapphire Rapids", {0x20, i0, i1, i2, 0x000806F8, osx_avx, avx512, 0x602ff, 0x80000008, 0}, "avx512"},
        {"Alder Lake, AVX-512 off", {0x20, i0, i1, i2, 0x00090672, osx_avx, avx2, 0x207, 0x80000008, 0}, "avx2"},
        {"Skylake-X, OS without ZMM state", {0x16, i0, i1, i2, 0x00050654, osx_avx, avx512, 0x7, 0x80000008, 0},
         "avx2"},
        {"Skylake-X, OS without YMM state", {0x16, i0, i1, i2, 0x00050654, osx_avx, avx512, 0x3, 0x80000008, 0},
         "portable"},
        {"Skylake-X, OS without XSAVE", {0x16, i0, i1, i2, 0x00050654, 1u << 28, avx512, 0, 0x80000008, 0},
         "portable"},
        {"no CPUID (not x86)", {}, "portable"},
    };
    int bad = 0;
    for (const Row& r : rows) {
        const char* got = tarvix::engine_name_for(r.w);
        if (std::strcmp(got, r.engine)) {
            std::printf("FAIL CPU table: %s takes %s, not %s\n", r.cpu, got, r.engine);
            ++bad;
        }
    }
    // the build's caps, and engines named by the build (taken where the CPU
    // runs them)
    const tarvix::CpuWords zen5 = rows[3].w, zen4 = rows[1].w, zen3 = rows[0].w;
    struct Capped {
        const tarvix::CpuWords& w;
        int cap;
        const char* named;
        const char* engine;
    };
    const Capped capped[] = {{zen5, 2, nullptr, "avx2"},
                             {zen5, 1, nullptr, "portable"},
                             {zen5, 0, nullptr, "reference"},
                             {zen5, 3, "avx512-two-pass", "avx512-two-pass"},
                             {zen4, 3, "avx512", "avx512"},
                             {zen5, 3, "portable", "portable"},
                             {zen3, 3, "avx512-two-pass", "avx2"},
                             {zen5, 2, "avx512", "avx2"}};
    for (const Capped& c : capped) {
        const char* got = tarvix::engine_name_for(c.w, c.cap, c.named);
        if (std::strcmp(got, c.engine)) {
            std::printf("FAIL CPU table: cap %d, named %s takes %s, not %s\n", c.cap, c.named ? c.named : "none",
                        got, c.engine);
            ++bad;
        }
    }
    // this CPU: the engine chosen is the one the table gives for its words
    const tarvix::CpuWords here = tarvix::this_cpu();
    const char* expected = tarvix::engine_name_for_build(here);
    if (std::strcmp(tarvix::engine().name, expected)) {
        std::printf("FAIL this CPU (signature %08x) runs %s, not %s\n", unsigned(here.leaf1_eax),
                    tarvix::engine().name, expected);
        ++bad;
    }
    std::printf("CPU table: %d rows, %d failed; this CPU (signature %08x) chose %s\n",
                int(sizeof rows / sizeof rows[0] + sizeof capped / sizeof capped[0]), bad,
                unsigned(here.leaf1_eax), tarvix::engine().name);
    return bad;
}

}  // namespace

int main() {
    const int cpu_faults = check_cpu_table();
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
    // of a vector and every slot of the first batch and of the second's
    // first vectors, the ends of batches of kMaxBatch and of the third
    // batch of kBatch, runs that cross observations, the last pairs. Deltas
    // go into column 0 of coarse data, where x + delta - x is exact for the
    // powers of two.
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
        using tarvix::kBatch;
        using tarvix::kMaxBatch;
        const std::int64_t pairs = std::int64_t(n) * (n - 1) / 2;
        for (std::int64_t q = 0; q < kBatch + 12; ++q) qs.push_back(q);
        for (std::int64_t q : {kMaxBatch - 6, kMaxBatch - 1, kMaxBatch, kMaxBatch + 1, 3 * kBatch - 1, 3 * kBatch})
            qs.push_back(q);
        for (std::int64_t q : {std::int64_t(500), std::int64_t(700), pairs - 2, pairs - 1}) qs.push_back(q);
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

    for (std::size_t e = 0; e < h.engines.size(); ++e) {
        std::printf("engine %s%s: %ld cases (%ld rejected by the plain loop), %ld failed, digest %016llx\n",
                    h.engines[e]->name, h.engines[e] == &tarvix::engine() ? " (chosen)" : "", h.cases,
                    h.rejected, h.failures[e], static_cast<unsigned long long>(h.digest.h));
    }
    return h.total_failures() == 0 && cpu_faults == 0 ? 0 : 1;
}
