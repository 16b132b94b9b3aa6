#!/bin/sh
# The local screen beside libvterm, on real ANSI art by real artists.
#
# Usage: bench/local_show.sh BUILD_DIR [BENCHMARK OPTIONS...]
#
# The real art is the example art of Debian's ansilove package (BSD licensed,
# never copied into this tree). Where the package is installed the benchmark
# reads it from its place; elsewhere this script downloads the package with
# apt-get (no root needed) and unpacks it into a cache folder outside the
# tree, ${XDG_CACHE_HOME:-$HOME/.cache}/kestra/ansilove, once. A folder of
# .ans files named in KESTRA_REAL_ART_DIR is taken instead of either.
set -eu
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [BENCHMARK OPTIONS...]" >&2
  exit 64
fi
build=$1
shift
bench="$build/bench/local_show_bench"
if [ ! -x "$bench" ]; then
  echo "$0: $bench is not built (it needs libbenchmark-dev and libvterm-dev)" >&2
  exit 1
fi

installed=/usr/share/doc/ansilove/examples
if [ -z "${KESTRA_REAL_ART_DIR:-}" ] && [ ! -d "$installed" ]; then
  cache="${XDG_CACHE_HOME:-$HOME/.cache}/kestra/ansilove"
  if [ ! -d "$cache/examples" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    (cd "$work" && apt-get download ansilove >/dev/null) || {
      echo "$0: could not download Debian's ansilove package; name a folder of .ans files in KESTRA_REAL_ART_DIR" >&2
      exit 1
    }
    dpkg-deb -x "$work"/ansilove_*.deb "$work/unpacked"
    mkdir -p "$cache"
    rm -rf "$cache/examples"
    mv "$work/unpacked$installed" "$cache/examples"
  fi
  KESTRA_REAL_ART_DIR="$cache/examples"
  export KESTRA_REAL_ART_DIR
fi
exec "$bench" "$@"
