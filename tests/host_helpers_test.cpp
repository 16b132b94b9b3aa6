// The host's helpers for its chores: descriptor owner, write-all with a
// writer's stall rule, raw terminal guard, child spawning, socket address,
// same-file test, a lock waited for up to a time, turns taken in order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pty.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/linux/posix/fair_turn.h"
#include "platform/linux/posix/flock_within.h"
#include "platform/linux/posix/raw_terminal.h"
#include "platform/linux/posix/same_file.h"
#include "platform/linux/posix/spawn.h"
#include "platform/linux/posix/unique_fd.h"
#include "platform/linux/posix/unix_address.h"
#include "platform/linux/posix/write_all.h"

namespace kestra {
namespace {

// The file opened anew: its own open file, as another door's.
UniqueFd OpenedAgain(const UniqueFd& file) {
  return UniqueFd(open(("/proc/self/fd/" + std::to_string(file.get())).c_str(), O_RDWR));
}

// Builds rules in which only the stall callback is set. WriteAll calls it with the count written
// so far when the descriptor takes no more: false ends the write as kStopped, true makes it try
// again.
WriteRules OnStall(std::function<bool(std::size_t)> stalled) {
  WriteRules rules;
  rules.stalled = std::move(stalled);
  return rules;
}

// F_GETFD only reads the descriptor's flags, so it fails on a closed number and disturbs nothing
// on an open one. It tells about the number alone, so a test must open nothing between the close
// and this check, or the number may be in use again.
bool IsOpen(int fd) {
  return fcntl(fd, F_GETFD) >= 0;
}

// Both ends are owned from the start, so a failed ASSERT or an exception still closes them. The
// constructor throws because gtest's ASSERT macros cannot be used in a constructor.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
  explicit Pipe(int flags = O_CLOEXEC) {
    int fds[2];
    if (pipe2(fds, flags) != 0) throw std::runtime_error("pipe2");
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
};

TEST(UniqueFd, ClosesOnceWhenItsLastOwnerGoes) {
  Pipe pipe;
  const int fd = pipe.read.get();
  {
    // Ownership passes from pipe.read to moved to assigned while the descriptor stays open. At the
    // end of the block assigned closes it, and moved, already empty, has nothing left to close.
    UniqueFd moved(std::move(pipe.read));
    EXPECT_FALSE(pipe.read.valid());
    EXPECT_EQ(moved.get(), fd);
    UniqueFd assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved.valid());
    EXPECT_TRUE(IsOpen(fd));
  }
  EXPECT_FALSE(IsOpen(fd));
}

TEST(UniqueFd, ReleaseHandsOnAndResetClosesTheOld) {
  Pipe pipe;
  const int fd = pipe.read.release();
  EXPECT_FALSE(pipe.read.valid());
  EXPECT_TRUE(IsOpen(fd));
  UniqueFd owner(fd);
  // The number is noted before the move, since pipe.write no longer holds it afterwards. Assigning
  // onto an owner must close what it held, here fd, before or as it takes the new one.
  const int other = pipe.write.get();
  owner = std::move(pipe.write);
  EXPECT_FALSE(IsOpen(fd));
  EXPECT_TRUE(IsOpen(other));
  owner.reset();
  EXPECT_FALSE(IsOpen(other));
}

// A pipe that takes nothing more until its reader reads.
Pipe FullPipe() {
  // O_NONBLOCK makes a full pipe refuse a write instead of holding the test in it. Drain relies on
  // the same flag at the read end.
  Pipe pipe(O_CLOEXEC | O_NONBLOCK);
  const std::string chunk(4096, 'x');
  // With Linux's usual capacity of 65536 bytes, sixteen chunks of 4096 fit and the seventeenth
  // stalls. The callback then answers false, the result is no longer kDone and the loop ends.
  while (WriteAll(pipe.write.get(), chunk, OnStall([](std::size_t) { return false; })).end ==
         WriteResult::End::kDone) {
  }
  return pipe;
}

// Counts bytes until read returns 0 or an error. An empty pipe ends the loop only because its read
// end is non-blocking; on a blocking one with a writer still open this would hang.
std::size_t Drain(int fd) {
  char buffer[4096];
  std::size_t total = 0;
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) total += static_cast<std::size_t>(n);
  return total;
}

