#!/usr/bin/env bash
# The pair engines on other targets and compilers, without R. For each
# target below, the engine units (src/engines.cpp, src/engine_*.cpp) are
# compiled with tools/harness/harness.cpp and the harness runs (natively, or under qemu-user); every engine object
# must hold no fused multiply-add instruction, and every target must give
# the same digest of the plain loop's results. Then Windows: configure.win's
# probe and what it writes, the harness built with MinGW-w64 GCC at -O2 and
# -O0 and run under wine, a positive control that must crash there, and no
# out-of-line helper that takes or returns a wide vector.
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
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
command -v gdb >/dev/null || need+=(gdb)
debian_install "${need[@]}" || exit 1

out="$build/cross"
rm -rf "$out"
mkdir -p "$out"
rdefault=$(R CMD config CXXFLAGS 2>/dev/null || echo "-g -O2")
native="-O3 -march=native -ffp-contract=fast"

fma_x86='\bvf(n?m(add|sub)|maddsub|msubadd)[0-9]*[ps][sd]\b'
fma_arm='\b(fmadd|fmsub|fnmadd|fnmsub|fmla|fmls)\b'
fma_rv='\bf(n?m(add|sub))\.d\b'

# compile_engines DIR CXX FLAGS...: every engine unit into DIR, side by side.
compile_engines() {
  local dir=$1 cxx=$2 f pids=() ok=0
  shift 2
  for f in src/engines.cpp src/engine_*.cpp; do
    $cxx -std=gnu++17 "$@" -c "$f" -o "$dir/$(basename "$f" .cpp).o" &
    pids+=($!)
  done
  for f in "${pids[@]}"; do wait "$f" || ok=1; done
  return $ok
}

