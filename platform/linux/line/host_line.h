// The host's driver for the caller's line (see host.h for how it is chosen).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/line/charset.h"
#include "platform/line/telnet.h"
#include "platform/line/terminal_probe.h"
#include "platform/linux/host.h"
#include "platform/linux/line/line_terminal.h"
#include "platform/linux/posix/unique_fd.h"

namespace kestra {

class HostLineDriver : public HostLine {
 public:
  // Every wait on the line also ends when the wake does.
  HostLineDriver(const LineSettings& settings, const SignalWake& wake,
                 HostDiagnostic diagnostic = {});
  // A serial device's modem lines through the given calls (a test's).
  HostLineDriver(const LineSettings& settings, const SignalWake& wake, ModemControl& modem);
  ~HostLineDriver() override;
  HostLineDriver(const HostLineDriver&) = delete;
  HostLineDriver& operator=(const HostLineDriver&) = delete;

  void Open(int port, int flowControl) override;
  void SetCarrierMode(int mode) override;
  void Close() override;
  void FlushInput() override;
  bool InputWaiting() override;
  std::uint8_t ReadByte() override;
  bool CarrierLost() override;
  void SetDtr(bool on) override;
  std::string MeetCallerTerminal(int graphicsMode) override;
  void Send(std::string_view bytes) override;
  std::size_t OutputQueued() const override { return output_.size() - outHead_; }
  std::size_t Flush() override;
  int PollFd() const override;
  int OutputPollFd() const override;
  bool CarrierSampled() const override { return Usable() && kind_ == Kind::kDevice; }
  std::optional<std::chrono::steady_clock::time_point> InputDue() const override;
  std::string OpenFailure() const override { return openFailure_; }

 private:
  // kConnected: a TCP or Unix socket connection the door made to the BBS.
  enum class Kind { kStdio, kInherited, kConnected, kDevice };

  void Failed(int error);
  bool Usable() const;
  bool CarrierPresent();
  void Lose();
  // Takes whatever the line has into the buffer without waiting.
  void ReadAvailable();
  void Receive(std::string_view bytes);
  void Queue(std::string_view bytes);
  void DropQueue();
  void WaitWritable(int ms);
  // Hands the queue to the line, waiting for room until the deadline.
  void PushQueued(std::chrono::steady_clock::time_point deadline);
  // Lets a begun UTF-8 character, or bytes held as a possible cursor report,
  // whose time ran out go as keys.
  void ExpireKeys();
  // Asks the terminal where its cursor stands around a UTF-8 character, and
  // its size; what it answers within the probe's time.
  TerminalFindings AskTerminal();
  // Suits the output to the caller's emulation and, where the sysop's
  // settings say so, asks the terminal what it shows.
  std::string SuitCallerTerminal(int graphicsMode);
  // The door's telnet offer, and the peer's answers, awaited for at most
  // half a second.
  void OfferTelnet();
  // Drops what the caller's line has delivered so far: typed before the
  // door, not for it.
  void DiscardEarlyInput();
  // Forgets the keys received and not yet read, and a begun UTF-8 character.
  void DropInput();
  // Waits for the caller's input until the deadline, woken by a signal too;
  // false once the deadline has passed or a signal is ending the call.
  bool WaitForInput(std::chrono::steady_clock::time_point deadline);
  void Drain(std::chrono::steady_clock::duration limit);
  void Release();
  // Hang-up on a serial device: DTR held low for at least half a second.
  void SetDeviceDtr(bool on);

  LineSettings settings_;
  const SignalWake& wake_;
  HostDiagnostic diagnostic_;
  Kind kind_ = Kind::kStdio;
  bool open_ = false;
  std::string openFailure_;
  // The caller has gone for good: end of input, hang-up, a failed write.
  bool gone_ = false;
  // The door hung up a line without modem control; its descriptors are gone.
  bool hungUp_ = false;
  int in_ = -1;
  int out_ = -1;
  // The connection or device the door opened itself (in_ and out_ both).
  UniqueFd owned_;
  // What the door writes to: a non-blocking open file description of its
  // own (ownWrite_) for a terminal or pipe it shares with the BBS, else out_.
  int writeFd_ = -1;
  UniqueFd ownWrite_;
  // No description of its own could be had: the shared one is made
  // non-blocking only around each burst the door writes.
  bool switchFlags_ = false;
  bool inSocket_ = false;
  bool outSocket_ = false;
  bool ownDescriptors_ = false;
  int carrierMode_ = 0;
  HostModemControl hostModem_;
  ModemControl* modem_ = &hostModem_;
  // When a hang-up lowered DTR on a serial device; unset while DTR is up.
  std::optional<ModemControl::Clock::time_point> dtrLoweredAt_;
  RawTerminal inTerminal_;
  RawTerminal outTerminal_;
  bool telnetOn_ = false;
  bool utf8On_ = false;
  TelnetDecoder telnet_;
  Utf8InputFilter keysIn_;
  Utf8Output utf8Out_;
  // The terminal has been asked where its cursor is: its reports are no keys
  // until then.
  std::chrono::steady_clock::time_point reportsUntil_{};
  // The probe is reading the reports; otherwise they are dropped.
  bool probing_ = false;
  CursorReportFilter reportsIn_;
  std::string input_;
  std::size_t head_ = 0;
  // Output queued for the line, from outHead_ on.
  std::string output_;
  std::size_t outHead_ = 0;
  // When the line last took a byte, or when the queue began.
  std::chrono::steady_clock::time_point lastProgress_{};
};

}  // namespace kestra
