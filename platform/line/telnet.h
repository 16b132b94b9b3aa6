// Telnet on a socket line: some BBS packages hand the door the caller's raw
// telnet connection. What arrives has the telnet commands taken out; what
// goes out has byte 255 doubled.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestra {

inline constexpr std::uint8_t kTelnetIac = 255;
inline constexpr std::uint8_t kTelnetDont = 254;
inline constexpr std::uint8_t kTelnetDo = 253;
inline constexpr std::uint8_t kTelnetWont = 252;
inline constexpr std::uint8_t kTelnetWill = 251;
inline constexpr std::uint8_t kTelnetSb = 250;
inline constexpr std::uint8_t kTelnetSe = 240;

inline constexpr std::uint8_t kOptBinary = 0;
inline constexpr std::uint8_t kOptEcho = 1;
inline constexpr std::uint8_t kOptSuppressGoAhead = 3;
inline constexpr std::uint8_t kOptTimingMark = 6;
inline constexpr std::uint8_t kOptWindowSize = 31;

// Doubles every byte 255 so the caller's telnet client shows it as data.
void AppendTelnetEscaped(std::string_view bytes, std::string& out);

// Takes the caller's data out of what a telnet peer sends, one read at a time;
// a command split across reads is finished by the next one.
//
// The door's offer (Offer) is WILL ECHO and WILL SUPPRESS-GO-AHEAD, what a
// plain telnet client needs to leave line mode and local echo; a BBS that has
// negotiated already gets nothing repeated, since its client's answer to an
// offer it has agreed to before is no answer at all. Each option's state is
// kept on both sides as RFC 1143 keeps it (off, on, or waiting for the answer
// to a request), so the peer's DO is taken as the answer to the door's WILL
// and never answered, and two telnet programs can never answer each other in
// a loop. A peer's own request gets agreement where the door already behaves
// that way (it sends 8-bit data, echoes the caller itself and never sends
// go-ahead; the peer may send 8-bit data, drop go-ahead and report its window
// size, which is taken out like any subnegotiation), and the protocol's "not
// doing that" for everything else, since agreeing to an option the door cannot
// carry out (terminal type, local line editing, the client echoing what the
// door sends) would leave the peer waiting for a reply that never comes or
// garble the call.
//
// A subnegotiation that never ends (IAC SB without IAC SE, from a broken peer
// or line noise) is given up once it has run kSubnegotiationTime: what follows
// is the caller's typing again, not swallowed until the idle hang-up. Until
// then, however long it grows, none of it is taken for typing.
class TelnetDecoder {
 public:
  using Clock = std::chrono::steady_clock;
  // A peer's real subnegotiations (window size, terminal type, environment)
  // are short and arrive at once.
  static constexpr Clock::duration kSubnegotiationTime = std::chrono::seconds(2);

  // Appends the data bytes to data and the answers to send back to replies;
  // now is when the bytes arrived.
  void Feed(std::string_view received, Clock::time_point now, std::string& data,
            std::string& replies);
  // Appends the door's offer for each option of it that is still off.
  void Offer(std::string& out);
  // True while an offer of the door's waits for the peer's answer.
  bool AwaitingAnswers() const;

 private:
  enum class State { kData, kAfterCr, kCommand, kOption, kSub, kSubCommand };
  // One side of one option, as RFC 1143 keeps it. The door never asks to turn
  // an option off, so no request is ever queued behind another.
  enum class Q : std::uint8_t { kNo, kYes, kWantNo, kWantYes };

  void Request(std::uint8_t verb, std::uint8_t option, std::string& replies);

  State state_ = State::kData;
  std::uint8_t verb_ = 0;
  // When the subnegotiation under way began.
  Clock::time_point subStart_{};
  // What the door does (WILL and WONT, asked by DO and DONT) and what the
  // peer does (DO and DONT, asked by WILL and WONT), per option.
  std::array<Q, 256> ours_{};
  std::array<Q, 256> theirs_{};
};

}  // namespace kestra
