#include "platform/linux/console/console_listen.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/linux/console/attach_frames.h"
#include "platform/linux/console/console.h"
#include "platform/linux/posix/unix_address.h"
#include "platform/linux/posix/write_all.h"
#include "platform/linux/process/shell_terminal.h"

extern char** environ;

namespace kestra {

namespace {

constexpr std::size_t kMaxRequestBytes = 64;
constexpr std::size_t kMaxPending = 4;
constexpr std::size_t kMaxTermBytes = 40;
// No terminal sends this much at once; a longer frame is not the sysop's.
constexpr std::size_t kMaxKeyFrameBytes = 64 * 1024;

// Leaves what a descriptor does not take now for later: the door never waits
// on the sysop.
WriteRules KeepTheRest(bool socket) {
  WriteRules rules;
  rules.socket = socket;
  rules.stalled = [](std::size_t) { return false; };
  return rules;
}

std::string ErrorText() {
  return std::strerror(errno);
}

// True when a door answers on the socket at path: connecting does not get
// "connection refused", which is what a socket left behind by a door that
// died gives.
bool SomeoneListens(const sockaddr_un& address) {
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return true;
  int result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  int error = errno;
  return result == 0 || (error != ECONNREFUSED && error != ENOENT);
}

// Sends the one line (an answer or the reason for turning the peer away) and
// closes. What the peer sent is read first, so that closing does not reset
// the connection before the peer has read the line.
void AnswerAndClose(UniqueFd fd, const std::string& line) {
  char discard[256];
  while (::recv(fd.get(), discard, sizeof discard, MSG_DONTWAIT) > 0) {
  }
  ssize_t sent = ::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)sent;  // a peer that is not listening is not waited for
}

bool TermNameIsPlain(std::string_view term) {
  if (term.empty() || term.size() > kMaxTermBytes) return false;
  for (char c : term) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '+' || c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

// The words after "ATTACH": the version word and an optional terminal type.
// Fills `term` and answers nothing for a request this door takes, else the
// line that refuses it.
std::optional<std::string> AttachRefusal(std::string_view words, std::string& term) {
  const std::size_t blank = words.find(' ');
  const std::string_view version = words.substr(0, blank);
  const std::string_view rest = blank == std::string_view::npos ? "" : words.substr(blank + 1);
  const std::string mine = AttachVersion();
  const std::string refusal = "NO the door is " + VersionText(mine) + " and this is ";
  const std::string advice = ": attach with the door's own version\n";
  if (version == mine) {
    if (!rest.empty() && !TermNameIsPlain(rest)) return "NO unknown request\n";
    term = rest;
    return std::nullopt;
  }
  if (version.starts_with("kestra/") && TermNameIsPlain(version.substr(7)) &&
      (rest.empty() || TermNameIsPlain(rest))) {
    return refusal + VersionText(version) + advice;
  }
  // An older `kestra --attach` names only the terminal, or nothing.
  if (words.empty() || TermNameIsPlain(words)) return refusal + "an older kestra" + advice;
  return "NO unknown request\n";
}

}  // namespace

std::unique_ptr<ConsoleListener> ConsoleListener::Open(const std::string& givenPath,
                                                       std::string& why) {
  // The door changes directory to post an application; the socket must still
  // be found to be removed at the end.
  std::string path = givenPath;
  if (!path.empty() && path.front() != '/') {
    char* here = ::getcwd(nullptr, 0);
    if (here == nullptr) {
      why = ErrorText();
      return nullptr;
    }
    path = std::string(here) + "/" + path;
    std::free(here);
  }
  sockaddr_un address;
  if (!UnixAddress(path, address)) {
    why = "the path is empty or too long for a socket";
    return nullptr;
  }
  struct stat existing;
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      why = "it exists and is not a socket";
      return nullptr;
    }
    if (existing.st_uid != ::geteuid()) {
      why = "it is a socket of another user";
      return nullptr;
    }
    if (SomeoneListens(address)) {
      why = "another door is listening on it";
      return nullptr;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      why = "cannot remove the stale socket: " + ErrorText();
      return nullptr;
    }
  } else if (errno != ENOENT) {
    why = ErrorText();
    return nullptr;
  }

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    why = "cannot create a socket: " + ErrorText();
    return nullptr;
  }
  // The socket file is born owner-only; nobody can connect in between.
  mode_t oldMask = ::umask(0177);
  int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  int bindError = errno;
  ::umask(oldMask);
  std::optional<FileIdentity> created;
  if (bound != 0) {
    errno = bindError;
    why = "cannot create the socket: " + ErrorText();
    return nullptr;
  }
  if (::chmod(path.c_str(), 0600) != 0 || !(created = IdentityOfPath(path)) ||
      ::listen(fd.get(), 8) != 0) {
    why = "cannot listen on the socket: " + ErrorText();
    ::unlink(path.c_str());
    return nullptr;
  }
  return std::unique_ptr<ConsoleListener>(new ConsoleListener(path, std::move(fd), *created));
}

