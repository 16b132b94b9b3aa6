// The sysop's attachment to a running door: the door's socket, the attaching
// terminal, the node list and the shell through the attachment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/attach_client.h"
#include "platform/console_listen.h"
#include "platform/video_ops.h"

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

// Reads from fd into text while the doors keep running, until text holds
// `want` or the peer closes (then *closed is set).
void ReadInto(std::string& text, const std::vector<ConsoleListener*>& doors, int fd,
              const std::string& want, bool* closed = nullptr) {
  auto deadline = Clock::now() + kPatience;
  while (text.find(want) == std::string::npos && Clock::now() < deadline) {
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

// What has already arrived on fd, without waiting for more.
std::string ReadAvailable(int fd) {
  std::string text;
  char buffer[4096];
  pollfd in{fd, POLLIN, 0};
  while (::poll(&in, 1, 0) == 1) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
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
      listener->Write(screen);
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
      {"plain file", [](const std::string& p) { std::ofstream(p) << "sysop's notes\n"; }, false,
       "it exists and is not a socket"},
      {"directory", [](const std::string& p) { fs::create_directory(p); }, false,
       "it exists and is not a socket"},
      {"symbolic link to a stale socket",
       [](const std::string& p) {
         MakeStaleSocket(p + ".real");
         fs::create_symlink(p + ".real", p);
       },
       false, "it exists and is not a socket"},
      {"stale socket of another user",
       [](const std::string& p) {
         MakeStaleSocket(p);
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       },
       true, "it is a socket of another user"},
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
  SendRaw(viewer, "ATTACH\n");
  EXPECT_EQ(ReadWhilePumping(first.listener.get(), viewer, "<whole screen>"), "OK\n<whole screen>");
  ::close(viewer);
}

TEST(ConsoleSocket, ReplacesItsOwnStaleSocketOwnerOnlyAndRemovesItAtTheEnd) {
  TempDir dir;
  std::string path = dir / "node3.sock";
  MakeStaleSocket(path);
  ::umask(0);  // the socket must not depend on the sysop's umask
  {
    Door door(path);
    ::umask(022);
    ASSERT_NE(door.listener, nullptr);
    struct stat info;
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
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
    ::send(fd, "ATTACH\n", 7, MSG_NOSIGNAL);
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
  SendRaw(sysop, "ATTACH\n");
  EXPECT_EQ(ReadWhilePumping(door.listener.get(), sysop, "<whole screen>"), "OK\n<whole screen>");
  ::close(sysop);
}

TEST(ConsoleSocket, ASecondSysopIsRefusedAndTheFirstStays) {
  TempDir dir;
  Door door(dir / "node3.sock");
  int first = ConnectRaw(dir / "node3.sock");
  SendRaw(first, "ATTACH\n");
  ReadWhilePumping(door.listener.get(), first, "<whole screen>");

  int second = ConnectRaw(dir / "node3.sock");
  SendRaw(second, "ATTACH\n");
  bool closed = false;
  std::string reason = ReadWhilePumping(door.listener.get(), second, "never", &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(reason, "NO another sysop is attached to this node\n");

  EXPECT_TRUE(door.listener->Attached());
  door.listener->Write("<a change>");
  EXPECT_EQ(ReadWhilePumping(door.listener.get(), first, "<a change>"), "<a change>");
  SendRaw(first, "k");
  EXPECT_TRUE(PumpUntil(*door.listener, [&] { return door.keys == "k"; }));
  ::close(first);
  ::close(second);
}

TEST(ConsoleSocket, RequestsItDoesNotKnowAreRefused) {
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"unknown word", "HELLO\n"},
      {"terminal type with an escape", "ATTACH xterm\x1b[2J\n"},
      {"no line end in time", std::string(200, 'A')},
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
    EXPECT_EQ(answer.substr(0, 3), "NO ");
    EXPECT_FALSE(door.listener->Attached());
    ::close(fd);
  }
}

TEST(ConsoleSocket, AStuckSysopIsDroppedWithoutHoldingTheDoor) {
  TempDir dir;
  Door door(dir / "node3.sock");
  int stuck = ConnectRaw(dir / "node3.sock");
  SendRaw(stuck, "ATTACH\n");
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
  SendRaw(next, "ATTACH\n");
  EXPECT_EQ(ReadWhilePumping(door.listener.get(), next, "<whole screen>"), "OK\n<whole screen>");
  ::close(stuck);
  ::close(next);
}

// --- who is on ---

TEST(NodeSummary, TakenFromTheStatusLine) {
  struct Case {
    const char* name;
    std::string clockField;
    NodeSummary expected;
  } cases[] = {
      {"minutes", " 42 min. ", {"Sam Caller", 42}},
      {"one minute", " 1 min. ", {"Sam Caller", 1}},
      {"paused clock", " Paused   ", {"Sam Caller", -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoBuffer video;
    VideoWrite(video, std::string(80, ' '), 25, 1, 78);
    VideoWrite(video, "Sam Caller", 25, 2, 78);
    VideoWrite(video, "38400 Baud", 25, 42, 78);
    VideoWrite(video, c.clockField, 25, 72, 78);
    NodeSummary summary = NodeSummaryFromStatusRows(video);
    EXPECT_EQ(summary.callerName, c.expected.callerName);
    EXPECT_EQ(summary.minutesLeft, c.expected.minutesLeft);
  }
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

TEST(AttachClient, TellsTheSysopWhyTheDoorRefused) {
  TempDir dir;
  Door door(dir / "node3.sock");
  int first = ConnectRaw(dir / "node3.sock");
  SendRaw(first, "ATTACH\n");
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
  SendRaw(sysop, "ATTACH dumb\n");
  ReadWhilePumping(door.listener.get(), sysop, "<whole screen>");

  std::string seen;
  std::thread typing([&] {
    SendRaw(sysop, "echo \"$TERM\" shell-$((6*7)) $(stty size)\n");
    seen = ReadWhilePumping(nullptr, sysop, "dumb shell-42 25 80");
    SendRaw(sysop, "exit 3\n");
    seen += ReadWhilePumping(nullptr, sysop, "<whole screen>");
  });
  int status = door.listener->RunShell("/bin/sh");
  typing.join();
  EXPECT_EQ(status, 3);
  EXPECT_NE(seen.find("dumb shell-42 25 80"), std::string::npos) << seen;
  EXPECT_EQ(door.wholeScreens, 2);  // the shell's output is painted over
  EXPECT_TRUE(door.listener->Attached());
  ::close(sysop);
}

TEST(AttachShell, DetachingHangsTheShellUpAndTheDoorGoesOn) {
  TempDir dir;
  Door door(dir / "node3.sock");
  int sysop = ConnectRaw(dir / "node3.sock");
  SendRaw(sysop, "ATTACH\n");
  ReadWhilePumping(door.listener.get(), sysop, "<whole screen>");
  std::thread leaving([&] {
    SendRaw(sysop, "echo started\n");
    ReadWhilePumping(nullptr, sysop, "started\r\n");
    ::close(sysop);
  });
  int status = door.listener->RunShell("/bin/sh");
  leaving.join();
  EXPECT_EQ(status, 128 + SIGHUP);
  EXPECT_FALSE(door.listener->Attached());
}

TEST(AttachShell, NoShellWithoutASysopOrAProgram) {
  TempDir dir;
  Door door(dir / "node3.sock");
  EXPECT_EQ(door.listener->RunShell("/bin/sh"), -1);
  int sysop = ConnectRaw(dir / "node3.sock");
  SendRaw(sysop, "ATTACH\n");
  ReadWhilePumping(door.listener.get(), sysop, "<whole screen>");
  EXPECT_EQ(door.listener->RunShell(dir / "no-such-shell"), -1);
  EXPECT_TRUE(door.listener->Attached());
  ::close(sysop);
}

}  // namespace
}  // namespace kestra
