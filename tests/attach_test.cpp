// The sysop's attachment to a running door: the door's socket, the attaching
// terminal, the node list, the shell through the attachment, and whole calls
// with a sysop attached.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/call_record.h"
#include "app/drop_file.h"
#include "door/door_tables.h"
#include "door/local_screen.h"
#include "platform/linux/console/attach_client.h"
#include "platform/linux/console/attach_frames.h"
#include "platform/linux/console/console_listen.h"
#include "platform/linux/host.h"
#include "platform/pc/video_ops.h"
#include "platform/testing/test_machine.h"
#include "platform/text/cp437.h"
#include "tests/support/early_keys.h"
#include "tests/support/fd_reading.h"
#include "tests/support/quiet_wake.h"
#include "tests/support/vt_terminal.h"

extern char** environ;

namespace kestra {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every wait in these tests gives up after this, so a fault fails instead of
// hanging.
constexpr auto kPatience = std::chrono::seconds(10);

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/kestra-attach-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One pass of the idle wait of each running door: a short poll on the
// listeners' descriptors, then their non-blocking work.
void IdlePass(const std::vector<ConsoleListener*>& doors) {
  std::vector<pollfd> fds;
  for (ConsoleListener* door : doors) door->AddPollFds(fds);
  ::poll(fds.data(), fds.size(), 5);
  for (ConsoleListener* door : doors) door->Poll();
}
void IdlePass(ConsoleListener& door) {
  IdlePass(std::vector<ConsoleListener*>{&door});
}

// Runs idle passes until done() holds; false when it never did.
bool PumpUntil(ConsoleListener& listener, const std::function<bool()>& done) {
  auto deadline = Clock::now() + kPatience;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    IdlePass(listener);
  }
  return true;
}

