// The caller's line over real pseudo-terminals, socket pairs, pipes and TCP.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/host.h"
#include "platform/text/cp437.h"
#include "tests/support/early_keys.h"
#include "tests/support/quiet_wake.h"

namespace kestra {
namespace {

using namespace std::string_literals;

// What the caller's side receives within the timeout (stops early once
// `wanted` bytes are in).
std::string ReadFrom(int fd, std::size_t wanted, int timeoutMs = 2000) {
  // The timeout applies to each wait, not to the whole call, so a slow trickle can take longer.
  // The result may be longer than `wanted`, since a chunk takes whatever is there. End of stream
  // or an error returns what has come so far.
  std::string got;
  while (got.size() < wanted) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) <= 0) break;
    char chunk[8192];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got;
}

// What the door reads from the line within the timeout.
std::string DoorReads(HostLine& line, std::size_t wanted, int timeoutMs = 2000) {
  // Never returns more than `wanted`. The line is asked before the descriptor is polled, because
  // bytes the line has already taken in would not wake a poll.
  std::string got;
  while (got.size() < wanted) {
    while (line.InputWaiting() && got.size() < wanted) got += static_cast<char>(line.ReadByte());
    // PollFd is negative once there is nothing left to wait for. poll ignores a negative
    // descriptor, so without this check the call would sit out its whole timeout.
    if (got.size() >= wanted || line.PollFd() < 0) break;
    pollfd ready{line.PollFd(), POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) <= 0) break;
  }
  return got;
}

// A write may take only part of the bytes, so the rest is offered again. A failed ASSERT leaves
// this function only; the calling test goes on.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Waits up to two seconds for the end of the stream, which shows as a read of 0 or as an error. A
// byte still unread counts as no end, so a test must first read all the output it expects.
bool PeerSeesEnd(int fd) {
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, 2000) <= 0) return false;
  char byte;
  return read(fd, &byte, 1) <= 0;
}

// An end is -1 when the pair does not own it, and the destructor closes only what is still owned.
// If socketpair fails both stay -1.
struct SocketPair {
  int door = -1;
  int caller = -1;
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      door = fds[0];
      caller = fds[1];
    }
  }
  ~SocketPair() {
    if (door >= 0) close(door);
    if (caller >= 0) close(caller);
  }
  void HangUpCaller() {
    close(caller);
    // Forgotten at once, or the destructor would close the number a second time, perhaps after
    // something else had taken it.
    caller = -1;
  }
  // The door's end, passed on as a BBS passes it: the line owns it from now.
  std::string HandOver() {
    // The number is kept in handed for later checks, while door is cleared so the destructor
    // leaves it to the line.
    handed = door;
    door = -1;
    return "fd:" + std::to_string(handed);
  }
  // A number to compare with or probe, not ownership: the line may have closed it already.
  int handed = -1;
};

