#!/usr/bin/env bash
# The portable engine's cycles per pair on an ARM core's model, for builds
# that no machine here can time (bench/arm-count.R says how they are
# counted): one call at n rows and p columns, built by CXX with FLAGS for
# aarch64 Linux, run under qemu-user.
# Needs qemu-user, the aarch64 cross g++ (to link) and llvm-mca; MCA names
# the llvm-mca to run: one with a Neoverse N1 model of its own (LLVM 19;
# 14 and 16 take Cortex-A57's tables for it), for example MCA=llvm-mca-19.
# Usage: bash bench/arm-count.sh CXX "FLAGS" P [N [MCPU]]
#   e.g. MCA=llvm-mca-19 bash bench/arm-count.sh clang++ "--target=aarch64-linux-gnu -O2 -mcpu=apple-m1" 10
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../tools/env.sh"
cd "$root"
cxx=$1 flags=$2 p=$3 n=${4:-200} mcpu=${5:-neoverse-n1}
dir="$build/arm-count"
rm -rf "$dir"
mkdir -p "$dir"
cat >"$dir/driver.cpp" <<'CPP'
#include "engine.h"
#include <cstdio>
#include <cstdlib>
#include <vector>
// One call of the portable engine on n x p data of distinct rows.
int main(int argc, char** argv) {
    const int n = std::atoi(argv[1]), p = std::atoi(argv[2]);
    std::vector<double> x(std::size_t(n) * p), k(std::size_t(p) * p, 0.0);
    unsigned long long s = 12345;
    for (double& v : x) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        v = double(s >> 11) / 9007199254740992.0;
    }
    std::vector<double> scratch(tarvix::portable.scratch(n, p), 0.0);
    const int status = int(tarvix::portable.accumulate(x.data(), n, p, k.data(), scratch.data()));
    std::printf("status %d\n", status);
    return status;
}
CPP
# shellcheck disable=SC2086
for f in src/engine_portable.cpp src/engine_reference.cpp src/engines.cpp "$dir/driver.cpp"; do
  $cxx -std=gnu++17 $flags -Isrc -c "$f" -o "$dir/$(basename "$f" .cpp).o"
done
aarch64-linux-gnu-g++ -static "$dir"/*.o -o "$dir/driver"
qemu-aarch64 -d in_asm,exec,nochain -D "$dir/qemu.log" "$dir/driver" "$n" "$p" >/dev/null
llvm-objdump -d --no-show-raw-insn -C "$dir/driver" >"$dir/driver.dis"
divs=$(grep -cE '	fdiv	d' "$dir/driver.dis" || true)
vdivs=$(grep -cE '	fdiv	v[0-9]+\.2d' "$dir/driver.dis" || true)
echo "$cxx $flags, p = $p, n = $n: $divs scalar and $vdivs 2-lane divides in the program"
Rscript bench/arm-count.R "$dir/qemu.log" "$dir/driver.dis" "$((n * (n - 1) / 2))" "$mcpu"