int ConnectRaw(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void SendRaw(int fd, std::string_view bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// What `kestra --attach` of this build asks, and what the door answers.
std::string AttachRequest(const std::string& term = "") {
  return "ATTACH " + AttachVersion() + (term.empty() ? "" : " " + term) + "\n";
}
std::string Accepted() {
  return "OK " + AttachVersion() + "\n";
}

std::string Framed(FrameKind kind, std::string_view bytes) {
  std::string frame;
  AppendFrame(frame, kind, bytes);
  return frame;
}
std::string Keys(std::string_view bytes) {
  return Framed(FrameKind::kKeys, bytes);
}

// What the frames read from the door carry, one after the other: the door's
// answer line has been read before, so the bytes start at a frame, whatever
// a frame's bytes hold (the shell's output has line ends of its own).
std::string FramesText(const std::string& received) {
  FrameReader frames("WD", 1 << 20);
  frames.Feed(received);
  std::string text;
  while (std::optional<AttachFrame> frame = frames.Next()) text += frame->bytes;
  return text;
}

// Reads from fd into text while the doors keep running, until text holds
// `want` (in the frames' bytes when framed) or the peer closes (then *closed
// is set).
void ReadInto(std::string& text, const std::vector<ConsoleListener*>& doors, int fd,
              const std::string& want, bool* closed = nullptr, bool framed = false) {
  auto deadline = Clock::now() + kPatience;
  const auto holds = [&] {
    return (framed ? FramesText(text) : text).find(want) != std::string::npos;
  };
  while (!holds() && Clock::now() < deadline) {
    if (!doors.empty()) IdlePass(doors);
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, 5) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      if (closed != nullptr) *closed = true;
      return;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string ReadWhilePumping(ConsoleListener* door, int fd, const std::string& want,
                             bool* closed = nullptr) {
  std::string text;
  ReadInto(text,
           door != nullptr ? std::vector<ConsoleListener*>{door} : std::vector<ConsoleListener*>{},
           fd, want, closed);
  return text;
}

// What the frames the door sent on fd carry, read until they hold `want`.
std::string ReadFramesWhilePumping(ConsoleListener* door, int fd, const std::string& want) {
  std::string text;
  ReadInto(text,
           door != nullptr ? std::vector<ConsoleListener*>{door} : std::vector<ConsoleListener*>{},
           fd, want, nullptr, true);
  return FramesText(text);
}

// What has already arrived on fd, without waiting for more.
std::string ReadAvailable(int fd) {
  return testing::ReadUntilQuiet(fd, 0);
}

// A socket left behind by a door that died: bound, never listened on again.
void MakeStaleSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

struct Door {
  explicit Door(const std::string& path) {
    std::string why;
    listener = ConsoleListener::Open(path, why);
    EXPECT_NE(listener, nullptr) << why;
    if (!listener) return;
    listener->drawWholeScreen = [this] {
      ++wholeScreens;
      listener->Write(screen, FrameKind::kWholeScreen);
    };
    listener->onKeys = [this](std::string_view bytes) { keys.append(bytes); };
    listener->onDetach = [this] { ++detaches; };
  }
  std::unique_ptr<ConsoleListener> listener;
  std::string screen = "<whole screen>";
  std::string keys;
  int wholeScreens = 0;
  int detaches = 0;
};

// --- the door's socket ---

TEST(ConsoleSocket, RefusesPathsItMustNotReplace) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    bool needsRoot;
    std::string reason;
  } cases[] = {
      {.name = "plain file",
       .make = [](const std::string& p) { std::ofstream(p) << "sysop's notes\n"; },
       .needsRoot = false,
       .reason = "it exists and is not a socket"},
      {.name = "directory",
       .make = [](const std::string& p) { fs::create_directory(p); },
       .needsRoot = false,
       .reason = "it exists and is not a socket"},
      {.name = "symbolic link to a stale socket",
       .make =
           [](const std::string& p) {
             MakeStaleSocket(p + ".real");
             fs::create_symlink(p + ".real", p);
           },
       .needsRoot = false,
       .reason = "it exists and is not a socket"},
      {.name = "stale socket of another user",
       .make =
           [](const std::string& p) {
             MakeStaleSocket(p);
             ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
           },
       .needsRoot = true,
       .reason = "it is a socket of another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;  // only root can make another user's socket
    TempDir dir;
    std::string path = dir / "node3.sock";
    c.make(path);
    struct stat before;
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    std::string why;
    EXPECT_EQ(ConsoleListener::Open(path, why), nullptr);
    EXPECT_EQ(why, c.reason);
    struct stat after;
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

TEST(ConsoleSocket, RefusesASocketAnotherDoorAnswersOn) {
  TempDir dir;
  Door first(dir / "node3.sock");
  std::string why;
  EXPECT_EQ(ConsoleListener::Open(dir / "node3.sock", why), nullptr);
  EXPECT_EQ(why, "another door is listening on it");

  int viewer = ConnectRaw(dir / "node3.sock");
  SendRaw(viewer, AttachRequest());
  EXPECT_EQ(ReadWhilePumping(first.listener.get(), viewer, "<whole screen>"),
            Accepted() + Framed(FrameKind::kWholeScreen, "<whole screen>"));
  ::close(viewer);
}

TEST(ConsoleSocket, ReplacesItsOwnStaleSocketOwnerOnlyAndRemovesItAtTheEnd) {
  TempDir dir;
  std::string path = dir / "node3.sock";
  MakeStaleSocket(path);
  const mode_t sysopsMask = ::umask(0);  // the socket must not depend on the sysop's umask
  {
    Door door(path);
    EXPECT_EQ(::umask(sysopsMask), 0u);  // the door's own umask is left as it was
    ASSERT_NE(door.listener, nullptr);
    struct stat info;
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST(ConsoleSocket, ARelativePathIsRemovedAfterTheDoorChangedDirectory) {
  TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  {
    Door door("node3.sock");
    EXPECT_EQ(door.listener->Path(), dir / "node3.sock");
    fs::current_path("/");  // as when posting through the mail tool
  }
  fs::current_path(before);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "node3.sock")));
}

TEST(ConsoleSocket, LeavesAPathThatIsNoLongerItsOwn) {
  TempDir dir;
  std::string path = dir / "node3.sock";
  {
    Door door(path);
    fs::remove(path);
    std::ofstream(path) << "put here by the sysop\n";
  }
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST(ConsoleSocket, RefusesAPeerOfAnotherUserAndGoesOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TempDir dir;
  std::string path = dir / "node3.sock";
  Door door(path);
  // Let the other user reach the socket at all, so the credentials check is
  // what turns it away.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  int answer[2];
  ASSERT_EQ(::pipe(answer), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(answer[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
    int fd = ConnectRaw(path);
    if (fd < 0) _exit(3);
    const std::string request = AttachRequest();
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      if (::write(answer[1], buffer, static_cast<std::size_t>(n)) != n) _exit(4);
    }
    _exit(0);
  }
  ::close(answer[1]);
  bool closed = false;
  std::string reason = ReadWhilePumping(door.listener.get(), answer[0], "never", &closed);
  ::close(answer[0]);
  EXPECT_TRUE(closed);  // the door closed the connection after the reason
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(reason, "NO only the user running the door and root may attach\n");
  EXPECT_FALSE(door.listener->Attached());
  EXPECT_EQ(door.wholeScreens, 0);

  int sysop = ConnectRaw(path);
  SendRaw(sysop, AttachRequest());
  EXPECT_EQ(ReadWhilePumping(door.listener.get(), sysop, "<whole screen>"),
            Accepted() + Framed(FrameKind::kWholeScreen, "<whole screen>"));
  ::close(sysop);
}

TEST(ConsoleSocket, ASecondSysopIsRefusedAndTheFirstStays) {
  TempDir dir;
  Door door(dir / "node3.sock");
  int first = ConnectRaw(dir / "node3.sock");
  SendRaw(first, AttachRequest());
  ReadWhilePumping(door.listener.get(), first, "<whole screen>");

  int second = ConnectRaw(dir / "node3.sock");
  SendRaw(second, AttachRequest());
  bool closed = false;
  std::string reason = ReadWhilePumping(door.listener.get(), second, "never", &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(reason, "NO another sysop is attached to this node\n");

  EXPECT_TRUE(door.listener->Attached());
  door.listener->Write("<a change>");
  EXPECT_EQ(ReadWhilePumping(door.listener.get(), first, "<a change>"),
            Framed(FrameKind::kDraw, "<a change>"));
  SendRaw(first, Keys("k"));
  EXPECT_TRUE(PumpUntil(*door.listener, [&] { return door.keys == "k"; }));
  ::close(first);
  ::close(second);
}

TEST(ConsoleSocket, RequestsItDoesNotKnowAreRefused) {
  const std::string doorSays = "NO the door is kestra " + AttachVersion().substr(7) + " and this is ";
  const std::string advice = ": attach with the door's own version\n";
  struct Case {
    const char* name;
    std::string request;
    std::string answer;  // empty: any refusal
  } cases[] = {
      {"unknown word", "HELLO\n", "NO unknown request\n"},
      {"terminal type with an escape", "ATTACH " + AttachVersion() + " xterm\x1b[2J\n",
       "NO unknown request\n"},
      {"no line end in time", std::string(200, 'A'), ""},
      // An older `kestra --attach`, which names no version.
      {"older program", "ATTACH\n", doorSays + "an older kestra" + advice},
      {"older program with a terminal type", "ATTACH xterm\n", doorSays + "an older kestra" + advice},
      {"another version", "ATTACH kestra/0.9.1 xterm\n", doorSays + "kestra 0.9.1" + advice},
      {"another version with an escape", "ATTACH kestra/0.9\x1b[2J\n", "NO unknown request\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Door door(dir / "node3.sock");
    int fd = ConnectRaw(dir / "node3.sock");
    SendRaw(fd, c.request);
    bool closed = false;
    std::string answer = ReadWhilePumping(door.listener.get(), fd, "never", &closed);
    EXPECT_TRUE(closed);
    if (c.answer.empty()) {
      EXPECT_EQ(answer.substr(0, 3), "NO ");
    } else {
      EXPECT_EQ(answer, c.answer);
    }
    EXPECT_FALSE(door.listener->Attached());
    EXPECT_EQ(door.wholeScreens, 0);
    ::close(fd);
  }
}

// After the answer the sysop's program sends frames: keys, however the
// frames are cut, and requests for the whole screen; anything else ends the
// attachment and the door goes on.
TEST(ConsoleSocket, TakesTheSysopsFramesAndDropsWhatItDoesNotKnow) {
  TempDir dir;
  Door door(dir / "node3.sock");
  std::vector<std::string> reported;
  door.listener->diagnostic = [&](const std::string& line) { reported.push_back(line); };
  int sysop = ConnectRaw(dir / "node3.sock");
  // Keys sent with the request itself come through too.
  SendRaw(sysop, AttachRequest() + Keys("a"));
  ReadWhilePumping(door.listener.get(), sysop, "<whole screen>");
  EXPECT_TRUE(PumpUntil(*door.listener, [&] { return door.keys == "a"; }));

  const std::string keys = Keys("\x1b[A") + Keys("") + Keys("\xff\n");
  for (std::size_t at = 0; at < keys.size(); at += 3) {
    SendRaw(sysop, keys.substr(at, 3));
    IdlePass(*door.listener);
  }
  EXPECT_TRUE(PumpUntil(*door.listener, [&] { return door.keys.size() == 6; }));
  EXPECT_EQ(door.keys, "a\x1b[A\xff\n");

  door.screen = "<the screen again>";
  SendRaw(sysop, Framed(FrameKind::kRepaint, ""));
  EXPECT_EQ(ReadWhilePumping(door.listener.get(), sysop, "<the screen again>"),
            Framed(FrameKind::kWholeScreen, "<the screen again>"));
  EXPECT_EQ(door.wholeScreens, 2);

  // Raw keys, as an older program would send them, are not the sysop's.
  SendRaw(sysop, std::string("x\0\0\0\1y", 6));
  EXPECT_TRUE(PumpUntil(*door.listener, [&] { return !door.listener->Attached(); }));
  EXPECT_EQ(door.keys, "a\x1b[A\xff\n");
  EXPECT_EQ(reported, std::vector<std::string>{"console: the sysop's program sent what the door "
                                               "does not know; attachment dropped"});
  ::close(sysop);
}

TEST(ConsoleSocket, AStuckSysopIsDroppedWithoutHoldingTheDoor) {
  TempDir dir;
  Door door(dir / "node3.sock");
  int stuck = ConnectRaw(dir / "node3.sock");
  SendRaw(stuck, AttachRequest());
  ASSERT_TRUE(PumpUntil(*door.listener, [&] { return door.listener->Attached(); }));

  // The viewer reads nothing; the door goes on writing screens.
  const std::string change(16 * 1024, 'x');
  int writes = 0;
  while (door.listener->Attached() && writes < 1000) {
    door.listener->Write(change);
    ++writes;
  }
  EXPECT_FALSE(door.listener->Attached());
  EXPECT_EQ(door.detaches, 1);
  door.listener->Write(change);  // nobody watches: nothing happens

  int next = ConnectRaw(dir / "node3.sock");
  SendRaw(next, AttachRequest());
  EXPECT_EQ(ReadWhilePumping(door.listener.get(), next, "<whole screen>"),
            Accepted() + Framed(FrameKind::kWholeScreen, "<whole screen>"));
  ::close(stuck);
  ::close(next);
}

TEST(ConsoleSocket, ASysopWhoReadsNothingForTenSecondsIsDroppedAndCanAttachAgain) {
  TempDir dir;
  Door door(dir / "node3.sock");
  Clock::time_point now = Clock::now();
  door.listener->now = [&] { return now; };
  std::vector<std::string> reported;
  door.listener->diagnostic = [&](const std::string& line) { reported.push_back(line); };
  int frozen = ConnectRaw(dir / "node3.sock");
  SendRaw(frozen, AttachRequest());
  ASSERT_EQ(ReadWhilePumping(door.listener.get(), frozen, "<whole screen>"),
            Accepted() + Framed(FrameKind::kWholeScreen, "<whole screen>"));

  // Nothing to read: an idle call keeps its sysop however long.
  now += std::chrono::minutes(5);
  IdlePass(*door.listener);
  EXPECT_TRUE(door.listener->Attached());

  // A change the sysop's program never reads: the idle wait wakes for the
  // moment it is due, and the attachment is dropped then, not before.
  EXPECT_TRUE(door.listener->Write("<a change>"));
  now += std::chrono::seconds(9);
  IdlePass(*door.listener);
  EXPECT_TRUE(door.listener->Attached());
  EXPECT_EQ(door.listener->WaitTimeout(std::chrono::minutes(1)), std::chrono::seconds(1));
  now += std::chrono::seconds(1);
  IdlePass(*door.listener);
  EXPECT_FALSE(door.listener->Attached());
  EXPECT_EQ(door.detaches, 1);
  EXPECT_EQ(reported, std::vector<std::string>{
                          "console: the sysop's terminal read nothing for 10 seconds; attachment "
                          "dropped"});

  int again = ConnectRaw(dir / "node3.sock");
  SendRaw(again, AttachRequest());
  EXPECT_EQ(ReadWhilePumping(door.listener.get(), again, "<whole screen>"),
            Accepted() + Framed(FrameKind::kWholeScreen, "<whole screen>"));
  ::close(frozen);
  ::close(again);
}

TEST(ConsoleSocket, ASysopWhoReadsEachChangeLateStays) {
  TempDir dir;
  Door door(dir / "node3.sock");
  Clock::time_point now = Clock::now();
  door.listener->now = [&] { return now; };
  int slow = ConnectRaw(dir / "node3.sock");
  SendRaw(slow, AttachRequest());
  ASSERT_EQ(ReadWhilePumping(door.listener.get(), slow, "<whole screen>"),
            Accepted() + Framed(FrameKind::kWholeScreen, "<whole screen>"));
  for (int change = 0; change < 6; ++change) {
    const std::string frame = "<change " + std::to_string(change) + ">";
    EXPECT_TRUE(door.listener->Write(frame));
    now += std::chrono::seconds(8);
    IdlePass(*door.listener);
    EXPECT_EQ(ReadWhilePumping(door.listener.get(), slow, frame), Framed(FrameKind::kDraw, frame));
  }
  EXPECT_TRUE(door.listener->Attached());
  EXPECT_EQ(door.detaches, 0);
  ::close(slow);
}

// --- who is on ---

// What the host machine is told about who is on is what a node list asks its
// listening console; before and after, nobody.
TEST(NodeSummary, ToldToTheHostMachine) {
  TempDir dir;
  const std::string path = dir / "node1.sock";
  ConsoleSettings settings;
  settings.console = "listen:" + path;
  std::unique_ptr<HostMachine> machine = MakeHostMachine(settings, QuietWake());
  const auto ask = [&] {
    std::optional<NodeSummary> summary;
    std::atomic<bool> answered = false;
    std::thread sysop([&] {
      summary = QueryNode(path, 5000);
      answered = true;
    });
    const auto deadline = Clock::now() + kPatience;
    while (!answered && Clock::now() < deadline) machine->GiveUpTimeSlice();
    sysop.join();
    return summary.value_or(NodeSummary{"no answer", -2});
  };
  NodeSummary summary = ask();
  EXPECT_EQ(summary.callerName, "");
  EXPECT_EQ(summary.minutesLeft, -1);
  machine->TellWhoIsOn([] { return NodeSummary{"Sam Caller", 42}; });
  summary = ask();
  EXPECT_EQ(summary.callerName, "Sam Caller");
  EXPECT_EQ(summary.minutesLeft, 42);
  machine->TellWhoIsOn(nullptr);
  summary = ask();
  EXPECT_EQ(summary.callerName, "");
  EXPECT_EQ(summary.minutesLeft, -1);
}

TEST(NodeList, ShowsTheNodesThatAnswer) {
  TempDir dir;
  Door node1(dir / "node1.sock");
  Door node3(dir / "node3.sock");
  node1.listener->nodeSummary = [] { return NodeSummary{"Ann Early", 12}; };
  node3.listener->nodeSummary = [] { return NodeSummary{"Sam \x81ller", 42}; };
  MakeStaleSocket(dir / "node2.sock");
  std::ofstream(dir / "notes.txt") << "not a node\n";

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  int result = -1;
  std::thread sysop([&] {
    result = ListNodes(dir.path(), out[1], out[1]);
    ::close(out[1]);
  });
  std::string listing;
  bool closed = false;
  ReadInto(listing, {node1.listener.get(), node3.listener.get()}, out[0], "never", &closed);
  sysop.join();
  ::close(out[0]);
  EXPECT_EQ(result, 0);
  std::string p1 = dir / "node1.sock";
  std::string p3 = dir / "node3.sock";
  EXPECT_EQ(listing, p1 + "  Ann Early  12 min. left\n" + p3 + "  Sam \u00fcller  42 min. left\n");
}

TEST(NodeList, NoneAnswering) {
  TempDir dir;
  MakeStaleSocket(dir / "node2.sock");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  EXPECT_EQ(ListNodes(dir.path(), out[1], out[1]), 1);
  ::close(out[1]);
  std::string text = ReadWhilePumping(nullptr, out[0], "\n");
  ::close(out[0]);
  EXPECT_EQ(text, "kestra: no door answers in " + dir.path() + "\n");
}

// --- the sysop's terminal ---

// `kestra --attach` on a pseudo-terminal of its own, run in a child process;
// the test types on the terminal and reads what it shows.
class SysopAtTerminal {
 public:
  explicit SysopAtTerminal(const std::string& path) {
    termios cooked{};
    ::cfmakeraw(&cooked);
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_oflag |= OPOST;
    winsize size{};
    size.ws_row = 30;
    size.ws_col = 100;
    if (::openpty(&master_, &slave_, nullptr, &cooked, &size) != 0) return;
    ::tcgetattr(slave_, &before_);
    child_ = ::fork();
    if (child_ == 0) {
      ::close(master_);
      ::setenv("TERM", "xterm-256color", 1);
      _exit(AttachToNode(path, slave_, slave_, slave_));
    }
  }
  ~SysopAtTerminal() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    ::close(master_);
    ::close(slave_);
  }

  void Type(std::string_view keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // The window resized; the program is not in front of this terminal, so it
  // is told by hand.
  void Resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &size), 0);
    ::kill(child_, SIGWINCH);
  }
  // What the terminal shows until it holds `want`, the door running meanwhile.
  std::string Sees(ConsoleListener& door, const std::string& want) {
    ReadInto(seen_, {&door}, master_, want);
    return seen_;
  }
  // Waits for the program to end (the door running meanwhile); its exit code.
  int Ends(ConsoleListener& door) {
    int status = -1;
    auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      if (::waitpid(child_, &status, WNOHANG) == child_) {
        child_ = -1;
        seen_ += ReadAvailable(master_);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      IdlePass(door);
    }
    return -1;
  }
  void Kill() {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }
  bool SettingsAsBefore() const {
    termios now{};
    ::tcgetattr(slave_, &now);
    return now.c_lflag == before_.c_lflag && now.c_iflag == before_.c_iflag &&
           now.c_oflag == before_.c_oflag;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  pid_t child_ = -1;
  termios before_{};
  std::string seen_;
};

TEST(AttachClient, ShowsTheScreenSendsRawKeysAndDetaches) {
  TempDir dir;
  Door door(dir / "node3.sock");
  {
    SysopAtTerminal sysop(dir / "node3.sock");
    std::string shown = sysop.Sees(*door.listener, "<whole screen>");
    EXPECT_NE(shown.find("Ctrl+] detaches"), std::string::npos);
    EXPECT_LT(shown.find("Ctrl+] detaches"), shown.find("<whole screen>"));
    door.listener->Write("<a change>");
    sysop.Sees(*door.listener, "<a change>");

    // Alt+equals, Up, F1 and a letter, exactly as the terminal sends them.
    sysop.Type("\x1b=");
    sysop.Type("\x1b[A\x1bOPq");
    EXPECT_TRUE(PumpUntil(*door.listener, [&] { return door.keys.size() >= 9; }));
    EXPECT_EQ(door.keys, "\x1b=\x1b[A\x1bOPq");

    sysop.Type("z\x1d");
    EXPECT_EQ(sysop.Ends(*door.listener), 0);
    EXPECT_TRUE(PumpUntil(*door.listener, [&] { return !door.listener->Attached(); }));
    EXPECT_EQ(door.keys, "\x1b=\x1b[A\x1bOPqz");
    EXPECT_TRUE(sysop.SettingsAsBefore());
    EXPECT_NE(sysop.Sees(*door.listener, "the call goes on").find("detached from"),
              std::string::npos);
  }
  // Attaching again shows the whole screen again.
  door.screen = "<whole screen again>";
  SysopAtTerminal again(dir / "node3.sock");
  again.Sees(*door.listener, "<whole screen again>");
  EXPECT_EQ(door.wholeScreens, 2);
}

// The client writes the door's frames as they come and reads nothing in
// them: the hint goes back below a whole screen, and nowhere else, even
// where a change clears the terminal.
TEST(AttachClient, TheHintIsPutBackBelowEachWholeScreenOnly) {
  TempDir dir;
  Door door(dir / "node3.sock");
  const std::string clear = "\x1b[0m\x1b[H\x1b[2J";
  door.screen = clear + "<whole screen>";
  SysopAtTerminal sysop(dir / "node3.sock");
  sysop.Sees(*door.listener, "<whole screen>");
  door.listener->Write(clear + "<a change that clears>");
  door.listener->Write(clear + "<a whole screen>", FrameKind::kWholeScreen);
  std::string shown = sysop.Sees(*door.listener, "<a whole screen>");
  // The row is erased before the hint, which is cut to the window's 100
  // columns: a terminal waiting to wrap after the last column would erase
  // that column's glyph with an erase after it.
  const std::string hint =
      std::string("\x1b") + "7\x1b[26;1H\x1b[0m\x1b[K" +
      ("Ctrl+] detaches, the call goes on - kestra: attached to " + dir / "node3.sock")
          .substr(0, 100) +
      "\x1b" + "8";
  EXPECT_NE(shown.find(clear + "<whole screen>" + hint + clear + "<a change that clears>" + clear +
                       "<a whole screen>" + hint),
            std::string::npos)
      << shown;
}

// The sysop's program and the door check each other's version.
TEST(AttachClient, RefusesADoorOfAnotherVersion) {
  struct Case {
    const char* name;
    std::string answer;
    std::string told;
  } cases[] = {
      {"a door that names another version", "OK kestra/9.9.9\n",
       " is kestra 9.9.9 and this is kestra "},
      {"a door older than the version word", "NO unknown request\n",
       " is an older kestra and this is kestra "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "node3.sock";
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 1), 0);
    std::string request;
    std::thread door([&] {
      const int fd = ::accept(listening, nullptr, nullptr);
      request = ReadWhilePumping(nullptr, fd, "\n");
      SendRaw(fd, c.answer + Framed(FrameKind::kWholeScreen, "<whole screen>"));
      ReadWhilePumping(nullptr, fd, "never");
      ::close(fd);
    });
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    EXPECT_EQ(AttachToNode(path, out[0], out[1], out[1]), 1);
    ::close(out[1]);
    door.join();
    ::close(listening);
    const std::string text = ReadWhilePumping(nullptr, out[0], "never");
    ::close(out[0]);
    EXPECT_EQ(request.substr(0, request.find('\n')).substr(0, 7 + AttachVersion().size()),
              "ATTACH " + AttachVersion());
    EXPECT_EQ(text, "kestra: the door at " + path + c.told + AttachVersion().substr(7) +
                        ": attach with the door's own version\n");
  }
}

// A resized window asks the door for the whole screen again.
TEST(AttachClient, AResizedWindowAsksForTheWholeScreen) {
  TempDir dir;
  Door door(dir / "node3.sock");
  SysopAtTerminal sysop(dir / "node3.sock");
  sysop.Sees(*door.listener, "<whole screen>");
  door.screen = "<the screen again>";
  sysop.Resize(40, 120);
  sysop.Sees(*door.listener, "<the screen again>");
  EXPECT_EQ(door.wholeScreens, 2);
}

TEST(AttachClient, TellsTheSysopWhyTheDoorRefused) {
  TempDir dir;
  Door door(dir / "node3.sock");
  int first = ConnectRaw(dir / "node3.sock");
  SendRaw(first, AttachRequest());
  ReadWhilePumping(door.listener.get(), first, "<whole screen>");

  SysopAtTerminal second(dir / "node3.sock");
  EXPECT_EQ(second.Ends(*door.listener), 1);
  EXPECT_NE(second.Sees(*door.listener, "\n").find("kestra: another sysop is attached"),
            std::string::npos);
  EXPECT_TRUE(second.SettingsAsBefore());
  EXPECT_TRUE(door.listener->Attached());
  ::close(first);
}

TEST(AttachClient, KillingTheSysopsProgramLeavesTheDoorListening) {
  TempDir dir;
  Door door(dir / "node3.sock");
  {
    SysopAtTerminal sysop(dir / "node3.sock");
    sysop.Sees(*door.listener, "<whole screen>");
    sysop.Kill();
    EXPECT_TRUE(PumpUntil(*door.listener, [&] { return !door.listener->Attached(); }));
    door.listener->Write("<nobody watches>");
  }
  SysopAtTerminal again(dir / "node3.sock");
  again.Sees(*door.listener, "<whole screen>");
  EXPECT_TRUE(door.listener->Attached());
}

TEST(AttachClient, NoDoorAtThePath) {
  TempDir dir;
  MakeStaleSocket(dir / "node3.sock");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  EXPECT_EQ(AttachToNode(dir / "node3.sock", out[0], out[1], out[1]), 1);
  EXPECT_EQ(AttachToNode(dir / "node9.sock", out[0], out[1], out[1]), 1);
  ::close(out[1]);
  std::string text = ReadWhilePumping(nullptr, out[0], "never");
  ::close(out[0]);
  EXPECT_EQ(text, "kestra: no door answers on " + dir / "node3.sock" +
                      "\nkestra: no door listens on " + dir / "node9.sock" + "\n");
}

// --- the shell through the attachment ---

TEST(AttachShell, RunsOnAPseudoTerminalThroughTheAttachment) {
  TempDir dir;
  Door door(dir / "node3.sock");
  int sysop = ConnectRaw(dir / "node3.sock");
  SendRaw(sysop, AttachRequest("dumb"));
  ReadWhilePumping(door.listener.get(), sysop, "<whole screen>");

  std::string seen;
  std::thread typing([&] {
    SendRaw(sysop, Keys("echo \"$TERM\" shell-$((6*7)) $(stty size)\n"));
    seen = ReadFramesWhilePumping(nullptr, sysop, "dumb shell-42 25 80");
    SendRaw(sysop, Keys("exit 3\n"));
    seen += ReadWhilePumping(nullptr, sysop, "<whole screen>");
  });
  const CommandResult result = door.listener->RunShell("/bin/sh");
  typing.join();
  EXPECT_EQ(result, (CommandResult{CommandResult::End::kExited, 3}));
  EXPECT_NE(seen.find("dumb shell-42 25 80"), std::string::npos) << seen;
  EXPECT_EQ(door.wholeScreens, 2);  // the shell's output is painted over
  EXPECT_TRUE(door.listener->Attached());
  ::close(sysop);
}

TEST(AttachShell, DetachingHangsTheShellUpAndTheDoorGoesOn) {
  TempDir dir;
  Door door(dir / "node3.sock");
  int sysop = ConnectRaw(dir / "node3.sock");
  SendRaw(sysop, AttachRequest());
  ReadWhilePumping(door.listener.get(), sysop, "<whole screen>");
  std::thread leaving([&] {
    SendRaw(sysop, Keys("echo started\n"));
    ReadFramesWhilePumping(nullptr, sysop, "started\r\n");
    ::close(sysop);
  });
  const CommandResult result = door.listener->RunShell("/bin/sh");
  leaving.join();
  EXPECT_EQ(result, (CommandResult{CommandResult::End::kKilled, SIGHUP}));
  EXPECT_FALSE(door.listener->Attached());
}

// The call ends while the sysop's shell runs (the caller hung up, the BBS
// wants the node): the shell is hung up, and the attachment stays for what the
// door shows next.
TEST(AttachShell, EndOfTheCallHangsTheShellUp) {
  TempDir dir;
  Door door(dir / "node3.sock");
  int sysop = ConnectRaw(dir / "node3.sock");
  SendRaw(sysop, AttachRequest());
  ReadWhilePumping(door.listener.get(), sysop, "<whole screen>");
  std::atomic<bool> callOver{false};
  const std::string pidFile = dir / "shell.pid";
  std::thread working([&] {
    // The quotes keep the echoed command line from reading as the answer.
    SendRaw(sysop, Keys("echo $$ > " + pidFile + "; echo re\"\"ady\n"));
    ReadFramesWhilePumping(nullptr, sysop, "ready\r\n");
    callOver = true;
  });
  const CommandResult result =
      door.listener->RunShell("/bin/sh", [&] { return callOver.load(); });
  working.join();
  EXPECT_EQ(result.end, CommandResult::End::kCarrierLost);
  EXPECT_TRUE(door.listener->Attached());
  std::ifstream pid(pidFile);
  pid_t shell = 0;
  ASSERT_TRUE(pid >> shell);
  EXPECT_NE(::kill(shell, 0), 0) << "the shell has been waited for";
  ::close(sysop);
}

TEST(AttachShell, NoShellWithoutASysopOrAProgram) {
  TempDir dir;
  Door door(dir / "node3.sock");
  EXPECT_EQ(door.listener->RunShell("/bin/sh").end, CommandResult::End::kNotStarted);
  int sysop = ConnectRaw(dir / "node3.sock");
  SendRaw(sysop, AttachRequest());
  ReadWhilePumping(door.listener.get(), sysop, "<whole screen>");
  EXPECT_EQ(door.listener->RunShell(dir / "no-such-shell").end,
            CommandResult::End::kNotStarted);
  EXPECT_TRUE(door.listener->Attached());
  ::close(sysop);
}

// --- whole calls: the built program on a pseudo-terminal, a sysop attached ---

// A program of this build on a pseudo-terminal of its own, in a window of
// rows x columns. Its standard error goes to errorFd when one is given, else
// to the terminal too.
class PtyProgram {
 public:
  PtyProgram(const std::vector<std::string>& arguments, const std::string& directory,
             const std::vector<std::string>& settings, int rows = 25, int errorFd = -1,
             int columns = 100) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, "KESTRA_", 7) != 0 && std::strncmp(*entry, "TERM=", 5) != 0) {
        environment.emplace_back(*entry);
      }
    }
    environment.push_back("TERM=xterm");
    environment.insert(environment.end(), settings.begin(), settings.end());
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = arguments;
    words.insert(words.begin(), KESTRA_BINARY);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0) return;
    // No other program may hold the terminal open, or closing it hangs nobody up.
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      ::dup2(errorFd >= 0 ? errorFd : slave, 2);
      if (::chdir(directory.c_str()) != 0) _exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    ::close(slave);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~PtyProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
  }
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  int fd() const { return master_; }
  bool Running() {
    if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }
  std::optional<int> ExitCode() {
    if (Running() || !WIFEXITED(status_)) return std::nullopt;
    return WEXITSTATUS(status_);
  }
  // A door's caller types no sooner than the line's first second after the
  // door's first byte: the door keeps that second for the BBS's own keys.
  void Type(std::string_view keys) {
    if (firstTaken_) std::this_thread::sleep_until(*firstTaken_ + testing::kLinesFirstSecond);
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // The window resized, as a terminal emulator does it: the program is told
  // by SIGWINCH.
  void Resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &size), 0);
  }
  // What has arrived, without waiting.
  std::string Take() {
    std::string text;
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(master_, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    if (!text.empty() && !firstTaken_) firstTaken_ = Clock::now();
    return text;
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
  }
  // Closes the terminal as a caller's modem hanging up would; true when the
  // program then ended by itself.
  bool HangUp() {
    ::close(master_);
    master_ = -1;
    auto deadline = Clock::now() + kPatience;
    while (Running() && Clock::now() < deadline) ::usleep(10 * 1000);
    return !Running();
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = 0;
  std::optional<Clock::time_point> firstTaken_;
};

// A node with a caller on it: the door on a pseudo-terminal with its console
// on a socket, the example board's files and a DORINFO drop file. The
// caller's side keeps its own copy of the door's screen by running what the
// caller receives through the door's local screen emulation.
class Node {
 public:
  // errorFd: where the door's diagnostics go (else the caller's terminal);
  // plainFile: a file stands at the socket path first; socketPath: another
  // node's socket instead of this node's own.
  explicit Node(int errorFd = -1, bool plainFile = false, const std::string& socketPath = "",
                std::vector<std::string> settings = {}) {
    fs::copy(std::string(KESTRA_SOURCE_DIR) + "/examples", dir.path(), fs::copy_options::recursive);
    fs::copy_file(std::string(KESTRA_TEST_DATA) + "/dropfiles/DORINFO1.DEF", dir / "DORINFO1.DEF");
    socket = socketPath.empty() ? dir / "node3.sock" : socketPath;
    if (plainFile) std::ofstream(socket) << "not a socket\n";
    caller.video = &callerVideo;
    ResetLocalScreen(caller);
    caller.avatarSwitch = true;
    settings.push_back("KESTRA_CONSOLE=listen:" + socket);
    door = std::make_unique<PtyProgram>(std::vector<std::string>{"DORINFO1.DEF"}, dir.path(),
                                        settings, 25, errorFd);
  }

  // `kestra --attach` in a window of 30 rows and 100 columns, read by a
  // terminal emulator nobody on the team wrote.
  struct Viewer {
    std::unique_ptr<PtyProgram> program;
    testing::VtTerminal screen{30, 100};
    std::string seen;
    bool Shows(const std::string& text) const {
      for (int row = 1; row <= screen.Rows(); ++row) {
        if (screen.RowText(row).find(text) != std::string::npos) return true;
      }
      return false;
    }
  };
  std::unique_ptr<Viewer> Attach() {
    auto viewer = std::make_unique<Viewer>();
    viewer->program = std::make_unique<PtyProgram>(std::vector<std::string>{"--attach", socket},
                                                   dir.path(), std::vector<std::string>{}, 30);
    viewers.push_back(viewer.get());
    return viewer;
  }
  void Forget(Viewer* viewer) { std::erase(viewers, viewer); }

  // Reads whatever the caller and every viewer have received, waiting briefly.
  void Pump() {
    std::vector<pollfd> fds{{door->fd(), POLLIN, 0}};
    for (Viewer* viewer : viewers) fds.push_back({viewer->program->fd(), POLLIN, 0});
    ::poll(fds.data(), fds.size(), 10);
    std::string bytes = door->Take();
    callerBytes += bytes;
    LocalShow(caller, bytes);
    for (Viewer* viewer : viewers) {
      std::string shown = viewer->program->Take();
      viewer->seen += shown;
      viewer->screen.Feed(shown);
    }
  }
  bool Await(const std::function<bool()>& done, Clock::duration patience = kPatience) {
    auto deadline = Clock::now() + patience;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      Pump();
    }
    return true;
  }

  // The attached sysop presses Alt+C; true once the chat's greeting shows on
  // both screens.
  bool StartChat(Viewer& sysop) {
    sysop.program->Type(
        "\x1b"
        "c");
    return Await([&] {
      return callerBytes.find("this is the Sysop.") != std::string::npos &&
             sysop.Shows("this is the Sysop.");
    });
  }

  // The door's screen: rows 1 to 23 as the caller's bytes draw them, the
  // status rows as the door draws them from the drop file, with the clock
  // field showing `minutes`.
  VideoBuffer DoorScreen(int minutes) {
    VideoBuffer video = callerVideo;
    TestMachine machine;
    CallRecord record = ReadDropFile(machine, {dir / "DORINFO1.DEF"});
    DoorTables tables = BuildDoorTables(record, machine);
    const auto colour = static_cast<std::uint8_t>(tables.options[kOptStatusColour]);
    VideoWrite(video, std::string(160, ' '), 24, 1, colour);
    VideoWrite(video, tables.messages[kMsgUserName], 25, 2, colour);
    VideoWrite(video, tables.messages[kMsgConnectText], 25, tables.options[kOptConnectColumn],
               colour);
    VideoWrite(video, tables.messages[kMsgStatusTemplate], 24, 1, colour);
    VideoWrite(video, " " + std::to_string(minutes) + tables.messages[kMsgMinutesSuffix], 25, 72,
               colour);
    video.cursorRow = caller.row;
    video.cursorColumn = caller.column;
    return video;
  }

  // Waits until the viewer shows the door's screen; the difference otherwise.
  std::string AwaitSameScreen(const Viewer& viewer) {
    std::string difference;
    Await([&] {
      difference = testing::DifferenceFromVideo(viewer.screen, DoorScreen(Minutes(viewer)));
      return difference.empty();
    });
    return difference;
  }

  static int Minutes(const Viewer& viewer) {
    std::string field = viewer.screen.RowText(25).substr(72, 5);
    return std::atoi(field.c_str());
  }

  // The example's menu with its last entry and the highlighted entry's number.
  bool MenuDrawn() {
    return CallerRow(18).find("Back to the board") != std::string::npos &&
           CallerRow(21).find("[1]") != std::string::npos;
  }
  std::string CallerRow(int row) const {
    std::string text;
    for (int c = 1; c <= 80; ++c)
      text.push_back(static_cast<char>(callerVideo.At(row, c).character));
    return text;
  }

  TempDir dir;
  std::string socket;
  std::unique_ptr<PtyProgram> door;
  VideoBuffer callerVideo;
  LocalScreen caller;
  std::string callerBytes;
  std::vector<Viewer*> viewers;
};

