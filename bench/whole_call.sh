#!/bin/sh
# One whole application, as a caller makes it, timed.
#
# Usage: bench/whole_call.sh BUILD_DIR [RUNS]
#
# Starts BUILD_DIR/kestra as a BBS starts it (a DORINFO1.DEF drop file for an
# ANSI caller, the caller on a pseudo-terminal, no sysop's screen) in a
# temporary copy of examples/. A scripted caller picks the member form, answers
# its eight questions on two pages, confirms the closing screen, leaves through
# the menu's last entry and confirms the goodbye screen. The mail tool is
# "true", so that the figures are the door's own. Reported per run and as the
# median of RUNS runs (3 by default): the bytes sent to the caller, the
# processor time (user + system), the wall time with the door's own fixed pauses
# (the 6-tick "loading..." and the 18-tick quit text, about 1.3 s) and the peak
# resident memory (the door's own high-water mark, sampled through the call).
# Goals: under 50 ms of processor time, under 8 MB resident.
set -eu
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [RUNS]" >&2
  exit 64
fi
EXAMPLES="$(cd "$(dirname "$0")/.." && pwd)/examples"
export EXAMPLES
exec python3 - "$1" "${2:-3}" <<'EOF'
import os
import pty
import select
import shutil
import statistics
import sys
import tempfile
import time

build_dir, runs = sys.argv[1], int(sys.argv[2])
program = os.path.abspath(os.path.join(build_dir, "kestra"))
DORINFO = ("KESTRA BENCH\r\nSAM\r\nSYSOP\r\nCOM1\r\n38400 BAUD,N,8,1\r\n1\r\nJOHN\r\nSMITH\r\n"
           "SOMEWHERE\r\n1\r\n100\r\n30\r\n")
ANSWERS = ["Johnny", "Springfield", "A friend", "The Garden", "1991", "Good company",
           "ANSI screens", "johnny@example.org"]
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


class Caller:
    def __init__(self, fd, pid):
        self.fd, self.pid, self.seen, self.at, self.total, self.peak = fd, pid, b"", 0, 0, 0

    def read(self, timeout):
        # Sampled on every pass: the last sample falls in the quit text's pause.
        self.peak = max(self.peak, peak_resident_kb(self.pid))
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return True
        try:
            data = os.read(self.fd, 65536)
        except OSError:  # EIO: the door has gone and the terminal with it
            return False
        self.seen += data
        self.total += len(data)
        return bool(data)

    def wait_for(self, text):
        deadline = time.monotonic() + PATIENCE
        while True:
            found = self.seen.find(text, self.at)
            if found >= 0:
                self.at = found + len(text)
                return
            if time.monotonic() > deadline or not self.read(0.05):
                raise SystemExit("the door never showed %r; it showed %r" % (text, self.seen[-300:]))

    def send(self, text):
        os.write(self.fd, text)

    def drain(self):
        while self.read(0.05):
            pass


def one_call():
    work = tempfile.mkdtemp(prefix="kestra-bench-")
    try:
        door_dir = os.path.join(work, "door")
        shutil.copytree(os.environ["EXAMPLES"], door_dir)
        with open(os.path.join(door_dir, "DORINFO1.DEF"), "w", newline="") as f:
            f.write(DORINFO)
        env = {k: v for k, v in os.environ.items() if not k.startswith("KESTRA_")}
        env.update(KESTRA_CONSOLE="none", KESTRA_MAIL_TOOL_DIRECTORY=door_dir,
                   KESTRA_MAIL_TOOL_COMMAND="true ")
        started = time.monotonic()
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(door_dir)
            os.execve(program, [program, "DORINFO1.DEF"], env)
        caller = Caller(fd, pid)
        try:
            caller.wait_for(b"[ ]")
            caller.send(b"\r")
            caller.wait_for(b"1/2")
            for answer in ANSWERS[:6]:
                caller.send(answer.encode() + b"\r")
            caller.wait_for(b"2/2")
            for answer in ANSWERS[6:]:
                caller.send(answer.encode() + b"\r")
            caller.wait_for(b"Press ENTER")
            caller.send(b"\r")
            caller.wait_for(b" done!")
            caller.wait_for(b"[ ]")
            caller.send(b"\x1b[A\r")
            caller.wait_for(b"Press ENTER")
            caller.send(b"\r")
            caller.drain()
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