// The master is the caller's side and the slave is the one the door gets. If a step of the setup
// fails, slave stays -1, which tests check before using it. O_NOCTTY keeps the terminal from
// becoming the test process's controlling one.
struct PseudoTerminal {
  int master = -1;
  int slave = -1;
  std::string path;
  PseudoTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    path = ptsname(master);
    slave = open(path.c_str(), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  void HangUpCaller() {
    // Closing the last descriptor of the master hangs up the slave side.
    close(master);
    master = -1;
  }
  // A copy of the terminal for the line to own; the test keeps its own.
  std::string HandOver() const { return "fd:" + std::to_string(dup(slave)); }
};

std::unique_ptr<HostLine> OpenLine(const std::string& line, int flowControl = 0) {
  LineSettings settings;
  settings.line = line;
  auto opened = MakeHostLine(settings, QuietWake());
  opened->Open(1, flowControl);
  opened->SetCarrierMode(1);
  return opened;
}

TEST(Line, LocalCallOpensNothing) {
  SocketPair pair;
  LineSettings settings;
  settings.line = "fd:" + std::to_string(pair.door);
  auto line = MakeHostLine(settings, QuietWake());
  line->Open(0, 2);
  ASSERT_EQ(write(pair.caller, "x", 1), 1);
  line->Send("hello");
  EXPECT_FALSE(line->InputWaiting());
  EXPECT_FALSE(line->CarrierLost());
  EXPECT_EQ(line->PollFd(), -1);
  EXPECT_EQ(line->ReadByte(), 0);
  line->Close();
  EXPECT_EQ(ReadFrom(pair.caller, 1, 50), "");
}

TEST(Line, SocketCarriesBytesBothWaysInOrder) {
  SocketPair pair;
  auto line = OpenLine(pair.HandOver());
  EXPECT_EQ(line->PollFd(), pair.handed);
  // The length is given because the bytes include a null, at which a plain literal would end.
  // Without telnet, 0xFF is an ordinary byte and crosses undoubled.
  WriteAll(pair.caller, std::string("ab\0\xff\r", 5));
  EXPECT_EQ(DoorReads(*line, 5), std::string("ab\0\xff\r", 5));
  line->Send(std::string("\x1b[0m\xc9\0z", 7));
  line->Flush();
  EXPECT_EQ(ReadFrom(pair.caller, 7), std::string("\x1b[0m\xc9\0z", 7));
  EXPECT_FALSE(line->CarrierLost());
}

TEST(Line, BurstOfTypingIsReadWhole) {
  std::string burst;
  // Characters from space to 'y' only, since i % 90 is at most 89 and 32 + 89 is 121. The
  // repeating run shows a lost or reordered byte.
  for (int i = 0; i < 4096; ++i) burst += static_cast<char>(' ' + i % 90);
  struct Case {
    const char* name;
    bool terminal;
  } cases[] = {{"socket", false}, {"pseudo-terminal", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    PseudoTerminal pty;
    ASSERT_GE(pty.slave, 0);
    int callerFd = c.terminal ? pty.master : pair.caller;
    auto line = OpenLine(c.terminal ? pty.HandOver() : pair.HandOver());
    // The whole burst is typed before the door looks at the line.
    std::thread caller([&] { WriteAll(callerFd, burst); });
    // Joined before the door reads anything, so all 4096 bytes must have been held for it.
    caller.join();
    EXPECT_EQ(DoorReads(*line, burst.size()), burst);
  }
}

TEST(Line, TerminalIsRawWhileOpenAndRestoredOnClose) {
  PseudoTerminal pty;
  ASSERT_GE(pty.slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);
  // The line gets a duplicate of the slave. Both refer to one terminal, so the test sees the
  // line's settings through its own descriptor.
  auto line = OpenLine(pty.HandOver());
  termios raw{};
  ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
  EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
  EXPECT_FALSE(raw.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP));
  EXPECT_FALSE(raw.c_oflag & OPOST);
  // Eight data bits have to survive, or CP437 characters above 127 would lose their top bit.
  EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  // CR and LF cross untranslated; a typed Ctrl-C is a key, not a signal.
  WriteAll(pty.master, "\r\n\x03");
  EXPECT_EQ(DoorReads(*line, 3), "\r\n\x03");
  line->Send("\r\n");
  line->Flush();
  EXPECT_EQ(ReadFrom(pty.master, 2), "\r\n");
  // Closing restores the settings; the test's own slave keeps the terminal alive so they can still
  // be read.
  line->Close();
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  // The BBS's own descriptor of the line is left blocking, as it gave it.
  EXPECT_FALSE(fcntl(pty.master, F_GETFL) & O_NONBLOCK);
}

TEST(Line, SerialDeviceKeepsSpeedAndTakesFlowControl) {
  PseudoTerminal pty;
  ASSERT_GE(pty.slave, 0);
  termios set{};
  ASSERT_EQ(tcgetattr(pty.slave, &set), 0);
  // A speed is set beforehand so that the check inside the loop can tell whether opening the line
  // left it alone.
  cfsetispeed(&set, B2400);
  cfsetospeed(&set, B2400);
  ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &set), 0);
  // flowControl works as two bits: 1 turns on XON/XOFF and 2 turns on RTS/CTS, so 3 gives both and
  // 0 neither. The cases run in turn on one terminal, so a flag left over from one would show in
  // the next.
  struct Case {
    int flowControl;
    bool rtsCts;
    bool xonXoff;
  } cases[] = {{2, true, false}, {0, false, false}, {1, false, true}, {3, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flowControl);
    // The device is opened by its path here, not handed over as a descriptor, so the line has an
    // open of its own to close.
    auto line = OpenLine(pty.path, c.flowControl);
    termios raw{};
    ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
    EXPECT_EQ(cfgetospeed(&raw), static_cast<speed_t>(B2400));
    EXPECT_EQ((raw.c_cflag & CRTSCTS) != 0, c.rtsCts);
    EXPECT_EQ((raw.c_iflag & IXON) != 0, c.xonXoff);
    EXPECT_FALSE(raw.c_lflag & ECHO);
    WriteAll(pty.master, "hi");
    EXPECT_EQ(DoorReads(*line, 2), "hi");
    line->Send("ok");
    line->Flush();
    EXPECT_EQ(ReadFrom(pty.master, 2), "ok");
    // A pseudo-terminal has no modem lines to drop: the call goes on.
    line->SetDtr(false);
    line->SetDtr(true);
    EXPECT_FALSE(line->CarrierLost());
    line->Close();
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    // Echo is back after each close, and the next case starts from restored settings.
    EXPECT_TRUE(after.c_lflag & ECHO);
  }
}

