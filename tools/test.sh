#!/usr/bin/env bash
# Builds the package, runs R CMD check --as-cran without network access
# (failing on any ERROR or WARNING), then the testthat suite once per build
# below. The last line is the totals over all of them.
# Run from anywhere: bash tools/test.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$root"

# the vignette is built with knitr and markdown; R CMD check --as-cran
# needs qpdf once a package has documents in inst/doc
Rscript tools/deps.R Rcpp testthat knitr markdown
command -v qpdf >/dev/null || debian_install qpdf || exit 1
# news() reads NEWS.md with commonmark and xml2 (which needs libxml2):
# Debian's builds where there are, else the repositories'
has_packages() { Rscript -e 'quit(status = !all(vapply(commandArgs(TRUE), requireNamespace, NA, quietly = TRUE)))' "$@"; }
has_packages commonmark xml2 || debian_install r-cran-commonmark r-cran-xml2 || Rscript tools/deps.R commonmark xml2

# Every tuning's field and every shared constant of the engines has its
# measurement (or why it needs none) in bench/NOTES.md, under its name.
echo "== tuning names in bench/NOTES.md"
missing=$(perl -ne 's/\{[^}]*\}//g;
  if (/static constexpr (?:int|bool) (.*);/) { for (split /,/, $1) { print "$1\n" if /^\s*(\w+)/ } }
  print "$1\n" if /^constexpr [\w:]+ (k\w+) =/' src/engine_*.cpp src/batch.h src/blocked/tuning.h |
  sort -u | while read -r name; do grep -q "\`$name\`" bench/NOTES.md || echo "$name"; done)
[ -z "$missing" ] || { echo "not in bench/NOTES.md:" $missing; exit 1; }

check="$build/check"
tarball=$(build_tarball "$check")

echo "== R CMD check --as-cran"
(
  cd "$check"
  export _R_CHECK_CRAN_INCOMING_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false
  # no clock to ask offline (--as-cran resets the timestamp variable)
  export _R_CHECK_SYSTEM_CLOCK_=0
  R CMD check --as-cran --no-manual "$tarball" >check.out 2>&1 || true
)
log="$check/tarvix.Rcheck/00check.log"
status=$(grep -E '^Status:' "$log" || echo "Status: ERROR (no status)")
grep -E '\.\.\. (WARNING|ERROR|NOTE)$' "$log" || true
echo "$status"
if grep -qE 'ERROR|WARNING' <<<"$status"; then
  cat "$log"
  exit 1
fi

# An install in place remembers the flags its objects were built with: a
# build capped at the portable engine, then a plain one of the same
# checkout, must hold the wide engines the second time.
if [ "$(uname -m)" = x86_64 ]; then
  echo "== in-place builds with other flags"
  place="$check/in-place"
  mkdir -p "$place/tarvix" "$place/lib"
  (cd "$root" && tar --exclude=./.build --exclude=./.git --exclude='*.o' --exclude='*.so' -cf - .) |
    tar -xf - -C "$place/tarvix"
  printf 'CPPFLAGS = -DTARVIX_MAX_PATH=1\n' >"$place/Makevars-capped"
  wide() { nm -C "$place/lib/tarvix/libs/tarvix.so" | grep -c tarvix_avx || true; }
  for makevars in "$place/Makevars-capped" /dev/null; do
    MAKEFLAGS="-j$(nproc)" R_MAKEVARS_USER=$makevars R CMD INSTALL --no-test-load -l "$place/lib" \
      "$place/tarvix" >"$place/install.log" 2>&1 || { cat "$place/install.log"; exit 1; }
    echo "$(basename "$makevars"): $(wide) symbols of the wide engines"
  done
  [ "$(wide)" -gt 0 ] || { echo "the plain build after a capped one kept the capped objects"; exit 1; }
fi

