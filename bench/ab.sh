#!/usr/bin/env bash
# In-process A/B of this checkout's engines against those of another
# revision, each as the package's own shared library (the layout that
# users get): for each engine this CPU runs, both versions are installed
# with the build switch that takes that engine, and bench/ab.R loads both
# libraries into one R session and times them interleaved.
# Usage: bash bench/ab.sh REVISION [ENGINE ...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../tools/env.sh"
cd "$root"
rev=${1:?a revision to compare with}
shift
engines=${*:-avx512 avx512-two-pass avx2 portable}
dir="$build/ab"
rm -rf "$dir"
mkdir -p "$dir"
git worktree add --detach -f "$dir/old" "$rev" >/dev/null 2>&1
trap 'git worktree remove --force "$dir/old" >/dev/null 2>&1 || true' EXIT
mkdir -p "$dir/new"
tar --exclude=./.build --exclude=./.git --exclude='*.o' --exclude='*.so' -cf - . | tar -xf - -C "$dir/new"

runs() {  # whether this CPU runs engine $1
  case "$1" in
    avx512*) grep -qw avx512vl /proc/cpuinfo ;;
    avx2) grep -qw avx2 /proc/cpuinfo ;;
    *) true ;;
  esac
}
# switch SOURCES ENGINE: the CPPFLAGS that take ENGINE in those sources
# (older ones fixed the AVX-512 tuning with a bool)
switch() {
  case "$2" in
    portable) echo "-DTARVIX_MAX_PATH=1" ;;
    avx2) echo "-DTARVIX_MAX_PATH=2" ;;
    *) if grep -q TARVIX_ENGINE "$1/src/engines.cpp"; then echo "-DTARVIX_ENGINE=$2"
       elif [ "$2" = avx512 ]; then echo "-DTARVIX_AVX512_TWO_PASS=0"
       else echo "-DTARVIX_AVX512_TWO_PASS=1"; fi ;;
  esac
}
libs=()
for e in $engines; do
  runs "$e" || { echo "$e: not on this CPU"; continue; }
  for v in old new; do
    mkdir -p "$dir/lib-$v-$e"
    echo "CPPFLAGS = $(switch "$dir/$v" "$e")" >"$dir/Makevars-$v-$e"
    (cd "$dir/$v" && rm -f src/*.o src/*.so src/flags.stamp)
    MAKEFLAGS="-j$(nproc)" R_MAKEVARS_USER="$dir/Makevars-$v-$e" R CMD INSTALL --no-test-load \
      -l "$dir/lib-$v-$e" "$dir/$v" >"$dir/install-$v-$e.log" 2>&1 || { cat "$dir/install-$v-$e.log"; exit 1; }
  done
  libs+=("$e")
done
Rscript bench/ab.R "$dir" "$rev" "${libs[@]}"
