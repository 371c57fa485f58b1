# Sourced by the scripts in tools/: a private library under .build/ that
# comes first, so nothing outside the checkout needs to be writable, and the
# build steps they share.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/.build"
mkdir -p "$build/lib"
export R_LIBS="$build/lib${R_LIBS:+:$R_LIBS}"

# debian_install PACKAGE...: installs Debian's packages when run as root
# with apt-get; otherwise names them and fails.
debian_install() {
  [ $# -gt 0 ] || return 0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "== installing $*"
    apt-get update -qq >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
  else
    echo "needed: $* (Debian: apt-get install $*)"
    return 1
  fi
}

# build_tarball DIR [OPTION...]: R CMD build of the checkout into DIR
# (emptied first), with the vignette built unless an OPTION says
# --no-build-vignettes; prints the tarball's path. R CMD build copies the
# whole folder it is given, so it gets a copy without .build and .git.
build_tarball() {
  local dir=$1
  shift
  rm -rf "$dir"
  mkdir -p "$dir/source/tarvix"
  (cd "$root" && tar --exclude=./.build --exclude=./.git -cf - .) | tar -xf - -C "$dir/source/tarvix"
  (cd "$dir" && R CMD build --no-manual "$@" source/tarvix >build.log 2>&1) || { cat "$dir/build.log" >&2; return 1; }
  rm -rf "$dir/source"
  ls "$dir"/tarvix_*.tar.gz
}

# cxx_flags FLAGS: user Makevars lines giving FLAGS to every C++ standard
# (install_build checks that the one in use took them).
cxx_flags() {
  local v
  for v in CXXFLAGS CXX11FLAGS CXX14FLAGS CXX17FLAGS CXX20FLAGS CXX23FLAGS; do echo "$v = $1"; done
}

# install_build DIR NAME MAKEVARS TARBALL [EXPECT]: installs TARBALL into
# DIR/lib-NAME, compiled under the user Makevars text MAKEVARS; shows the log
# on failure. With EXPECT, the compile line of the engines must contain it,
# so that a Makevars line that R ignores does not pass unnoticed.
install_build() {
  rm -rf "$1/lib-$2"
  mkdir -p "$1/lib-$2"
  printf '%s\n' "$3" >"$1/Makevars-$2"
  R_MAKEVARS_USER="$1/Makevars-$2" R CMD INSTALL --no-test-load -l "$1/lib-$2" "$4" \
    >"$1/install-$2.log" 2>&1 || { cat "$1/install-$2.log"; return 1; }
  if [ -n "${5:-}" ] && ! grep -E 'engines?(_[a-z0-9]+)?\.(cpp|o)' "$1/install-$2.log" | grep -qF -- "$5"; then
    echo "the $2 build was not compiled with '$5':"
    grep -E 'engines?(_[a-z0-9]+)?\.' "$1/install-$2.log" || cat "$1/install-$2.log"
    return 1
  fi
}
