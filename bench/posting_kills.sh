#!/bin/sh
# Applications posted once, however often the door is killed while it posts.
#
# Usage: bench/posting_kills.sh BUILD_DIR [KILLS]
#
# Runs KILLS calls (100 by default) of BUILD_DIR/kestra as a BBS starts it
# (bench/scripted_call.py's caller on a pseudo-terminal), each of which fills
# in the member form and is killed with SIGKILL at a random moment of its
# posting, while a mail tool that takes 0 to 300 ms runs; then 16 calls keep
# their applications (their tool fails) and 16 runs of `kestra --post-pending`
# are killed the same way while they post them. Then the outbox is offered to
# `kestra --post-pending` once more, as the sysop's timer would. The
# mail tool writes the application's id to a list just before it exits 0,
# so the list holds every posting: reported are the applications made, how
# many were posted more than once and how many never, beside the reference
# (before the door had a waiter of its own, 61 of 100 door kills and 13 of 16
# round kills posted an application twice). Exits 1 unless every application was posted once.
set -eu
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [KILLS]" >&2
  exit 64
fi
BENCH="$(cd "$(dirname "$0")" && pwd)"
export BENCH
exec python3 - "$1" "${2:-100}" <<'EOF_PYTHON'
import collections
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.environ["BENCH"])
import scripted_call

build_dir, kills = sys.argv[1], int(sys.argv[2])
program = os.path.abspath(os.path.join(build_dir, "kestra"))
TOOL_MOST_SECONDS = 0.3
REFERENCE_DUPLICATES = 61  # of 100 kills, when the door waited for the tool itself
ROUND_KILLS = 16
REFERENCE_ROUND_DUPLICATES = 13  # of 16 kills of --post-pending, likewise

work = tempfile.mkdtemp(prefix="kestra-kills-")
try:
    door_dir = scripted_call.make_door_directory(work)
    posted = os.path.join(work, "posted")
    tool = os.path.join(work, "tool")
    with open(tool, "w") as f:
        f.write("#!/bin/sh\n"
                "sleep \"$(awk -v seed=$$ 'BEGIN { srand(seed); printf \"%%.3f\", rand() * %s }')\"\n"
                "echo \"$KESTRA_APPLICATION_ID\" >> '%s'\n"
                "exit 0\n" % (TOOL_MOST_SECONDS, posted))
    os.chmod(tool, 0o755)
    env = scripted_call.door_environment(door_dir)
    env["KESTRA_MAIL_TOOL_COMMAND"] = tool + " post /F"

    callers = iter(range(1, 1000000))

    def call(call_env, until, kill_after):
        """One caller's application up to UNTIL, then the door is killed."""
        # A caller of their own each time: the register remembers who applied.
        number, name = next(callers), ""
        while number:
            number, letter = divmod(number - 1, 26)
            name = chr(ord("A") + letter) + name
        with open(os.path.join(door_dir, "DORINFO1.DEF"), "w", newline="") as f:
            f.write(scripted_call.DORINFO.replace("\r\nSMITH\r\n", "\r\nSMITH" + name + "\r\n"))
        pid, fd = scripted_call.start_door([program, "DORINFO1.DEF"], door_dir, call_env)
        caller = scripted_call.Caller(fd, 10.0, drain_wait=0.05)
        try:
            caller.wait_for(b"[ ]")
            caller.after_first_second()
            caller.send(b"\r")
            caller.wait_for(b"1/2")
            for answer in scripted_call.ANSWERS[:6]:
                caller.send(answer.encode() + b"\r")
            caller.wait_for(b"2/2")
            for answer in scripted_call.ANSWERS[6:]:
                caller.send(answer.encode() + b"\r")
            caller.wait_for(b"Press ENTER")
            caller.send(b"\r")
            caller.wait_for(until)
            time.sleep(kill_after)
        finally:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            os.close(fd)

    def post_pending():
        return subprocess.Popen([program, "--post-pending"], cwd=door_dir, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    for _ in range(kills):
        call(env, b"Wait - posting your application...", random.uniform(0, TOOL_MOST_SECONDS))

    # The rounds are killed too: applications whose tool failed in the call,
    # each round killed while it posts.
    failing = dict(env)
    failing["KESTRA_MAIL_TOOL_COMMAND"] = "exit 3; : /F"
    for _ in range(ROUND_KILLS):
        call(failing, b"kept for the sysop", 0)
    for _ in range(ROUND_KILLS):
        pending = post_pending()
        time.sleep(random.uniform(0.05, TOOL_MOST_SECONDS + 0.1))
        pending.kill()
        pending.wait()

    # Every waiter left alone finishes within its tool's time.
    time.sleep(TOOL_MOST_SECONDS + 2)
    outbox = os.path.join(door_dir, "outbox")
    made = len([n for n in os.listdir(outbox) if not n.startswith(".")])
    post_pending().wait()
    with open(posted) as f:
        counts = collections.Counter(line.strip() for line in f if line.strip())
    with open(os.path.join(door_dir, "kestra.log"), encoding="utf-8", errors="replace") as f:
        log = f.read()
    alone = log.count("posting waiter, its door gone: ")
    left = [n for n in os.listdir(outbox)]
    applications = len(counts)
    twice = sum(1 for n in counts.values() if n > 1)
    never = kills + ROUND_KILLS - applications
    print("%d door kills and %d --post-pending kills during postings: %d applications, "
          "%d posted more than once, %d never (reference: %d of 100 door kills and %d of %d "
          "round kills posted twice); %d finished by a waiter whose door or round was gone, "
          "%d left for the last --post-pending, %d left in the outbox after it"
          % (kills, ROUND_KILLS, applications, twice, never, REFERENCE_DUPLICATES,
             REFERENCE_ROUND_DUPLICATES, ROUND_KILLS, alone, made, len(left)))
    sys.exit(0 if twice == 0 and never == 0 and not left else 1)
finally:
    shutil.rmtree(work, ignore_errors=True)
EOF_PYTHON
