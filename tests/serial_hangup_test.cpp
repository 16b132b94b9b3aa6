// Hanging up a modem on a serial line: DTR held low long enough for the modem
// to drop the call, then raised for the BBS, and the line's settings given back.
// The modem-control calls are watched through the line driver's seam, on a
// pseudo-terminal standing in for the device; a real device is tried when one
// is named.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "door/door.h"
#include "platform/linux/line/host_line.h"
#include "tests/support/door_fixture.h"
#include "tests/support/quiet_wake.h"

namespace kestra {
namespace {

using namespace std::chrono_literals;
using Clock = ModemControl::Clock;

// The modem's lines as the driver sets them, on a virtual clock that moves
// only when the driver sleeps or the door pauses.
class WatchedModem : public ModemControl {
 public:
  struct Change {
    bool dtr;
    Clock::duration at;  // since the modem was switched on
  };
  std::vector<Change> changes;
  int carrier = 1;

  int Carrier(int) override { return carrier; }
  void SetDtr(int, bool on) override { changes.push_back({on, now_ - Clock::time_point{}}); }
  Clock::time_point Now() override { return now_; }
  void Sleep(Clock::duration length) override { now_ += length; }
  void Pass(Clock::duration length) { now_ += length; }

 private:
  Clock::time_point now_{};
};

// The door's own pauses pass on the modem's clock too.
class ModemMachine : public TestMachine {
 public:
  explicit ModemMachine(WatchedModem& modem) : modem_(modem) {}
  void WaitTicks(std::int32_t n) override {
    TestMachine::WaitTicks(n);
    modem_.Pass(
        std::chrono::nanoseconds(std::int64_t{n < 0 ? -n : n} * 65536 * 1'000'000'000 / 1193180));
  }

 private:
  WatchedModem& modem_;
};

struct PseudoDevice {
  int master = -1;
  int slave = -1;  // the BBS's own descriptor of the line
  std::string path;
  PseudoDevice() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    path = ptsname(master);
    slave = open(path.c_str(), O_RDWR | O_NOCTTY);
  }
  ~PseudoDevice() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

TEST(SerialHangUp, DtrHeldLowHalfASecondOrOptionOnesTicks) {
  struct Case {
    const char* name;
    std::int16_t dtrLowTicks;  // option 1
    bool callerGone;           // the caller's side had already gone
    Clock::duration low;       // how long DTR stays down
  } cases[] = {
      {.name = "option 1 at 0: no longer a pulse",
       .dtrLowTicks = 0,
       .callerGone = false,
       .low = 500ms},
      {.name = "five ticks", .dtrLowTicks = 5, .callerGone = false, .low = 500ms},
      {.name = "nine ticks, just short", .dtrLowTicks = 9, .callerGone = false, .low = 500ms},
      {.name = "ten ticks", .dtrLowTicks = 10, .callerGone = false, .low = 549'254'932ns},
      {.name = "two door seconds", .dtrLowTicks = 36, .callerGone = false, .low = 1'977'317'755ns},
      {.name = "after the caller has gone", .dtrLowTicks = 0, .callerGone = true, .low = 500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoDevice device;
    ASSERT_GE(device.slave, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(device.slave, &before), 0);
    before.c_cflag |= HUPCL;  // as a BBS leaves a modem line
    ASSERT_EQ(tcsetattr(device.slave, TCSANOW, &before), 0);

    WatchedModem modem;
    ModemMachine machine(modem);
    HostLineDriver line(LineSettings{.line = device.path}, QuietWake(), modem);
    Door door(machine, line);
    DoorMessages messages;
    DoorOptions options;
    testing::FillDoorTables({}, messages, options);
    options[kOptDtrLowTicks] = c.dtrLowTicks;
    int lineMode = 0;
    int driverStatus = 0;
    DoorStart(door, messages, options, lineMode, 2, driverStatus);
    ASSERT_TRUE(modem.changes.empty()) << "DTR untouched while the call runs";
    if (c.callerGone) {
      close(device.master);
      device.master = -1;
      EXPECT_TRUE(line.CarrierLost());
    }

    HangUp(door);
    ASSERT_EQ(modem.changes.size(), 2u);
    EXPECT_FALSE(modem.changes[0].dtr);
    EXPECT_TRUE(modem.changes[1].dtr);
    EXPECT_EQ(modem.changes[1].at - modem.changes[0].at, c.low);
    EXPECT_NE(machine.RowText(25).find("Hanging Up..."), std::string::npos);

    line.Close();
    EXPECT_EQ(modem.changes.size(), 2u) << "closing leaves DTR up for the BBS";
    if (c.callerGone) continue;  // a hung-up terminal has no settings to ask
    termios after{};
    ASSERT_EQ(tcgetattr(device.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    // Hang-up on last close would cut off the caller the BBS takes back.
    EXPECT_EQ(after.c_cflag, before.c_cflag & ~static_cast<tcflag_t>(HUPCL));
  }
}

TEST(SerialHangUp, NormalExitKeepsDtrUp) {
  PseudoDevice device;
  ASSERT_GE(device.slave, 0);
  WatchedModem modem;
  HostLineDriver line(LineSettings{.line = device.path}, QuietWake(), modem);
  line.Open(1, 2);
  line.Send("Bye\r\n");
  line.Close();
  EXPECT_TRUE(modem.changes.empty());
}

TEST(SerialHangUp, CarrierDetectIsTheCarrier) {
  PseudoDevice device;
  ASSERT_GE(device.slave, 0);
  WatchedModem modem;
  HostLineDriver line(LineSettings{.line = device.path}, QuietWake(), modem);
  line.Open(1, 2);
  EXPECT_FALSE(line.CarrierLost());
  modem.carrier = -1;  // no modem lines to ask: the call goes on
  EXPECT_FALSE(line.CarrierLost());
  modem.carrier = 0;
  EXPECT_TRUE(line.CarrierLost());
  line.Close();
}

// KESTRA_TEST_SERIAL_DEVICE names a serial device whose DTR may be dropped (a
// USB adapter on the bench, say); never one a guessed name would hit.
TEST(SerialHangUpOnADevice, DtrDropsAndComesBackUp) {
  const char* path = std::getenv("KESTRA_TEST_SERIAL_DEVICE");
  if (path == nullptr || *path == '\0') GTEST_SKIP() << "KESTRA_TEST_SERIAL_DEVICE not set";
  const auto dtr = [path] {
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    int bits = 0;
    const bool ok = fd >= 0 && ioctl(fd, TIOCMGET, &bits) == 0;
    if (fd >= 0) close(fd);
    return ok ? ((bits & TIOCM_DTR) ? 1 : 0) : -1;
  };
  ASSERT_NE(dtr(), -1) << path << " has no modem lines";
  auto line = MakeHostLine(LineSettings{.line = path}, QuietWake());
  line->Open(1, 0);
  const int fd = line->PollFd();
  ASSERT_GE(fd, 0);
  const auto dtrNow = [fd] {
    int bits = 0;
    ioctl(fd, TIOCMGET, &bits);
    return (bits & TIOCM_DTR) != 0;
  };
  EXPECT_TRUE(dtrNow());
  line->SetDtr(false);
  EXPECT_FALSE(dtrNow());
  line->SetDtr(true);
  EXPECT_TRUE(dtrNow());
  line->Close();
  EXPECT_EQ(dtr(), 1) << "DTR stays up for the BBS after the door closes the line";
}

}  // namespace
}  // namespace kestra