ConsoleListener::ConsoleListener(std::string path, UniqueFd listenFd, FileIdentity socketFile)
    : path_(std::move(path)), listen_(std::move(listenFd)), socketFile_(socketFile) {}

ConsoleListener::~ConsoleListener() {
  client_.reset();
  pending_.clear();
  listen_.reset();
  // Only our own socket: a sysop may have started another door on the path.
  if (IdentityOfPath(path_) == socketFile_) ::unlink(path_.c_str());
}

void ConsoleListener::AddPollFds(std::vector<pollfd>& fds) const {
  fds.push_back({listen_.get(), POLLIN, 0});
  for (const Pending& pending : pending_) fds.push_back({pending.fd.get(), POLLIN, 0});
  if (client_.valid()) {
    fds.push_back({client_.get(), static_cast<short>(POLLIN | (queue_.empty() ? 0 : POLLOUT)), 0});
  }
}

void ConsoleListener::Poll() {
  // A sysop who left and comes straight back must find the place free, and
  // so must one whose stuck session is due to be dropped.
  if (client_.valid()) ReadKeys();
  if (client_.valid()) CheckReading();
  AcceptNew();
  ReadRequests();
  if (client_.valid()) Flush();
}

std::chrono::milliseconds ConsoleListener::WaitTimeout(std::chrono::milliseconds idle) const {
  if (!client_.valid() || (unread_ == 0 && queue_.empty())) return idle;
  const auto due = std::chrono::ceil<std::chrono::milliseconds>(lastRead_ + kMaxUnreadTime - now());
  return std::clamp(due, std::chrono::milliseconds(0), idle);
}

std::size_t ConsoleListener::Unread() const {
  int held = 0;
  if (::ioctl(client_.get(), SIOCOUTQ, &held) != 0 || held < 0) return 0;
  return static_cast<std::size_t>(held);
}

bool ConsoleListener::CheckReading() {
  // What the socket holds that the sysop's program has not read yet only
  // grows by what the door sends, so any fall is the sysop reading.
  const std::size_t unread = Unread();
  const Clock::time_point at = now();
  if (unread == 0 || unread < unread_) lastRead_ = at;
  unread_ = unread;
  if (at - lastRead_ >= kMaxUnreadTime) {
    DropClient("console: the sysop's terminal read nothing for " +
               std::to_string(kMaxUnreadTime.count()) + " seconds; attachment dropped");
    return false;
  }
  return true;
}

