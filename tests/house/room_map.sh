#!/bin/sh
# The room map (docs/rooms.md) stays true: every path it names in backquotes
# exists, and every folder of the door's own code (app/, door/, platform/ and
# the folders below them) has its line. Exits 1 and names what is wrong.
set -eu
top=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$top"
map=docs/rooms.md
status=0
# Backquoted words with a slash, as paths: `app/main.cpp`, `platform/linux/`.
for path in $(grep -o '`[A-Za-z0-9_./-]*/[A-Za-z0-9_./-]*`' "$map" | tr -d '`' | sort -u); do
  if [ ! -e "$path" ]; then
    echo "$map names $path, which does not exist"
    status=1
  fi
done
for folder in $(find app door platform -type d | sort); do
  if ! grep -q "^| \`$folder/\` |" "$map"; then
    echo "$map has no line for $folder/"
    status=1
  fi
done
[ "$status" = 0 ] && echo "the room map names what is there"
exit "$status"
