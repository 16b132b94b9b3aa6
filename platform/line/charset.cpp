#include "platform/line/charset.h"

#include <cstdint>
#include <iterator>

namespace kestra {

namespace {

constexpr std::uint8_t kEscape = 27;
constexpr std::uint8_t kMusicEnd = 14;
constexpr std::uint8_t kAvatarCommand = 22;
constexpr std::uint8_t kAvatarRepeat = 25;
constexpr std::uint8_t kAvatarPattern = 25;  // as the command byte after 22
constexpr std::uint8_t kHouse = 127;

// The codes below 32 a caller's terminal gets as they are, even where the
// sysop's screen draws a picture for them.
struct KeptCode {
  std::uint8_t code;
  const char* why;
};
constexpr KeptCode kKeptCodes[] = {
    {0, "NUL: the sysop's screen shows a blank"},
    {7, "bell"},
    {8, "backspace"},
    {9, "tab"},
    {10, "line feed"},
    {12, "form feed: clears the screen"},
    {13, "carriage return"},
    {14, "ends a music string"},
    {22, "AVATAR command"},
    {25, "AVATAR repeat"},
    {27, "escape"},
};

// A code below 32 the sysop's screen draws as a picture.
constexpr bool DrawnAsPicture(std::uint8_t code) {
  if (code >= 32) return false;
  for (const KeptCode& kept : kKeptCodes) {
    if (kept.code == code) return false;
  }
  return true;
}

// The bytes an AVATAR command collects after its command byte (22 n); -1 for
// a byte that is no command, which the sysop's screen then shows as text.
constexpr int AvatarCommandBytes(std::uint8_t command) {
  constexpr int kBytes[] = {-1, 1, 0, 0, 0, 0, 0, 0, 2, 0, 5, 5, 3, 4, 0};
  if (command < std::size(kBytes)) return kBytes[command];
  return -1;
}

// The length of the character a lead byte begins; 0 when the byte begins
// none (ASCII, a continuation byte, C0, C1 and F5-FF never lead).
std::size_t CharacterLength(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether the byte may stand at this place (1 the second) of the character the
// lead begins: no overlong forms, no surrogates, nothing past U+10FFFF.
bool Continues(std::uint8_t lead, std::size_t place, std::uint8_t byte) {
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (place == 1) {
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  return byte >= low && byte <= high;
}

char32_t Decoded(std::string_view character) {
  const auto lead = static_cast<std::uint8_t>(character[0]);
  char32_t value = lead & (0x7F >> character.size());
  for (std::size_t i = 1; i < character.size(); ++i) {
    value = (value << 6) | (static_cast<std::uint8_t>(character[i]) & 0x3F);
  }
  return value;
}

}  // namespace

void Utf8Output::Append(std::string_view cp437, std::string& out) {
  for (char c : cp437) Take(static_cast<std::uint8_t>(c), out);
}

void Utf8Output::TakeText(std::uint8_t byte, std::string& out) {
  state_ = State::kText;
  if (byte == kEscape) {
    state_ = State::kEscape;
  } else if (byte == kAvatarCommand) {
    state_ = State::kAvatar;
  } else if (byte == kAvatarRepeat) {
    state_ = State::kAvatarBytes;
    left_ = 2;  // the character, the count
  }
  // 127 is no command to any terminal, AVATAR's included: its house goes to all.
  if (byte >= 0x80 || byte == kHouse || (pictures_ && DrawnAsPicture(byte))) {
    out += Cp437ToUtf8(byte);
  } else {
    out += static_cast<char>(byte);
  }
}

void Utf8Output::Take(std::uint8_t byte, std::string& out) {
  switch (state_) {
    case State::kText:
      TakeText(byte, out);
      return;
    case State::kEscape:
      if (byte >= 0x80) break;  // ends it; the sysop's screen shows the glyph
      state_ = byte == '[' ? State::kSequence : State::kText;
      out += static_cast<char>(byte);
      return;
    case State::kSequence:
      if (byte >= 0x80) break;
      if (byte == 'M') {
        state_ = State::kMusicStart;
      } else if (!((byte >= '0' && byte <= '9') || byte == ';')) {
        state_ = State::kText;  // the final byte, or one that ends it
      }
      out += static_cast<char>(byte);
      return;
    case State::kMusicStart:
      if (byte != 'F') break;  // no tune: the byte is text
      state_ = State::kMusic;
      out += static_cast<char>(byte);
      return;
    case State::kMusic:
      if (byte == kEscape) break;  // a new sequence
      if (byte == kMusicEnd) state_ = State::kText;
      out += static_cast<char>(byte);
      return;
    case State::kAvatar: {
      if (byte == kAvatarPattern) {
        state_ = State::kPatternLength;
        out += static_cast<char>(byte);
        return;
      }
      const int bytes = AvatarCommandBytes(byte);
      if (bytes < 0) break;
      state_ = bytes > 0 ? State::kAvatarBytes : State::kText;
      left_ = bytes;
      out += static_cast<char>(byte);
      return;
    }
    case State::kPatternLength:
      // The pattern's bytes and the count; the sysop's screen reads the
      // pattern as it reads any text, but the caller's terminal gets it as sent.
      state_ = State::kAvatarBytes;
      left_ = byte + 1;
      out += static_cast<char>(byte);
      return;
    case State::kAvatarBytes:
      if (--left_ == 0) state_ = State::kText;
      out += static_cast<char>(byte);
      return;
  }
  TakeText(byte, out);
}

void Utf8InputFilter::Feed(std::string_view bytes, Clock::time_point now, std::string& cp437) {
  Expire(now, cp437);
  for (char c : bytes) Take(static_cast<std::uint8_t>(c), now, cp437);
}

void Utf8InputFilter::Expire(Clock::time_point now, std::string& cp437) {
  if (!begun_.empty() && now - begunAt_ >= kCompletionTime) GiveUp(now, cp437);
}

std::optional<Utf8InputFilter::Clock::time_point> Utf8InputFilter::Due() const {
  if (begun_.empty()) return std::nullopt;
  return begunAt_ + kCompletionTime;
}

void Utf8InputFilter::Take(std::uint8_t byte, Clock::time_point now, std::string& cp437) {
  if (begun_.empty()) {
    length_ = CharacterLength(byte);
    if (length_ == 0) {
      cp437 += static_cast<char>(byte);
    } else {
      begun_ += static_cast<char>(byte);
      begunAt_ = now;
    }
    return;
  }
  if (!Continues(static_cast<std::uint8_t>(begun_[0]), begun_.size(), byte)) {
    // Not UTF-8 after all: the lead was a CP437 key, and the bytes after it
    // are read afresh.
    GiveUp(now, cp437);
    Take(byte, now, cp437);
    return;
  }
  begun_ += static_cast<char>(byte);
  if (begun_.size() < length_) return;
  const int code = Utf8ToCp437(Decoded(begun_));
  if (code >= 0) cp437 += static_cast<char>(code);
  begun_.clear();
}

void Utf8InputFilter::GiveUp(Clock::time_point now, std::string& cp437) {
  const std::string bytes = begun_;
  begun_.clear();
  cp437 += bytes[0];
  // The continuation bytes after the lead lead nothing: CP437 keys too.
  for (std::size_t i = 1; i < bytes.size(); ++i)
    Take(static_cast<std::uint8_t>(bytes[i]), now, cp437);
}

}  // namespace kestra
