/*
 * Runs a door inside a test that holds the caller's end of a real socket pair or pseudo-terminal.
 * Tables are filled first, then Start runs DoorStart, and after that bytes pass between callerFd_
 * and the host line on doorFd_. CallerReceives flushes the door's line before it reads, while
 * ReadCallerEnd uses the caller's descriptor alone, so CallerTerminal can read on a second thread
 * while the door runs. A callerFd_ of -1 means the caller has hung up.
 */
#include "tests/support/door_fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "app/call_record.h"
#include "tests/support/quiet_wake.h"

namespace kestra::testing {

void FillDoorTables(const CallSetup& setup, DoorMessages& messages, DoorOptions& options) {
  CallRecord record;
  record.userName = setup.userName;
  record.connectText = setup.connectText;
  record.commPort = setup.commPort;
  record.graphicsCode = setup.graphicsCode;
  record.minutesLeft = setup.minutesLeft;
  TestMachine plainDos;
  const DoorTables tables = BuildDoorTables(record, plainDos);
  messages = tables.messages;
  options = tables.options;
}

void RecordingMachine::WaitTicks(std::int32_t n) {
  // The rows are copied before the wait is passed on, so they show what stood there as it began.
  waits.push_back({n, RowText(24), RowText(25)});
  TestMachine::WaitTicks(n);
}

CommandResult RecordingMachine::RunCommand(const CommandRequest& request) {
  if (!shell) return TestMachine::RunCommand(request);
  commandsRun.push_back(request.commandLine);
  requests.push_back(request);
  const int status = shell(request.commandLine);
  // A shell result of -1 becomes a default CommandResult; other values are exit statuses.
  if (status == -1) return {};
  return {CommandResult::End::kExited, status};
}

DoorFixture::DoorFixture(CallerEnd end) : end_(end) {
  if (end_ == CallerEnd::kPseudoTerminal) {
    callerFd_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (callerFd_ < 0 || grantpt(callerFd_) != 0 || unlockpt(callerFd_) != 0) {
      throw std::runtime_error("posix_openpt");
    }
    doorFd_ = open(ptsname(callerFd_), O_RDWR | O_NOCTTY);
    if (doorFd_ < 0) throw std::runtime_error("pseudo-terminal slave");
    // The caller's end never waits in a read; it may be read from a thread.
    fcntl(callerFd_, F_SETFL, fcntl(callerFd_, F_GETFL) | O_NONBLOCK);
  } else {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
    callerFd_ = fds[0];
    doorFd_ = fds[1];
  }
  line = MakeHostLine(LineSettings{.line = "fd:" + std::to_string(doorFd_)}, QuietWake());
  door = std::make_unique<Door>(machine, *line);
}

DoorFixture::~DoorFixture() {
  // A line that was opened owns its descriptor and lets go of it on closing.
  const bool lineOwnsDescriptor = started_ && !door->local;
  // The door was built on *line, so it goes before the line does.
  door.reset();
  line.reset();
  // Closing a descriptor the line has already closed could hit an unrelated one given the same
  // number since.
  if (!lineOwnsDescriptor) close(doorFd_);
  if (callerFd_ >= 0) close(callerFd_);
}

void DoorFixture::Prepare(const CallSetup& setup) {
  FillDoorTables(setup, messages, options);
  prepared_ = true;
}

int DoorFixture::Start(bool keepStartOutput) {
  if (!prepared_) Prepare();
  lineMode = 0;
  int driverStatus = 0;
  // Set before DoorStart, so a start that ends in an exception still counts as started in the
  // destructor.
  started_ = true;
  DoorStart(*door, messages, options, lineMode, 2, driverStatus);
  // The fixture's caller types in answer to the door's screens, unless a test
  // puts the door back at its start.
  door->earlyKeys.waitBegun = true;
  door->earlyKeys.over = true;
  if (!keepStartOutput) CallerReceives(5);
  return lineMode;
}

// Only ProgramEnd is turned into a result; other exceptions go on to the test. No value means the
// body returned.
std::optional<int> DoorFixture::RunToEnd(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProgramEnd& end) {
    return end.exitCode;
  }
  return std::nullopt;
}

