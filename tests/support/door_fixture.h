// A door for tests: the virtual clock and scripted keyboard of TestMachine, and
// a real caller's line over a socket pair through the host's fd line. The
// test plays the caller on the other end of the pair.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "door/door.h"
#include "platform/linux/host.h"
#include "platform/testing/test_machine.h"

namespace kestra::testing {

// What the door program would put into the tables for one call.
struct CallSetup {
  std::string userName = "Sam Caller";
  std::string connectText = "38400 Baud";
  std::string commPort = "1";      // "0": local call
  std::string graphicsCode = "1";  // 0 ASCII, 1 ANSI, 2 AVATAR
  std::string minutesLeft = "60";
};

// The door messages and options the door program builds for the call, as on
// a plain DOS machine.
void FillDoorTables(const CallSetup& setup, DoorMessages& messages, DoorOptions& options);

// Records every tick wait with what the status rows showed while it ran, so a
// test can see a notice that a later one replaced.
class RecordingMachine : public TestMachine {
 public:
  struct Wait {
    std::int32_t ticks;
    std::string row24;
    std::string row25;
  };
  std::vector<Wait> waits;
  void WaitTicks(std::int32_t n) override;

  // Stands in for the command shell when set: the sysop's session, say.
  std::function<int(const std::string& commandLine)> shell;
  CommandResult RunCommand(const CommandRequest& request) override;
};

// True once the door takes what its caller types as keys: it has waited for a
// key and its line's first second is over. A test that runs the door from
// its start types no sooner.
inline bool CallerIsHeard(const Door& door) {
  return door.earlyKeys.over;
}

// How the caller reaches the door: a socket pair, or a pseudo-terminal whose
// slave side is the door's line and whose master side is the caller's.
enum class CallerEnd { kSocket, kPseudoTerminal };

class DoorFixture {
 public:
  explicit DoorFixture(CallerEnd end = CallerEnd::kSocket);
  ~DoorFixture();
  DoorFixture(const DoorFixture&) = delete;
  DoorFixture& operator=(const DoorFixture&) = delete;

  // Fills the tables from the setup; a test may change them before Start.
  void Prepare(const CallSetup& setup = {});
  // DoorStart with the prepared tables (Prepare with defaults when not done);
  // returns the line mode DoorStart chose. What start-up sent to the caller is
  // read and dropped unless keepStartOutput.
  int Start(bool keepStartOutput = false);

  // Runs the body; returns the exit code when it ended the program.
  std::optional<int> RunToEnd(const std::function<void()>& body);

  // The caller's side of the line.
  void CallerSends(std::string_view bytes);
  // Everything that has arrived for the caller, waiting up to quietMs for more
  // after the last byte; what the door has queued is handed to the line first.
  std::string CallerReceives(int quietMs = 20);
  // The same without touching the door's side: safe while the door runs on
  // another thread.
  // At most `most` bytes.
  std::string ReadCallerEnd(int quietMs = 20, std::size_t most = SIZE_MAX);
  // True when the door has closed or shut down its end of the line.
  bool CallerSeesEnd(int timeoutMs = 1000);
  void CallerHangsUp();
  // Bytes the caller sent that the door has not taken from the socket.
  std::size_t UnreadByDoor();

  std::string Row(int row) const { return machine.RowText(row); }
  // Characters of a row from column on, length n.
  std::string RowAt(int row, int column, int n) const;
  // Moves the clock on to the first tick of the next door second.
  void AlignToDoorSecond();

  RecordingMachine machine;
  DoorMessages messages;
  DoorOptions options;
  std::unique_ptr<HostLine> line;
  std::unique_ptr<Door> door;
  int lineMode = 0;

 private:
  bool prepared_ = false;
  bool started_ = false;
  CallerEnd end_;
  int callerFd_ = -1;
  int doorFd_ = -1;
  // One read from the caller's end without waiting.
  ssize_t ReadSome(char* buffer, std::size_t size);
};

// The caller's terminal: reads everything the door sends while it runs, so
// the line never fills up however much the door echoes.
class CallerTerminal {
 public:
  explicit CallerTerminal(DoorFixture& fixture);
  ~CallerTerminal() { Stop(); }
  // Stops reading and returns what arrived.
  std::string Stop();

 private:
  DoorFixture& fixture_;
  std::atomic<bool> stop_{false};
  std::string received_;
  std::thread thread_;
};

}  // namespace kestra::testing