// `kestra --nodes` on the node's directory: its output once it has ended.
std::string NodeList(Node& node) {
  PtyProgram list({"--nodes", node.dir.path()}, node.dir.path(), {});
  std::string listing;
  node.Await([&] {
    listing += list.Take();
    return !list.Running();
  });
  EXPECT_EQ(list.ExitCode(), 0);
  return listing + list.Take();
}

TEST(AttachedCall, TheAttachedSysopSeesTheDoorsScreenMovesTheClockAndChats) {
  Node node;
  ASSERT_TRUE(node.Await([&] { return node.MenuDrawn() && fs::exists(node.socket); }));
  // Who is on, with nobody attached yet.
  EXPECT_NE(NodeList(node).find(node.socket + "  John O'Brien-Smith  4"), std::string::npos);

  auto sysop = node.Attach();
  ASSERT_TRUE(node.Await([&] { return sysop->Shows("Ctrl+] detaches"); }));
  EXPECT_EQ(node.AwaitSameScreen(*sysop), "");

  // The drop file gives 45 minutes; the clock field shows 46 only within the
  // call's first second. Alt+equals adds one.
  ASSERT_TRUE(node.Await([&] { return Node::Minutes(*sysop) == 45; }));
  sysop->program->Type("\x1b=");
  EXPECT_TRUE(node.Await([&] { return Node::Minutes(*sysop) == 46; }));
  EXPECT_EQ(node.AwaitSameScreen(*sysop), "");
  std::string listing = NodeList(node);
  EXPECT_EQ(listing, node.socket + "  John O'Brien-Smith  46 min. left\r\n");

  // Chat: each side's typing shows on both screens.
  // Chat flushes what was typed before its greeting: type after it.
  ASSERT_TRUE(node.StartChat(*sysop));
  sysop->program->Type("Hi caller");
  EXPECT_TRUE(node.Await([&] {
    return node.callerBytes.find("Hi caller") != std::string::npos && sysop->Shows("Hi caller");
  }));
  node.door->Type("\rHello sysop");
  EXPECT_TRUE(node.Await([&] {
    return node.callerBytes.find("Hello sysop") != std::string::npos && sysop->Shows("Hello sysop");
  }));
  sysop->program->Type("\x1b");
  // After the closing message the menu is drawn again as it stood, on both.
  EXPECT_TRUE(node.Await([&] {
    return node.callerBytes.find("Sysop Chat Mode Ended.") != std::string::npos &&
           node.MenuDrawn() && !sysop->Shows("Hello sysop");
  }));
  EXPECT_EQ(node.AwaitSameScreen(*sysop), "");
  EXPECT_TRUE(node.door->Running());
}