TEST(Line, CallerGoneIsCarrierLostAndNeverAKey) {
  struct Case {
    const char* name;
    bool terminal;
  } cases[] = {{"socket peer closed", false}, {"pseudo-terminal hung up", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    PseudoTerminal pty;
    ASSERT_GE(pty.slave, 0);
    auto line = OpenLine(c.terminal ? pty.HandOver() : pair.HandOver());
    EXPECT_FALSE(line->CarrierLost());
    // This key is sent and read before the hang-up, so nothing is left waiting and the end of the
    // stream itself must not turn up as input.
    WriteAll(c.terminal ? pty.master : pair.caller, "q");
    EXPECT_EQ(DoorReads(*line, 1), "q");
    if (c.terminal) {
      pty.HangUpCaller();
    } else {
      pair.HangUpCaller();
    }
    EXPECT_TRUE(line->CarrierLost());
    EXPECT_FALSE(line->InputWaiting());
    // No descriptor is offered any more: one that has hung up is ready at every poll, and a wait
    // on it would spin.
    EXPECT_EQ(line->PollFd(), -1);
    // Output after the caller has gone is dropped at once.
    line->Send(std::string(256 * 1024, 'x'));
    EXPECT_TRUE(line->CarrierLost());
    line->Close();
  }
}

// What the door prints between two waits leaves together at the next flush
// or key poll; a caller who reads nothing leaves the rest queued, and the
// door is never held in a write. On a terminal the door writes through a
// description of its own: the BBS's stays blocking throughout.
TEST(Line, OutputIsQueuedAndLeavesInBursts) {
  struct Case {
    const char* name;
    bool terminal;
  } cases[] = {{"socket", false}, {"pseudo-terminal", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    PseudoTerminal pty;
    auto line = OpenLine(c.terminal ? pty.HandOver() : pair.HandOver());
    const int callerFd = c.terminal ? pty.master : pair.caller;
    line->Send("one ");
    line->Send("two ");
    line->Send("three");
    // 4 + 4 + 5 bytes, all still held by the line.
    EXPECT_EQ(line->OutputQueued(), 13u);
    // Send alone writes nothing; the caller's side stays silent for the 50 ms.
    EXPECT_EQ(ReadFrom(callerFd, 1, 50), "");
    EXPECT_FALSE(line->InputWaiting());  // a key poll hands the queue over
    EXPECT_EQ(line->OutputQueued(), 0u);
    // With nothing queued there is no reason to wait for the descriptor to become writable.
    EXPECT_EQ(line->OutputPollFd(), -1);
    EXPECT_EQ(ReadFrom(callerFd, 13), "one two three");

    std::string screen;
    // Counting numbers make each stretch of the text different, so a lost, repeated or swapped
    // piece is noticed. Two megabytes is more than the kernel buffers here take at once.
    for (int i = 0; screen.size() < 2 * 1024 * 1024; ++i) screen += std::to_string(i) + ' ';
    line->Send(screen);
    // Flush returns the bytes still queued. Part must have gone and part must remain, which shows
    // that it stopped when the caller's side was full instead of waiting.
    const std::size_t left = line->Flush();
    EXPECT_GT(left, 0u);
    EXPECT_LT(left, screen.size());
    EXPECT_GE(line->OutputPollFd(), 0);
    if (c.terminal) {
      EXPECT_FALSE(fcntl(pty.slave, F_GETFL) & O_NONBLOCK);
    }
    std::string received;
    // One thread plays both sides: each read by the caller makes room, and the Flush after it
    // refills that room. Without that Flush the queued rest would never leave and the next read
    // would time out.
    while (received.size() < screen.size()) {
      const std::string more = ReadFrom(callerFd, 1);
      ASSERT_FALSE(more.empty());
      received += more;
      line->Flush();
    }
    // Compared as a plain condition, so a failure does not print two megabytes twice.
    EXPECT_TRUE(received == screen);
    EXPECT_EQ(line->OutputQueued(), 0u);
    EXPECT_FALSE(line->CarrierLost());
  }
}

TEST(Line, WriteIntoClosedSocketIsCarrierLost) {
  SocketPair pair;
  auto line = OpenLine(pair.HandOver());
  // Unlike in most tests here, the carrier mode is 0, and the loss must still be noticed when the
  // write fails.
  line->SetCarrierMode(0);
  // The caller stops receiving but keeps its sending side open, so the door's reads show no end
  // and only its write can fail.
  shutdown(pair.caller, SHUT_RD);
  line->Send("anyone there?");
  line->Flush();
  EXPECT_TRUE(line->CarrierLost());
}

TEST(Line, KeysTypedBeforeHangUpAreStillRead) {
  SocketPair pair;
  auto line = OpenLine(pair.HandOver());
  WriteAll(pair.caller, "bye");
  pair.HangUpCaller();
  // The loss is reported although three keys are still unread; both must hold at once. DoorReads
  // gets them because it asks InputWaiting before it looks at PollFd.
  EXPECT_TRUE(line->CarrierLost());
  EXPECT_EQ(DoorReads(*line, 3), "bye");
}

TEST(Line, DtrDownShutsSocketDown) {
  SocketPair pair;
  auto line = OpenLine(pair.HandOver());
  line->Send("Hanging up");
  // There is no Flush before this, so dropping DTR must itself send the queued text before it
  // shuts the socket down.
  line->SetDtr(false);
  EXPECT_EQ(ReadFrom(pair.caller, 10), "Hanging up");
  EXPECT_TRUE(PeerSeesEnd(pair.caller));
  EXPECT_TRUE(line->CarrierLost());
  // Raising DTR again does not bring the call back, and what is sent now has nowhere to go.
  line->SetDtr(true);
  line->Send("gone");
  line->Close();
  // The descriptor number the BBS passed has been let go.
  EXPECT_LT(fcntl(pair.handed, F_GETFD), 0);
}

TEST(Line, FlushInputDiscardsWaitingBytes) {
  SocketPair pair;
  auto line = OpenLine(pair.HandOver());
  WriteAll(pair.caller, "typed ahead");
  // Asking first may already move the typed bytes into the line, so the discard has to cover those
  // as well as any left in the socket.
  ASSERT_TRUE(line->InputWaiting());
  line->FlushInput();
  EXPECT_FALSE(line->InputWaiting());
  WriteAll(pair.caller, "y");
  // Had anything been kept, the first byte read would be the 't' of "typed ahead".
  EXPECT_EQ(DoorReads(*line, 1), "y");
}

TEST(Line, CloseLetsGoOfLine) {
  SocketPair pair;
  auto line = OpenLine(pair.HandOver());
  line->Send("Returning");
  // Closing has to deliver the queued text too, as no Flush comes before it. Unlike dropping DTR,
  // a close by the door itself does not count as a lost carrier.
  line->Close();
  EXPECT_EQ(ReadFrom(pair.caller, 9), "Returning");
  EXPECT_TRUE(PeerSeesEnd(pair.caller));
  EXPECT_FALSE(line->CarrierLost());
  EXPECT_EQ(line->PollFd(), -1);
  line->Send("after close");
}

TEST(Line, BadDescriptorIsCarrierLost) {
  // A descriptor that is not open, one that is no number, one left out, and a device that does not
  // exist. Open returns no error, so the failure shows as a lost carrier and each later call must
  // cope with having no line.
  for (const char* text : {"fd:999", "fd:x", "fd:", "/nonexistent/ttyS9"}) {
    SCOPED_TRACE(text);
    auto line = OpenLine(text);
    EXPECT_TRUE(line->CarrierLost());
    EXPECT_EQ(line->PollFd(), -1);
    line->Send("nothing");
    line->Close();
  }
}

// A BBS that listens for the door and hands it the caller there: on a TCP
// port, or on a Unix stream socket at a path (WWIV's "Listen UNIX Socket").
class BbsListener {
 public:
  explicit BbsListener(bool unix) {
    if (unix) {
      char pattern[] = "/tmp/kestra-unix-XXXXXX";
      directory_ = mkdtemp(pattern);
      path_ = directory_ + "/door.sock";
      fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
      bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
      line_ = "unix:" + path_;
    } else {
      fd_ = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
      socklen_t size = sizeof address;
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
      line_ = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }
    listen(fd_, 1);
  }
  ~BbsListener() {
    close(fd_);
    if (!directory_.empty()) std::filesystem::remove_all(directory_);
  }
  BbsListener(const BbsListener&) = delete;
  BbsListener& operator=(const BbsListener&) = delete;
  // KESTRA_LINE for the door.
  const std::string& Line() const { return line_; }
  int Accept() {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 2000) <= 0) return -1;
    return accept(fd_, nullptr, nullptr);
  }
  // Nobody listens any more; a Unix socket's name stays behind.
  void StopListening() {
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::string directory_;
  std::string path_;
  std::string line_;
};

class ConnectedLine : public ::testing::TestWithParam<bool> {};

TEST_P(ConnectedLine, ConnectsToTheBbsAndHangsUp) {
  BbsListener bbs(GetParam());
  auto line = OpenLine(bbs.Line());
  int caller = bbs.Accept();
  ASSERT_GE(caller, 0);
  EXPECT_FALSE(line->CarrierLost());
  WriteAll(caller, "menu");
  EXPECT_EQ(DoorReads(*line, 4), "menu");
  line->Send("choice");
  line->Flush();
  EXPECT_EQ(ReadFrom(caller, 6), "choice");
  line->SetDtr(false);
  EXPECT_TRUE(PeerSeesEnd(caller));
  EXPECT_TRUE(line->CarrierLost());
  line->Close();
  close(caller);
}

TEST_P(ConnectedLine, PeerClosingIsCarrierLost) {
  BbsListener bbs(GetParam());
  auto line = OpenLine(bbs.Line());
  int caller = bbs.Accept();
  ASSERT_GE(caller, 0);
  close(caller);
  EXPECT_TRUE(DoorReads(*line, 1).empty());
  EXPECT_TRUE(line->CarrierLost());
  line->Close();
}

TEST_P(ConnectedLine, NobodyListeningIsCarrierLost) {
  std::string where;
  {
    BbsListener bbs(GetParam());
    bbs.StopListening();
    where = bbs.Line();
    // Nobody at the address (a Unix socket's name left behind, unanswered).
    auto line = OpenLine(where);
    EXPECT_TRUE(line->CarrierLost());
    EXPECT_NE(line->OpenFailure(), "");
    line->Close();
  }
  // Nothing at all there now.
  auto line = OpenLine(where);
  EXPECT_TRUE(line->CarrierLost());
  line->Close();
}

// The same telnet and character-set choices as any socket: telnet taken out
// of what arrives, byte 255 doubled and CP437 sent as UTF-8.
TEST_P(ConnectedLine, TakesTheTelnetAndCharacterSetChoices) {
  BbsListener bbs(GetParam());
  LineSettings settings;
  settings.line = bbs.Line();
  settings.telnet = true;
  settings.utf8 = true;
  auto line = MakeHostLine(settings, QuietWake());
  line->Open(1, 2);
  int caller = bbs.Accept();
  ASSERT_GE(caller, 0);
  WriteAll(caller, "a\xff\xf1" "b");  // a telnet no-operation between two keys
  EXPECT_EQ(DoorReads(*line, 2), "ab");
  line->Send("\x82");
  line->Flush();
  EXPECT_EQ(ReadFrom(caller, 2), "\xc3\xa9");
  line->Close();
  close(caller);
}

INSTANTIATE_TEST_SUITE_P(BbsListens, ConnectedLine, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? "UnixSocket" : "Tcp";
                         });

