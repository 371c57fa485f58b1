#!/usr/bin/env bash
# Builds the package, runs R CMD check --as-cran without network access
# (failing on any ERROR or WARNING), then the testthat suite against the
# installed build. The last line is the suite's totals.
# Run from anywhere: bash tools/test.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$root"

Rscript tools/deps.R

check="$build/check"
rm -rf "$check"
mkdir -p "$check"
(cd "$check" && R CMD build --no-manual "$root" >build.log 2>&1) || {
  cat "$check/build.log"; exit 1; }
tarball=$(ls "$check"/tarvix_*.tar.gz)

echo "== R CMD check --as-cran"
(
  cd "$check"
  export _R_CHECK_CRAN_INCOMING_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false
  export _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false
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

echo "== testthat"
R CMD INSTALL --no-test-load -l "$build/lib" "$tarball" >"$check/install.log" 2>&1 || {
  cat "$check/install.log"; exit 1; }
Rscript tools/run-tests.R