void ConsoleListener::AcceptNew() {
  for (;;) {
    UniqueFd fd(::accept4(listen_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    bool known = ::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
    if (!known || (peer.uid != ::geteuid() && peer.uid != 0)) {
      AnswerAndClose(std::move(fd), "NO only the user running the door and root may attach\n");
      Report("console: refused a connection from uid " +
             (known ? std::to_string(peer.uid) : std::string("unknown")));
      continue;
    }
    if (pending_.size() >= kMaxPending) pending_.erase(pending_.begin());
    pending_.push_back({std::move(fd), {}});
  }
}

void ConsoleListener::ReadRequests() {
  // Answering may call back into the console, which may write to the sysop;
  // take the list first so that nothing shifts under the loop.
  std::vector<Pending> waiting = std::move(pending_);
  pending_.clear();
  for (Pending& pending : waiting) {
    bool open = true;
    bool complete = false;
    char buffer[kMaxRequestBytes];
    while (open && !complete) {
      ssize_t n = ::recv(pending.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        pending.request.append(buffer, static_cast<std::size_t>(n));
        complete = pending.request.find('\n') != std::string::npos;
        if (!complete && pending.request.size() > kMaxRequestBytes) {
          AnswerAndClose(std::move(pending.fd), "NO request too long\n");
          open = false;
        }
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        open = false;
      }
    }
    if (complete) {
      Answer(pending);
    } else if (open) {
      pending_.push_back(std::move(pending));
    } else {
      pending.fd.reset();
    }
  }
}

void ConsoleListener::Answer(Pending& pending) {
  std::size_t end = pending.request.find('\n');
  std::string line = pending.request.substr(0, end);
  std::string early = pending.request.substr(end + 1);  // keys sent right after the request
  if (!line.empty() && line.back() == '\r') line.pop_back();

  if (line == "INFO") {
    NodeSummary summary = nodeSummary ? nodeSummary() : NodeSummary{};
    std::string name = summary.callerName;
    for (char& c : name) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    AnswerAndClose(
        std::move(pending.fd),
        "NODE " +
            (summary.minutesLeft < 0 ? std::string("-") : std::to_string(summary.minutesLeft)) +
            " " + name + "\n");
    return;
  }
  if (line != "ATTACH" && !line.starts_with("ATTACH ")) {
    AnswerAndClose(std::move(pending.fd), "NO unknown request\n");
    return;
  }
  std::string term;
  if (const auto refusal = AttachRefusal(
          std::string_view(line).substr(std::min<std::size_t>(7, line.size())), term)) {
    AnswerAndClose(std::move(pending.fd), *refusal);
    Report("console: refused a sysop's program: " + refusal->substr(3, refusal->size() - 4));
    return;
  }
  if (client_.valid()) {
    AnswerAndClose(std::move(pending.fd), "NO another sysop is attached to this node\n");
    Report("console: refused a second sysop");
    return;
  }
  client_ = std::move(pending.fd);
  clientTerm_ = term;
  fromClient_ = FrameReader("KR", kMaxKeyFrameBytes);
  queue_ = "OK " + AttachVersion() + "\n";
  unread_ = 0;
  lastRead_ = now();
  if (drawWholeScreen) drawWholeScreen();
  if (client_.valid()) Flush();
  if (client_.valid() && !early.empty()) Received(early, nullptr);
}

void ConsoleListener::Received(std::string_view bytes, std::string* shellKeys) {
  fromClient_.Feed(bytes);
  while (client_.valid()) {
    std::optional<AttachFrame> frame = fromClient_.Next();
    if (!frame) break;
    if (frame->kind == FrameKind::kKeys) {
      if (shellKeys != nullptr) {
        shellKeys->append(frame->bytes);
      } else if (onKeys) {
        onKeys(frame->bytes);
      }
    } else if (shellKeys == nullptr && drawWholeScreen) {
      // While the shell runs its screen is not the door's to draw again;
      // the door's comes back whole when the shell ends.
      drawWholeScreen();
    }
  }
  if (client_.valid() && fromClient_.Broken()) {
    DropClient("console: the sysop's program sent what the door does not know; attachment dropped");
  }
}

void ConsoleListener::ReadKeys() {
  char buffer[4096];
  while (client_.valid()) {
    ssize_t n = ::recv(client_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      Received(std::string_view(buffer, static_cast<std::size_t>(n)), nullptr);
    } else if (n == 0) {
      DropClient("");
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    } else {
      DropClient("");
    }
  }
}

bool ConsoleListener::Write(std::string_view bytes, FrameKind kind) {
  if (!client_.valid()) return false;
  AppendFrame(queue_, kind, bytes);
  return Flush();
}

bool ConsoleListener::Flush() {
  if (!CheckReading()) return false;
  const WriteResult sent = WriteAll(client_.get(), queue_, KeepTheRest(true));
  if (sent.end == WriteResult::End::kFailed) {
    DropClient("");
    return false;
  }
  queue_.erase(0, sent.written);
  if (queue_.size() > kMaxQueuedBytes) {
    DropClient("console: the sysop's terminal fell behind; attachment dropped");
    return false;
  }
  if (sent.written > 0) unread_ = Unread();
  return true;
}

void ConsoleListener::Detach() {
  if (client_.valid()) DropClient("");
}

void ConsoleListener::DropClient(const std::string& reason) {
  client_.reset();
  clientTerm_.clear();
  queue_.clear();
  unread_ = 0;
  Report(reason);
  if (onDetach) onDetach();
}

void ConsoleListener::Report(const std::string& line) const {
  if (!line.empty() && diagnostic) diagnostic(line);
}

namespace {

// The door's environment, with the sysop's terminal type when the sysop's
// program sent one.
std::vector<std::string> ShellEnvironment(const std::string& sysopTerm) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!sysopTerm.empty() && std::strncmp(*entry, "TERM=", 5) == 0) continue;
    environment.emplace_back(*entry);
  }
  if (!sysopTerm.empty()) environment.push_back("TERM=" + sysopTerm);
  return environment;
}

}  // namespace

