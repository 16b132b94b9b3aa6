// The host's driver for the caller's line (see host.h for how it is chosen).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/codec/charset.h"
#include "platform/codec/telnet.h"
#include "platform/linux/host.h"
#include "platform/linux/line/line_terminal.h"
#include "platform/linux/posix/unique_fd.h"

namespace kestra {

class HostLineDriver : public HostLine {
 public:
  explicit HostLineDriver(const LineSettings& settings, HostDiagnostic diagnostic = {});
  // A serial device's modem lines through the given calls (a test's).
  HostLineDriver(const LineSettings& settings, ModemControl& modem);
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
  void Send(std::string_view bytes) override;
  int PollFd() const override;
  std::optional<std::chrono::steady_clock::time_point> InputDue() const override;

 private:
  enum class Kind { kStdio, kInherited, kTcp, kDevice };

  void Failed(int error);
  bool Usable() const;
  bool CarrierPresent();
  void Lose();
  // Takes whatever the line has into the buffer without waiting.
  void ReadAvailable();
  void Receive(std::string_view bytes);
  // Lets a begun UTF-8 character whose time ran out go as CP437 keys.
  void ExpireKeys();
  void Write(std::string_view bytes);
  void WaitWritable();
  void SendReplies();
  void Drain(std::chrono::steady_clock::duration limit);
  void Release();
  // Hang-up on a serial device: DTR held low for at least half a second.
  void SetDeviceDtr(bool on);

  LineSettings settings_;
  HostDiagnostic diagnostic_;
  Kind kind_ = Kind::kStdio;
  bool open_ = false;
  // The caller has gone for good: end of input, hang-up, a failed write.
  bool gone_ = false;
  // The door hung up a line without modem control; its descriptors are gone.
  bool hungUp_ = false;
  int in_ = -1;
  int out_ = -1;
  // The connection or device the door opened itself (in_ and out_ both).
  UniqueFd owned_;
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
  std::string input_;
  std::size_t head_ = 0;
  // Telnet answers waiting for the next moment the door is not writing.
  std::string replies_;
  bool writing_ = false;
};

}  // namespace kestra
