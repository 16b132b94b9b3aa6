// A whole call as the caller's terminal shows it: the door runs on the example
// door directory with the caller on a pseudo-terminal in UTF-8, read by a
// VT100-rule terminal (libvterm) and by an ANSI-BBS terminal (the local
// screen's rules over a whole 25-row screen). After every clear both have the
// cursor home; the sysop's chat over a form, with a shell inside it, leaves
// the caller's screen as it was, and the next answer lands in its field.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/main_flow.h"
#include "platform/line/charset.h"
#include "tests/support/app_door.h"
#include "tests/support/quiet_wake.h"
#include "tests/support/run_answers.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/vt_terminal.h"

namespace kestra {
namespace {

namespace fs = std::filesystem;
using testing::DoorFixture;
using testing::RecordingMachine;
using testing::ScratchDirectory;
using testing::ScreenShot;
using testing::TakeScreenShot;
using testing::VtTerminal;

constexpr int kAltC = 46;
constexpr int kAltJ = 36;
constexpr auto kPatience = std::chrono::seconds(10);

// The door's end of the caller's line as the door uses it, with every byte
// the door sends kept: the test knows how much must arrive before it looks.
class TappedLine : public SerialPort {
 public:
  explicit TappedLine(SerialPort& line) : line_(line) {}
  void Open(int port, int flowControl) override { line_.Open(port, flowControl); }
  void SetCarrierMode(int mode) override { line_.SetCarrierMode(mode); }
  void Close() override { line_.Close(); }
  void FlushInput() override { line_.FlushInput(); }
  bool InputWaiting() override { return line_.InputWaiting(); }
  std::uint8_t ReadByte() override { return line_.ReadByte(); }
  bool CarrierLost() override { return line_.CarrierLost(); }
  void SetDtr(bool on) override { line_.SetDtr(on); }
  std::string MeetCallerTerminal(int graphicsMode) override {
    return line_.MeetCallerTerminal(graphicsMode);
  }
  void Send(std::string_view bytes) override {
    sent.append(bytes);
    line_.Send(bytes);
  }
  std::size_t OutputQueued() const override { return line_.OutputQueued(); }
  std::size_t Flush() override { return line_.Flush(); }
  std::string sent;

 private:
  SerialPort& line_;
};

// The caller's end of the pseudo-terminal, read all the time so the door
// never waits on a full line.
class CallerEnd {
 public:
  CallerEnd() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      throw std::runtime_error("posix_openpt");
    }
    doorEnd = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (doorEnd < 0) throw std::runtime_error("the door's end of the line");
    termios settings{};
    tcgetattr(doorEnd, &settings);
    cfmakeraw(&settings);
    tcsetattr(doorEnd, TCSANOW, &settings);
    reader_ = std::thread([this] { Read(); });
  }
  ~CallerEnd() { HangUp(); }

