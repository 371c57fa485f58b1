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
debian_install "${need[@]}" || exit 1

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
    # (Debian's tarball leaves out the manuals, from which the install
    # would regenerate tm.texi)
    touch gcc/s-tm-texi
    make install-gcc install-target-libgcc install-target-libstdc++-v3 >"$work/install.log" 2>&1
  ) || { echo "the compiler build failed: see $work/*.log"; tail -n 30 "$work/make.log" 2>/dev/null; exit 1; }
fi
echo "compiler: $("$cxx" --version | head -n 1); assembler: $($target-as --version | head -n 1)"

# R's Windows flags for C++ (R 4.2 to 4.4), the level under test last.
rflags="-Wall -mfpmath=sse -msse2 -mstackrealign"
unaligned="-Wa,-muse-unaligned-vector-move"
# wine's prefix and home of its own, outside the checkout: wine links the
# prefix's user folders to the home folder
wine_home=$(mktemp -d)
trap 'rm -rf "$wine_home"' EXIT
export WINEPREFIX="$wine_home/prefix" WINEDEBUG=-all HOME="$wine_home"

# The helpers that take or return a vector are always inlined; "outlined"
# is the same source with them made ordinary inline functions again, as
# they were, to show what the option guards against.
outlined="$work/outlined"
rm -rf "$outlined"
mkdir -p "$outlined"
cp -r src "$outlined/src"
sed -i -E 's/static TARVIX_ALWAYS_INLINE (vd vsqrt|vd vset1|bool all_acceptable)/static inline \1/' \
  "$outlined"/src/isa/*.h

# measure HELPERS LEVEL OPTION: one build and its row of the table.
measure() {
  local helpers=$1 level=$2 with=$3 opt="" srcdir=src
  local d="$work/$(echo "$helpers$level-$with" | tr -c 'A-Za-z0-9-' '_')"
  mkdir -p "$d"
  [ "$with" = yes ] && opt=$unaligned
  [ "$helpers" = outlined ] && srcdir="$outlined/src"
  local f
  for f in "$srcdir"/engines.cpp "$srcdir"/engine_*.cpp; do
    # shellcheck disable=SC2086
    "$cxx" -std=gnu++17 $rflags $level $opt -DTARVIX_UNALIGNED_VECTOR_MOVES -c "$f" -o "$d/$(basename "$f" .cpp).o"
  done
  # shellcheck disable=SC2086
  "$cxx" -std=gnu++17 $rflags $level $opt -c tools/harness/harness.cpp -o "$d/harness.o"
  # shellcheck disable=SC2086
  "$cxx" -static "$d/harness.o" "$d"/engine*.o $opt -o "$d/harness.exe"
  # the wide engines' instructions only
  $target-objdump -d -C --no-show-raw-insn "$d/engine_avx2.o" "$d"/engine_avx512*.o >"$d/wide.s"
  # aligned moves of a ymm or zmm register to or from memory, and those
  # addressed from the stack pointer, or from %rbp in a function that keeps
  # its frame pointer there (a slot reached through another register, such
  # as a returned vector's, counts among the first only)
  awk '/^[0-9a-f]+ <.*>:$/ { fp = 0 }
       /mov[[:space:]]+%rsp,%rbp/ { fp = 1 }
       /[[:space:]]vmov(ap[sd]|dqa(32|64)?)[[:space:]]/ && /%[yz]mm/ && /\(/ {
         all++
         if ($0 ~ /\(%rsp[,)]/ || (fp && $0 ~ /\(%rbp[,)]/)) { stack++; print >"/dev/stderr" }
       }
       END { printf "%d %d\n", all, stack }' "$d/wide.s" >"$d/counts" 2>"$d/stack.s"
  local all stack verdict
  read -r all stack <"$d/counts"
  { timeout 900 /usr/lib/wine/wine64 "$d/harness.exe" 2>&1 || true; } | tr -d '\r' >"$d/run.out"
  if grep -q Unhandled "$d/run.out"; then
    verdict="crashed ($(grep -m1 -oE 'Unhandled [a-z]+ [a-z]+' "$d/run.out"))"
  elif grep -q "digest $expected_digest\$" "$d/run.out"; then
    verdict="passes ($(grep -oE '^engine [a-z0-9]+' "$d/run.out"), digest $expected_digest)"
  else
    verdict="differs: $(tail -n 1 "$d/run.out")"
  fi
  printf '| %s | %s | %s | %s | %s | %s |\n' "$helpers" "$level" "$with" "$all" "$stack" "$verdict" >"$d/row"
  echo "$d/row"
}

# wine's prefix, made once before the runs side by side
/usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1 || true
rows=()
for helpers in inlined outlined; do
  for level in "-O0" "-O2" "-O3 -march=native"; do
    [ $helpers = outlined ] && [ "$level" != -O0 ] && [ "$level" != -O2 ] && continue
    for with in no yes; do
      rows+=("$work/$(echo "$helpers$level-$with" | tr -c 'A-Za-z0-9-' '_')/row")
      measure "$helpers" "$level" "$with" >/dev/null &
    done
  done
done
wait
printf '\nR'"'"'s Windows flags: %s, then the level\n\n' "$rflags"
printf '| helpers | level | option | aligned ymm/zmm moves with memory | of which frame-relative | harness under wine |\n'
printf '|---|---|---|---:|---:|---|\n'
for r in "${rows[@]}"; do cat "$r" 2>/dev/null || echo "| $r: no result |"; done