// Chat lines past the window's foot scroll it (the door moves rows in its
// video buffer's row table): the attached sysop sees each row where the
// caller's screen has it, not where the door happens to keep it.
TEST(AttachedCall, TheAttachedSysopSeesTheRowsOfAScrolledScreenInOrder) {
  Node node;
  ASSERT_TRUE(node.Await([&] { return node.MenuDrawn() && fs::exists(node.socket); }));
  auto sysop = node.Attach();
  ASSERT_TRUE(node.Await([&] { return sysop->Shows("Ctrl+] detaches"); }));
  ASSERT_TRUE(node.StartChat(*sysop));
  for (int line = 1; line <= 30; ++line) node.door->Type("\rchat line " + std::to_string(line));
  ASSERT_TRUE(node.Await([&] {
    return node.callerBytes.find("chat line 30") != std::string::npos &&
           sysop->Shows("chat line 30");
  }));
  ASSERT_EQ(node.CallerRow(1).find("chat line 1 "), std::string::npos) << "the window scrolled";
  std::string difference;
  EXPECT_TRUE(node.Await([&] {
    for (int row = 1; row <= 23; ++row) {
      const std::string shown = sysop->screen.RowText(row).substr(0, 80);
      if (shown != node.CallerRow(row)) {
        difference = "row " + std::to_string(row) + ": " + shown;
        return false;
      }
    }
    return true;
  })) << difference;
  sysop->program->Type("\x1b");
  EXPECT_TRUE(node.Await([&] { return node.MenuDrawn(); }));
  EXPECT_EQ(node.AwaitSameScreen(*sysop), "");
}