  // Waits until n bytes have arrived in all; false when they do not come.
  bool AwaitTotal(std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (received_.size() >= n) return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::string ReceivedFrom(std::size_t at) {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.substr(std::min(at, received_.size()));
  }

  // Types the bytes and waits until the door's end holds them, so the door's
  // next idle pass means it has taken them all.
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    int waiting = 0;
    while (ioctl(doorEnd, FIONREAD, &waiting) == 0 && waiting < static_cast<int>(bytes.size()) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void HangUp() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  int doorEnd = -1;  // the door's line owns it once opened

 private:
  void Read() {
    while (!stop_) {
      pollfd pfd{master_, POLLIN, 0};
      if (poll(&pfd, 1, 5) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      received_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  int master_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string received_;
  std::thread reader_;
};

struct CallCase {
  const char* name;
  const char* graphics;  // "1" ANSI, "2" AVATAR
};

void PrintTo(const CallCase& c, std::ostream* out) {
  *out << c.name;
}

class SysopOverAForm : public ::testing::TestWithParam<CallCase> {};

TEST_P(SysopOverAForm, ChatAndShellLeaveTheCallersScreenAsItWas) {
  const bool avatar = std::string(GetParam().graphics) == "2";
  ScratchDirectory directory;
  fs::copy(fs::path(KESTRA_SOURCE_DIR) / "examples", directory.path(), fs::copy_options::recursive);
  directory.EnterAsCurrent();

  CallerEnd caller;
  RecordingMachine machine;
  machine.shell = [](const std::string&) { return 0; };
  auto hostLine =
      MakeHostLine(LineSettings{.line = "fd:" + std::to_string(caller.doorEnd), .utf8 = true},
                   QuietWake());
  TappedLine line(*hostLine);
  Door door(machine, line);

  VtTerminal vt;
  TestScreen bbs(true);
  SetLocalWindow(bbs.screen, 1, 1, 80, 25);
  std::size_t utf8Expected = 0;  // bytes the caller must have received
  std::size_t tapFed = 0;
  std::size_t utf8Fed = 0;
  // What the line makes of the door's bytes for this caller's terminal.
  Utf8Output toUtf8(!avatar);
  bool chatClearChecked = false;

  // Feeds the terminal, stopping after each clear (and a cursor home right
  // after it) to see where the cursor is.
  // A clear only counts where the terminal reads text: a byte 12 may also be
  // an AVATAR command's argument.
  auto feedChecking = [](std::string_view bytes, std::string_view clear,
                         const std::function<void(std::string_view)>& feed,
                         const std::function<bool()>& readsText,
                         const std::function<void(bool afterFormFeed)>& check) {
    std::size_t fed = 0;
    for (std::size_t at; (at = bytes.find(clear, fed)) != std::string_view::npos;) {
      feed(bytes.substr(fed, at - fed));
      fed = at;
      std::size_t end = at + clear.size();
      if (!readsText()) {
        feed(bytes.substr(fed, end - fed));
        fed = end;
        continue;
      }
      for (std::string_view home : {"\x1b[H", "\x1b[1;1H"}) {
        if (bytes.substr(end, home.size()) == home) end += home.size();
      }
      feed(bytes.substr(fed, end - fed));
      fed = end;
      // The chat's clear: its form feed a few bytes before.
      check(bytes.substr(at >= 8 ? at - 8 : 0, std::min<std::size_t>(at, 8)).find('\f') !=
            std::string_view::npos);
    }
    feed(bytes.substr(fed));
  };

  // Brings both terminals up to all the door has sent; the door is idle, so
  // that is everything up to its key wait.
  auto catchUp = [&] {
    std::string utf8;
    toUtf8.Append(std::string_view(line.sent).substr(tapFed), utf8);
    utf8Expected += utf8.size();
    ASSERT_TRUE(caller.AwaitTotal(utf8Expected)) << "the door's output did not arrive";
    const std::string arrived = caller.ReceivedFrom(utf8Fed);
    utf8Fed += arrived.size();
    EXPECT_EQ(arrived, utf8);
    const std::string cp437 = line.sent.substr(tapFed);
    tapFed = line.sent.size();
    feedChecking(
        cp437, avatar ? "\f" : "\x1b[2J", [&](std::string_view b) { bbs.Show(std::string(b)); },
        [&] { return bbs.screen.state == LocalState::kText; },
        [&](bool) {
          EXPECT_EQ(bbs.screen.row, 1) << "ANSI-BBS terminal after a clear";
          EXPECT_EQ(bbs.screen.column, 1) << "ANSI-BBS terminal after a clear";
        });
    if (avatar) return;
    feedChecking(
        arrived, "\x1b[2J", [&](std::string_view b) { vt.Feed(b); }, [] { return true; },
        [&](bool afterFormFeed) {
          chatClearChecked = chatClearChecked || afterFormFeed;
          EXPECT_EQ(vt.CursorRow(), 1) << "VT100-rule terminal after a clear";
          EXPECT_EQ(vt.CursorColumn(), 1) << "VT100-rule terminal after a clear";
        });
  };

  struct Seen {
    ScreenShot vt, bbs, door;
  };
  auto seen = [&] {
    return Seen{TakeScreenShot(vt), TakeScreenShot(bbs.video, bbs.screen, 25),
                TakeScreenShot(machine.Video(), door.screen, 23)};
  };
  auto expectAsBefore = [&](const Seen& before) {
    const Seen now = seen();
    if (!avatar) {
      SCOPED_TRACE("VT100-rule terminal");
      ExpectSameScreen(now.vt, before.vt, 0);
    }
    {
      SCOPED_TRACE("ANSI-BBS terminal");
      ExpectSameScreen(now.bbs, before.bbs, 23);
    }
    {
      SCOPED_TRACE("the door's rows");
      ExpectSameScreen(now.door, before.door, 23);
    }
  };

  Seen inTheForm;
  Seen inChat;
  std::vector<std::function<bool()>> steps = {
      [&] {  // the menu, the door's first key wait: the first entry, the member form
        if (!testing::CallerIsHeard(door)) return false;
        caller.Type("\r");
        return true;
      },
      [&] {  // the first answer field
        if (line.sent.find("1/2") == std::string::npos) return false;
        caller.Type("Alice\r");
        return true;
      },
      [&] {  // the second field: the sysop breaks in
        inTheForm = seen();
        machine.PushAltKey(kAltC);
        return true;
      },
      [&] {  // chat opens on a cleared screen, its first line at row 3
        if (door.options[kOptInChat] != 1) return false;
        const std::string entered = "Sysop Chat Mode Entered...";
        if (!avatar) {
          EXPECT_TRUE(chatClearChecked);
          EXPECT_EQ(vt.RowText(3).substr(0, entered.size()), entered);
          EXPECT_EQ(vt.RowText(1), std::string(80, ' '));
        }
        EXPECT_EQ(bbs.Text(3, 1, static_cast<int>(entered.size())), entered);
        EXPECT_EQ(bbs.Text(1, 1, 80), std::string(80, ' '));
        caller.Type("hello sysop\r");
        return true;
      },
      [&] {
        machine.PushText("hi there");
        return true;
      },
      [&] {  // the sysop's shell from inside the chat
        inChat = seen();
        machine.PushAltKey(kAltJ);
        return true;
      },
      [&] {  // back in chat, as it stood
        if (machine.commandsRun.empty()) return false;
        SCOPED_TRACE("back from the shell into chat");
        expectAsBefore(inChat);
        machine.PushKey(27);
        return true;
      },
      [&] {  // back in the form, as it stood
        if (door.options[kOptInChat] != 0) return false;
        SCOPED_TRACE("back from chat into the form");
        expectAsBefore(inTheForm);
        caller.Type("Bob\r");
        return true;
      },
      [&] {  // the answer went into the second field, and into the register
        const ScreenShot& field = inTheForm.door;
        if (!avatar) {
          EXPECT_EQ(vt.RowText(field.row).substr(field.column - 1, 3), "Bob");
        }
        EXPECT_EQ(bbs.Text(field.row, field.column, 3), "Bob");
        EXPECT_EQ(testing::ShotText(TakeScreenShot(machine.Video(), door.screen, 23), field.row,
                                    field.column, 3),
                  "Bob");
        EXPECT_EQ(testing::UnfinishedAnswerCount(directory.path()), 2);
        caller.HangUp();
        return true;
      },
  };
  std::size_t step = 0;
  machine.onIdle = [&](TestMachine& m) {
    m.AdvanceTicks(1);
    if (step >= steps.size()) return;
    catchUp();
    if (::testing::Test::HasFatalFailure()) {
      step = steps.size();
      caller.HangUp();
      return;
    }
    if (steps[step]()) ++step;
  };

  CallRecord record = testing::AnsiCaller();
  record.graphicsCode = GetParam().graphics;
  try {
    RunDoor(door, record);
  } catch (const ProgramEnd&) {
  }
  EXPECT_EQ(step, steps.size()) << "the call ended early";
}

INSTANTIATE_TEST_SUITE_P(Callers, SysopOverAForm,
                         ::testing::Values(CallCase{"Ansi", "1"}, CallCase{"Avatar", "2"}),
                         [](const ::testing::TestParamInfo<CallCase>& param_info) {
                           return param_info.param.name;
                         });

}  // namespace
}  // namespace kestra