TEST(Line, TelnetAndUtf8OnASocket) {
  SocketPair pair;
  LineSettings settings;
  settings.line = pair.HandOver();
  settings.telnet = true;
  settings.utf8 = true;
  auto line = MakeHostLine(settings, QuietWake());
  line->Open(1, 2);
  // "é" with a telnet no-op inside it, then a request to echo: the telnet
  // layer runs first, the character set second.
  WriteAll(pair.caller, "\xc3\xff\xf1\xa9\xff\xfd\x01");
  EXPECT_EQ(DoorReads(*line, 1), "\x82");
  EXPECT_FALSE(line->InputWaiting());
  EXPECT_EQ(ReadFrom(pair.caller, 3), "\xff\xfb\x01");
  line->Send("\xc9\xcd\xbb\xff\x1b[1m");
  line->Flush();
  EXPECT_EQ(ReadFrom(pair.caller, 15), "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\xc2\xa0\x1b[1m");
}

// A telnet client that does not answer the door's offer holds the call up no
// longer than the offer's wait; its answer coming later is taken, not
// answered, and what it typed before the door's first screen is no key.
TEST(Line, ALateAnswerToTheTelnetOfferIsNotAnswered) {
  SocketPair pair;
  LineSettings settings;
  settings.line = pair.HandOver();
  settings.telnet = true;
  auto line = MakeHostLine(settings, QuietWake());
  line->Open(1, 2);
  WriteAll(pair.caller, "\r");  // the Enter that chose the door
  EXPECT_EQ(line->MeetCallerTerminal(1), "");
  EXPECT_EQ(ReadFrom(pair.caller, 6), "\xff\xfb\x01\xff\xfb\x03");
  WriteAll(pair.caller, "\xff\xfd\x01\xff\xfd\x03");
  line->Send("menu");
  line->Flush();
  EXPECT_EQ(ReadFrom(pair.caller, 4), "menu");
  WriteAll(pair.caller, "\xff\xfd\x01k");
  EXPECT_EQ(DoorReads(*line, 1), "k");
  EXPECT_FALSE(line->InputWaiting());
  line->Flush();
  EXPECT_EQ(ReadFrom(pair.caller, 1, 100), "");
}

