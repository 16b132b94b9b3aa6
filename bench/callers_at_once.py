#!/usr/bin/env python3
"""Many callers applying at once, each on a node of its own, in one data directory.

Usage: bench/callers_at_once.py BUILD_DIR [COUNTS...]   (default 1 16 64 128)

Every caller is a door started as a BBS starts it (a DORINFO1.DEF drop file of
its own, the caller on a pseudo-terminal, no sysop's screen), all in one copy
of examples/ with "true" as the mail tool. They choose the member form at the
same moment and answer its eight questions, each answer typed once the field
is on the screen and its Enter sent once the answer is echoed, as a caller
presses Enter after seeing what was typed. Reported for each count:
  form wait     the longest time from choosing the form to its first page:
                the run begun in the register (before: the wait for another
                caller's form, the data directory's lock)
  answer        the longest time from an answer's Enter to the next field: the
                answer stored (the register's write, or the record files')
  closing       the longest time from the last Enter to the closing screen:
                the record files written, the outbox entry and the register
  CPU a call    the door's processor time (user + system), the mean of all
The goal at 128 callers, every wait for the register and for the record
files' lock under 100 ms, is measured inside the doors by run_waits_bench;
here the same waits are seen as a caller sees them, with the screens, the
outbox entry and the machine's load on top. Each line is followed by the
figures measured on the same machine before the forms stopped waiting for
each other (one form at a time, the data directory locked for the whole
run), for reference.
"""

import os
import pty
import select
import shutil
import sys
import tempfile
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ANSWERS = ["Johnny", "Springfield", "A friend", "The Garden", "1991", "Good company",
           "ANSI screens", "johnny@example.org"]
FIELD = b"." * 55
PATIENCE = 120.0
# Before: form wait, answer, closing and CPU a call in ms, by callers.
BEFORE = {1: (1.8, 0.7, 7.8, 15.7), 16: (828.2, 0.8, 5.1, 10.1), 64: (3474.5, 0.8, 4.1, 10.3),
          128: (7006.0, 1.0, 8.2, 12.8)}


def dorinfo(n):
    return ("KESTRA BENCH\r\nSAM\r\nSYSOP\r\nCOM1\r\n38400 BAUD,N,8,1\r\n%d\r\nCALLER\r\n"
            "NUMBER%d\r\nSOMEWHERE\r\n1\r\n100\r\n30\r\n" % (n, n))


class Caller:
    def __init__(self, n, door_dir, program):
        drop = os.path.join(door_dir, "nodes", str(n), "DORINFO1.DEF")
        os.makedirs(os.path.dirname(drop))
        with open(drop, "w", newline="") as f:
            f.write(dorinfo(n))
        env = {k: v for k, v in os.environ.items() if not k.startswith("KESTRA_")}
        env.update(KESTRA_CONSOLE="none", KESTRA_MAIL_TOOL_DIRECTORY=door_dir,
                   KESTRA_MAIL_TOOL_COMMAND="true ", KESTRA_APPLICANT_STATUS="0")
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(door_dir)
            os.execve(program, [program, drop], env)
        self.seen, self.at = b"", 0
        self.step, self.mark = 0, 0.0
        self.form_wait = self.answer_wait = self.closing_wait = 0.0
        self.usage = None
        self.typed = False
        self.want = b"[ ]"

    def send(self, data):
        os.write(self.fd, data)

    def advance(self):
        """One step of the script once what it waits for is on the screen."""
        now = time.monotonic()
        s = self.step
        if s == 0:  # the menu: the form is chosen when every caller has it
            self.want = None
        elif 1 <= s <= 8 and not self.typed:
            # The answer is typed, and its Enter sent once it is echoed, as
            # a caller presses Enter after the answer is on the screen.
            if s == 1:
                self.form_wait = now - self.mark
            else:
                self.answer_wait = max(self.answer_wait, now - self.mark)
            answer = ANSWERS[s - 1].encode()
            self.send(answer)
            self.typed = True
            self.want = answer[1:]
            return
        elif 1 <= s <= 8:
            self.typed = False
            self.send(b"\r")
            self.mark = now
            self.want = FIELD if s < 8 else b"Press ENTER"
        elif s == 9:
            self.closing_wait = now - self.mark
            self.send(b"\r")
            self.want = b" done!"
        elif s == 10:
            self.want = b"[ ]"
        elif s == 11:
            self.send(b"\x1b[A\r")
            self.want = b"Press ENTER"
        elif s == 12:
            self.send(b"\r")
            self.want = None
        if self.step > 0:
            self.step += 1
        else:
            self.step = -1  # at the menu, waiting for the others

    def choose(self):
        self.send(b"\r")
        self.mark, self.want = time.monotonic(), FIELD
        self.step = 1
        self.feed_seen()

    def feed(self):
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            data = b""
        if not data:
            return False
        self.seen += data
        self.feed_seen()
        return True

    def feed_seen(self):
        while self.want is not None:
            found = self.seen.find(self.want, self.at)
            if found < 0:
                break
            self.at = found + len(self.want)
            self.advance()


def run(program, count):
    work = tempfile.mkdtemp(prefix="kestra-bench-")
    try:
        door_dir = os.path.join(work, "door")
        shutil.copytree(os.path.join(SOURCE_DIR, "examples"), door_dir)
        callers = [Caller(n, door_dir, program) for n in range(1, count + 1)]
        by_fd = {c.fd: c for c in callers}
        deadline = time.monotonic() + PATIENCE
        chosen_at = None
        while by_fd and time.monotonic() < deadline:
            # The door drops what a caller types in the line's first second:
            # every caller chooses a moment after the last menu is on.
            if chosen_at is None and all(c.step == -1 for c in callers):
                chosen_at = time.monotonic() + 1.5
            if chosen_at is not None and time.monotonic() >= chosen_at:
                for caller in callers:
                    if caller.step == -1:
                        caller.choose()

            ready, _, _ = select.select(list(by_fd), [], [], 0.1)
            for fd in ready:
                if not by_fd[fd].feed():
                    caller = by_fd.pop(fd)
                    os.close(fd)
                    _, _, caller.usage = os.wait4(caller.pid, 0)
        for caller in by_fd.values():
            os.kill(caller.pid, 9)
            os.waitpid(caller.pid, 0)
        done = [c for c in callers if c.usage is not None and c.step >= 12]
        if len(done) != count:
            print("  %d of %d callers did not finish" % (count - len(done), count))
        if not done:
            return
        cpu = sum(c.usage.ru_utime + c.usage.ru_stime for c in done) / len(done)
        print("%4d callers  form wait %7.1f ms  answer %7.1f ms  closing %7.1f ms  "
              "CPU a call %5.1f ms" % (count, 1000 * max(c.form_wait for c in done),
                                       1000 * max(c.answer_wait for c in done),
                                       1000 * max(c.closing_wait for c in done), 1000 * cpu))
        if count in BEFORE:
            print("      before  form wait %7.1f ms  answer %7.1f ms  closing %7.1f ms  "
                  "CPU a call %5.1f ms" % BEFORE[count])
        sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: %s BUILD_DIR [COUNTS...]" % sys.argv[0])
    program = os.path.abspath(os.path.join(sys.argv[1], "kestra"))
    counts = [int(c) for c in sys.argv[2:]] or [1, 16, 64, 128]
    for count in counts:
        run(program, count)


if __name__ == "__main__":
    main()
