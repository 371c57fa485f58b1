# Sourced by the scripts in tools/: a private library under .build/ that
# comes first, so nothing outside the checkout needs to be writable.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/.build"
mkdir -p "$build/lib"
export R_LIBS="$build/lib${R_LIBS:+:$R_LIBS}"
