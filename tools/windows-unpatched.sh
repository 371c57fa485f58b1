#!/usr/bin/env bash
# Shows the Windows hazard that configure.win guards against, with the kind
# of compiler R's Windows toolchain ships. Debian's MinGW-w64 GCC is patched
# to emit only unaligned vector moves, so it cannot show it; this script
# builds an unpatched MinGW-w64 GCC 12 cross compiler from Debian's
# gcc-12-source (upstream sources; about 10 minutes on 15 cores), then
# builds the engines with R's Windows flags at -O0, -O2 and
# -O3 -march=native, each with and without -Wa,-muse-unaligned-vector-move
# (the wide engines let in either way), counts the aligned ymm/zmm moves
# with a memory operand in the wide engines (all, and those relative to the
# stack or frame pointer), and runs the harness of each under wine.
# A developer's tool, not part of CI. Installs what is missing from
# Debian's packages when run as root. Prints a table for DESIGN.md.
# Run from anywhere: bash tools/windows-unpatched.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$root"

expected_digest=1ac53c9c0599aec5
target=x86_64-w64-mingw32
work="$build/windows-unpatched"
prefix="$work/gcc"
mkdir -p "$work"

need=()
[ -f /usr/src/gcc-12/gcc-12.2.0-dfsg.tar.xz ] || need+=(gcc-12-source)
for p in libgmp-dev libmpfr-dev libmpc-dev; do dpkg -s "$p" >/dev/null 2>&1 || need+=("$p"); done
command -v $target-as >/dev/null || need+=(binutils-mingw-w64-x86-64)
[ -d /usr/$target/include ] || need+=(mingw-w64-x86-64-dev)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    apt-get update -qq >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
  else
    echo "needed: ${need[*]} (Debian: apt-get install ${need[*]})"
    exit 1
  fi
fi

# The cross compiler: upstream GCC 12.2 (Debian's source tarball, none of
# its patches applied), against Debian's MinGW-w64 headers, runtime and
# binutils. The sysroot holds them where GCC looks for a MinGW target.
cxx="$prefix/bin/$target-g++"
if [ ! -x "$cxx" ]; then
  echo "== building an unpatched $target GCC 12 into $prefix"
  rm -rf "$work/src" "$work/obj" "$prefix"
  mkdir -p "$work/src" "$work/obj" "$work/sysroot/mingw"
  tar -xJf /usr/src/gcc-12/gcc-12.2.0-dfsg.tar.xz -C "$work/src"
  ln -sfn /usr/$target/include "$work/sysroot/mingw/include"
  ln -sfn /usr/$target/lib "$work/sysroot/mingw/lib"
  src=$(ls -d "$work"/src/gcc-*)
  (
    cd "$work/obj"
    "$src/configure" --target=$target --prefix="$prefix" --with-sysroot="$work/sysroot" \
      --with-as="$(command -v $target-as)" --with-ld="$(command -v $target-ld)" \
      --enable-languages=c,c++ --enable-threads=posix --disable-multilib --disable-nls \
      --disable-libgomp --disable-libssp --disable-libquadmath --disable-werror \
      --disable-shared >"$work/configure.log" 2>&1
    make -j"$(nproc)" all-gcc all-target-libgcc all-target-libstdc++-v3 >"$work/make.log" 2>&1
    make install-gcc install-target-libgcc install-target-libstdc++-v3 >"$work/install.log" 2>&1
  ) || { echo "the compiler build failed: see $work/*.log"; tail -n 30 "$work/make.log" 2>/dev/null; exit 1; }
fi
echo "compiler: $("$cxx" --version | head -n 1); assembler: $($target-as --version | head -n 1)"

# R's Windows flags for C++ (R 4.2 to 4.4), the level under test last.
rflags="-Wall -mfpmath=sse -msse2 -mstackrealign"
unaligned="-Wa,-muse-unaligned-vector-move"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all

printf '\n| flags | option | aligned ymm/zmm moves (memory) | of which to stack slots | harness under wine |\n'
printf '|---|---|---:|---:|---|\n'
for level in "-O0" "-O2" "-O3 -march=native"; do
  for with in no yes; do
    name=$(echo "$level-$with" | tr -c 'A-Za-z0-9-' '_')
    d="$work/$name"
    mkdir -p "$d"
    opt=""
    [ $with = yes ] && opt=$unaligned
    # shellcheck disable=SC2086
    "$cxx" -std=gnu++17 $rflags $level $opt -DTARVIX_UNALIGNED_VECTOR_MOVES -c src/tau_paths.cpp -o "$d/tau_paths.o"
    # shellcheck disable=SC2086
    "$cxx" -std=gnu++17 $rflags $level $opt -c tools/harness/harness.cpp -o "$d/harness.o"
    # shellcheck disable=SC2086
    "$cxx" -static "$d/harness.o" "$d/tau_paths.o" $opt -o "$d/harness.exe"
    # the wide engines' instructions only (their functions are named
    # tarvix_avx2 or tarvix_avx512)
    $target-objdump -d -C --no-show-raw-insn "$d/tau_paths.o" |
      awk '/^[0-9a-f]+ <.*>:$/ { wide = ($0 ~ /tarvix_avx/) } wide' >"$d/wide.s"
    # aligned moves of a ymm or zmm register to or from memory
    grep -E '[[:space:]]vmov(ap[sd]|dqa(32|64)?)[[:space:]]' "$d/wide.s" | grep -E '%[yz]mm' |
      grep -F '(' >"$d/aligned.s" || true
    all=$(wc -l <"$d/aligned.s")
    stack=$(grep -cE '\(%r[sb]p[,)]' "$d/aligned.s" || true)
    { timeout 900 /usr/lib/wine/wine64 "$d/harness.exe" 2>&1 || true; } | tr -d '\r' >"$d/run.out"
    if grep -q Unhandled "$d/run.out"; then
      verdict="crashed: $(grep -m1 -oE 'Unhandled [a-z ]+' "$d/run.out")"
    elif grep -q "digest $expected_digest\$" "$d/run.out"; then
      verdict="passes ($(grep -oE '^engine [a-z0-9]+' "$d/run.out"), digest $expected_digest)"
    else
      verdict="differs: $(tail -n 1 "$d/run.out")"
    fi
    printf '| %s | %s | %s | %s | %s |\n' "$rflags $level" "$with" "$all" "$stack" "$verdict"
  done
done
