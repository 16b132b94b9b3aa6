#!/bin/sh
# Applications posted once, however often the door is killed while it posts.
#
# Usage: bench/posting_kills.sh BUILD_DIR [KILLS]
#
# Runs KILLS calls (100 by default) of BUILD_DIR/kestra as a BBS starts it
# (bench/scripted_call.py's caller on a pseudo-terminal), each of which fills
# in the member form and is killed with SIGKILL at a random moment of its
# posting, while a mail tool that takes 0 to 300 ms runs. Then the outbox is
# offered to `kestra --post-pending` once, as the sysop's timer would. The
# mail tool writes the application's id to a list just before it exits 0,
# so the list holds every posting: reported are the applications made, how
# many were posted more than once and how many never, beside the reference
# (before the door had a waiter of its own, 61 of 100 such kills posted an
# application twice). Exits 1 unless every application was posted once.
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

    for _ in range(kills):
        pid, fd = scripted_call.start_door([program, "DORINFO1.DEF"], door_dir, env)
        caller = scripted_call.Caller(fd, 10.0, drain_wait=0.05)
        try:
            caller.wait_for(b"[ ]")
            caller.send(b"\r")
            caller.wait_for(b"1/2")
            for answer in scripted_call.ANSWERS[:6]:
                caller.send(answer.encode() + b"\r")
            caller.wait_for(b"2/2")
            for answer in scripted_call.ANSWERS[6:]:
                caller.send(answer.encode() + b"\r")
            caller.wait_for(b"Press ENTER")
            caller.send(b"\r")
            caller.wait_for(b"Wait - posting your application...")
            time.sleep(random.uniform(0, TOOL_MOST_SECONDS))
        finally:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            os.close(fd)

    # Every waiter left alone finishes within its tool's time.
    time.sleep(TOOL_MOST_SECONDS + 2)
    outbox = os.path.join(door_dir, "outbox")
    made = len([n for n in os.listdir(outbox) if not n.startswith(".")])
    round_env = dict(env)
    round_env["KESTRA_MAIL_TOOL_COMMAND"] = tool + " post /F"
    subprocess.run([program, "--post-pending"], cwd=door_dir, env=round_env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    with open(posted) as f:
        counts = collections.Counter(line.strip() for line in f if line.strip())
    with open(os.path.join(door_dir, "kestra.log"), encoding="utf-8", errors="replace") as f:
        log = f.read()
    alone = log.count("posting waiter, its door gone: ")
    left = [n for n in os.listdir(outbox)]
    applications = len(counts)
    twice = sum(1 for n in counts.values() if n > 1)
    never = kills - applications
    print("%d door kills during postings: %d applications, %d posted more than once, "
          "%d never (reference: %d of 100 posted twice); %d finished by a waiter whose door "
          "was gone, %d left for --post-pending, %d left in the outbox after it"
          % (kills, applications, twice, never, REFERENCE_DUPLICATES, alone, made, len(left)))
    sys.exit(0 if twice == 0 and never == 0 and not left else 1)
finally:
    shutil.rmtree(work, ignore_errors=True)
EOF_PYTHON