// What the door reads as keys, also a begun UTF-8 character that the line
// lets go as CP437 once its moment has passed (no new byte wakes the poll).
std::string KeysRead(HostLine& line, std::size_t wanted, int timeoutMs = 2000) {
  using std::chrono::steady_clock;
  // One deadline for the whole call, unlike ReadFrom and DoorReads, which start their timeout
  // afresh at each wait.
  const auto deadline = steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string got;
  while (got.size() < wanted && steady_clock::now() < deadline && line.PollFd() >= 0) {
    while (line.InputWaiting() && got.size() < wanted) got += static_cast<char>(line.ReadByte());
    if (got.size() >= wanted) break;
    auto until = deadline;
    // InputDue is set while a begun character is held back. The wait ends there, so the next
    // InputWaiting can let the byte go.
    if (const auto due = line.InputDue()) until = std::min(until, *due);
    // Rounded up to whole milliseconds. Rounding down would wake the poll too early and then spin
    // with a timeout of 0 until the moment came.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - steady_clock::now());
    pollfd ready{line.PollFd(), POLLIN, 0};
    poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
  }
  return got;
}

// Keys from a UTF-8 terminal arrive as CP437 whichever character set the
// door was told the caller's screen has; a CP437 caller's keys stay as typed.
TEST(Line, KeysTypedInUtf8ArriveAsCp437InEitherCharset) {
  struct Typed {
    std::string bytes;  // one write of the caller's
    std::string keys;   // what the door reads of it
  };
  struct Case {
    const char* name;
    std::vector<Typed> typed;
  } cases[] = {
      {"ascii", {{"Yes\r", "Yes\r"}}},
      {"Zurich typed in UTF-8", {{"Z\xc3\xbcrich\r", "Z\x81rich\r"}}},
      {"Zurich typed in CP437", {{"Z\x81rich\r", "Z\x81rich\r"}}},
      {"box corner in UTF-8", {{"\xe2\x95\x94", "\xc9"}}},
      {"no CP437 character: dropped", {{"5\xe2\x82\xac!", "5!"}}},
      {"invalid sequences stay CP437", {{"\xc0\xaf\xed\xa0\x80", "\xc0\xaf\xed\xa0\x80"}}},
      {"lone high bytes", {{"\xa9\x80\xff", "\xa9\x80\xff"}}},
      {"lead byte alone shows after a moment", {{"\xc3", "\xc3"}}},
      {"lead byte, a moment, then its would-be rest", {{"\xc3", "\xc3"}, {"\xa9", "\xa9"}}},
  };
  for (const bool utf8 : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (utf8 ? ", utf-8 caller" : ", cp437 caller"));
      SocketPair pair;
      LineSettings settings;
      settings.line = pair.HandOver();
      settings.utf8 = utf8;
      auto line = MakeHostLine(settings, QuietWake());
      line->Open(1, 0);
      for (const Typed& typed : c.typed) {
        WriteAll(pair.caller, typed.bytes);
        EXPECT_EQ(KeysRead(*line, typed.keys.size()), typed.keys);
      }
      EXPECT_FALSE(line->InputWaiting());
      EXPECT_FALSE(line->InputDue().has_value());
    }
  }
}

