// The caller's line on this host: standard input and output, an inherited
// descriptor, a TCP or Unix socket connection back to the BBS or a serial
// device, all read and written the same way once opened.
#include "platform/linux/line/host_line.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/line/charset.h"
#include "platform/line/telnet.h"
#include "platform/line/terminal_probe.h"
#include "platform/linux/host.h"
#include "platform/linux/posix/connect_within.h"
#include "platform/linux/posix/same_file.h"
#include "platform/linux/posix/unix_address.h"
#include "platform/linux/posix/unique_fd.h"
#include "platform/linux/posix/write_all.h"

namespace kestra {

namespace {

using Clock = std::chrono::steady_clock;

// A caller who types far ahead is held back by the kernel's own buffers once
// this much waits unread, instead of losing keys.
constexpr std::size_t kInputLimit = 64 * 1024;
// One BIOS tick: how long a wait for room on the line sleeps before it looks
// at the carrier and the clock again.
constexpr int kWriteWaitMs = 55;
// Taken already from the queue's front before the queue is compacted.
constexpr std::size_t kQueueCompact = 64 * 1024;
// A line that takes no byte at all for this long is dead (a client that
// vanished without closing, a modem holding CTS low for good).
constexpr auto kSendStall = std::chrono::seconds(60);
// A telnet client answers an offer at once; a line that has not answered in
// this time is not kept from the call longer.
constexpr auto kTelnetAnswerTime = std::chrono::milliseconds(500);
// What is still queued when the door lets go of the line gets this long.
constexpr auto kCloseDrain = std::chrono::seconds(2);
constexpr auto kHangUpDrain = std::chrono::seconds(1);
// A modem takes a shorter drop of DTR for line noise and keeps the call.
constexpr auto kDtrLowAtLeast = std::chrono::milliseconds(500);
constexpr auto kConnectTimeout = std::chrono::seconds(10);

bool IsSocket(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

bool IsTcpSocket(int fd) {
  int domain = 0;
  socklen_t size = sizeof domain;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0) return false;
  return domain == AF_INET || domain == AF_INET6;
}

// Connects the non-blocking socket to the address, waiting for the peer at
// most kConnectTimeout; 0, or -1 with errno set (EINTR when a signal ended
// the call meanwhile).
int ConnectForTheCall(int fd, const sockaddr* address, socklen_t size, const SignalWake& wake) {
  return ConnectWithin(fd, address, size, Clock::now() + kConnectTimeout, &wake, HangupSignalled);
}

// Opens "HOST:PORT" (HOST may be "[v6 address]"); -1 with errno set when no
// address answers, or EINTR when a signal ended the call meanwhile.
int ConnectTcp(const std::string& where, const SignalWake& wake) {
  auto colon = where.rfind(':');
  if (colon == std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  std::string host = where.substr(0, colon);
  std::string port = where.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found) != 0) {
    errno = EHOSTUNREACH;
    return -1;
  }
  int error = ECONNREFUSED;
  UniqueFd fd;
  for (addrinfo* address = found; address && !fd.valid(); address = address->ai_next) {
    fd.reset(socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    address->ai_protocol));
    if (!fd.valid()) {
      error = errno;
      continue;
    }
    if (ConnectForTheCall(fd.get(), address->ai_addr, address->ai_addrlen, wake) != 0) {
      error = errno;
      fd.reset();
    }
  }
  freeaddrinfo(found);
  if (!fd.valid()) {
    errno = error;
    return -1;
  }
  // Echoes of single keys go out at once.
  int on = 1;
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd.release();
}

// Opens the Unix stream socket at the path, where the BBS listens for the
// door; -1 with errno set as ConnectTcp.
int ConnectUnix(const std::string& path, const SignalWake& wake) {
  sockaddr_un address;
  if (!UnixAddress(path, address)) {
    errno = path.empty() ? EINVAL : ENAMETOOLONG;
    return -1;
  }
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return -1;
  if (ConnectForTheCall(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address,
                        wake) != 0) {
    return -1;
  }
  return fd.release();
}

// A non-blocking open file description of the terminal or pipe behind fd,
// for the door's writes alone: the BBS's own description stays blocking.
// Invalid when there is none (no /proc, a pipe without a reader).
UniqueFd OpenOwnDescription(int fd) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  UniqueFd own(open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (own.valid() && !SameFile(own.get(), fd)) own.reset();
  return own;
}

// Lets go of a descriptor the door was given; the standard descriptors are
// pointed at /dev/null instead, so that nothing opened later takes their
// numbers and receives what was meant for the caller.
void ReleaseDescriptor(int fd) {
  if (fd > 2) {
    UniqueFd given(fd);
    return;
  }
  const UniqueFd null(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null.valid()) dup2(null.get(), fd);
}

}  // namespace