TEST(WriteAll, AWriterThatGivesUpOnAStallKeepsTheRestUnwritten) {
  Pipe pipe = FullPipe();
  int stalls = 0;
  // The pipe has no room for even one byte, so the first attempt stalls with 0 written, and one
  // false answer must be enough to end it.
  const WriteResult result = WriteAll(pipe.write.get(), "more", OnStall([&](std::size_t) {
                                        ++stalls;
                                        return false;
                                      }));
  EXPECT_EQ(result.end, WriteResult::End::kStopped);
  EXPECT_EQ(result.written, 0u);
  EXPECT_EQ(stalls, 1);
}

TEST(WriteAll, AWriterThatWaitsOnAStallWritesEverything) {
  Pipe pipe = FullPipe();
  // Larger than a pipe's usual capacity, so the write cannot finish without several stalls. Each
  // one empties the pipe and answers true.
  const std::string bytes(100000, 'y');
  std::size_t drained = 0;
  std::size_t lastSeen = 0;
  const WriteResult result = WriteAll(pipe.write.get(), bytes, OnStall([&](std::size_t written) {
                                        EXPECT_GE(written, lastSeen);  // told how far it has come
                                        lastSeen = written;
                                        drained += Drain(pipe.read.get());
                                        return true;
                                      }));
  EXPECT_EQ(result.end, WriteResult::End::kDone);
  EXPECT_EQ(result.written, bytes.size());
  // The bytes written after the last stall are still in the pipe and must be counted too.
  drained += Drain(pipe.read.get());
  EXPECT_GT(drained, bytes.size());  // what filled the pipe, then all of bytes
}

TEST(WriteAll, StopsBeforeWritingWhenTheWriterSaysSo) {
  Pipe pipe(O_CLOEXEC | O_NONBLOCK);
  WriteRules rules;
  // The pipe is empty and could take the text, so only this rule can have stopped the write.
  rules.proceed = [] { return false; };
  const WriteResult result = WriteAll(pipe.write.get(), "text", rules);
  EXPECT_EQ(result.end, WriteResult::End::kStopped);
  EXPECT_EQ(Drain(pipe.read.get()), 0u);
}

TEST(WriteAll, AGonePeerIsAFailureNotASignal) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd ours(pair[0]);
  close(pair[1]);
  WriteRules rules;
  // Writing to a stream socket whose peer is closed raises SIGPIPE by default, which would end the
  // whole test program. With this rule the write must fail with EPIPE instead.
  rules.socket = true;
  const WriteResult result = WriteAll(ours.get(), "hello", rules);
  EXPECT_EQ(result.end, WriteResult::End::kFailed);
  EXPECT_EQ(errno, EPIPE);
}

struct Pty {
  UniqueFd master;
  UniqueFd slave;
  Pty() {
    int fds[2];
    if (openpty(&fds[0], &fds[1], nullptr, nullptr, nullptr) != 0) throw std::runtime_error("pty");
    master.reset(fds[0]);
    slave.reset(fds[1]);
  }
};

