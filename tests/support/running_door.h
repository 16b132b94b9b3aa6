// The built program started as a BBS starts it, for the tests that drive
// whole calls: the drop file on the command line, the door directory as the
// current directory, the caller on a pseudo-terminal or a socket, the test on
// the caller's end of the line and reading the door's standard error.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/app_door.h"
#include "tests/support/early_keys.h"

extern char** environ;

namespace kestra::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Guards every wait on the door, so that a door that stops answering fails the
// test instead of hanging it.
inline constexpr auto kPatience = std::chrono::seconds(10);

// A shell command line run as a sysop's script runs it: what it wrote to its
// standard output, and its exit status (-1: it did not exit).
struct CommandRun {
  std::string output;
  int status = -1;
};
inline CommandRun RunShellCommand(const std::string& commandLine) {
  CommandRun run;
  std::FILE* pipe = popen(commandLine.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[4096];
  for (std::size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) run.output.append(chunk, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> Lines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(end, start)) != std::string::npos; start = at + end.size()) {
    lines.push_back(text.substr(start, at - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The six-line block the door writes for one answered question.
inline std::string AnswerRecord(int number, const std::string& question,
                                const std::string& answer) {
  return ".\r\n: " + std::to_string(number) + "/" + question +
         "\r\n\xC0\xC4\xC2\xC4\xC4\xC4\r\n  \xB3 " + answer + "\r\n  \xC0\r\n\r\n";
}

// The caller on the door's standard input and output (a pseudo-terminal), on
// a socket the door inherits, or on a connection the door makes to where the
// test listens: a TCP port (KESTRA_LINE=tcp:127.0.0.1:PORT is added) or a
// Unix socket (KESTRA_LINE=unix:PATH).
enum class LineKind { kPseudoTerminal, kSocket, kTcp, kUnix };

inline bool ConnectsBack(LineKind line) {
  return line == LineKind::kTcp || line == LineKind::kUnix;
}

// How the test's BBS starts the door.
struct Launch {
  std::string program = KESTRA_BINARY;
  std::string directory;
  std::vector<std::string> arguments;    // after the program's name
  std::vector<std::string> environment;  // NAME=VALUE over the test's own, KESTRA_* removed
  LineKind line = LineKind::kPseudoTerminal;
  int socketDescriptor = 3;  // where the door finds a socket line
  // With a socket or TCP line: the door's standard input and output are a
  // terminal of their own (as a BBS daemon's console), not /dev/null.
  bool ownTerminal = false;
  // What the caller's line holds before the door starts (a pseudo-terminal
  // or socket line): the key that chose the door on the BBS. A pseudo-terminal
  // is put in raw mode for it first, as the BBS had it for the caller.
  std::string typedBefore;
};

// Where a BBS that hands its caller over by connect-back listens: a TCP
// socket on 127.0.0.1, or a Unix stream socket in a folder of its own.
class ConnectBackPort {
 public:
  explicit ConnectBackPort(bool unix = false) {
    if (unix) {
      char pattern[] = "/tmp/kestra-bbs-XXXXXX";
      if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
      directory_ = pattern;
      const std::string path = directory_ + "/door.sock";
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
      fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          listen(fd_, 1) != 0) {
        throw std::runtime_error("listen");
      }
      line_ = "unix:" + path;
      return;
    }
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("listen");
    }
    line_ = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }
  ~ConnectBackPort() {
    close(fd_);
    std::error_code ignored;
    if (!directory_.empty()) fs::remove_all(directory_, ignored);
  }
  ConnectBackPort(const ConnectBackPort&) = delete;
  ConnectBackPort& operator=(const ConnectBackPort&) = delete;

  std::string Line() const { return "KESTRA_LINE=" + line_; }
  // The door's connection; -1 when none came in time.
  int Accept() {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 10000) != 1) return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  std::string directory_;
  std::string line_;
};

// The door as a child process, with the test on the caller's end of its line
// and reading its standard error.
class RunningDoor {
 public:
  explicit RunningDoor(const Launch& launch) {
    std::vector<std::string> arguments = {launch.program};
    arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
    // The test's own settings stand in for the inherited ones of the same
    // name (getenv finds the first), so that LOGNAME or USER of whoever runs
    // the tests does not win over the test's.
    const auto givenByTheTest = [&launch](std::string_view variable) {
      const std::string_view name = variable.substr(0, variable.find('='));
      for (const std::string& given : launch.environment) {
        if (std::string_view(given).substr(0, given.find('=')) == name) return true;
      }
      return false;
    };
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (std::strncmp(*variable, "KESTRA_", 7) != 0 && !givenByTheTest(*variable)) {
        environment.emplace_back(*variable);
      }
    }
    environment.insert(environment.end(), launch.environment.begin(), launch.environment.end());
    std::unique_ptr<ConnectBackPort> connectBack;
    if (ConnectsBack(launch.line)) {
      connectBack = std::make_unique<ConnectBackPort>(launch.line == LineKind::kUnix);
      environment.push_back(connectBack->Line());
    }
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);

    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    int doorEnd = -1;
    int terminalEnd = -1;
    const auto openTerminal = [](int& master) {
      master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        throw std::runtime_error("posix_openpt");
      }
      // Held open from before the fork, so the terminal never looks hung up
      // while the door is still starting.
      return open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    };
    if (launch.line == LineKind::kPseudoTerminal) {
      doorEnd = openTerminal(caller_);
      terminalEnd = doorEnd;
    } else if (ConnectsBack(launch.line)) {
      doorEnd = open("/dev/null", O_RDWR | O_CLOEXEC);
    } else {
      int pair[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        throw std::runtime_error("socketpair");
      }
      caller_ = pair[0];
      doorEnd = pair[1];
    }
    if (doorEnd < 0) throw std::runtime_error("the door's end of the line");
    if (launch.line != LineKind::kPseudoTerminal && launch.ownTerminal) {
      terminalEnd = openTerminal(ownTerminal_);
    }
    // What the door's terminal is set to before the door has it.
    if (terminalEnd >= 0) tcgetattr(terminalEnd, &terminalBefore_);

    if (!launch.typedBefore.empty()) {
      if (launch.line == LineKind::kPseudoTerminal) {
        termios raw{};
        tcgetattr(doorEnd, &raw);
        cfmakeraw(&raw);
        tcsetattr(doorEnd, TCSANOW, &raw);
      }
      if (ConnectsBack(launch.line) ||
          write(caller_, launch.typedBefore.data(), launch.typedBefore.size()) !=
              static_cast<ssize_t>(launch.typedBefore.size())) {
        throw std::runtime_error("typed before the door");
      }
    }
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(launch.directory.c_str()) != 0) _exit(126);
      if (terminalEnd >= 0) {
        // As a BBS runs a native door: its own session, the terminal as its
        // controlling terminal and its standard input and output.
        setsid();
        ioctl(terminalEnd, TIOCSCTTY, 0);
        dup2(terminalEnd, 0);
        dup2(terminalEnd, 1);
      }
      if (launch.line == LineKind::kSocket) {
        if (terminalEnd < 0) {
          const int null = open("/dev/null", O_RDWR);
          dup2(null, 0);
          dup2(null, 1);
        }
        if (doorEnd == launch.socketDescriptor) {
          fcntl(doorEnd, F_SETFD, 0);
        } else {
          dup2(doorEnd, launch.socketDescriptor);
        }
      } else if (ConnectsBack(launch.line) && terminalEnd < 0) {
        dup2(doorEnd, 0);
        dup2(doorEnd, 1);
      }
      dup2(errorPipe[1], 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(doorEnd);
    if (terminalEnd >= 0 && terminalEnd != doorEnd) close(terminalEnd);
    close(errorPipe[1]);
    error_ = errorPipe[0];
    if (connectBack) {
      caller_ = connectBack->Accept();
      if (caller_ < 0) throw std::runtime_error("the door did not connect back");
    }
    fcntl(caller_, F_SETFL, O_NONBLOCK);
    fcntl(error_, F_SETFL, O_NONBLOCK);
  }

  ~RunningDoor() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (caller_ >= 0) close(caller_);
    if (error_ >= 0) close(error_);
    if (ownTerminal_ >= 0) close(ownTerminal_);
  }

  RunningDoor(const RunningDoor&) = delete;
  // The terminal's settings before the door started (a pseudo-terminal line).
  const termios& TerminalBefore() const { return terminalBefore_; }
  RunningDoor& operator=(const RunningDoor&) = delete;

  // Waits until the text arrives after the last text waited for.
  bool WaitFor(const std::string& text) {
    const auto deadline = Clock::now() + kPatience;
    for (;;) {
      const std::size_t at = received_.find(text, matched_);
      if (at != std::string::npos) {
        matched_ = at + text.size();
        return true;
      }
      if (lineEnded_ || Clock::now() > deadline) return false;
      ReadSome(50);
    }
  }

  // Waits, reading what the door sends, until the condition holds.
  bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + kPatience;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      ReadSome(20);
    }
    return true;
  }

  // Reads whatever arrives for a moment.
  void Pump(int milliseconds) { ReadSome(milliseconds); }

  // What the caller types in answer to the door: never in the line's first
  // second, which the door keeps for the BBS's own late keys.
  void Send(const std::string& bytes) {
    const auto deadline = Clock::now() + kPatience;
    while (!firstReceived_ && !lineEnded_ && Clock::now() < deadline) ReadSome(20);
    if (firstReceived_) {
      const auto answerFrom = *firstReceived_ + kLinesFirstSecond;
      while (Clock::now() < answerFrom) {
        ReadSome(static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(answerFrom - Clock::now()).count()));
      }
    }
    SendAtOnce(bytes);
  }
  // The same without waiting: a BBS's or a terminal's own bytes.
  void SendAtOnce(const std::string& bytes) {
    ASSERT_EQ(write(caller_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // What the BBS or the system sends the door.
  void Signal(int signalNumber) { kill(pid_, signalNumber); }

  // The test's end of the caller's line; -1 once it has hung up.
  int CallerFd() const { return caller_; }

  // Typed on the door's own terminal (Launch::ownTerminal).
  void TypeOnOwnTerminal(const std::string& bytes) {
    ASSERT_EQ(write(ownTerminal_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The test's end of the door's own terminal (Launch::ownTerminal).
  int OwnTerminalFd() const { return ownTerminal_; }

  // The caller drops the line: the terminal hangs up, the socket closes.
  void HangUp() {
    close(caller_);
    caller_ = -1;
    lineEnded_ = true;
  }

  // The door's exit code once it has ended and its last output is read; -1
  // when it would not end (it is killed then).
  int WaitForExit() {
    const auto deadline = Clock::now() + kPatience;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
      }
      ReadSome(20);
    }
    pid_ = -1;
    const auto drainEnd = Clock::now() + std::chrono::seconds(2);
    while ((!lineEnded_ || error_ >= 0) && Clock::now() < drainEnd) ReadSome(20);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // A caller whose terminal takes 100 bytes a second: at most ten bytes every
  // tenth of a second, for the time given or until the door has ended. The
  // door's exit code once it has ended, -1 while it still runs.
  int ReadSlowly(std::chrono::milliseconds span) {
    const auto deadline = Clock::now() + span;
    while (Clock::now() < deadline) {
      int status = 0;
      if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      char buffer[10];
      const ssize_t n = lineEnded_ ? 0 : read(caller_, buffer, sizeof buffer);
      if (n > 0) {
        if (!firstReceived_) firstReceived_ = Clock::now();
        received_.append(buffer, static_cast<std::size_t>(n));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }

  const std::string& Received() const { return received_; }
  const std::string& Errors() const { return errors_; }

 private:
  termios terminalBefore_{};
  static std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
  }

  void ReadSome(int timeoutMs) {
    pollfd fds[2] = {{lineEnded_ ? -1 : caller_, POLLIN, 0}, {error_, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0) return;
    char buffer[4096];
    if (fds[0].revents != 0) {
      const ssize_t n = read(caller_, buffer, sizeof buffer);
      if (n > 0) {
        if (!firstReceived_) firstReceived_ = Clock::now();
        received_.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        lineEnded_ = true;  // end of file, or EIO once the terminal's last user is gone
      }
    }
    if (fds[1].revents != 0) {
      const ssize_t n = read(error_, buffer, sizeof buffer);
      if (n > 0) {
        errors_.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(error_);
        error_ = -1;
      }
    }
  }

  pid_t pid_ = -1;
  int caller_ = -1;
  int error_ = -1;
  int ownTerminal_ = -1;
  bool lineEnded_ = false;
  // When the door's first byte came.
  std::optional<Clock::time_point> firstReceived_;
  std::string received_;
  std::size_t matched_ = 0;
  std::string errors_;
};

// The BBS's drop files for a caller on node 3 (unless told) with an ANSI
// terminal.
inline std::string Dorinfo(const std::string& minutesLeft, int node = 3) {
  return "KESTRA TEST BOARD\r\nSAM\r\nSYSOP\r\nCOM1\r\n38400 BAUD,N,8,1\r\n" +
         std::to_string(node) + "\r\nJOHN\r\nSMITH\r\nSOMEWHERE\r\n1\r\n100\r\n" + minutesLeft +
         "\r\n";
}
// A socket-handing BBS's DOOR32.SYS: telnet, handle 3, LF line ends.
inline const char* const kDoor32Socket =
    "2\n3\n38400\nTest BBS 1.0\n7\nJohn Smith\nJohnny\n100\n30\n1\n3\n";

inline constexpr const char* kMenuShown = "[ ]";  // the menu's indicator, drawn last
inline constexpr const char* kPrompt = "Press ENTER to continue...";
inline constexpr const char* kMarker = "userdoes.3";

// The door directory: a copy of the example data, a quit text whose flashing
// is spelt out below, and the recording mail tool in a directory of its own.
class DoorCall : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(fs::path(KESTRA_SOURCE_DIR) / "examples", door_.path(), fs::copy_options::recursive);
    std::ofstream(door_.File("kestra.ini"), std::ios::binary | std::ios::app)
        << "[Global]\r\nQuitString=See you\r\n";
    fs::copy_file(fs::path(KESTRA_TEST_DATA) / "e2e" / "record-mail-tool",
                  recorder_.File("record-mail-tool"));
  }

  // The door started on the drop file's path, with no sysop's screen and the
  // recording mail tool.
  Launch CallOn(const std::string& dropFilePath) {
    Launch launch;
    launch.directory = door_.path();
    launch.arguments = {dropFilePath};
    launch.environment = {"KESTRA_CONSOLE=none", "KESTRA_MAIL_TOOL_DIRECTORY=" + recorder_.path(),
                          "KESTRA_MAIL_TOOL_COMMAND=sh ./record-mail-tool post /F"};
    return launch;
  }
  Launch CallWith(const std::string& dropFileName, const std::string& dropFile) {
    door_.Write(dropFileName, dropFile);
    return CallOn(door_.File(dropFileName));
  }

  std::vector<std::string> Questions(const std::string& questionFile) {
    std::vector<std::string> lines = Lines(door_.Read(questionFile), "\r\n");
    lines.pop_back();  // the closing line is not asked
    return lines;
  }

  ScratchDirectory door_;
  ScratchDirectory recorder_;
};

// KESTRA_DECISION_TOOL for a tool whose web hook is down (exit 7), and the
// lines of the log that tell what it said.
inline std::string UnreachableWebhook() {
  return "sh " + (fs::path(KESTRA_TEST_DATA) / "e2e" / "unreachable-webhook").string();
}
inline std::vector<std::string> UnreachableWebhookSaid() {
  const std::string said = "decision tool said (tool exit 7): ";
  return {said + "curl: (7) Failed to connect to 127.0.0.1 port 9 after 0 ms: "
                 "Couldn't connect to server",
          said + "not [1mapplied"};
}

// The texts of a node's lines in the log, in order, those that start with
// `starting` only. Every line of the log, whichever node wrote it, must be
// whole: a stamp, a node and a caller.
inline std::vector<std::string> LoggedTexts(const std::string& log,
                                            const std::string& nodeAndCaller,
                                            const std::string& starting = "") {
  static const std::regex kLine(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4} (node [0-9]+ "[^"]*"|node - \(no caller yet\)): (.*)$)");
  std::vector<std::string> texts;
  for (const std::string& line : Lines(log, "\n")) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, kLine)) << line;
    if (!match.empty() && match[1] == nodeAndCaller && match[2].str().starts_with(starting)) {
      texts.push_back(match[2]);
    }
  }
  return texts;
}

// From the first menu to the form's end: Enter on the highlighted first entry,
// the member form's two pages, the closing screen's prompt and the posting.
inline void FillInMemberForm(RunningDoor& door, const std::vector<std::string>& answers) {
  door.Send("\r");
  ASSERT_TRUE(door.WaitFor("1/2"));
  for (int i = 0; i < 6; ++i) door.Send(answers[i] + "\r");
  ASSERT_TRUE(door.WaitFor("2/2"));
  for (std::size_t i = 6; i < answers.size(); ++i) door.Send(answers[i] + "\r");
  ASSERT_TRUE(door.WaitFor(kPrompt));
  door.Send("\r");
  ASSERT_TRUE(door.WaitFor("Wait - posting your application... done!\r\n"));
}

}  // namespace kestra::testing
