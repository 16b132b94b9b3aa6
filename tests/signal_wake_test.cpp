// Every wait of the door ends when a signal that ends the call comes: the
// pause, the idle wait (where the attach socket is accepted), a pause while
// the caller's line takes nothing, the tool's wait and a write that stalls. Each wait
// here would last an hour; a real signal from another thread of the same
// process (so that the waiting thread's system call is not the one it
// interrupts) must end it. Signals are the whole process's, so every case
// runs in a child of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/linux/host.h"
#include "platform/linux/posix/signal_wake.h"
#include "platform/linux/posix/write_all.h"

namespace kestra {
namespace {

// An hour of BIOS ticks.
constexpr std::int32_t kAnHour = 18 * 3600 + 720;

// The far end of a line or pipe that nobody reads, filled up.
struct FullSocket {
  FullSocket() {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string block(65536, 'x');
    while (write(ends[1], block.data(), block.size()) > 0) {
    }
  }
  ~FullSocket() {
    close(ends[0]);
    close(ends[1]);
  }
  int ends[2] = {-1, -1};
};

struct WaitCase {
  const char* name;
  int signalNumber;
  // Runs the wait in the child, with the handlers installed on wake; true
  // when it ended as the signal asks.
  std::function<bool(const SignalWake& wake)> wait;
};

// Sent from a thread of its own once the wait has had a moment to begin; a
// signal that comes before the wait must end it as well, so the moment only
// makes the common case the one tested.
void SignalSoon(int signalNumber) {
  std::thread([signalNumber] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(getpid(), signalNumber);
  }).detach();
}

int RunWait(const WaitCase& c) {
  // A wait that never ends is this child's death by SIGALRM, not a hung test.
  alarm(60);
  const SignalWake wake;
  InstallHostSignalHandlers(wake);
  SignalSoon(c.signalNumber);
  if (!c.wait(wake)) return 1;
  return HangupSignalNumber() == c.signalNumber ? 0 : 2;
}

std::unique_ptr<HostLine> LineTo(int fd, const SignalWake& wake) {
  LineSettings settings;
  settings.line = "fd:" + std::to_string(fd);
  auto line = MakeHostLine(settings, wake);
  line->Open(1, 0);
  line->SetCarrierMode(1);
  return line;
}

class SignalEndsTheWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(SignalEndsTheWait, AtOnce) {
  EXPECT_EXIT(_exit(RunWait(GetParam())), ::testing::ExitedWithCode(0), "");
}

const WaitCase kWaits[] = {
    {"PauseOfAnHour", SIGTERM,
     [](const SignalWake& wake) {
       auto machine = MakeHostMachine(ConsoleSettings{"none", false}, wake);
       machine->WaitTicks(kAnHour);
       return TerminateSignalled();
     }},
    {"PauseWhileTheLineTakesNothing", SIGHUP,
     [](const SignalWake& wake) {
       FullSocket socket;
       auto machine = MakeHostMachine(ConsoleSettings{"none", false}, wake);
       auto line = LineTo(socket.ends[1], wake);
       machine->WatchLine(line.get());
       line->Send(std::string(1 << 20, 'x'));
       machine->WaitTicks(kAnHour);
       return line->CarrierLost();
     }},
    {"IdleWaitOfAnHour", SIGINT,
     [](const SignalWake& wake) {
       auto machine = MakeHostMachine(ConsoleSettings{"none", false}, wake);
       machine->IdleFor(kAnHour);
       return TerminateSignalled();
     }},
    {"ToolThatRunsForAnHour", SIGQUIT,
     [](const SignalWake& wake) {
       auto machine = MakeHostMachine(ConsoleSettings{"none", false}, wake);
       CommandRequest request;
       request.commandLine = "exec sleep 3600";
       return machine->RunCommand(request).end == CommandResult::End::kTerminated;
     }},
    {"WriteThatStalls", SIGTERM,
     [](const SignalWake& wake) {
       FullSocket socket;
       WriteRules rules;
       rules.socket = true;
       rules.wake = &wake;
       rules.proceed = [] { return !HangupSignalled(); };
       return WriteAll(socket.ends[1], std::string(1 << 20, 'x'), rules).end ==
              WriteResult::End::kStopped;
     }},
};

INSTANTIATE_TEST_SUITE_P(Waits, SignalEndsTheWait, ::testing::ValuesIn(kWaits),
                         [](const ::testing::TestParamInfo<WaitCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// A signal that lands after a wait has looked at its flags and before it
// sleeps: the byte it left in the wake still ends the sleep. A window
// change sets no flag the idle wait looks at first, so it shows this.
TEST(SignalWake, AWindowChangeJustBeforeTheIdleWaitEndsIt) {
  EXPECT_EXIT(
      {
        alarm(60);
        const SignalWake wake;
        InstallHostSignalHandlers(wake);
        auto machine = MakeHostMachine(ConsoleSettings{"none", false}, wake);
        const unsigned before = WindowChangesSignalled();
        raise(SIGWINCH);
        machine->IdleFor(kAnHour);
        _exit(WindowChangesSignalled() == before + 1 && !HangupSignalled() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The wake is emptied by the wait it ended, so the next wait sleeps again.
TEST(SignalWake, EmptiedByTheWaitItEnds) {
  const SignalWake wake;
  ASSERT_EQ(write(wake.NotifyFd(), "x", 1), 1);
  pollfd none{-1, 0, 0};
  EXPECT_EQ(PollOrWake(&wake, &none, 1, 60'000), 1);
  EXPECT_EQ(PollOrWake(&wake, &none, 1, 0), 0);
}

}  // namespace
}  // namespace kestra