TEST(RawTerminal, PutsTheSettingsBackWhenUnwound) {
  const Pty pty;
  const int slave = pty.slave.get();
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  // Echo has to be on beforehand, or the later checks would pass without any change having been
  // made.
  ASSERT_TRUE(before.c_lflag & ECHO);
  try {
    // Lives inside the try block, so unwinding destroys it before the handler runs and the
    // settings read afterwards are the restored ones.
    RawTerminal raw;
    ASSERT_TRUE(raw.Enter(slave, {.makeRaw = [](termios& t) { cfmakeraw(&t); }}));
    termios during{};
    tcgetattr(slave, &during);
    EXPECT_FALSE(during.c_lflag & (ECHO | ICANON));
    throw std::runtime_error("a way out");
  } catch (const std::runtime_error&) {
  }
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST(RawTerminal, LeaveAndReenter) {
  const Pty pty;
  const int slave = pty.slave.get();
  RawTerminal raw;
  // makeRaw clears ECHO alone, so that one flag shows which state the terminal is in. Reenter is
  // given no settings: it must apply again what Enter was told.
  ASSERT_TRUE(raw.Enter(
      slave, {.makeRaw = [](termios& t) { t.c_lflag &= ~ECHO; }, .holdStopSignal = true}));
  termios now{};
  raw.Leave();
  tcgetattr(slave, &now);
  EXPECT_TRUE(now.c_lflag & ECHO);
  raw.Reenter();
  tcgetattr(slave, &now);
  EXPECT_FALSE(now.c_lflag & ECHO);
}

TEST(RawTerminal, RefusesWhatIsNotATerminal) {
  Pipe pipe;
  RawTerminal raw;
  EXPECT_FALSE(raw.Enter(pipe.read.get(), {}));
  EXPECT_FALSE(raw.Raw());
}

TEST(SpawnChild, ANewSessionIsTheChildsOwnProcessGroup) {
  ChildSetup setup;
  setup.newSession = true;
  // The sleep keeps the child alive while its ids are read. They are read as soon as SpawnChild
  // returns, so the new session must exist by then.
  const pid_t child = SpawnChild({"sleep", "5"}, setup);
  ASSERT_GT(child, 0);
  EXPECT_EQ(getpgid(child), child);
  EXPECT_EQ(getsid(child), child);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

// A signal's bit in the masks of /proc/PID/status.
unsigned long long SignalBit(int sig) {
  return 1ULL << (sig - 1);
}

// The mask named ("SigIgn", "SigBlk") in a /proc/PID/status text.
unsigned long long StatusMask(const std::string& status, const std::string& name) {
  const std::size_t at = status.find(name + ":");
  if (at == std::string::npos) throw std::runtime_error("no " + name);
  return std::stoull(status.substr(at + name.size() + 1), nullptr, 16);
}

TEST(SpawnChild, GetsItsStandardDescriptorsAndDefaultSignals) {
  Pipe out;
  // The door ignores SIGPIPE, and whatever else the door ignores or blocks
  // (SIGUSR1 and SIGUSR2 here) the child must not inherit either.
  struct sigaction ignore {
  }, oldPipe{}, oldUser{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &oldPipe);
  sigaction(SIGUSR1, &ignore, &oldUser);
  sigset_t blocked, oldMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &blocked, &oldMask);
  const pid_t child = SpawnChild(
      {"/bin/sh", "-c", "grep -E 'SigIgn|SigBlk' /proc/self/status; echo to-err >&2"},
      {.stdio = {.out = out.write.get(), .err = out.write.get()}});
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGUSR1, &oldUser, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  ASSERT_GT(child, 0);
  out.write.reset();
  int status = 0;
  waitpid(child, &status, 0);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(out.read.get(), buffer, sizeof buffer)) > 0) text.append(buffer, n);
  EXPECT_NE(text.find("to-err"), std::string::npos);
  EXPECT_EQ(StatusMask(text, "SigIgn") & (SignalBit(SIGPIPE) | SignalBit(SIGUSR1)), 0u) << text;
  EXPECT_EQ(StatusMask(text, "SigBlk") & SignalBit(SIGUSR2), 0u) << text;
  // The door's own mask is as it was.
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  EXPECT_FALSE(sigismember(&now, SIGUSR2));
}