TEST(AttachedCall, TheSysopsShellRunsThroughTheAttachment) {
  Node node(-1, false, "", {"COMSPEC=/bin/sh"});
  ASSERT_TRUE(node.Await([&] { return node.MenuDrawn() && fs::exists(node.socket); }));
  auto sysop = node.Attach();
  EXPECT_EQ(node.AwaitSameScreen(*sysop), "");

  sysop->program->Type("\x1bj");
  EXPECT_TRUE(node.Await([&] {
    return node.callerBytes.find("The Sysop has shelled to DOS...") != std::string::npos &&
           sysop->Shows("Type EXIT to return to door");
  }));
  sysop->program->Type("echo shell-$((6*7))\r");
  EXPECT_TRUE(node.Await([&] { return sysop->Shows("shell-42"); }));
  // A resize while the shell runs puts the hint back at the new width and
  // leaves what the shell wrote: the door has no screen to send meanwhile.
  const std::string hint = "Ctrl+] detaches, the call goes on - kestra: attached to " + node.socket;
  ASSERT_GT(hint.size(), 80u) << "the hint must be longer than the narrower window";
  for (const int columns : {80, 100}) {
    sysop->program->Resize(30, columns);
    sysop->screen.Resize(30, columns);
    const std::string cut = hint.substr(0, static_cast<std::size_t>(columns));
    EXPECT_TRUE(node.Await([&] {
      return sysop->screen.RowText(26) == cut + std::string(columns - cut.size(), ' ');
    })) << sysop->screen.RowText(26);
    EXPECT_TRUE(sysop->Shows("shell-42")) << "in " << columns << " columns";
  }
  sysop->program->Type("exit\r");
  // The door's screen comes back whole, without what the shell wrote: after
  // the closing message the menu is drawn again as it stood, on both.
  EXPECT_TRUE(node.Await([&] {
    return node.callerBytes.find("Thanks for Waiting!") != std::string::npos && node.MenuDrawn() &&
           !sysop->Shows("shell-42");
  }));
  EXPECT_EQ(node.AwaitSameScreen(*sysop), "");
  EXPECT_TRUE(node.door->Running());
}

