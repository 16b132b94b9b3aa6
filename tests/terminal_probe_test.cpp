// Asking the caller's terminal what it shows: the reports it answers with,
// what they tell, and the line that asks, over a real socket pair.
#include "platform/line/terminal_probe.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/host.h"
#include "tests/support/quiet_wake.h"

namespace kestra {
namespace {

using namespace std::chrono_literals;
using Clock = CursorReportFilter::Clock;
const Clock::time_point kArrived{1h};

std::string Reports(const std::vector<CursorReport>& reports) {
  std::string text;
  for (const CursorReport& report : reports) {
    text += std::to_string(report.row) + ";" + std::to_string(report.column) + " ";
  }
  return text;
}

TEST(CursorReports, TakenOutOfTheKeysSplitAnywhere) {
  struct Case {
    const char* name;
    std::string sent;
    std::string keys;
    std::string reports;
  } cases[] = {
      {"a report alone", "\x1b[12;40R", "", "12;40 "},
      {"reports among keys", "a\x1b[3;7Rb\x1b[25;80R\r", "ab\r", "3;7 25;80 "},
      {"cursor keys are keys", "\x1b[A\x1b[B", "\x1b[A\x1b[B", ""},
      {"a key with parameters", "\x1b[2~\x1b[1;5A", "\x1b[2~\x1b[1;5A", ""},
      {"Esc before a report", "\x1b\x1b[1;1R", "\x1b", "1;1 "},
      {"Esc and a letter", "\x1bx", "\x1bx", ""},
      {"a column missing", "\x1b[5;R", "\x1b[5;R", ""},
      {"a row missing", "\x1b[;5R", "\x1b[;5R", ""},
      {"too many digits", "\x1b[12345;1R", "\x1b[12345;1R", ""},
      {"a report cut short by a key", "\x1b[5;1x", "\x1b[5;1x", ""},
  };
  for (const auto& c : cases) {
    for (std::size_t split = 0; split <= c.sent.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
      CursorReportFilter filter;
      filter.ListenUntil(kArrived + 1s);
      std::string keys;
      filter.Feed(c.sent.substr(0, split), kArrived, keys);
      filter.Feed(c.sent.substr(split), kArrived, keys);
      filter.Expire(kArrived + 1s, keys);
      EXPECT_EQ(keys, c.keys);
      EXPECT_EQ(Reports(filter.TakeReports()), c.reports);
      EXPECT_FALSE(filter.Due().has_value());
    }
  }
}

// While the terminal's answers are awaited a report may come apart for as
// long as it likes; once the filter has stopped listening, nothing is held
// and a key that looks like a report (xterm's Shift+F3) goes on whole.
TEST(CursorReports, HeldWhileListeningThenEveryByteGoesOn) {
  const Clock::time_point end = kArrived + kLateReportTime;
  CursorReportFilter filter;
  filter.ListenUntil(end);
  std::string keys;
  // A slow line's report, a second between its two halves.
  filter.Feed("\x1b[2", kArrived, keys);
  EXPECT_EQ(filter.Due(), end) << "the idle wait wakes for the end";
  filter.Expire(kArrived + 1s, keys);
  filter.Feed("4;80R", kArrived + 1s, keys);
  EXPECT_EQ(keys, "");
  EXPECT_EQ(Reports(filter.TakeReports()), "24;80 ");
  EXPECT_FALSE(filter.Due().has_value());

  // What is held when the listening ends: the caller's Esc goes on, a begun
  // report is the terminal's and is dropped.
  const struct {
    const char* held;
    std::string keys;
  } ends[] = {{"\x1b", "\x1b"}, {"\x1b[", "\x1b["}, {"\x1b[5", ""}, {"\x1b[5;1", ""}};
  for (const auto& c : ends) {
    SCOPED_TRACE(c.held);
    CursorReportFilter at;
    at.ListenUntil(end);
    std::string got;
    at.Feed(c.held, end - 1ms, got);
    at.Expire(end - 1ms, got);
    EXPECT_EQ(got, "");
    at.Expire(end, got);
    EXPECT_EQ(got, c.keys);
    EXPECT_FALSE(at.Due().has_value());
  }

  // Afterwards: Shift+F3 in xterm, and a report, are the caller's bytes.
  keys.clear();
  filter.Feed("\x1b[1;2R", end, keys);
  filter.Feed("\x1b[", end + 1s, keys);
  EXPECT_FALSE(filter.Due().has_value());
  filter.Feed("24;80R", end + 2s, keys);
  EXPECT_EQ(keys, "\x1b[1;2R\x1b[24;80R");
  EXPECT_EQ(Reports(filter.TakeReports()), "");
  // A filter never told to listen takes nothing out.
  CursorReportFilter idle;
  keys.clear();
  idle.Feed("\x1b[3;4R", kArrived, keys);
  EXPECT_EQ(keys, "\x1b[3;4R");
}

TEST(TerminalProbe, TheCursorsMoveTellsTheCharacterSet) {
  using Charset = TerminalFindings::Charset;
  struct Case {
    const char* name;
    std::vector<CursorReport> reports;
    Charset charset;
    int columnsDrawn;
    std::string logged;
  } cases[] = {
      {"UTF-8", {{5, 1}, {5, 2}, {25, 80}}, Charset::kUtf8, 1, "terminal: UTF-8, 80x25"},
      {"CP437", {{5, 1}, {5, 3}, {24, 132}}, Charset::kCp437, 2, "terminal: CP437, 132x24"},
      {"no answer", {}, Charset::kNoAnswer, 0, "terminal: no answer within 500 ms, CP437"},
      {"no size", {{1, 10}, {1, 11}}, Charset::kUtf8, 1, "terminal: UTF-8, size not reported"},
      {"one report only", {{1, 10}}, Charset::kUntold, 0,
       "terminal: character set not told, CP437, size not reported"},
      {"at the right edge", {{3, 79}, {3, 80}, {25, 80}}, Charset::kUntold, 0,
       "terminal: character set not told, CP437, 80x25"},
      {"wrapped to the next row", {{3, 80}, {4, 2}, {25, 80}}, Charset::kUntold, 0,
       "terminal: character set not told, CP437, 80x25"},
      {"did not move", {{3, 5}, {3, 5}, {25, 80}}, Charset::kUntold, 0,
       "terminal: character set not told, CP437, 80x25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TerminalFindings found = JudgeTerminal(c.reports);
    EXPECT_EQ(found.charset, c.charset);
    EXPECT_EQ(found.columnsDrawn, c.columnsDrawn);
    EXPECT_EQ(DescribeTerminal(found), c.logged);
  }
  EXPECT_EQ(ProbeClosing(1), "\x1b" "8 \x1b" "8");
  EXPECT_EQ(ProbeClosing(0), "\x1b" "8  \x1b" "8");
}

// The caller's end of a socket pair, and a line for the door on the other.
struct CallerSocket {
  int door = -1;
  int caller = -1;
  CallerSocket() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    door = fds[0];
    caller = fds[1];
  }
  ~CallerSocket() { close(caller); }
  std::unique_ptr<HostLine> Line(bool askTerminal, bool telnet = false) {
    LineSettings settings;
    settings.line = "fd:" + std::to_string(door);
    settings.askTerminal = askTerminal;
    settings.telnet = telnet;
    auto line = MakeHostLine(settings, QuietWake());
    line->Open(1, 0);
    return line;
  }
  // What arrives until the line is quiet for quietMs, or until `wanted`
  // bytes are in.
  std::string Received(int quietMs = 50, std::size_t wanted = SIZE_MAX) const {
    std::string got;
    pollfd ready{caller, POLLIN, 0};
    while (got.size() < wanted && poll(&ready, 1, quietMs) > 0) {
      char chunk[1024];
      const ssize_t n = read(caller, chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }
  void Send(const std::string& bytes) const {
    ASSERT_EQ(write(caller, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

// What the door reads as keys once the line has nothing more to give.
std::string KeysRead(HostLine& line) {
  std::string keys;
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  while (std::chrono::steady_clock::now() < deadline) {
    while (line.InputWaiting()) keys += static_cast<char>(line.ReadByte());
    pollfd ready{line.PollFd(), POLLIN, 0};
    if (poll(&ready, 1, 200) == 0 && !line.InputDue()) break;
  }
  return keys;
}

TEST(TerminalProbe, OnlyAnAnsiCallersTerminalIsAskedAndOnlyWhenTheSettingsSaySo) {
  struct Case {
    const char* name;
    bool askTerminal;
    int graphicsMode;
  } cases[] = {{"ANSI without auto", false, 1}, {"ASCII", true, 0}, {"AVATAR", true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallerSocket socket;
    auto line = socket.Line(c.askTerminal);
    EXPECT_EQ(line->MeetCallerTerminal(c.graphicsMode), "");
    line->Send("\x03\x1b[1;1R");
    line->Flush();
    EXPECT_EQ(socket.Received(), "\x03\x1b[1;1R");
    // Nobody was asked, so a report is what the caller typed.
    socket.Send("\x1b[1;1R");
    EXPECT_EQ(KeysRead(*line), "\x1b[1;1R");
  }
}

// A terminal that never answers is asked once, keeps CP437 and holds the call
// up for the probe's time only; what it reports later, and what the caller
// typed while it was asked, are no keys.
TEST(TerminalProbe, ASilentTerminalKeepsCp437AndItsLateReportsAreNoKeysForAWhile) {
  CallerSocket socket;
  auto line = socket.Line(true);
  std::thread typist([&] {
    std::this_thread::sleep_for(100ms);
    socket.Send("\r");
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(line->MeetCallerTerminal(1), "terminal: no answer within 500 ms, CP437");
  const auto took = std::chrono::steady_clock::now() - start;
  typist.join();
  EXPECT_GE(took, kProbeTime);
  EXPECT_EQ(socket.Received(), std::string(kProbeOpening) + ProbeClosing(0));
  socket.Send("\x1b[7;1Ra\x1b[7;2R");
  EXPECT_EQ(KeysRead(*line), "a");
  // A late report split by more than a moment is no Esc either.
  socket.Send("\x1b[7;");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(KeysRead(*line), "");
  socket.Send("3R");
  EXPECT_EQ(KeysRead(*line), "");
  line->Send("\x82\x03");
  line->Flush();
  EXPECT_EQ(socket.Received(), "\x82\x03");
  // Once the late reports' time is over, a key that looks like one reaches
  // the door: xterm's Shift+F3.
  // The line stopped listening for the probe's answers before it returned.
  std::this_thread::sleep_until(start + took + kLateReportTime);
  socket.Send("\x1b[1;2R");
  EXPECT_EQ(KeysRead(*line), "\x1b[1;2R");
}

// A terminal that answers as it reads: the size is asked once the first
// report has come, and the line sends as the terminal showed. On a telnet
// line the client's commands may come in the middle of a report.
TEST(TerminalProbe, AnAnsweringTerminalIsAskedItsSizeAndGetsItsCharacterSet) {
  struct Case {
    const char* name;
    int moved;  // columns the terminal's cursor moves over the character
    bool telnet;
    std::string logged;
    std::string sent;  // what "\x82\x03" becomes on the line afterwards
  } cases[] = {
      {"UTF-8", 1, false, "terminal: UTF-8, 80x25", "\xc3\xa9\xe2\x99\xa5"},
      {"CP437", 2, false, "terminal: CP437, 80x25", "\x82\x03"},
      {"UTF-8 over telnet", 1, true, "terminal: UTF-8, 80x25", "\xc3\xa9\xe2\x99\xa5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallerSocket socket;
    auto line = socket.Line(true, c.telnet);
    // A telnet no-operation inside the report, which the line takes out first.
    const auto report = [&](int row, int column) {
      return "\x1b[" + std::to_string(row) + (c.telnet ? "\xff\xf1;" : ";") +
             std::to_string(column) + "R";
    };
    std::string seen;
    std::thread terminal([&] {
      if (c.telnet) {
        // The telnet offer comes first, and the client agrees to it.
        const std::string offer = "\xff\xfb\x01\xff\xfb\x03";
        EXPECT_EQ(socket.Received(400, offer.size()), offer);
        socket.Send("\xff\xfd\x01\xff\xfd\x03");
      }
      seen = socket.Received(400, kProbeOpening.size());
      socket.Send(report(5, 1) + report(5, 1 + c.moved));
      seen += socket.Received(400, kProbeSizeRequest.size());
      socket.Send(report(25, 80));
    });
    EXPECT_EQ(line->MeetCallerTerminal(1), c.logged);
    terminal.join();
    seen += socket.Received();
    EXPECT_EQ(seen, std::string(kProbeOpening) + std::string(kProbeSizeRequest) +
                        ProbeClosing(c.moved));
    line->Send("\x82\x03");
    line->Flush();
    EXPECT_EQ(socket.Received(), c.sent);
  }
}

}  // namespace
}  // namespace kestra
