#!/bin/sh
# `./dev local-call` on a machine without GoogleTest or the benchmark library:
# CMake is told they are absent (it fails outright when a build that needs
# them looks for them), and the local call still builds the door and reaches
# the menu on a pseudo-terminal; Alt+X then ends it with exit code 0.
# Builds the door from scratch in a directory of its own.
set -eu
top=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export KESTRA_LOCAL_CALL_BUILD_DIR="$scratch/build"
export KESTRA_LOCAL_CALL_DIR="$scratch/run"
export KESTRA_CMAKE_ARGS="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"
export KESTRA_JOBS="${KESTRA_JOBS:-4}"
python3 - "$top/dev" "$scratch/screen" <<'PYTHON'
import os, pty, select, sys, time

dev, screen_file = sys.argv[1], sys.argv[2]
pid, fd = pty.fork()
if pid == 0:
    os.execv(dev, [dev, "local-call"])

seen = b""
def read_until(text, seconds):
    global seen
    deadline = time.monotonic() + seconds
    while text not in seen:
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                return False
            if not chunk:
                return False
            seen += chunk
    return True

# The build comes first; the menu's captions are drawn last.
reached = read_until(b"Back to the board", 600)
if reached:
    os.write(fd, b"\x1bx")  # Alt+X: back to the BBS
_, status = os.waitpid(pid, 0) if reached else (os.kill(pid, 9), os.waitpid(pid, 0))[1]
with open(screen_file, "wb") as out:
    out.write(seen)
if not reached:
    sys.exit("the local call never reached the menu:\n" + seen[-2000:].decode("utf-8", "replace"))
if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
    sys.exit("the local call ended with status %d" % status)
PYTHON
# The build the local call made knows nothing of the tests.
found=$(grep -i 'gtest' "$scratch/build/CMakeCache.txt" | grep -v '^CMAKE_DISABLE_FIND_PACKAGE_' || true)
if [ -n "$found" ]; then
  echo "the local call's build looked for GoogleTest:"
  echo "$found"
  exit 1
fi
[ ! -e "$scratch/build/tests" ] || { echo "the local call's build has tests"; exit 1; }
echo "./dev local-call reaches the menu without GoogleTest"
