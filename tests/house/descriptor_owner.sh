#!/bin/sh
# A descriptor is closed by its owner (platform/linux/posix/unique_fd.cpp),
# never by a bare close() elsewhere in the program, so each is closed once,
# on every way out. Exits 1 and names each offending line. Tests and
# benchmarks are free to close what they open.
set -eu
top=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$top"
found=$(find app door tools platform -path platform/testing -prune -o \
          \( -name '*.cpp' -o -name '*.h' \) -print |
        grep -v '^platform/linux/posix/unique_fd\.' |
        xargs grep -n -E '(^|[^A-Za-z0-9_.>:])close[[:space:]]*\(|::close[[:space:]]*\(' || true)
if [ -n "$found" ]; then
  echo "close() outside the descriptor owner (hold the descriptor in a UniqueFd):"
  echo "$found"
  exit 1
fi
echo "descriptors are closed only by their owner"
