#!/bin/sh
# Only the host's own side names the Linux rooms: a project include of
# platform/linux/ is allowed in platform/linux/ itself, the tests, the
# benchmarks, the program's entry point (app/main.cpp, which builds the host
# objects) and the tools. Everywhere else the door, the forms and the
# interfaces reach the host through platform/'s own headers.
# Exits 1 and names each offending line.
set -eu
top=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$top"
found=$(find . -path ./.git -prune -o -path './build*' -prune -o -path ./run -prune -o \
          -path ./platform/linux -prune -o -path ./tests -prune -o -path ./bench -prune -o \
          -path ./tools -prune -o -path ./app/main.cpp -prune -o \
          \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' -o -name '*.in' \) -print |
        xargs grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]platform/linux/' || true)
if [ -n "$found" ]; then
  echo "platform/linux/ included outside the host's side:"
  echo "$found"
  exit 1
fi
echo "platform/linux/ included only by the host's side"