HostLineDriver::HostLineDriver(const LineSettings& settings, const SignalWake& wake,
                               HostDiagnostic diagnostic)
    : settings_(settings), wake_(wake), diagnostic_(std::move(diagnostic)) {}

HostLineDriver::HostLineDriver(const LineSettings& settings, const SignalWake& wake,
                               ModemControl& modem)
    : settings_(settings), wake_(wake), modem_(&modem) {}

HostLineDriver::~HostLineDriver() {
  Close();
}

void HostLineDriver::Open(int port, int flowControl) {
  if (open_ || port == 0) return;
  open_ = true;
  // A caller who has gone must not end the door through a write.
  signal(SIGPIPE, SIG_IGN);
  const std::string& line = settings_.line;
  if (line.empty() || line == "stdio") {
    kind_ = Kind::kStdio;
    in_ = 0;
    out_ = 1;
  } else if (line.rfind("fd:", 0) == 0) {
    kind_ = Kind::kInherited;
    in_ = out_ = DescriptorNumber(line.substr(3));
    if (in_ < 0 || fcntl(in_, F_GETFD) < 0) {
      Failed(in_ < 0 ? EINVAL : EBADF);
      return;
    }
    // Programs the door runs do not get to keep the caller's connection.
    if (in_ > 2) fcntl(in_, F_SETFD, FD_CLOEXEC);
  } else if (line.rfind("tcp:", 0) == 0 || line.rfind("unix:", 0) == 0) {
    kind_ = Kind::kConnected;
    const bool tcp = line.front() == 't';
    owned_.reset(tcp ? ConnectTcp(line.substr(4), wake_) : ConnectUnix(line.substr(5), wake_));
    in_ = out_ = owned_.get();
    if (in_ < 0) {
      Failed(errno);
      return;
    }
  } else {
    kind_ = Kind::kDevice;
    owned_.reset(open(line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    in_ = out_ = owned_.get();
    if (in_ < 0) {
      Failed(errno);
      return;
    }
  }
  inSocket_ = IsSocket(in_);
  outSocket_ = IsSocket(out_);
  ownDescriptors_ = kind_ == Kind::kConnected || kind_ == Kind::kDevice;
  writeFd_ = out_;
  // A socket is written with MSG_DONTWAIT and a regular file never makes a
  // write wait; a terminal or pipe shared with the BBS gets a description of
  // the door's own.
  struct stat outInfo {};
  if (!outSocket_ && !ownDescriptors_ && fstat(out_, &outInfo) == 0 && !S_ISREG(outInfo.st_mode)) {
    if (S_ISCHR(outInfo.st_mode) || S_ISFIFO(outInfo.st_mode)) ownWrite_ = OpenOwnDescription(out_);
    if (ownWrite_.valid()) {
      writeFd_ = ownWrite_.get();
    } else {
      switchFlags_ = true;
    }
  }
  // Flow control belongs to a real modem line; on a pseudo-terminal XON and
  // XOFF would only swallow the caller's Ctrl-S and Ctrl-Q.
  inTerminal_.Enter(in_, LineRawRules(kind_ == Kind::kDevice ? flowControl : 0));
  if (out_ != in_ && !SameFile(in_, out_)) outTerminal_.Enter(out_, LineRawRules(0));
  telnetOn_ = settings_.telnet && inSocket_;
  utf8On_ = settings_.utf8;
  utf8Out_ = Utf8Output();
}

void HostLineDriver::Failed(int error) {
  const std::string text =
      "cannot open the caller's line \"" + settings_.line + "\": " + std::strerror(error);
  if (diagnostic_) {
    diagnostic_(text);
  } else if (DiagnosticsGoToStandardError(-1)) {
    PrintDiagnostic(text);
  }
  openFailure_ = settings_.line + ": " + std::strerror(error);
  in_ = out_ = -1;
  gone_ = true;
}

void HostLineDriver::SetCarrierMode(int mode) {
  carrierMode_ = mode;
}

bool HostLineDriver::Usable() const {
  return open_ && !gone_ && !hungUp_ && in_ >= 0;
}

bool HostLineDriver::CarrierPresent() {
  if (!Usable() || HangupSignalled()) return false;
  return kind_ != Kind::kDevice || modem_->Carrier(in_) != 0;
}

void HostLineDriver::Lose() {
  gone_ = true;
  DropQueue();
}

void HostLineDriver::Receive(std::string_view bytes) {
  const auto now = Clock::now();
  std::string afterTelnet;
  if (telnetOn_) {
    // The answers go behind what is queued: the queue holds whole prints.
    std::string replies;
    telnet_.Feed(bytes, now, afterTelnet, replies);
    Queue(replies);
    bytes = afterTelnet;
  }
  std::string keys;
  if (reportsIn_.Due() || now < reportsUntil_) {
    reportsIn_.Feed(bytes, now, keys);
    // Late ones are only dropped.
    if (!probing_) reportsIn_.TakeReports();
    bytes = keys;
  }
  // Keys typed in UTF-8 arrive as CP437 with either character set setting.
  keysIn_.Feed(bytes, now, input_);
}

void HostLineDriver::ExpireKeys() {
  const auto now = Clock::now();
  if (reportsIn_.Due()) {
    std::string keys;
    reportsIn_.Expire(now, keys);
    keysIn_.Feed(keys, now, input_);
  }
  if (keysIn_.Due()) keysIn_.Expire(now, input_);
}

void HostLineDriver::ReadAvailable() {
  char chunk[4096];
  while (Usable() && input_.size() - head_ < kInputLimit) {
    pollfd ready{in_, POLLIN, 0};
    int result = poll(&ready, 1, 0);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return;
    if (ready.revents & POLLNVAL) {
      Lose();
      return;
    }
    ssize_t n =
        inSocket_ ? recv(in_, chunk, sizeof chunk, MSG_DONTWAIT) : read(in_, chunk, sizeof chunk);
    if (n > 0) {
      Receive(std::string_view(chunk, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
        !(ready.revents & (POLLHUP | POLLERR))) {
      return;
    }
    // End of file, EIO from a hung-up terminal, a reset connection: the
    // caller has gone. None of it is a key.
    Lose();
    return;
  }
}

void HostLineDriver::Queue(std::string_view bytes) {
  if (bytes.empty()) return;
  // A stalled line is counted from the moment it has something to take.
  if (OutputQueued() == 0) lastProgress_ = Clock::now();
  output_.append(bytes);
}

void HostLineDriver::DropQueue() {
  output_.clear();
  outHead_ = 0;
}

void HostLineDriver::WaitWritable(int ms) {
  pollfd fds[2] = {{writeFd_, POLLOUT, 0}, {in_, POLLIN, 0}};
  // Reading while the caller's side is full keeps a peer that writes before it
  // reads from stalling both ends.
  const bool roomForInput = input_.size() - head_ < kInputLimit;
  const bool watchInput = in_ != writeFd_ && roomForInput;
  if (in_ == writeFd_ && roomForInput) fds[0].events |= POLLIN;
  if (PollOrWake(&wake_, fds, watchInput ? 2 : 1, ms) <= 0) return;
  if ((fds[0].revents & POLLIN) || (watchInput && (fds[1].revents & (POLLIN | POLLHUP)))) {
    ReadAvailable();
  }
  if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) && !(fds[0].revents & POLLOUT)) Lose();
}

std::size_t HostLineDriver::Flush() {
  if (OutputQueued() == 0) return 0;
  if (!Usable() || (carrierMode_ == 1 && !CarrierPresent())) {
    DropQueue();
    return 0;
  }
  int savedFlags = -1;
  if (switchFlags_) {
    savedFlags = fcntl(writeFd_, F_GETFL);
    if (savedFlags >= 0 && !(savedFlags & O_NONBLOCK)) {
      fcntl(writeFd_, F_SETFL, savedFlags | O_NONBLOCK);
    } else {
      savedFlags = -1;
    }
  }
  WriteRules rules;
  rules.socket = outSocket_;
  // What the line does not take now stays queued for the next wait.
  rules.stalled = [](std::size_t) { return false; };
  const WriteResult result = WriteAll(writeFd_, std::string_view(output_).substr(outHead_), rules);
  if (savedFlags >= 0) fcntl(writeFd_, F_SETFL, savedFlags);
  if (result.written > 0) lastProgress_ = Clock::now();
  outHead_ += result.written;
  if (result.end == WriteResult::End::kFailed) {
    // A broken pipe, a reset connection, a hung-up terminal.
    Lose();
  } else if (OutputQueued() > 0 && Clock::now() - lastProgress_ > kSendStall) {
    Lose();
  }
  if (OutputQueued() == 0) {
    DropQueue();
  } else if (outHead_ >= kQueueCompact && outHead_ * 2 >= output_.size()) {
    output_.erase(0, outHead_);
    outHead_ = 0;
  }
  return OutputQueued();
}

void HostLineDriver::PushQueued(Clock::time_point deadline) {
  // A signal that ends the call leaves the rest unsent.
  while (!HangupSignalled() && Flush() > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    WaitWritable(static_cast<int>(std::min<std::int64_t>(left.count(), kWriteWaitMs)));
  }
}

void HostLineDriver::Send(std::string_view bytes) {
  if (!Usable()) return;
  if (!utf8On_ && !telnetOn_) {
    Queue(bytes);
    return;
  }
  std::string converted;
  if (utf8On_) {
    utf8Out_.Append(bytes, converted);
  } else {
    converted.assign(bytes);
  }
  if (telnetOn_) {
    std::string escaped;
    AppendTelnetEscaped(converted, escaped);
    converted.swap(escaped);
  }
  Queue(converted);
}

std::string HostLineDriver::MeetCallerTerminal(int graphicsMode) {
  // Before the door's first screen, in this order: the telnet offer and its
  // answers, the discard of what the caller typed before the door (so that
  // nothing typed is read as the terminal's answer), then the question to
  // the terminal. The door itself drops what comes before its first key wait.
  if (telnetOn_ && Usable()) OfferTelnet();
  DiscardEarlyInput();
  return SuitCallerTerminal(graphicsMode);
}

std::string HostLineDriver::SuitCallerTerminal(int graphicsMode) {
  // An ANSI or ASCII caller's terminal draws no pictures of its own for the
  // low codes; an AVATAR caller's acts on them.
  utf8Out_ = Utf8Output(graphicsMode <= 1);
  // ASCII and AVATAR terminals cannot be asked where their cursor is.
  if (!settings_.askTerminal || graphicsMode != 1 || !Usable()) return {};
  const TerminalFindings found = AskTerminal();
  utf8On_ = found.charset == TerminalFindings::Charset::kUtf8;
  return DescribeTerminal(found);
}

void HostLineDriver::OfferTelnet() {
  std::string offer;
  telnet_.Offer(offer);
  Queue(offer);
  const auto deadline = Clock::now() + kTelnetAnswerTime;
  while (Usable()) {
    PushQueued(deadline);
    ReadAvailable();
    if (!telnet_.AwaitingAnswers() || !WaitForInput(deadline)) break;
  }
  // Answers to the peer's own requests that came meanwhile go out at once.
  PushQueued(deadline);
}

void HostLineDriver::DiscardEarlyInput() {
  ReadAvailable();
  DropInput();
}

void HostLineDriver::DropInput() {
  input_.clear();
  head_ = 0;
  keysIn_ = Utf8InputFilter();
}

bool HostLineDriver::WaitForInput(Clock::time_point deadline) {
  if (HangupSignalled() || Clock::now() >= deadline) return false;
  pollfd ready{in_, POLLIN, 0};
  PollOrWake(&wake_, &ready, 1, MillisecondsUntil(deadline));
  return !HangupSignalled();
}

TerminalFindings HostLineDriver::AskTerminal() {
  const auto deadline = Clock::now() + kProbeTime;
  probing_ = true;
  reportsUntil_ = deadline + kLateReportTime;
  reportsIn_.ListenUntil(reportsUntil_);
  std::vector<CursorReport> reports;
  bool sizeAsked = false;
  // Written raw: the line sends CP437 until the terminal has answered.
  Queue(kProbeOpening);
  while (Usable() && reports.size() < 3) {
    PushQueued(deadline);
    ReadAvailable();
    for (const CursorReport& report : reportsIn_.TakeReports()) reports.push_back(report);
    if (!sizeAsked && !reports.empty()) {
      // Only a terminal that answers has its cursor sent to the far corner.
      Queue(kProbeSizeRequest);
      sizeAsked = true;
      continue;
    }
    if (reports.size() >= 3 || !WaitForInput(deadline)) break;
  }
  probing_ = false;
  // A terminal on a slow line answers late; after that, what looks like a
  // report is the caller's key.
  reportsUntil_ = Clock::now() + kLateReportTime;
  reportsIn_.ListenUntil(reportsUntil_);
  const TerminalFindings found = JudgeTerminal(reports);
  Queue(ProbeClosing(found.columnsDrawn));
  Flush();
  // What the caller typed meanwhile came before the door's first screen, and
  // is not for the door.
  DropInput();
  return found;
}

void HostLineDriver::Drain(Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  PushQueued(deadline);
  // Only what the door's side still holds can be lost: a terminal's or serial
  // device's output queue, or a TCP connection's unsent data. A local socket
  // has handed everything to the peer already.
  if (!Usable() || (outSocket_ && !IsTcpSocket(out_))) return;
  while (CarrierPresent() && Clock::now() < deadline) {
    int queued = 0;
    if (ioctl(writeFd_, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
    PollOrWake(&wake_, nullptr, 0, 10);
  }
}

void HostLineDriver::Release() {
  inTerminal_.Leave();
  outTerminal_.Leave();
  ownWrite_.reset();
  if (in_ < 0) return;
  if (kind_ == Kind::kInherited) {
    ReleaseDescriptor(in_);
  } else {
    owned_.reset();
  }
}

void HostLineDriver::Close() {
  if (!open_) return;
  if (Usable()) Drain(kCloseDrain);
  if (!hungUp_) {
    if (dtrLoweredAt_) SetDeviceDtr(true);
    if (kind_ == Kind::kDevice) KeepDtrOnClose(inTerminal_);
    Release();
  }
  ownWrite_.reset();
  in_ = out_ = writeFd_ = -1;
  switchFlags_ = false;
  open_ = false;
  gone_ = false;
  hungUp_ = false;
  DropInput();
  DropQueue();
  reportsIn_ = CursorReportFilter();
  reportsUntil_ = {};
}

void HostLineDriver::SetDtr(bool on) {
  if (kind_ == Kind::kDevice && open_ && in_ >= 0) {
    SetDeviceDtr(on);
    return;
  }
  if (!Usable() || on) return;
  // Hanging up a line without modem control: let the last words reach the
  // caller, then take the connection down for good.
  Drain(kHangUpDrain);
  if (inSocket_) shutdown(in_, SHUT_RDWR);
  if (outSocket_ && out_ != in_) shutdown(out_, SHUT_RDWR);
  if (kind_ == Kind::kStdio) {
    inTerminal_.Leave();
    outTerminal_.Leave();
    ownWrite_.reset();
    ReleaseDescriptor(in_);
    ReleaseDescriptor(out_);
  } else {
    Release();
  }
  hungUp_ = true;
}

void HostLineDriver::SetDeviceDtr(bool on) {
  if (!on) {
    if (dtrLoweredAt_) return;
    // The last words (the time-limit notice, say) reach the caller first.
    Drain(kHangUpDrain);
    modem_->SetDtr(in_, false);
    dtrLoweredAt_ = modem_->Now();
    return;
  }
  // A lowered DTR always comes up again, also once the caller has gone, and
  // only after the modem has had time to notice it.
  if (dtrLoweredAt_) {
    const auto held = modem_->Now() - *dtrLoweredAt_;
    if (held < kDtrLowAtLeast) modem_->Sleep(kDtrLowAtLeast - held);
    dtrLoweredAt_.reset();
  }
  modem_->SetDtr(in_, true);
}

void HostLineDriver::FlushInput() {
  ReadAvailable();
  DropInput();
  // A report begun goes with the rest; late ones are still no keys.
  reportsIn_ = CursorReportFilter();
  reportsIn_.ListenUntil(reportsUntil_);
}

bool HostLineDriver::InputWaiting() {
  if (!open_) return false;
  ReadAvailable();
  ExpireKeys();
  // Every key poll hands on what the door has printed since the last one.
  Flush();
  return head_ < input_.size();
}

std::uint8_t HostLineDriver::ReadByte() {
  if (head_ >= input_.size()) ReadAvailable();
  if (head_ >= input_.size()) ExpireKeys();
  if (head_ >= input_.size()) return 0;
  auto byte = static_cast<std::uint8_t>(input_[head_++]);
  if (head_ == input_.size()) {
    input_.clear();
    head_ = 0;
  } else if (head_ >= 4096 && head_ * 2 >= input_.size()) {
    input_.erase(0, head_);
    head_ = 0;
  }
  return byte;
}

bool HostLineDriver::CarrierLost() {
  if (!open_) return false;
  if (hungUp_ || gone_ || HangupSignalled()) return true;
  ReadAvailable();
  return !CarrierPresent();
}

std::optional<std::chrono::steady_clock::time_point> HostLineDriver::InputDue() const {
  if (!Usable()) return std::nullopt;
  const auto keys = keysIn_.Due();
  const auto reports = reportsIn_.Due();
  if (keys && reports) return std::min(*keys, *reports);
  return keys ? keys : reports;
}

int HostLineDriver::PollFd() const {
  return Usable() ? in_ : -1;
}

int HostLineDriver::OutputPollFd() const {
  return Usable() && OutputQueued() > 0 ? writeFd_ : -1;
}

std::unique_ptr<HostLine> MakeHostLine(const LineSettings& settings, const SignalWake& wake,
                                       HostDiagnostic diagnostic) {
  return std::make_unique<HostLineDriver>(settings, wake, std::move(diagnostic));
}

}  // namespace kestra