# job NAME CXX RUNNER OBJDUMP FMA-PATTERN FLAGS...: builds and runs one
# harness; its log goes to $out/NAME.log, its verdict to $out/NAME.result.
job() {
  local name=$1 cxx=$2 runner=$3 objdump=$4 fma=$5
  shift 5
  local dir="$out/$name" log="$out/$name.log" verdict=ok
  mkdir -p "$dir"
  {
    echo "flags: $*"
    if ! compile_engines "$dir" "$cxx" "$@" ||
       ! $cxx -std=gnu++17 "$@" -c tools/harness/harness.cpp -o "$dir/harness.o" ||
       ! $cxx -static "$dir/harness.o" "$dir"/engine*.o -o "$dir/harness"; then
      verdict="build failed"
    else
      local fmas
      fmas=$(for o in "$dir"/engine*.o; do $objdump -d --no-show-raw-insn "$o"; done | grep -cE "$fma" || true)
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

# Every engine header compiles on its own (the blocked ones on the portable
# instruction set), with each compiler, so that an editor checks each alone.
headers_alone() {
  local cxx h bad=0
  for cxx in g++ clang++; do
    for h in src/engine.h src/engine_build.h src/engine_avx512.h src/cpu.h src/batch.h src/tarvix_fp.h \
             src/blocked/*.h src/isa/*.h; do
      $cxx -x c++ -std=gnu++17 -fsyntax-only "$h" || { echo "$h does not compile alone with $cxx"; bad=1; }
    done
  done
  return $bad
}
if headers_alone >"$out/headers.log" 2>&1; then
  echo "headers alone: ok"
else
  cat "$out/headers.log"
  echo "headers alone: FAILED"
  exit 1
fi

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
      for engine in avx512 avx512-two-pass; do
        # shellcheck disable=SC2086
        run "x86_64-$cxx-$flags-$engine" "$cxx" "" objdump "$fma_x86" $f -DTARVIX_ENGINE=$engine
      done
    fi
  done
done
a64="aarch64-linux-gnu-g++"
run aarch64-O2 "$a64" qemu-aarch64 aarch64-linux-gnu-objdump "$fma_arm" -O2
run aarch64-native "$a64" qemu-aarch64 aarch64-linux-gnu-objdump "$fma_arm" -O3 -mcpu=neoverse-n1 -ffp-contract=fast
run aarch64-nosimd "$a64" qemu-aarch64 aarch64-linux-gnu-objdump "$fma_arm" -O2 -march=armv8-a+nosimd
# Clang for aarch64, as R builds packages for Apple silicon (the NEON
# transpose is Clang's)
if clang++ --target=aarch64-linux-gnu -x c++ -E /dev/null >/dev/null 2>&1; then
  run aarch64-clang-m1 "clang++ --target=aarch64-linux-gnu" qemu-aarch64 aarch64-linux-gnu-objdump "$fma_arm" \
    -O2 -mcpu=apple-m1
fi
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

# ---- Windows ------------------------------------------------------------
# GCC for Windows does not align the stack for 32- and 64-byte vectors, so
# the wide engines are built there only with the assembler option that
# makes every aligned vector move unaligned, which configure.win probes for.
# (Debian's MinGW-w64 GCC is patched to emit unaligned moves anyway; the
# unpatched compilers of R's toolchain are not: tools/windows-unpatched.sh.)
mingw=x86_64-w64-mingw32-g++-posix
win="$out/windows"
mkdir -p "$win"
flag="-Wa,-muse-unaligned-vector-move"
win_fault() { echo "windows: $*"; status=1; }

# configure.win asks R for its compiler: here a stand-in R answers with
# MinGW-w64 GCC, or with one whose assembler lacks the option.
mkdir -p "$win/R/bin"
cat >"$win/R/bin/R" <<'SH'
#!/bin/sh
case "$3" in CXX) echo "$PROBE_CXX" ;; CXXFLAGS) echo "-O2" ;; esac
SH
cat >"$win/old-as-g++" <<SH
#!/bin/sh
for a in "\$@"; do
  case "\$a" in *-muse-unaligned-vector-move*)
    echo "Assembler messages: unrecognized option '-muse-unaligned-vector-move'" >&2; exit 1 ;;
  esac
done
exec $mingw "\$@"
SH
chmod +x "$win/R/bin/R" "$win/old-as-g++"
# configure NAME CXX: configure.win on a copy of the sources; prints the
# Makevars.win it wrote.
configure() {
  rm -rf "$win/$1"
  mkdir -p "$win/$1"
  cp -r configure.win src "$win/$1/"
  (cd "$win/$1" && R_HOME="$win/R" PROBE_CXX="$2" sh configure.win >configure.out 2>&1) || return 1
  cat "$win/$1/src/Makevars.win"
}
makevar() { sed -n "s/^$1 = //p" <<<"$2"; }
new_mv=$(configure new "$mingw") || win_fault "configure.win failed"
old_mv=$(configure old "$win/old-as-g++") || win_fault "configure.win failed with the old assembler"
for v in PKG_CXXFLAGS PKG_LIBS; do
  grep -qF -- "$flag" <<<"$(makevar $v "$new_mv")" || win_fault "$v lacks $flag"
  [ -z "$(makevar $v "$old_mv")" ] || win_fault "$v is set with an assembler that lacks the option"
done
grep -q -- "-DTARVIX_UNALIGNED_VECTOR_MOVES" <<<"$(makevar PKG_CPPFLAGS "$new_mv")" || win_fault "the cap is not lifted"
! grep -q -- "-DTARVIX_UNALIGNED_VECTOR_MOVES" <<<"$(makevar PKG_CPPFLAGS "$old_mv")" ||
  win_fault "the cap is lifted with an assembler that lacks the option"

# The engines as R's Windows build compiles and links them, with
# configure.win's flags, built side by side: the harness at -O2 and -O0, the
# engines with the flags written for an assembler that lacks the option,
# the -O0 engines with debug information, and the positive control.
cppflags=$(makevar PKG_CPPFLAGS "$new_mv")
cxxflags=$(makevar PKG_CXXFLAGS "$new_mv")
libs=$(makevar PKG_LIBS "$new_mv")
build_log="$win/build.log"
: >"$build_log"
harness_build() {  # OPT
  local d="$win/harness-$1"
  mkdir -p "$d"
  # shellcheck disable=SC2086
  compile_engines "$d" $mingw -$1 $cppflags $cxxflags &&
    $mingw -std=gnu++17 -$1 $cppflags $cxxflags -c tools/harness/harness.cpp -o "$d/harness.o" &&
    $mingw -static "$d/harness.o" "$d"/engine*.o $libs -o "$d/harness.exe"
}
mkdir -p "$win/control"
{
  harness_build O2 &
  harness_build O0 &
  mkdir -p "$win/engines-old" "$win/engines-O0"
  # shellcheck disable=SC2046
  compile_engines "$win/engines-old" $mingw -O2 $(makevar PKG_CPPFLAGS "$old_mv") &
  # shellcheck disable=SC2086
  compile_engines "$win/engines-O0" $mingw -O0 -g $cppflags &
  # shellcheck disable=SC2086
  { $mingw -O2 $cxxflags -c tools/harness/misaligned.cpp -o "$win/control/misaligned.o" &&
    $mingw -static "$win/control/misaligned.o" $libs -o "$win/control/misaligned.exe"; } &
  wait
} >>"$build_log" 2>&1
wide() { x86_64-w64-mingw32-nm -C "$1"/engine*.o 2>/dev/null | grep -c 'tarvix_avx' || true; }
wide_new=$(wide "$win/harness-O2")
wide_old=$(wide "$win/engines-old")
[ "$wide_new" -gt 0 ] || win_fault "no wide engine in the build with the option"
[ -f "$win/engines-old/engines.o" ] && [ "$wide_old" -eq 0 ] ||
  win_fault "the build without the option failed or holds wide engines ($wide_old symbols)"

# The harness at -O2 and -O0, run under wine with a prefix of its own,
# outside the checkout and with a home of its own: wine links the prefix's
# user folders to the home folder, which a later copy of the checkout
# (R CMD build) would otherwise follow. A crash shows as "Unhandled" lines
# (wine's exit code may still be 0).
wine_home=$(mktemp -d)
trap 'rm -rf "$wine_home"' EXIT
export WINEPREFIX="$wine_home/prefix" WINEDEBUG=-all
wine_run() {  # NAME EXE: the output in $win/NAME.out; fails on a crash
  { HOME="$wine_home" timeout 900 /usr/lib/wine/wine64 "$2" 2>&1 || true; } | tr -d '\r' >"$win/$1.out"
  ! grep -q "Unhandled" "$win/$1.out"
}
for opt in O2 O0; do
  if [ ! -x "$win/harness-$opt/harness.exe" ]; then
    win_fault "harness at -$opt: build failed"; tail -n 20 "$build_log"
  elif ! wine_run "harness-$opt" "$win/harness-$opt/harness.exe"; then
    win_fault "harness at -$opt crashed:"; grep -m 3 "Unhandled" "$win/harness-$opt.out"
  elif ! grep -q "digest $expected_digest\$" "$win/harness-$opt.out"; then
    win_fault "harness at -$opt:"; tail -n 20 "$win/harness-$opt.out"
  else
    echo "windows harness -$opt: ok  $(grep -E '^engine ' "$win/harness-$opt.out" | sed 's/ (.*),//')"
  fi
done
# The positive control, built and run the same way, must be seen to crash.
if [ ! -x "$win/control/misaligned.exe" ]; then
  win_fault "the positive control did not build"; tail -n 20 "$build_log"
elif wine_run control "$win/control/misaligned.exe"; then
  win_fault "the misaligned store did not show as a crash:"; cat "$win/control.out"
else
  echo "windows control: an aligned store to a misaligned slot crashed, as it must"
fi

# No helper that takes or returns a wide vector by value stays out of line,
# even at -O0: on Windows such a call passes the vector through a stack
# slot. Read from the object's debug information.
wide_o0=("$win/engines-O0/engine_avx2.o" "$win/engines-O0"/engine_avx512*.o)
helpers=$(for o in "${wide_o0[@]}"; do gdb -batch -ex 'info functions tarvix_avx' "$o" 2>/dev/null; done |
  sed -e 's/^[0-9]*:\t//' -e 's/(anonymous namespace):://g' -e 's/__vector([0-9]*) double/VEC/g' \
      -e 's/tarvix_[a-z0-9]*:://g' |
  grep -E '^static (VEC|v[ds]) |\([^()]*\b(VEC|v[ds])\s*(,[^()]*)?\);$' || true)
listed=$(for o in "${wide_o0[@]}"; do gdb -batch -ex 'info functions tarvix_avx' "$o" 2>/dev/null; done |
  grep -c 'tarvix_avx' || true)
if [ "$listed" -eq 0 ]; then
  win_fault "no wide engine function in the -O0 object's debug information"
elif [ -n "$helpers" ]; then
  win_fault "out-of-line helpers with wide vectors at -O0:"; echo "$helpers"
else
  echo "windows -O0: no out-of-line helper takes or returns a wide vector ($listed functions)"
fi

[ $status -eq 0 ] && echo "cross-platform harness: all targets agree (digest $expected_digest)"
exit $status
