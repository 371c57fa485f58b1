#!/usr/bin/env bash
# The pair engines on other targets and compilers, without R. For each
# target below, src/tau_paths.cpp is compiled with tools/harness/harness.cpp
# and the harness runs (natively, or under qemu-user); every engine object
# must hold no fused multiply-add instruction, and every target must give
# the same digest of the plain loop's results. Also checks that a Windows
# build with GCC (MinGW-w64) holds no wide engine.
# Installs what is missing from Debian's packages when run as root.
# Run from anywhere: bash tools/cross.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$root"

# The digest of the plain loop's results over the harness's cases: the same
# on every target.
expected_digest=1ac53c9c0599aec5

need=()
command -v clang++ >/dev/null || need+=(clang)
command -v qemu-aarch64 >/dev/null || need+=(qemu-user)
command -v aarch64-linux-gnu-g++ >/dev/null || need+=(g++-aarch64-linux-gnu)
command -v riscv64-linux-gnu-g++ >/dev/null || need+=(g++-riscv64-linux-gnu)
command -v x86_64-w64-mingw32-g++ >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "== installing ${need[*]}"
    apt-get update -qq >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
  else
    echo "needed: ${need[*]} (Debian: apt-get install ${need[*]})"
    exit 1
  fi
fi

out="$build/cross"
rm -rf "$out"
mkdir -p "$out"
rdefault=$(R CMD config CXXFLAGS 2>/dev/null || echo "-g -O2")
native="-O3 -march=native -ffp-contract=fast"

fma_x86='\bvf(n?m(add|sub)|maddsub|msubadd)[0-9]*[ps][sd]\b'
fma_arm='\b(fmadd|fmsub|fnmadd|fnmsub|fmla|fmls)\b'
fma_rv='\bf(n?m(add|sub))\.d\b'

# job NAME CXX RUNNER OBJDUMP FMA-PATTERN FLAGS...: builds and runs one
# harness; its log goes to $out/NAME.log, its verdict to $out/NAME.result.
job() {
  local name=$1 cxx=$2 runner=$3 objdump=$4 fma=$5
  shift 5
  local dir="$out/$name" log="$out/$name.log" verdict=ok
  mkdir -p "$dir"
  {
    echo "flags: $*"
    if ! $cxx -std=gnu++17 "$@" -c src/tau_paths.cpp -o "$dir/tau_paths.o" ||
       ! $cxx -std=gnu++17 "$@" -c tools/harness/harness.cpp -o "$dir/harness.o" ||
       ! $cxx -static "$dir/harness.o" "$dir/tau_paths.o" -o "$dir/harness"; then
      verdict="build failed"
    else
      local fmas
      fmas=$($objdump -d --no-show-raw-insn "$dir/tau_paths.o" | grep -cE "$fma" || true)
      echo "fused multiply-adds in the engine object: $fmas"
      local faults=()
      [ "$fmas" -eq 0 ] || faults+=("$fmas fused multiply-adds")
      if $runner "$dir/harness" >"$dir/run.out" 2>&1; then
        tail -n 1 "$dir/run.out"
        grep -q "digest $expected_digest\$" "$dir/run.out" || faults+=("digest differs")
      else
        cat "$dir/run.out"
        faults+=("harness failed")
      fi
      [ ${#faults[@]} -eq 0 ] || verdict=$(IFS=";"; echo "${faults[*]}")
    fi
  } >"$log" 2>&1
  echo "$verdict" >"$out/$name.result"
}

jobs_run=()
run() {  # run NAME ...: job in the background, at most $(nproc) at a time
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
  jobs_run+=("$1")
  job "$@" &
}

for cxx in g++ clang++; do
  for flags in default native; do
    f=$rdefault
    [ $flags = native ] && f=$native
    for cap in 0 1 2 3; do
      # shellcheck disable=SC2086
      run "x86_64-$cxx-$flags-cap$cap" "$cxx" "" objdump "$fma_x86" $f -DTARVIX_MAX_PATH=$cap
    done
    # the AVX-512 engine's two tunings (the CPU chooses one; with R's flags
    # the test command runs both)
    if [ $flags = native ]; then
      for split in 0 1; do
        # shellcheck disable=SC2086
        run "x86_64-$cxx-$flags-split$split" "$cxx" "" objdump "$fma_x86" $f -DTARVIX_AVX512_SPLIT=$split
      done
    fi
  done
done
a64="aarch64-linux-gnu-g++"
run aarch64-O2 "$a64" qemu-aarch64 aarch64-linux-gnu-objdump "$fma_arm" -O2
run aarch64-native "$a64" qemu-aarch64 aarch64-linux-gnu-objdump "$fma_arm" -O3 -mcpu=neoverse-n1 -ffp-contract=fast
run aarch64-nosimd "$a64" qemu-aarch64 aarch64-linux-gnu-objdump "$fma_arm" -O2 -march=armv8-a+nosimd
rv="riscv64-linux-gnu-g++"
run riscv64-O2 "$rv" qemu-riscv64 riscv64-linux-gnu-objdump "$fma_rv" -O2
run riscv64-native "$rv" qemu-riscv64 riscv64-linux-gnu-objdump "$fma_rv" -O3 -ffp-contract=fast
wait

status=0
for name in "${jobs_run[@]}"; do
  verdict=$(cat "$out/$name.result" 2>/dev/null || echo "no result")
  printf '%-32s %s  %s\n' "$name" "$verdict" "$(grep -E '^engine ' "$out/$name/run.out" 2>/dev/null | sed 's/ (.*),//')"
  if [ "$verdict" != ok ]; then
    cat "$out/$name.log"
    status=1
  fi
done

# Windows: GCC there gives no aligned stack to the wide engines, which the
# source leaves out of that build. The Linux object must hold them, or the
# check proves nothing.
echo "== MinGW-w64 GCC object"
mingw=x86_64-w64-mingw32-g++-posix
command -v $mingw >/dev/null || mingw=x86_64-w64-mingw32-g++
$mingw -std=gnu++17 -O2 -c src/tau_paths.cpp -o "$out/tau_paths-win.o"
wide_win=$(x86_64-w64-mingw32-nm -C "$out/tau_paths-win.o" | grep -c 'tarvix_avx' || true)
wide_linux=$(nm -C "$out/x86_64-g++-default-cap3/tau_paths.o" | grep -c 'tarvix_avx' || true)
if [ "$wide_win" -ne 0 ] || [ "$wide_linux" -eq 0 ]; then
  echo "wide engine symbols: $wide_win in the Windows object (want 0), $wide_linux in the Linux one"
  status=1
else
  echo "no wide engine in the Windows object ($wide_linux wide engine symbols in the Linux one)"
fi

[ $status -eq 0 ] && echo "cross-platform harness: all targets agree (digest $expected_digest)"
exit $status
