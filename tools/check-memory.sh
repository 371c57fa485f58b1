#!/usr/bin/env bash
# Memory checks, each failing on any report:
#   1. the test suite against a build with AddressSanitizer and
#      UndefinedBehaviorSanitizer (R itself is not instrumented: the runtimes
#      are preloaded and leak detection is off);
#   2. the test suite under valgrind (memcheck);
#   3. every argument path with gctorture on.
# Run from anywhere: bash tools/check-memory.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$root"

Rscript tools/deps.R Rcpp testthat
command -v valgrind >/dev/null || debian_install valgrind || exit 1

mem="$build/memory"
tarball=$(build_tarball "$mem" --no-build-vignettes)

status=0
report() {  # name, log, exit code, pattern of a report (or nothing)
  if [ "$3" -ne 0 ] || { [ -n "$4" ] && grep -qE "$4" "$2"; }; then
    echo "$1: FAILED (exit $3), see $2"
    { [ -n "$4" ] && grep -E -A20 "$4" "$2" | head -n 60; } || tail -n 40 "$2"
    status=1
  else
    echo "$1: clean ($(tail -n 1 "$2"))"
  fi
}

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
san="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
install_build "$mem" asan "$(cxx_flags "$san")
LDFLAGS = -fsanitize=address,undefined" "$tarball" "-fsanitize=address,undefined"
preload="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
# The tests ask R for impossible sizes on purpose: malloc must return NULL.
set +e
LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:allocator_may_return_null=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  R_LIBS="$mem/lib-asan:$R_LIBS" Rscript tools/run-tests.R >"$mem/asan.log" 2>&1
code=$?
set -e
report "sanitizers" "$mem/asan.log" "$code" "ERROR: AddressSanitizer|runtime error:"

echo "== valgrind"
install_build "$mem" plain "" "$tarball"
set +e
R_LIBS="$mem/lib-plain:$R_LIBS" R -d "valgrind --error-exitcode=99" \
  --vanilla --no-echo --file=tools/run-tests.R >"$mem/valgrind.log" 2>&1
code=$?
set -e
report "valgrind" "$mem/valgrind.log" "$code" "ERROR SUMMARY: [1-9]"

echo "== gctorture"
set +e
R_LIBS="$mem/lib-plain:$R_LIBS" Rscript tools/gctorture.R >"$mem/gctorture.log" 2>&1
code=$?
set -e
report "gctorture" "$mem/gctorture.log" "$code" ""

exit $status