TEST(AttachedCall, DetachReattachASecondSysopAndAKilledViewer) {
  Node node;
  ASSERT_TRUE(node.Await([&] { return node.MenuDrawn() && fs::exists(node.socket); }));
  auto first = node.Attach();
  EXPECT_EQ(node.AwaitSameScreen(*first), "");

  // Ctrl+] leaves the call running; attaching again shows the whole screen.
  first->program->Type("\x1d");
  EXPECT_TRUE(node.Await([&] { return !first->program->Running(); }));
  EXPECT_EQ(first->program->ExitCode(), 0);
  node.Forget(first.get());
  auto again = node.Attach();
  EXPECT_EQ(node.AwaitSameScreen(*again), "");

  // A second sysop is turned away; the first stays.
  auto second = node.Attach();
  EXPECT_TRUE(node.Await([&] { return !second->program->Running(); }));
  EXPECT_EQ(second->program->ExitCode(), 1);
  node.Pump();
  EXPECT_NE(second->seen.find("kestra: another sysop is attached to this node"), std::string::npos)
      << second->seen;
  node.Forget(second.get());

  // Killing the attached program does not end the call: the caller goes on.
  again->program->Kill();
  node.Forget(again.get());
  node.door->Type("\x1b[B");
  EXPECT_TRUE(node.Await([&] { return node.CallerRow(14).find("Co-sysop") != std::string::npos; }));
  auto last = node.Attach();
  EXPECT_EQ(node.AwaitSameScreen(*last), "");
  EXPECT_TRUE(node.door->Running());

  // Alt+X through the attachment sends the caller back; the socket goes.
  last->program->Type("\x1bx");
  EXPECT_TRUE(node.Await([&] { return !node.door->Running(); }));
  EXPECT_EQ(node.door->ExitCode(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(node.socket)));
  EXPECT_TRUE(node.Await([&] { return !last->program->Running(); }));
  EXPECT_EQ(last->program->ExitCode(), 0);
}