TEST(Line, TelnetDoublesIacOnSocketsOnly) {
  struct Case {
    const char* name;
    bool terminal;
    std::string arrives;
    std::string typed;
  } cases[] = {{.name = "socket", .terminal = false, .arrives = "\xff\xff", .typed = "\r"},
               {.name = "pseudo-terminal", .terminal = true, .arrives = "\xff", .typed = "\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    PseudoTerminal pty;
    LineSettings settings;
    settings.line = c.terminal ? pty.HandOver() : pair.HandOver();
    settings.telnet = true;
    auto line = MakeHostLine(settings, QuietWake());
    line->Open(1, 0);
    int callerFd = c.terminal ? pty.master : pair.caller;
    line->Send("\xff");
    line->Flush();
    EXPECT_EQ(ReadFrom(callerFd, c.arrives.size()), c.arrives);
    WriteAll(callerFd, "\r\n");
    EXPECT_EQ(DoorReads(*line, c.typed.size()), c.typed);
    EXPECT_FALSE(line->InputWaiting());
  }
}

// Signals and standard descriptors are the whole process's, so these run in
// a child of their own; each returns the child's exit code, 0 when all held.
int SignalIsCarrierLost(int signalNumber) {
  const SignalWake wake;
  InstallHostSignalHandlers(wake);
  SocketPair pair;
  auto line = OpenLine(pair.HandOver());
  bool before = line->CarrierLost() || HangupSignalled();
  kill(getpid(), signalNumber);
  line->Send(std::string(1 << 20, 'x'));
  return !before && HangupSignalled() && line->CarrierLost() ? 0 : 1;
}

int StdioOverPipes() {
  int toDoor[2];
  int fromDoor[2];
  // Exit codes 2 and 3 mean that the setup failed, 1 that a check did not hold.
  if (pipe(toDoor) != 0 || pipe(fromDoor) != 0) return 2;
  dup2(toDoor[0], 0);
  dup2(fromDoor[1], 1);
  auto line = OpenLine("stdio");
  if (write(toDoor[1], "k", 1) != 1) return 3;
  bool keyed = DoorReads(*line, 1) == "k";
  line->Send("shown");
  line->Flush();
  bool shown = ReadFrom(fromDoor[0], 5) == "shown";
  // The BBS's end of the screen goes away: no SIGPIPE, carrier lost.
  close(fromDoor[0]);
  line->Send("lost");
  line->Flush();
  // The write end of the input pipe is still open, so the input has not ended and only the failed
  // write can have told of the loss.
  return keyed && shown && line->CarrierLost() ? 0 : 1;
}

int StdioEndOfInput() {
  // Reading /dev/null gives the end of input at once, which must count as a lost carrier and not
  // as a key.
  int null = open("/dev/null", O_RDONLY);
  dup2(null, 0);
  auto line = OpenLine("stdio");
  return line->CarrierLost() && !line->InputWaiting() ? 0 : 1;
}

int StdioOnTelnetSocket() {
  SocketPair pair;
  dup2(pair.door, 0);
  dup2(pair.door, 1);
  close(pair.door);
  pair.door = -1;
  LineSettings settings;
  settings.telnet = true;
  auto line = MakeHostLine(settings, QuietWake());
  line->Open(1, 2);
  WriteAll(pair.caller,
           "\xff\xff"
           "a");
  bool read = DoorReads(*line, 2) ==
              "\xff"
              "a";
  line->SetDtr(false);
  return read && PeerSeesEnd(pair.caller) && line->CarrierLost() ? 0 : 1;
}

int InheritedDescriptorZero() {
  SocketPair pair;
  dup2(pair.door, 0);
  // Only descriptor 0 still refers to the socket, so the peer can see its end only if the line
  // lets go of that one.
  close(pair.door);
  pair.door = -1;
  auto line = OpenLine("fd:0");
  WriteAll(pair.caller, "n");
  bool read = DoorReads(*line, 1) == "n";
  line->Send("ok");
  line->Flush();
  bool sent = ReadFrom(pair.caller, 2) == "ok";
  line->Close();
  // Descriptor 0 stays taken, so no file opened later becomes the caller's line.
  return read && sent && PeerSeesEnd(pair.caller) && fcntl(0, F_GETFD) >= 0 ? 0 : 1;
}

TEST(LineProcess, HangupTerminateInterruptAndQuitSignalsAreCarrierLost) {
  for (int signalNumber : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) {
    EXPECT_EXIT(_exit(SignalIsCarrierLost(signalNumber)), ::testing::ExitedWithCode(0), "")
        << SignalName(signalNumber);
  }
}

TEST(LineProcess, StdioPipesAndBrokenPipe) {
  EXPECT_EXIT(_exit(StdioOverPipes()), ::testing::ExitedWithCode(0), "");
}

TEST(LineProcess, InheritedDescriptorZeroIsALine) {
  EXPECT_EXIT(_exit(InheritedDescriptorZero()), ::testing::ExitedWithCode(0), "");
}

TEST(LineProcess, StdioEndOfInputIsCarrierLost) {
  EXPECT_EXIT(_exit(StdioEndOfInput()), ::testing::ExitedWithCode(0), "");
}

TEST(LineProcess, StdioOnSocketSpeaksTelnetAndHangsUp) {
  EXPECT_EXIT(_exit(StdioOnTelnetSocket()), ::testing::ExitedWithCode(0), "");
}

// The built door on a socket the test hands it as a BBS would, in a copy of
// the example board.
class DoorOnSocket {
 public:
  // With one setting (name and value) added to the door's environment.
  DoorOnSocket(const char* name, const char* value) {
    char pattern[] = "/tmp/kestra-line-XXXXXX";
    dir_ = mkdtemp(pattern);
    std::filesystem::copy(std::filesystem::path(KESTRA_SOURCE_DIR) / "examples", dir_,
                          std::filesystem::copy_options::recursive);
    std::ofstream drop(dir_ / "DORINFO1.DEF", std::ios::binary);
    for (const char* line : {"Test Board", "Sam", "Sysop", "COM1", "38400 BAUD,N,8,1", "1", "Test",
                             "Caller", "Testville", "1", "100", "60"}) {
      drop << line << "\r\n";
    }
    drop.close();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    caller_ = fds[1];
    pid_ = fork();
    if (pid_ == 0) {
      close(caller_);
      if (chdir(dir_.c_str()) != 0) _exit(126);
      int null = open("/dev/null", O_RDWR);
      int log = open("stderr.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(null, 0);
      dup2(null, 1);
      dup2(log, 2);
      for (const char* setting : {"KESTRA_LINE", "KESTRA_TELNET", "KESTRA_CHARSET"}) unsetenv(setting);
      setenv("KESTRA_CONSOLE", "none", 1);
      setenv("KESTRA_LINE", ("fd:" + std::to_string(fds[0])).c_str(), 1);
      setenv(name, value, 1);
      execl(KESTRA_BINARY, KESTRA_BINARY, (dir_ / "DORINFO1.DEF").c_str(), nullptr);
      _exit(127);
    }
    close(fds[0]);
  }
  DoorOnSocket(const DoorOnSocket&) = delete;
  DoorOnSocket& operator=(const DoorOnSocket&) = delete;
  ~DoorOnSocket() {
    if (caller_ >= 0) close(caller_);
    if (pid_ > 0 && ExitCode() == -1) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  int caller() const { return caller_; }
  const std::filesystem::path& dir() const { return dir_; }
  // Keys in answer to the door's screens: not in the line's first second,
  // which the door keeps for the BBS's own late keys. What the door sends
  // meanwhile waits for the next ReadUntil.
  void Type(std::string_view keys) {
    if (!firstReceived_) ReadUntil("");
    if (firstReceived_) std::this_thread::sleep_until(*firstReceived_ + testing::kLinesFirstSecond);
    TypeAtOnce(keys);
  }
  // A telnet client's answers, which need no wait.
  void TypeAtOnce(std::string_view keys) { WriteAll(caller_, keys); }
  // Everything the door sends until `text` has arrived (or nothing more
  // comes for a while); at least one byte.
  std::string ReadUntil(std::string_view text) {
    std::string got;
    while (got.empty() || got.find(text) == std::string::npos) {
      std::string more = ReadFrom(caller_, 1, 5000);
      if (more.empty()) break;
      if (!firstReceived_) firstReceived_ = std::chrono::steady_clock::now();
      got += more;
    }
    return got;
  }
  void HangUp() {
    close(caller_);
    caller_ = -1;
  }
  // The exit code once the door has ended within the time, else -1.
  int ExitCode() {
    // 20 s: ample for the door's own pauses, even under the sanitizers.
    for (int waited = 0; pid_ > 0 && waited < 2000; ++waited) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      // Everything the door still says is read, so it never waits on us.
      if (caller_ < 0 || ReadFrom(caller_, 1 << 20, 10).empty()) usleep(10000);
    }
    return exitCode_;
  }

 private:
  std::filesystem::path dir_;
  std::optional<std::chrono::steady_clock::time_point> firstReceived_;
  int caller_ = -1;
  pid_t pid_ = -1;
  // Stays -1 until the door has been reaped, then keeps its code, so ExitCode can be asked again.
  int exitCode_ = -1;
};

// Every byte above 127 is part of a well-formed UTF-8 sequence.
bool IsUtf8(std::string_view text) {
  // Bytes go in one at a time and an invalid sequence gives kReplacement. A text that stops inside
  // a character gives none, so Pending is asked at the end.
  Utf8Decoder decoder;
  for (char c : text) {
    if (decoder.Feed(static_cast<std::uint8_t>(c)) == Utf8Decoder::kReplacement) return false;
  }
  return !decoder.Pending();
}

std::string FileText(const std::filesystem::path& path) {
  // A file that is missing reads as an empty string, which then fails the caller's search.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CallOnSocket, TelnetPeerNegotiatesThroughAMenuPass) {
  DoorOnSocket door("KESTRA_TELNET", "1");
  // The door offers to echo and to drop go-ahead before anything else, and
  // the client agrees to both.
  const std::string offer = "\xff\xfb\x01\xff\xfb\x03";
  std::string menu = door.ReadUntil(offer);
  ASSERT_EQ(menu, offer) << FileText(door.dir() / "stderr.log");
  door.TypeAtOnce("\xff\xfd\x01\xff\xfd\x03"s);
  menu = door.ReadUntil("Back to the board");
  ASSERT_NE(menu.find("Back to the board"), std::string::npos)
      << FileText(door.dir() / "stderr.log");
  // The client asks for echo again, which it has, and for window size
  // reports, and offers its terminal type; the door answers what is new
  // once and the request it has granted not at all.
  door.Type("\xff\xfd\x01\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0\xff\xfb\x18"s);
  std::string answers = door.ReadUntil("\xff\xfe\x18");
  EXPECT_EQ(answers, "\xff\xfd\x1f\xff\xfe\x18");
  EXPECT_EQ(menu.find('\xff'), std::string::npos);
  // Down three times to the leave item, with telnet commands between the
  // bytes of a key; Enter as telnet's CR LF.
  for (int i = 0; i < 3; ++i) door.Type("\x1b\xff\xf1[B");
  door.Type("\r\n");
  std::string closing = door.ReadUntil("Press ENTER");
  ASSERT_NE(closing.find("Press ENTER"), std::string::npos);
  door.Type("\r"s + '\0');
  EXPECT_EQ(door.ExitCode(), 0);
  // The exit sequence ran (a lost call would have left the node marker).
  EXPECT_FALSE(std::filesystem::exists(door.dir() / "userdoes.1"));
}

TEST(CallOnSocket, Utf8CallerSeesGlyphsAndTypesAccents) {
  DoorOnSocket door("KESTRA_CHARSET", "utf-8");
  std::string menu = door.ReadUntil("Back to the board");
  ASSERT_NE(menu.find("Back to the board"), std::string::npos)
      << FileText(door.dir() / "stderr.log");
  std::string screen = FileText(door.dir() / "menu.ans");
  std::string expected;
  // Takes the first byte above 127 from the example board's own menu file, so the test follows
  // that file instead of fixing a glyph here.
  for (char c : screen) {
    if (static_cast<std::uint8_t>(c) >= 0x80) {
      expected = Cp437ToUtf8(static_cast<std::uint8_t>(c));
      break;
    }
  }
  // Every text contains the empty string, so without this check a menu of plain ASCII would let
  // the search below succeed for nothing.
  ASSERT_FALSE(expected.empty());
  EXPECT_NE(menu.find(expected), std::string::npos);
  EXPECT_TRUE(IsUtf8(menu));
  door.Type("\r");
  door.ReadUntil(".......");
  door.Type("Caf\xc3\xa9\r");
  // The dots appear again once the door has moved on from the first answer. Hanging up before that
  // could lose it.
  door.ReadUntil(".......");
  door.HangUp();
  // Waiting for the exit also means that the answers file is complete when it is read.
  EXPECT_EQ(door.ExitCode(), 0);
  EXPECT_NE(FileText(door.dir() / "member-answers.txt").find("Caf\x82\r\n"), std::string::npos);
}

// A BBS that translates the door's screens for a UTF-8 caller but passes the
// keys on untouched: the door set for CP437 still stores what was typed.
TEST(CallOnSocket, Utf8KeysToACp437DoorAreStoredAsCp437) {
  DoorOnSocket door("KESTRA_CHARSET", "");
  std::string menu = door.ReadUntil("Back to the board");
  ASSERT_NE(menu.find("Back to the board"), std::string::npos)
      << FileText(door.dir() / "stderr.log");
  door.Type("\r");
  door.ReadUntil(".......");
  door.Type("Z\xc3\xbcrich\r");
  door.ReadUntil(".......");
  door.HangUp();
  EXPECT_EQ(door.ExitCode(), 0);
  // The "ü" was typed as C3 BC and is stored as the single CP437 byte 0x81, although nothing told
  // the door that its caller types UTF-8.
  EXPECT_NE(FileText(door.dir() / "member-answers.txt").find("Z\x81rich\r\n"), std::string::npos);
}

TEST(LineSettings, ReadFromEnvironment) {
  struct Case {
    const char* name;
    const char* line;
    const char* telnet;
    const char* charset;
    const char* fallback;
    LineSettings expected;
  } cases[] = {
      {.name = "defaults",
       .line = nullptr,
       .telnet = nullptr,
       .charset = nullptr,
       .fallback = "stdio",
       .expected = {"stdio", false, false, false}},
      {.name = "door32 socket",
       .line = nullptr,
       .telnet = nullptr,
       .charset = nullptr,
       .fallback = "fd:5",
       .expected = {"fd:5", false, false, false}},
      {.name = "line wins",
       .line = "tcp:bbs:2323",
       .telnet = "1",
       .charset = "UTF-8",
       .fallback = "fd:5",
       .expected = {"tcp:bbs:2323", true, true, true}},
      {.name = "utf8 spelling",
       .line = "/dev/ttyS0",
       .telnet = "yes",
       .charset = "utf8",
       .fallback = "stdio",
       .expected = {"/dev/ttyS0", true, false, true}},
      {.name = "empty is unset",
       .line = "",
       .telnet = "0",
       .charset = "cp437",
       .fallback = "fd:7",
       .expected = {"fd:7", false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = [](const char* name, const char* value) {
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    };
    set("KESTRA_LINE", c.line);
    set("KESTRA_TELNET", c.telnet);
    set("KESTRA_CHARSET", c.charset);
    LineSettings got = LineSettingsFromEnvironment(c.fallback);
    EXPECT_EQ(got.line, c.expected.line);
    EXPECT_EQ(got.named, c.expected.named);
    EXPECT_EQ(got.telnet, c.expected.telnet);
    EXPECT_EQ(got.utf8, c.expected.utf8);
  }
  unsetenv("KESTRA_LINE");
  unsetenv("KESTRA_TELNET");
  unsetenv("KESTRA_CHARSET");
}

}  // namespace
}  // namespace kestra