// Makes close_range fail with `error` in this process and what it starts:
// ENOSYS as before Linux 5.9, EINVAL as before 5.11 for its close-on-exec
// flag. False when the system takes no such filter.
bool RefuseCloseRange(int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// On a kernel whose close_range cannot mark descriptors close-on-exec, the
// child still gets only its standard three and the one it is to keep: the
// door's other descriptors (the caller's line, the console socket, a
// lock) are marked one by one.
TEST(SpawnChild, OnlyTheKeptDescriptorReachesTheChildWhereCloseRangeFails) {
  struct Case {
    const char* name;
    int error;
  } cases[] = {{"no close_range", ENOSYS}, {"no close-on-exec flag", EINVAL}};
  char folder[] = "/tmp/kestra-spawn-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string report = std::string(folder) + "/fds.txt";
    // The filter cannot be taken back: it goes on in a process of its own.
    const pid_t tester = fork();
    ASSERT_GE(tester, 0);
    if (tester == 0) {
      if (!RefuseCloseRange(c.error)) _exit(77);
      if (syscall(__NR_close_range, 3, ~0U, 0) == 0 || errno != c.error) _exit(78);
      Pipe leaked(0);  // inherited, as the door's own descriptors are
      Pipe kept(0);
      ChildSetup setup;
      setup.closeOtherDescriptors = true;
      setup.keepDescriptor = kept.read.get();
      const pid_t child = SpawnChild({KESTRA_FD_REPORT, report}, setup);
      if (child < 0) _exit(79);
      int status = 0;
      waitpid(child, &status, 0);
      std::ofstream(report, std::ios::app) << "kept " << kept.read.get() << "\n";
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 80);
    }
    int status = 0;
    ASSERT_EQ(waitpid(tester, &status, 0), tester);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this system takes no seccomp filter";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::stringstream text;
    text << std::ifstream(report).rdbuf();
    std::string lines = text.str();
    const std::size_t keptAt = lines.find("kept ");
    ASSERT_NE(keptAt, std::string::npos) << lines;
    const std::string keptFd = lines.substr(keptAt + 5, lines.find('\n', keptAt) - keptAt - 5);
    EXPECT_EQ(lines.substr(0, keptAt), "0\n1\n2\n" + keptFd + "\n");
    std::remove(report.c_str());
  }
  rmdir(folder);
}

