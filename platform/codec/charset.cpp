#include "platform/codec/charset.h"

#include <cstdint>

namespace kestra {

void AppendCp437AsUtf8(std::string_view cp437, std::string& out) {
  for (char c : cp437) {
    auto code = static_cast<std::uint8_t>(c);
    if (code < 0x80) {
      out += c;
    } else {
      out += Cp437ToUtf8(code);
    }
  }
}

namespace {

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
