#!/bin/sh
# Every -j in the guide says how many jobs: a bare `make -j` or
# `cmake --build ... -j` starts as many as there is work, which on a small
# board's machine can take it down. `-j N`, `-j 4` and `-j4` are fine. Exits 1
# and names each line that has a bare -j.
set -eu
top=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$top"
found=$(find README.md docs -name '*.md' -o -name '*.1' 2>/dev/null | sort |
        xargs grep -n -H -E -- '(^|[^A-Za-z0-9_-])(-j|\\-j)([^0-9A-Za-z_ ]|$| +[^0-9N ]| +N[A-Za-z])' 2>/dev/null || true)
if [ -n "$found" ]; then
  echo "a -j without its number of jobs:"
  echo "$found"
  exit 1
fi
echo "every -j in the guide has its number"