// The attached sysop, for the shell: the shell's screen goes out in frames,
// the keys in the sysop's frames come back; past a screenful queued the shell
// waits for the sysop's program to read.
class ConsoleListener::ShellSide : public ShellSysop {
 public:
  explicit ShellSide(ConsoleListener& listener) : listener_(listener) {}

  void AddPollFds(std::vector<pollfd>& fds) const override {
    if (!listener_.client_.valid()) return;
    fds.push_back({listener_.client_.get(),
                   static_cast<short>(POLLIN | (listener_.queue_.empty() ? 0 : POLLOUT)), 0});
  }
  bool Show(std::string_view bytes) override {
    listener_.Write(bytes);
    return listener_.client_.valid();
  }
  bool TakeKeys(std::string& keys) override {
    char buffer[4096];
    while (listener_.client_.valid()) {
      const ssize_t n = ::recv(listener_.client_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        listener_.Received(std::string_view(buffer, static_cast<std::size_t>(n)), &keys);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) listener_.DropClient("");
      break;
    }
    return listener_.client_.valid();
  }
  bool Flush() override { return listener_.client_.valid() && listener_.Flush(); }
  bool Backlogged() const override { return listener_.queue_.size() >= kScreenful; }

 private:
  static constexpr std::size_t kScreenful = 16 * 1024;
  ConsoleListener& listener_;
};

CommandResult ConsoleListener::RunShell(const std::string& shell, const std::function<bool()>& stop,
                                        const SignalWake* wake) {
  if (!client_.valid()) return {};
  // Of the door's screen's size: the sysop's program fits that to its window.
  ShellTerminalSettings settings;
  settings.shell = shell;
  settings.environment = ShellEnvironment(clientTerm_);
  settings.window = {VideoBuffer::kRows, VideoBuffer::kColumns, 0, 0};
  ShellSide sysop(*this);
  const CommandResult result = RunShellOnItsOwnTerminal(settings, sysop, stop, wake);
  if (result.end != CommandResult::End::kNotStarted && client_.valid() && drawWholeScreen) {
    drawWholeScreen();
  }
  return result;
}

namespace {

// The console's link to a sysop who attaches through the socket.
class ListeningConsoleLink : public ConsoleLink {
 public:
  explicit ListeningConsoleLink(std::unique_ptr<ConsoleListener> listener)
      : listener_(std::move(listener)) {
    listener_->drawWholeScreen = [this] { newViewer_ = true; };
    listener_->onKeys = [this](std::string_view bytes) { keys_.append(bytes); };
  }

  void AddPollFds(std::vector<int>& fds) const override {
    std::vector<pollfd> wanted;
    listener_->AddPollFds(wanted);
    for (const pollfd& entry : wanted) fds.push_back(entry.fd);
  }
  void Read(std::string& bytes) override {
    listener_->Poll();
    bytes += keys_;
    keys_.clear();
  }
  std::chrono::milliseconds WaitTimeout(std::chrono::milliseconds idle) const override {
    return listener_->WaitTimeout(idle);
  }
  // A frame is queued whole or, with the sysop dropped, not at all.
  std::size_t Write(std::string_view bytes) override {
    return listener_->Write(bytes) ? bytes.size() : 0;
  }
  std::size_t WriteWholeScreen(std::string_view bytes) override {
    return listener_->Write(bytes, FrameKind::kWholeScreen) ? bytes.size() : 0;
  }
  bool Watching() const override { return listener_->Attached(); }
  bool TakeNewViewer() override { return std::exchange(newViewer_, false); }
  CommandResult RunShell(const std::string& shell, const ShellStop& stop,
                         const SignalWake* wake) override {
    return listener_->RunShell(shell, stop, wake);
  }
  // The viewer's own program looks after the sysop's terminal.
  void Restore() override {}
  void TellWhoIsOn(std::function<NodeSummary()> who) override {
    listener_->nodeSummary = std::move(who);
  }

 private:
  std::unique_ptr<ConsoleListener> listener_;
  std::string keys_;
  bool newViewer_ = false;
};

}  // namespace

std::unique_ptr<ConsoleLink> MakeListeningConsoleLink(const std::string& path, std::string& error) {
  std::unique_ptr<ConsoleListener> listener = ConsoleListener::Open(path, error);
  if (!listener) return nullptr;
  return std::make_unique<ListeningConsoleLink>(std::move(listener));
}

}  // namespace kestra
