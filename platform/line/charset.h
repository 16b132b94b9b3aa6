// The caller's character set on the line. The door works in CP437 bytes end
// to end; a caller whose terminal speaks UTF-8 gets every byte 128-255 as its
// PC glyph, and what any caller types in UTF-8 is turned back into CP437.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/cp437.h"

namespace kestra {

// What the door sends, in UTF-8 for a caller whose terminal shows it, drawn as
// the sysop's screen draws it. Bytes 128-255 become their glyphs. For an ANSI
// or ASCII caller so do the codes below 32 that the sysop's screen draws as
// pictures (a heart is 3, the arrows 16, 17, 30 and 31), and for every caller
// 127 (a house); the codes a terminal acts on, 14 (which ends a music string)
// and the AVATAR codes 22 and 25 stay as they are. Nothing inside an escape sequence, a
// music string or an AVATAR command is changed, so a sequence's parameters,
// a tune's notes and an AVATAR attribute reach the terminal as sent. One
// print at a time; a sequence split across prints goes on in the next.
class Utf8Output {
 public:
  // pictures: the caller is ANSI or ASCII, so the codes below 32 that the
  // sysop's screen draws go out as their glyphs (never for AVATAR, whose
  // terminal acts on them).
  explicit Utf8Output(bool pictures = false) : pictures_(pictures) {}
  void Append(std::string_view cp437, std::string& out);

 private:
  enum class State : std::uint8_t {
    kText,
    kEscape,      // after ESC
    kSequence,    // after ESC "["
    kMusicStart,  // after ESC "[" ... "M"
    kMusic,       // after ESC "[" ... "MF", up to byte 14
    kAvatar,      // after 22: the command byte
    kAvatarBytes, // the command's bytes still to come (left_)
    kPatternLength,
  };
  void Take(std::uint8_t byte, std::string& out);
  void TakeText(std::uint8_t byte, std::string& out);

  bool pictures_;
  State state_ = State::kText;
  int left_ = 0;
};

// Takes the caller's keys into CP437, with either character set setting: a
// BBS may pass on a UTF-8 terminal's keys untranslated even to a CP437 door,
// so a complete, well-formed UTF-8 character becomes the CP437 code it names
// (and is dropped when CP437 has none). Every other byte above 127 is a CP437
// key as typed, and so is a lead byte whose character is not complete within
// kCompletionTime: the caller never waits for a key to show. One read at a
// time; a character split across reads is finished by the next one.
class Utf8InputFilter {
 public:
  using Clock = std::chrono::steady_clock;
  // Long enough for the rest of a character on the slowest line (four bytes
  // at 300 bit/s), short enough that nobody sees the echo wait.
  static constexpr Clock::duration kCompletionTime = std::chrono::milliseconds(150);

  // Appends to cp437 what the bytes that arrived at `now` give, after letting
  // go of a begun character whose time ran out before them.
  void Feed(std::string_view bytes, Clock::time_point now, std::string& cp437);
  // Lets a begun character whose time has run out go as the CP437 bytes it is.
  void Expire(Clock::time_point now, std::string& cp437);
  // When a begun character's time runs out; nullopt when none has begun.
  std::optional<Clock::time_point> Due() const;

 private:
  void Take(std::uint8_t byte, Clock::time_point now, std::string& cp437);
  // The begun character's bytes go as CP437 keys.
  void GiveUp(Clock::time_point now, std::string& cp437);

  std::string begun_;       // the lead byte and the continuation bytes so far
  std::size_t length_ = 0;  // of the whole character
  Clock::time_point begunAt_{};
};

}  // namespace kestra
