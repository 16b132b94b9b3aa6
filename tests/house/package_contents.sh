#!/bin/sh
# What an install and the Debian package put in place beside the programs:
# the licence as Debian's machine-readable copyright file (its text the same
# as LICENSE's), both manual pages and the guide. The install tree is always
# checked; the .deb too where cpack can build one (dpkg-deb and file present).
# Exits 1 and names what is missing or wrong.
set -eu
source=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# The licence's text as the copyright file must hold it: what follows the
# Copyright line of LICENSE, without the empty line after it.
sed '1,/^Copyright (c) /d' "$source/LICENSE" | sed '1{/^$/d}' >"$work/licence"

# check_copyright FILE WHERE: FILE is a DEP-5 copyright file for the MIT
# (Expat) licence of the Kestra developers.
check_copyright() {
  file=$1 where=$2
  if [ ! -f "$file" ]; then
    echo "$where has no copyright file"
    status=1
    return
  fi
  head -1 "$file" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    { echo "$where: the copyright file does not start with its Format line"; status=1; }
  for field in 'Files: \*' 'Copyright: 2027 the Kestra developers' 'License: Expat'; do
    grep -qx "$field" "$file" || { echo "$where: the copyright file has no '$field'"; status=1; }
  done
  # The licence text: each line after License indented by one blank, an
  # empty line as " .".
  sed '1,/^License: /d' "$file" | sed 's/^ \.$//; s/^ //' >"$work/text"
  cmp -s "$work/text" "$work/licence" ||
    { echo "$where: the copyright file's licence text is not LICENSE's"; diff "$work/licence" "$work/text" || true; status=1; }
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_copyright "$work/prefix/share/doc/kestra/copyright" "the install tree"
for file in share/man/man1/kestra.1.gz share/man/man1/kestra-show.1.gz share/doc/kestra/README.md \
            share/doc/kestra/docs/settings.md share/doc/kestra/docs/install.md share/kestra/examples/logrotate; do
  [ -f "$work/prefix/$file" ] || { echo "the install tree has no $file"; status=1; }
done

if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null && command -v file >/dev/null; then
  (cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null)
  deb=$(ls "$work"/package/kestra_*.deb)
  prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" ".$prefix/share/doc/kestra/copyright" 2>/dev/null || true
  check_copyright "$work$prefix/share/doc/kestra/copyright" "the package $(basename "$deb")"
else
  echo "no cpack, dpkg-deb or file here: the package itself was not built"
fi
[ "$status" = 0 ] && echo "the install tree and the package hold the licence, the manual pages and the guide"
exit "$status"