TEST(AttachedCall, ASysopWhoseSessionFrozeIsDroppedSoTheSysopCanAttachAgain) {
  Node node;
  ASSERT_TRUE(node.Await([&] { return node.MenuDrawn() && fs::exists(node.socket); }));
  int frozen = ConnectRaw(node.socket);
  SendRaw(frozen, AttachRequest());  // and never reads a byte
  node.door->Type("\x1b[B");
  // Another sysop is turned away until the frozen attachment has been
  // dropped, some ten seconds on; the call goes on meanwhile.
  const auto giveUp = Clock::now() + 3 * kPatience;
  bool attached = false;
  while (!attached && Clock::now() < giveUp) {
    auto sysop = node.Attach();
    node.Await([&] { return !sysop->program->Running() || sysop->Shows("Ctrl+] detaches"); });
    attached = sysop->program->Running();
    if (attached) {
      EXPECT_EQ(node.AwaitSameScreen(*sysop), "");
    } else {
      node.Pump();
      EXPECT_NE(sysop->seen.find("another sysop is attached"), std::string::npos) << sysop->seen;
      const auto pause = Clock::now() + std::chrono::milliseconds(500);
      while (Clock::now() < pause) node.Pump();
    }
    node.Forget(sysop.get());
  }
  EXPECT_TRUE(attached);
  EXPECT_TRUE(node.door->Running());
  ::close(frozen);
}

