"""The scripted whole call the benchmarks share.

The door is started as a BBS starts it: a DORINFO1.DEF drop file for an ANSI
caller, the caller on a pseudo-terminal, no sysop's screen, in a temporary copy
of examples/, with "true" as the mail tool so that the figures are the door's
own. The caller picks the member form, answers its eight questions on two
pages, confirms the closing screen, leaves through the menu's last entry and
confirms the goodbye screen.
"""

import os
import pty
import select
import shutil
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DORINFO = ("KESTRA BENCH\r\nSAM\r\nSYSOP\r\nCOM1\r\n38400 BAUD,N,8,1\r\n1\r\nJOHN\r\nSMITH\r\n"
           "SOMEWHERE\r\n1\r\n100\r\n30\r\n")
# With a margin: the door drops what the line delivers in its first second.
FIRST_SECOND = 1.2
ANSWERS = ["Johnny", "Springfield", "A friend", "The Garden", "1991", "Good company",
           "ANSI screens", "johnny@example.org"]


class Caller:
    """The caller's end of the pseudo-terminal: what the door showed, and keys typed."""

    def __init__(self, fd, patience, drain_wait):
        self.fd, self.seen, self.at, self.total = fd, b"", 0, 0
        self.patience, self.drain_wait = patience, drain_wait
        self.started = time.monotonic()

    def after_first_second(self):
        """The door takes keys typed in the line's first second for the BBS's."""
        time.sleep(max(0.0, self.started + FIRST_SECOND - time.monotonic()))

    def read(self, timeout):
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
        deadline = time.monotonic() + self.patience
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
        while self.read(self.drain_wait):
            pass


def make_door_directory(work):
    """A copy of examples/ in WORK with the caller's drop file; returns its path."""
    door_dir = os.path.join(work, "door")
    shutil.copytree(os.path.join(SOURCE_DIR, "examples"), door_dir)
    with open(os.path.join(door_dir, "DORINFO1.DEF"), "w", newline="") as f:
        f.write(DORINFO)
    return door_dir


def door_environment(door_dir):
    """The caller's environment without the sysop's own KESTRA_ settings."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("KESTRA_")}
    env.update(KESTRA_CONSOLE="none", KESTRA_MAIL_TOOL_DIRECTORY=door_dir,
               KESTRA_MAIL_TOOL_COMMAND="true ")
    return env


def start_door(argv, door_dir, env):
    """Runs ARGV in DOOR_DIR on a new pseudo-terminal; returns its pid and the caller's end."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(door_dir)
        os.execve(argv[0], argv, env)
    return pid, fd


def make_application(caller):
    """The scripted caller's whole application, up to the door's last byte."""
    caller.wait_for(b"[ ]")
    caller.after_first_second()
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