void DoorFixture::CallerSends(std::string_view bytes) {
  if (callerFd_ < 0) throw std::runtime_error("the caller has hung up");
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed door end into an error here instead of a SIGPIPE that would kill
    // the test. A pseudo-terminal is no socket, so it needs write.
    const ssize_t n = end_ == CallerEnd::kSocket
                          ? send(callerFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                          : write(callerFd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EAGAIN) {
      pollfd room{callerFd_, POLLOUT, 0};
      poll(&room, 1, 1000);
      continue;
    }
    if (n <= 0) throw std::runtime_error("caller send");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string DoorFixture::CallerReceives(int quietMs) {
  // What the door printed since its last wait is on its way to the caller.
  if (line) line->Flush();
  return ReadCallerEnd(quietMs);
}

std::string DoorFixture::ReadCallerEnd(int quietMs, std::size_t most) {
  std::string received;
  if (callerFd_ < 0) return received;
  pollfd pfd{callerFd_, POLLIN, 0};
  // The quiet time starts afresh after each read. With most at 5000, a first read of 4096 bytes
  // leaves room for 904.
  while (received.size() < most && poll(&pfd, 1, quietMs) > 0) {
    char buffer[4096];
    const ssize_t n = ReadSome(buffer, std::min(sizeof buffer, most - received.size()));
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

// Bytes still unread are thrown away on the way to the end. The timeout applies to each wait, not
// to the whole call.
bool DoorFixture::CallerSeesEnd(int timeoutMs) {
  if (callerFd_ < 0) return false;
  pollfd pfd{callerFd_, POLLIN, 0};
  for (;;) {
    if (poll(&pfd, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ReadSome(buffer, sizeof buffer);
    if (n == 0) return true;
    // An error such as EIO counts as the end; EAGAIN only means nothing was there to read.
    if (n < 0) return errno != EAGAIN;
  }
}

ssize_t DoorFixture::ReadSome(char* buffer, std::size_t size) {
  if (end_ == CallerEnd::kSocket) return recv(callerFd_, buffer, size, MSG_DONTWAIT);
  // A pseudo-terminal's master reports EIO once the door's side is closed.
  return read(callerFd_, buffer, size);
}

void DoorFixture::CallerHangsUp() {
  close(callerFd_);
  callerFd_ = -1;
}

std::size_t DoorFixture::UnreadByDoor() {
  int waiting = 0;
  // Counts what waits in the kernel without taking it; a failed query reads as 0.
  if (ioctl(doorFd_, FIONREAD, &waiting) != 0) return 0;
  return static_cast<std::size_t>(waiting);
}

std::string DoorFixture::RowAt(int row, int column, int n) const {
  // Columns count from 1, so column 3 starts at index 2.
  return Row(row).substr(static_cast<std::size_t>(column - 1), static_cast<std::size_t>(n));
}

void DoorFixture::AlignToDoorSecond() {
  // A door second is 18 ticks: at tick 40 the remainder is 4, so the clock moves 14 on to 54. At
  // 36 it stays.
  const std::int32_t intoSecond = machine.TickCount() % 18;
  if (intoSecond != 0) machine.AdvanceTicks(18 - intoSecond);
}

// The thread starts in the initializer list, which is sound because thread_ is declared last,
// after the stop_ and received_ it uses.
CallerTerminal::CallerTerminal(DoorFixture& fixture)
    : fixture_(fixture), thread_([this] {
        while (!stop_) received_ += fixture_.ReadCallerEnd(5);
      }) {}

std::string CallerTerminal::Stop() {
  // Once joined, the thread is no longer joinable, so a second Stop, as from the destructor, just
  // returns the text. Joining comes before the last read because both append to received_.
  if (thread_.joinable()) {
    stop_ = true;
    thread_.join();
    received_ += fixture_.CallerReceives(5);
  }
  return received_;
}

}  // namespace kestra::testing