TEST(SpawnChild, AProgramThatCannotStartIsReported) {
  // Cleared first, so an ENOENT left by an earlier call cannot satisfy the check. The exec fails
  // in the child, yet its error must reach the parent's errno.
  errno = 0;
  EXPECT_EQ(SpawnChild({"/nonexistent/program"}, {}), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(SpawnChild({}, {}), -1);
}

TEST(UnixAddress, TakesPathsThatFitASocketName) {
  sockaddr_un address{};
  EXPECT_TRUE(UnixAddress("/run/kestra/node1", address));
  EXPECT_STREQ(address.sun_path, "/run/kestra/node1");
  EXPECT_EQ(address.sun_family, AF_UNIX);
  EXPECT_FALSE(UnixAddress("", address));
  // The path needs room for its terminating null: with Linux's 108-byte sun_path, 108 characters
  // are refused and 107 are taken.
  EXPECT_FALSE(UnixAddress(std::string(sizeof address.sun_path, 'a'), address));
  EXPECT_TRUE(UnixAddress(std::string(sizeof address.sun_path - 1, 'a'), address));
}

TEST(SameFile, TellsADuplicateFromAnotherFile) {
  Pipe first;
  Pipe second;
  // A duplicate has another number but refers to the same pipe, while the second pipe is a
  // different file with the same properties.
  UniqueFd copy(dup(first.read.get()));
  EXPECT_TRUE(SameFile(first.read.get(), copy.get()));
  EXPECT_FALSE(SameFile(first.read.get(), second.read.get()));
  EXPECT_FALSE(SameFile(first.read.get(), -1));
  EXPECT_FALSE(IdentityOfPath("/nonexistent/file").has_value());
  EXPECT_EQ(IdentityOfPath("/"), IdentityOfPath("/."));
}

// Another process holds the lock for a while: the waiter gets it once it is
// let go, within its time; a holder that keeps it past the time leaves the
// waiter busy. A signal that comes meanwhile does not end the wait, and the
// process's SIGALRM is left as it was.
TEST(FlockWithin, WaitsForTheHolderAndGivesUpAtItsTime) {
  char path[] = "/tmp/kestra-flock-XXXXXX";
  UniqueFd file(mkstemp(path));
  ASSERT_TRUE(file.valid());
  unlink(path);
  ASSERT_TRUE(FlockWithin(file.get(), std::chrono::milliseconds(0)).ok());
  ASSERT_EQ(flock(file.get(), LOCK_UN), 0);

  const auto holdFor = [&file](int milliseconds) {
    Pipe taken;
    const pid_t holder = fork();
    if (holder == 0) {
      // Its own open file: a flock of the same one would be shared.
      UniqueFd own = OpenedAgain(file);
      if (flock(own.get(), LOCK_EX) != 0) _exit(1);
      (void)!write(taken.write.get(), "x", 1);
      usleep(static_cast<useconds_t>(milliseconds) * 1000);
      _exit(0);
    }
    char byte = 0;
    EXPECT_EQ(read(taken.read.get(), &byte, 1), 1);
    return holder;
  };
  struct sigaction usr1 {};
  usr1.sa_handler = [](int) {};
  sigaction(SIGUSR1, &usr1, nullptr);
  struct sigaction alarmBefore {};
  sigaction(SIGALRM, nullptr, &alarmBefore);

  pid_t holder = holdFor(300);
  const pid_t self = getpid();
  const pid_t signaller = fork();
  if (signaller == 0) {
    usleep(100 * 1000);
    kill(self, SIGUSR1);
    _exit(0);
  }
  const auto start = std::chrono::steady_clock::now();
  Result<Done> taken = FlockWithin(file.get(), std::chrono::milliseconds(10000));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(taken.ok()) << taken.failure().text;
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  waitpid(signaller, nullptr, 0);
  waitpid(holder, nullptr, 0);
  ASSERT_EQ(flock(file.get(), LOCK_UN), 0);

  holder = holdFor(3000);
  Result<Done> busy = FlockWithin(file.get(), std::chrono::milliseconds(200));
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.failure().kind, FailureKind::kBusy);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);

  struct sigaction alarmAfter {};
  sigaction(SIGALRM, nullptr, &alarmAfter);
  EXPECT_EQ(alarmAfter.sa_handler, alarmBefore.sa_handler);
  signal(SIGUSR1, SIG_DFL);
}

// A file for turns, the path unlinked at once (the descriptor keeps it).
UniqueFd TurnFile() {
  char path[] = "/tmp/kestra-turns-XXXXXX";
  UniqueFd file(mkstemp(path));
  unlink(path);
  return file;
}

// Waits, patiently, until the queue holds that many turns asked for.
bool WaitForAsked(const FairTurn& turns, std::uint32_t asked) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (turns.Asked() != asked) {
    if (std::chrono::steady_clock::now() > until) return false;
    usleep(1000);
  }
  return true;
}

// Processes that ask in turn while one holds it get it in the order they
// asked; one killed while it waits, and one killed in its turn, are passed
// by, and no two ever hold a turn at once.
TEST(FairTurn, TurnsComeInTheOrderAskedAndTheDeadArePassedBy) {
  UniqueFd file = TurnFile();
  ASSERT_TRUE(file.valid());
  FairTurn mine;
  mine.Attach(file.get());
  ASSERT_TRUE(mine.Take(std::chrono::milliseconds(1000)).ok());
  Pipe order;
  std::vector<pid_t> takers;
  constexpr int kTakers = 6;
  constexpr int kDiesWaiting = 2;  // killed before its turn comes
  constexpr int kDiesInTurn = 4;   // killed while it holds its turn
  for (int i = 0; i < kTakers; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      UniqueFd own = OpenedAgain(file);
      FairTurn turns;
      turns.Attach(own.get());
      if (!turns.Take(std::chrono::milliseconds(20000)).ok()) _exit(1);
      // Nobody else is in a turn: the flock is free of others.
      const char mark = static_cast<char>('0' + i);
      (void)!write(order.write.get(), &mark, 1);
      if (i == kDiesInTurn) raise(SIGKILL);
      usleep(20 * 1000);
      turns.Leave();
      _exit(0);
    }
    takers.push_back(pid);
    ASSERT_TRUE(WaitForAsked(mine, static_cast<std::uint32_t>(i + 2)));
  }
  kill(takers[kDiesWaiting], SIGKILL);
  const auto start = std::chrono::steady_clock::now();
  mine.Leave();
  for (const pid_t pid : takers) waitpid(pid, nullptr, 0);
  order.write.reset();
  std::string seen;
  char byte = 0;
  while (read(order.read.get(), &byte, 1) == 1) seen += byte;
  EXPECT_EQ(seen, "01345");
  // Two passed by, a patience each (and not much more).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(mine.Asked(), 0u);
  ASSERT_TRUE(mine.Take(std::chrono::milliseconds(1000)).ok());
  mine.Leave();
}

