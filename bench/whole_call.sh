#!/bin/sh
# One whole application, as a caller makes it, timed.
#
# Usage: bench/whole_call.sh BUILD_DIR [RUNS]
#
# Starts BUILD_DIR/kestra as a BBS starts it (a DORINFO1.DEF drop file for an
# ANSI caller, the caller on a pseudo-terminal, no sysop's screen) in a
# temporary copy of examples/. The caller of bench/scripted_call.py picks the
# member form, answers its eight questions on two pages, confirms the closing
# screen, leaves through the menu's last entry and confirms the goodbye screen.
# The mail tool is "true", so that the figures are the door's own. Reported per
# run and as the median of RUNS runs (3 by default): the bytes sent to the
# caller, the processor time (user + system), the wall time with the door's own
# fixed pauses (the 6-tick "loading..." and the 18-tick quit text, about 1.3 s)
# and the peak resident memory (the door's own high-water mark, sampled through
# the call).
# Goals: under 50 ms of processor time, under 8 MB resident.
set -eu
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [RUNS]" >&2
  exit 64
fi
BENCH="$(cd "$(dirname "$0")" && pwd)"
export BENCH
exec python3 - "$1" "${2:-3}" <<'EOF'
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.environ["BENCH"])
import scripted_call

build_dir, runs = sys.argv[1], int(sys.argv[2])
program = os.path.abspath(os.path.join(build_dir, "kestra"))
PATIENCE = 10.0


def peak_resident_kb(pid):
    """The door's own high-water mark, once the child runs the door: wait4's
    figure would count the interpreter that the pseudo-terminal's fork copied."""
    try:
        if os.path.realpath("/proc/%d/exe" % pid) != os.path.realpath(program):
            return 0
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Caller(scripted_call.Caller):
    def __init__(self, fd, pid):
        super().__init__(fd, PATIENCE, drain_wait=0.05)
        self.pid, self.peak = pid, 0

    def read(self, timeout):
        # Sampled on every pass: the last sample falls in the quit text's pause.
        self.peak = max(self.peak, peak_resident_kb(self.pid))
        return super().read(timeout)


def one_call():
    work = tempfile.mkdtemp(prefix="kestra-bench-")
    try:
        door_dir = scripted_call.make_door_directory(work)
        env = scripted_call.door_environment(door_dir)
        started = time.monotonic()
        pid, fd = scripted_call.start_door([program, "DORINFO1.DEF"], door_dir, env)
        caller = Caller(fd, pid)
        try:
            scripted_call.make_application(caller)
            _, status, usage = os.wait4(pid, 0)
        except BaseException:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            raise
        wall = time.monotonic() - started
        os.close(fd)
        if os.waitstatus_to_exitcode(status) != 0:
            raise SystemExit("the door ended with %d" % os.waitstatus_to_exitcode(status))
        return {"bytes": caller.total, "cpu": usage.ru_utime + usage.ru_stime,
                "wall": wall, "rss": caller.peak / 1024.0}
    finally:
        shutil.rmtree(work, ignore_errors=True)


results = []
for run in range(runs):
    r = one_call()
    results.append(r)
    print("run %d: %d bytes to the caller, %.1f ms processor, %.2f s wall, %.1f MB peak resident"
          % (run + 1, r["bytes"], r["cpu"] * 1000, r["wall"], r["rss"]))
median = {key: statistics.median(r[key] for r in results) for key in results[0]}
print("median: %d bytes to the caller, %.1f ms processor (goal < 50), %.2f s wall "
      "(of which about 1.3 s are the door's fixed pauses), %.1f MB peak resident (goal < 8)"
      % (median["bytes"], median["cpu"] * 1000, median["wall"], median["rss"]))
sys.exit(0 if median["cpu"] < 0.050 and median["rss"] < 8.0 else 1)
EOF
