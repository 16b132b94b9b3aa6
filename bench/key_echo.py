#!/usr/bin/env python3
"""Key-echo latency of the door, as a remote caller on a pseudo-terminal feels it.

Usage: bench/key_echo.py BUILD_DIR [--keys N] [--command SHELL_COMMAND]

Starts BUILD_DIR/kestra as a remote caller on standard input and output (a
pseudo-terminal, as Linux BBS packages run native doors) with a DORINFO1.DEF
drop file, in a temporary copy of examples/. Once the menu is drawn it picks
the first form with Enter, and in its first answer field types a letter and
Backspace in turn, N keys in all (1000 by default). For every key it measures
the time from the key byte written on the caller's side to the first byte of
the echo read back, and reports the median and the 99th percentile.
Goal: 99th percentile under 1 ms.

--command runs a shell command on the pseudo-terminal instead of the door
(for example "stty raw -echo; cat"), which gives the pseudo-terminal's own
round trip to compare with.

The module also provides start_door() for bench/idle_wait.sh.
"""

import argparse
import os
import pty
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

DROP_FILE_LINES = [
    "Bench Board",
    "Sam",
    "Sysop",
    "COM1",
    "38400 BAUD,N,8,1",
    "1",
    "Bench",
    "Caller",
    "Testville",
    "1",
    "100",
    "60",
]


class Door:
    """The door running on a pseudo-terminal, seen from the caller's side."""

    def __init__(self, process, master, workdir):
        self.process = process
        self.master = master
        self.workdir = workdir

    def read_for(self, seconds):
        """Reads what the door sends for the given time; returns the bytes."""
        got = bytearray()
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return bytes(got)
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    return bytes(got)
                if not chunk:
                    return bytes(got)
                got += chunk

    def settle(self, quiet=0.5, limit=20.0):
        """Reads until the door has sent nothing for `quiet` seconds."""
        got = bytearray()
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            chunk = self.read_for(quiet)
            if not chunk:
                break
            got += chunk
        return bytes(got)

    def alive(self):
        return self.process.poll() is None

    def cpu_seconds(self):
        """User and system processor time of the door so far."""
        with open("/proc/%d/stat" % self.process.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        ticks = os.sysconf("SC_CLK_TCK")
        return (int(fields[11]) + int(fields[12])) / ticks

    def run_nanoseconds(self):
        """Time on a processor of all the door's threads, in nanoseconds."""
        total = 0
        for task in os.listdir("/proc/%d/task" % self.process.pid):
            with open("/proc/%d/task/%s/schedstat" % (self.process.pid, task)) as stat:
                total += int(stat.read().split()[0])
        return total

    def stop(self):
        """Hangs up (closes the caller's side) and makes sure the door ends."""
        try:
            os.close(self.master)
        except OSError:
            pass
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        shutil.rmtree(self.workdir, ignore_errors=True)


def start_door(build_dir, command=None):
    """Starts the door (or the shell command) on a new pseudo-terminal."""
    workdir = tempfile.mkdtemp(prefix="kestra-bench-")
    shutil.copytree(os.path.join(SOURCE_DIR, "examples"), workdir, dirs_exist_ok=True)
    drop_file = os.path.join(workdir, "DORINFO1.DEF")
    with open(drop_file, "wb") as out:
        out.write("".join(line + "\r\n" for line in DROP_FILE_LINES).encode("ascii"))
    if command:
        argv = ["/bin/sh", "-c", command]
    else:
        argv = [os.path.join(os.path.abspath(build_dir), "kestra"), drop_file]
    env = dict(os.environ)
    env.pop("KESTRA_LINE", None)
    env.pop("KESTRA_TELNET", None)
    env.pop("KESTRA_CHARSET", None)
    env["KESTRA_CONSOLE"] = "none"
    master, slave = pty.openpty()
    log = open(os.path.join(workdir, "stderr.log"), "wb")
    process = subprocess.Popen(argv, cwd=workdir, env=env, stdin=slave, stdout=slave,
                               stderr=log, start_new_session=True)
    os.close(slave)
    log.close()
    return Door(process, master, workdir)


def percentile(values, fraction):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, int(round(fraction * len(ordered) + 0.5)) - 1))
    return ordered[index]


def measure(door, keys):
    """Latencies in seconds, one per key that was echoed."""
    latencies = []
    for number in range(keys):
        key = b"a" if number % 2 == 0 else b"\b"
        start = time.perf_counter()
        os.write(door.master, key)
        ready, _, _ = select.select([door.master], [], [], 2.0)
        if not ready:
            break
        latencies.append(time.perf_counter() - start)
        os.read(door.master, 65536)
        # The rest of the echo (Backspace is three bytes), so the next key
        # starts on a quiet line.
        door.read_for(0.002)
    return latencies


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("--keys", type=int, default=1000)
    parser.add_argument("--command")
    args = parser.parse_args()
    door = start_door(args.build_dir, args.command)
    try:
        door.settle()
        if not args.command:
            os.write(door.master, b"\r")
            door.settle()
        if not door.alive():
            print("the door ended before the keys were typed", file=sys.stderr)
            return 1
        latencies = measure(door, args.keys)
    finally:
        door.stop()
    if len(latencies) < args.keys:
        print("only %d of %d keys were echoed" % (len(latencies), args.keys), file=sys.stderr)
        if not latencies:
            return 1
    median = statistics.median(latencies) * 1000
    p99 = percentile(latencies, 0.99) * 1000
    print("key echo over %d keys: median %.3f ms, 99th percentile %.3f ms (goal: under 1 ms)"
          % (len(latencies), median, p99))
    return 0 if p99 < 1.0 and len(latencies) == args.keys else 2


if __name__ == "__main__":
    sys.exit(main())