// The sysop's window when attaching, and after it has been resized.
struct WindowCase {
  const char* name;
  int rows;
  int columns;
  int resizedRows;
  int resizedColumns;
};

TEST(AttachedCall, TheSysopsScreenFitsTheWindowAndFollowsAResize) {
  Node node;
  ASSERT_TRUE(node.Await([&] { return node.MenuDrawn() && fs::exists(node.socket); }));
  const std::string hint = "Ctrl+] detaches, the call goes on - kestra: attached to " + node.socket;
  ASSERT_GT(hint.size(), 80u) << "the hint must be longer than the narrowest window that fits";
  const WindowCase cases[] = {
      {.name = "too small, then made just large enough",
       .rows = 20,
       .columns = 60,
       .resizedRows = 26,
       .resizedColumns = 80},
      {.name = "just large enough, then too small",
       .rows = 26,
       .columns = 80,
       .resizedRows = 20,
       .resizedColumns = 60},
      {.name = "large, then narrower than the screen",
       .rows = 60,
       .columns = 200,
       .resizedRows = 60,
       .resizedColumns = 79},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    PtyProgram sysop({"--attach", node.socket}, node.dir.path(), {}, c.rows, -1, c.columns);
    testing::VtTerminal screen(c.rows, c.columns);
    // What the sysop's window must show at its size; "" once it does.
    const auto wrong = [&]() -> std::string {
      const int rows = screen.Rows(), columns = screen.Columns();
      if (rows < 26 || columns < 80) {
        const std::string notice = "80x26 needed, this window is " + std::to_string(columns) + "x" +
                                   std::to_string(rows) +
                                   " - kestra shows the node's screen once it is large enough";
        const std::string shown = screen.RowText(1);
        const std::string want = notice.substr(0, columns);
        if (shown != want + std::string(columns - want.size(), ' ')) return "row 1: " + shown;
        if (!testing::ShowsNothing(screen, 2, 1, rows, columns)) return "more than the notice";
        return "";
      }
      const std::string difference = testing::DifferenceFromVideo(
          screen, node.DoorScreen(std::atoi(screen.RowText(25).substr(72, 5).c_str())));
      if (!difference.empty()) return difference;
      const std::string cut = hint.substr(0, columns);
      if (screen.RowText(26) != cut + std::string(columns - cut.size(), ' ')) {
        return "row 26: " + screen.RowText(26);
      }
      if (!testing::ShowsNothing(screen, 1, 81, 25, columns) ||
          !testing::ShowsNothing(screen, 27, 1, rows, columns)) {
        return "something beside or below the picture";
      }
      return "";
    };
    std::string problem = "nothing shown";
    node.Await([&] {
      screen.Feed(sysop.Take());
      problem = wrong();
      return problem.empty();
    });
    EXPECT_EQ(problem, "") << "in " << c.columns << "x" << c.rows;

    // The call goes on in the window as it is; then it is resized.
    const VideoBuffer before = node.callerVideo;
    node.door->Type("\x1b[B");
    EXPECT_TRUE(node.Await([&] { return !node.callerVideo.SameCells(before); }));
    node.Await(
        [&] {
          screen.Feed(sysop.Take());
          return false;
        },
        std::chrono::milliseconds(200));
    sysop.Resize(c.resizedRows, c.resizedColumns);
    screen.Resize(c.resizedRows, c.resizedColumns);
    node.Await([&] {
      screen.Feed(sysop.Take());
      problem = wrong();
      return problem.empty();
    });
    EXPECT_EQ(problem, "") << "in " << c.resizedColumns << "x" << c.resizedRows;

    sysop.Type("\x1d");
    EXPECT_TRUE(node.Await([&] { return !sysop.Running(); }));
  }
  EXPECT_TRUE(node.door->Running());
}

TEST(AttachedCall, ARefusedSocketPathLeavesTheDoorHeadless) {
  struct Case {
    const char* name;
    bool plainFile;  // a plain file at the path, else another door's socket
    std::string reason;
  } cases[] = {
      {"plain file", true, "it exists and is not a socket"},
      {"another door's socket", false, "another door is listening on it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int errors[2];
    ASSERT_EQ(::pipe2(errors, O_CLOEXEC | O_NONBLOCK), 0);
    std::unique_ptr<Node> first;
    std::unique_ptr<Node> node;
    if (c.plainFile) {
      node = std::make_unique<Node>(errors[1], true);
    } else {
      first = std::make_unique<Node>();
      ASSERT_TRUE(first->Await([&] { return first->MenuDrawn() && fs::exists(first->socket); }));
      node = std::make_unique<Node>(errors[1], false, first->socket);
    }
    ::close(errors[1]);
    std::string diagnostic;
    node->Await([&] {
      diagnostic += ReadAvailable(errors[0]);
      return diagnostic.find('\n') != std::string::npos;
    });
    ::close(errors[0]);
    EXPECT_EQ(diagnostic, "kestra: console listen:" + node->socket + ": " + c.reason +
                              "; running without one\n");

    // The call goes on without a console, and leaves the path as it was.
    EXPECT_TRUE(node->Await([&] { return node->MenuDrawn(); }));
    EXPECT_TRUE(node->door->HangUp());
    if (c.plainFile) {
      std::ifstream file(node->socket);
      std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      EXPECT_EQ(content, "not a socket\n");
    } else {
      auto sysop = first->Attach();
      EXPECT_EQ(first->AwaitSameScreen(*sysop), "");
    }
  }
}

}  // namespace
}  // namespace kestra