// Tickets of takers that died waiting, with nobody left using the queue (a
// machine restarted): the first to come back finds the queue empty, and
// waits for none of them.
TEST(FairTurn, TicketsOfTheDeadAreGoneForTheFirstToComeBack) {
  UniqueFd file = TurnFile();
  {
    FairTurn holder;
    holder.Attach(file.get());
    ASSERT_TRUE(holder.Take(std::chrono::milliseconds(1000)).ok());
    std::vector<pid_t> waiting;
    for (int i = 0; i < 3; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        UniqueFd own = OpenedAgain(file);
        FairTurn turns;
        turns.Attach(own.get());
        turns.Take(std::chrono::milliseconds(20000));
        _exit(0);
      }
      waiting.push_back(pid);
      ASSERT_TRUE(WaitForAsked(holder, static_cast<std::uint32_t>(i + 2)));
    }
    for (const pid_t pid : waiting) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    holder.Leave();
    EXPECT_EQ(holder.Asked(), 3u);
  }
  UniqueFd again = OpenedAgain(file);
  FairTurn back;
  back.Attach(again.get());
  EXPECT_EQ(back.Asked(), 0u);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(back.Take(std::chrono::milliseconds(5000)).ok());
  // Three tickets passed by would take three patiences.
  EXPECT_LT(std::chrono::steady_clock::now() - start, FairTurn::kPatience * 5 / 2);
  back.Leave();
}

// A taker that gives up at its time is busy, and the turns go on after it.
TEST(FairTurn, AWaitThatEndsAtItsTimeIsBusyAndPassedBy) {
  UniqueFd file = TurnFile();
  FairTurn holder;
  holder.Attach(file.get());
  ASSERT_TRUE(holder.Take(std::chrono::milliseconds(1000)).ok());
  UniqueFd second = OpenedAgain(file);
  FairTurn waiter;
  waiter.Attach(second.get());
  Result<Done> busy = waiter.Take(std::chrono::milliseconds(100));
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.failure().kind, FailureKind::kBusy);
  holder.Leave();
  EXPECT_TRUE(waiter.Take(std::chrono::milliseconds(5000)).ok());
  waiter.Leave();
}

// A file whose first page is something else is no queue: turns are still
// one at a time, through its flock, and the file is left as it was.
TEST(FairTurn, AFileThatIsNoQueueIsLeftAsItIs) {
  UniqueFd file = TurnFile();
  const std::string other(4096, 'x');
  ASSERT_EQ(write(file.get(), other.data(), other.size()), static_cast<ssize_t>(other.size()));
  FairTurn turns;
  turns.Attach(file.get());
  EXPECT_EQ(turns.Counter(0), nullptr);
  ASSERT_TRUE(turns.Take(std::chrono::milliseconds(100)).ok());
  UniqueFd second = OpenedAgain(file);
  EXPECT_NE(flock(second.get(), LOCK_EX | LOCK_NB), 0);
  turns.Leave();
  std::string now(4096, '\0');
  ASSERT_EQ(pread(file.get(), now.data(), now.size(), 0), static_cast<ssize_t>(now.size()));
  EXPECT_EQ(now, other);
}

}  // namespace
}  // namespace kestra