# The suite runs once per build: R's default flags, which choose the widest
# engine this CPU has; each narrower engine, capped at build time; the
# default engine under -O3 -march=native, which must not change a bit; with
# AVX-512, its two tunings, each named at build time (the CPU chooses one);
# where clang++ is installed, a Clang build; and on Debian, a build against
# Debian's own Rcpp.
variant_flags() {
  case "$1" in
    default)   echo "" ;;
    reference) echo "CPPFLAGS = -DTARVIX_MAX_PATH=0" ;;
    portable)  echo "CPPFLAGS = -DTARVIX_MAX_PATH=1" ;;
    avx2)      echo "CPPFLAGS = -DTARVIX_MAX_PATH=2" ;;
    avx512-two-pass) echo "CPPFLAGS = -DTARVIX_ENGINE=avx512-two-pass" ;;
    avx512)    echo "CPPFLAGS = -DTARVIX_ENGINE=avx512" ;;
    native)    cxx_flags "-O3 -march=native" ;;
    clang)     echo "CXX = $(R CMD config CXX | sed "s/^[^ ]*/clang++/")"
               for v in CXX11 CXX14 CXX17 CXX20; do echo "$v = clang++"; done ;;
  esac
}
# What the engines' compile line must show for the build to count.
variant_expect() {
  case "$1" in
    reference | portable | avx2) echo "-DTARVIX_MAX_PATH=" ;;
    avx512 | avx512-two-pass) echo "-DTARVIX_ENGINE=$1" ;;
    native) echo "-O3 -march=native" ;;
    clang)  echo "clang++" ;;
  esac
}
variants="default reference portable native"
if [ "$(uname -m)" = x86_64 ] && grep -qw avx512f /proc/cpuinfo 2>/dev/null; then
  variants="$variants avx2 avx512 avx512-two-pass"
fi
if command -v clang++ >/dev/null; then
  variants="$variants clang"
else
  echo "(clang++ not found: no Clang build)"
fi
# Once against the Rcpp that Debian packages (1.0.10 in Debian 12), which
# keeps DESCRIPTION's floor for Rcpp true.
debian_rcpp=/usr/lib/R/site-library
if [ -r /etc/debian_version ] && { [ -d "$debian_rcpp/Rcpp" ] || debian_install r-cran-rcpp; }; then
  variants="$variants debian-rcpp"
else
  echo "(Debian's r-cran-rcpp not at hand: no build against it)"
fi

passed=0 failed=0 skipped=0
for v in $variants; do
  echo "== testthat: $v build"
  lib="$check/lib-$v"
  saved_libs=$R_LIBS
  if [ "$v" = debian-rcpp ]; then
    export R_LIBS="$debian_rcpp:$R_LIBS"
    want=$(dpkg-query -W -f '${Version}' r-cran-rcpp | sed 's/-[^-]*$//')
    have=$(Rscript -e 'cat(as.character(packageVersion("Rcpp")))')
    echo "Rcpp $have from $(Rscript -e 'cat(dirname(find.package("Rcpp")))')"
    if [ "$have" != "$want" ]; then
      echo "the debian-rcpp build finds Rcpp $have, not Debian's $want"
      failed=$((failed + 1))
      export R_LIBS=$saved_libs
      continue
    fi
  fi
  if ! install_build "$check" "$v" "$(variant_flags "$v")" "$tarball" "$(variant_expect "$v")"; then
    failed=$((failed + 1))
    export R_LIBS=$saved_libs
    continue
  fi
  so="$lib/tarvix/libs/tarvix.so"
  if [ "$v" = reference ] || [ "$v" = portable ]; then
    if nm -C "$so" 2>/dev/null | grep -q tarvix_avx; then
      echo "the $v build still holds a wider engine"
      failed=$((failed + 1))
    fi
  fi
  out="$check/tests-$v.log"
  R_LIBS="$lib:$R_LIBS" Rscript tools/run-tests.R 2>&1 | tee "$out" | tail -n 3 || true
  totals=$(tail -n 1 "$out")
  if [[ "$totals" =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed,\ ([0-9]+)\ skipped$ ]]; then
    passed=$((passed + BASH_REMATCH[1]))
    failed=$((failed + BASH_REMATCH[2]))
    skipped=$((skipped + BASH_REMATCH[3]))
  else
    cat "$out"
    failed=$((failed + 1))
  fi
  export R_LIBS=$saved_libs
done

echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
