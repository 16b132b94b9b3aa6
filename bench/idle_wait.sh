#!/bin/sh
# Processor time the door uses while a caller thinks.
#
# Usage: bench/idle_wait.sh BUILD_DIR [SECONDS]
#
# Starts BUILD_DIR/kestra as a remote caller on standard input and output (a
# pseudo-terminal) with a DORINFO1.DEF drop file in a temporary copy of
# examples/, lets the menu draw, then leaves the door waiting for a key for
# SECONDS (10 by default) and reports the user + system processor time it
# used meanwhile. Goal: under 0.05 s for 10 s of waiting.
set -eu
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [SECONDS]" >&2
  exit 64
fi
BENCH_DIR=$(cd "$(dirname "$0")" && pwd)
export BENCH_DIR
exec python3 - "$1" "${2:-10}" <<'EOF'
import os
import sys

sys.path.insert(0, os.environ["BENCH_DIR"])
from key_echo import start_door

build_dir, seconds = sys.argv[1], float(sys.argv[2])
door = start_door(build_dir)
try:
    door.settle()
    if not door.alive():
        print("the door ended before it waited for a key", file=sys.stderr)
        sys.exit(1)
    cpu_before = door.cpu_seconds()
    run_before = door.run_nanoseconds()
    sent = door.read_for(seconds)
    cpu = door.cpu_seconds() - cpu_before
    run = (door.run_nanoseconds() - run_before) / 1e9
    waited = door.alive()
finally:
    door.stop()
if not waited:
    print("the door ended while it should have waited", file=sys.stderr)
    sys.exit(1)
print("idle wait of %.0f s: user+sys %.3f s (on a processor %.4f s), %d bytes sent meanwhile"
      " (goal: under %.3f s)" % (seconds, cpu, run, len(sent), 0.005 * seconds))
sys.exit(0 if cpu < 0.005 * seconds else 2)
EOF
