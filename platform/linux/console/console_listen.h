// The sysop's console as a Unix-domain socket (KESTRA_CONSOLE=listen:PATH): on
// a headless node the door listens for one sysop, who attaches from any
// terminal with `kestra --attach PATH`, watches the call and uses the hot keys,
// and detaches while the call goes on.
//
// The exchange on the socket, one connection per request:
//   client: "ATTACH " VERSION [" " TERM] LF
//                                      VERSION is "kestra/" and the program's
//                                      version; TERM the sysop's terminal
//                                      type (the shell's), letters, digits
//                                      and ".+-_" only
//   door:   "OK " VERSION LF          then frames both ways (attach_frames.h):
//                                      the door's are the screen as the
//                                      console renderer draws it, the whole
//                                      screen first; the client's are the
//                                      sysop's keys, raw, as a terminal sends
//                                      them, and requests for the whole
//                                      screen again; either side closes to
//                                      detach
//   client: "INFO" LF                 (what `kestra --nodes` asks)
//   door:   "NODE " MINUTES " " NAME LF, then closes; MINUTES is the status
//                                      line's figure, or "-" when it shows
//                                      none; NAME is the caller's, in CP437
//   door:   "NO " REASON LF           instead of either answer, then closes:
//                                      a user other than the door's own or
//                                      root, a second sysop, a client of
//                                      another version, a bad request
//
// The door never waits on the socket: every call here is non-blocking, what the
// sysop has not read yet is queued up to a bound, and a sysop who falls further
// behind, or reads nothing of what waits for 10 seconds, is dropped.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/console/attach_frames.h"
#include "platform/linux/host.h"
#include "platform/linux/posix/same_file.h"
#include "platform/linux/posix/unique_fd.h"
#include "platform/video_buffer.h"

namespace kestra {

class ConsoleListener {
 public:
  // Output queued for the sysop beyond what the socket holds; past this the
  // attachment is taken to be stuck and is dropped.
  static constexpr std::size_t kMaxQueuedBytes = 256 * 1024;
  // A sysop who reads nothing of what waits for this long is taken to be
  // stuck (a frozen session) and dropped, so that the sysop can attach again.
  static constexpr std::chrono::seconds kMaxUnreadTime{10};
  using Clock = std::chrono::steady_clock;

  // Creates the socket at path, owner-only. Refuses (nullptr, with the reason
  // in a few words in `why`, the path not repeated) when the path exists and is
  // not a stale socket of this user's: a plain file, a directory, a socket of
  // another user, or one where another door answers.
  static std::unique_ptr<ConsoleListener> Open(const std::string& path, std::string& why);
  // Closes every connection and removes the socket.
  ~ConsoleListener();
  ConsoleListener(const ConsoleListener&) = delete;
  ConsoleListener& operator=(const ConsoleListener&) = delete;

  // The socket's path, made absolute when it was given relative.
  const std::string& Path() const { return path_; }

  // Adds the descriptors the idle wait should watch: the socket for new
  // sysops, requests still being read, the attached sysop's keys, and the
  // attachment's output while any is queued.
  void AddPollFds(std::vector<pollfd>& fds) const;
  // Accepts, checks and answers new connections, reads the attached sysop's
  // keys (handed to onKeys), sends what is queued. Never blocks.
  void Poll();

  bool Attached() const { return client_.valid(); }
  // Screen output for the attached sysop, as one frame of the kind given;
  // nothing when none is attached. False when the sysop was dropped instead.
  bool Write(std::string_view bytes, FrameKind kind = FrameKind::kDraw);
  // How long the idle wait may sleep: idle, or until a sysop who reads
  // nothing is due to be dropped.
  std::chrono::milliseconds WaitTimeout(std::chrono::milliseconds idle) const;
  // Ends the attachment from the door's side; onDetach runs.
  void Detach();

  // Runs the sysop's interactive shell on a pseudo-terminal of its own whose
  // screen and keys go through the attachment; returns how it ended, or
  // kNotStarted when it could not be started or nobody is attached. If the
  // sysop detaches meanwhile, the shell is hung up and this returns, so the
  // call goes on; so it is when stop answers true (the call is over:
  // kCarrierLost).
  CommandResult RunShell(const std::string& shell, const std::function<bool()>& stop = {},
                         const SignalWake* wake = nullptr);

  // Set by the console that owns the listener.
  // Draws the whole screen through Write: when a sysop attaches, when the
  // sysop's program asks for it, and after the shell, whose output is still
  // on the sysop's terminal.
  std::function<void()> drawWholeScreen;
  std::function<void(std::string_view)> onKeys;  // the sysop's raw key bytes
  std::function<void()> onDetach;
  std::function<NodeSummary()> nodeSummary;  // for INFO requests
  // One line for the sysop's log when a connection is refused or dropped.
  std::function<void(const std::string&)> diagnostic;
  // The time the unread rule goes by (tests set their own).
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

 private:
  struct Pending {
    UniqueFd fd;
    std::string request;
  };

  ConsoleListener(std::string path, UniqueFd listenFd, FileIdentity socketFile);
  void AcceptNew();
  void ReadRequests();
  void Answer(Pending& pending);
  void ReadKeys();
  // Takes the frames of what the sysop's program sent: keys for the door, or
  // for the shell when shellKeys is given; requests for the whole screen.
  void Received(std::string_view bytes, std::string* shellKeys);
  // The attached sysop as the shell's relay reaches them.
  class ShellSide;
  bool Flush();
  // Notes whether the sysop has read since the last look and drops one who
  // has read nothing of what waits for kMaxUnreadTime; false when dropped.
  bool CheckReading();
  // What the socket holds that the sysop's program has not read yet.
  std::size_t Unread() const;
  void DropClient(const std::string& reason);
  void Report(const std::string& line) const;

  std::string path_;
  UniqueFd listen_;
  FileIdentity socketFile_;
  std::vector<Pending> pending_;
  UniqueFd client_;
  std::string clientTerm_;
  FrameReader fromClient_{"KR", 0};
  std::string queue_;
  std::size_t unread_ = 0;        // what the socket held unread at the last look
  Clock::time_point lastRead_{};  // when the sysop was last seen reading
};

}  // namespace kestra
