#!/usr/bin/env python3
"""What the door asks of the host for the caller's line, counted.

Usage: bench/line_syscalls.py BUILD_DIR [--idle SECONDS]

1. The whole call of bench/scripted_call.py, as bench/whole_call.sh makes it
   (a DORINFO1.DEF drop file for an ANSI caller on a pseudo-terminal, no
   sysop's screen, the member form answered, the menu left through its last
   entry), with the door run under `strace -c` (installed through apt-get when
   it is missing): the write, fcntl, poll and read calls of the door itself
   (the mail tool's process is not followed) and the bytes the caller received.
2. An idle wait: the door started the same way, left at its menu for SECONDS
   (60 by default) with nobody typing; the wake-ups are the door's voluntary
   context switches meanwhile (each sleep that ends is one).

Printed beside the figures of the door before its output went out in bursts:
615 writes and 1,794 fcntl calls for 14 kB of a whole call, and an idle wait
that woke every tick (some 1,080 times a minute).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import scripted_call

PATIENCE = 20.0
REFERENCE = {"write": 615, "fcntl": 1794, "idle_wakeups_per_minute": 1080}


def strace_program():
    found = shutil.which("strace")
    if found:
        return found
    print("strace is not installed; installing it through apt-get", file=sys.stderr)
    subprocess.run(["apt-get", "install", "-y", "-q", "strace"], check=False,
                   stdout=subprocess.DEVNULL)
    found = shutil.which("strace")
    if not found:
        raise SystemExit("strace is needed for the system call counts")
    return found


def start(program, work, prefix=()):
    door_dir = scripted_call.make_door_directory(work)
    env = scripted_call.door_environment(door_dir)
    return scripted_call.start_door(list(prefix) + [program, "DORINFO1.DEF"], door_dir, env)


def new_caller(fd):
    return scripted_call.Caller(fd, PATIENCE, drain_wait=0.2)


def parse_strace_summary(path):
    counts = {}
    with open(path) as summary:
        for line in summary:
            fields = line.split()
            # % time, seconds, usecs/call, calls, [errors,] syscall
            if len(fields) >= 5 and fields[0][0].isdigit() and not line.startswith("100"):
                try:
                    counts[fields[-1]] = int(fields[3])
                except ValueError:
                    pass
    return counts


def whole_call(program, strace):
    work = tempfile.mkdtemp(prefix="kestra-syscalls-")
    try:
        summary = os.path.join(work, "strace.txt")
        pid, fd = start(program, work, [strace, "-c", "-o", summary])
        caller = new_caller(fd)
        try:
            scripted_call.make_application(caller)
            _, status = os.waitpid(pid, 0)
        except BaseException:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            raise
        os.close(fd)
        if os.waitstatus_to_exitcode(status) != 0:
            raise SystemExit("the door ended with %d" % os.waitstatus_to_exitcode(status))
        counts = parse_strace_summary(summary)
        counts["bytes"] = caller.total
        return counts
    finally:
        shutil.rmtree(work, ignore_errors=True)


def voluntary_switches(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    return 0


def idle_wakeups(program, seconds):
    work = tempfile.mkdtemp(prefix="kestra-idle-")
    try:
        pid, fd = start(program, work)
        caller = new_caller(fd)
        try:
            caller.wait_for(b"[ ]")
            # Let the menu's last bytes and the first status-line pass settle.
            end = time.monotonic() + 1.0
            while time.monotonic() < end:
                caller.read(0.1)
            before = voluntary_switches(pid)
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                if not caller.read(min(1.0, max(0.0, end - time.monotonic()))):
                    raise SystemExit("the door ended while it should have waited")
            wakeups = voluntary_switches(pid) - before
        finally:
            os.close(fd)
            try:
                os.kill(pid, 15)
            except ProcessLookupError:
                pass
            os.waitpid(pid, 0)
        return wakeups
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--idle", type=float, default=60.0)
    args = parser.parse_args()
    program = os.path.abspath(os.path.join(args.build_dir, "kestra"))
    counts = whole_call(program, strace_program())
    print("whole call: %d bytes to the caller (before: 14 kB)" % counts["bytes"])
    for name in ("write", "fcntl", "poll", "read"):
        before = REFERENCE.get(name)
        print("  %-6s %6d calls%s" % (name, counts.get(name, 0),
                                       "   (before: %d)" % before if before else ""))
    print("  all    %6d calls" % sum(v for k, v in counts.items() if k != "bytes"))
    wakeups = idle_wakeups(program, args.idle)
    per_minute = wakeups * 60.0 / args.idle
    print("idle wait of %.0f s at the menu: %d wake-ups, %.0f a minute (before: about %d a minute)"
          % (args.idle, wakeups, per_minute, REFERENCE["idle_wakeups_per_minute"]))


if __name__ == "__main__":
    main()
