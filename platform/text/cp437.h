// The PC character set (code page 437) and Unicode, for terminals that speak
// UTF-8: the sysop's console and callers whose terminal is set to UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestra {

// The glyph a PC screen shows for the code: codes 1-31 and 127 as their
// pictures (☺ ☻ ♥ ... ⌂), 0 as a blank and 255 as a no-break space.
char32_t Cp437ToUnicode(std::uint8_t code);
// The same glyph as a NUL-terminated UTF-8 string (one to three bytes).
const char* Cp437ToUtf8(std::uint8_t code);
// Every byte of the CP437 text as its glyph, in UTF-8.
std::string Cp437TextToUtf8(std::string_view cp437);

// The text without its control characters (codes 0-31 and 127), other bytes
// as they are: a line break in a caller's name cannot start a false line in
// the log, a false value in a file or a second word for a tool.
std::string WithoutControls(std::string_view text);

// The CP437 code for a character a UTF-8 terminal sent, -1 when there is none.
// ASCII (controls and DEL included) maps to itself; the glyphs of codes 1-31
// and 127 map to those codes; a few look-alikes (Greek beta, mu, omega, the
// n-ary sum, element-of) map to the PC letters drawn the same.
int Utf8ToCp437(char32_t character);

// UTF-8 text as the PC shows it: each character as its CP437 code, "?" for
// one that has none (and for a byte that is no UTF-8).
std::string Utf8TextToCp437(std::string_view utf8);

// Appends the UTF-8 encoding of the character; surrogates and values past
// U+10FFFF become U+FFFD.
void AppendUtf8(std::string& out, char32_t character);

// Decodes UTF-8 one byte at a time, as bytes arrive from a line.
class Utf8Decoder {
 public:
  static constexpr char32_t kReplacement = 0xFFFD;
  // -1 while a character is still incomplete; else the character. A stray
  // continuation byte, an overlong form or a surrogate gives U+FFFD; a
  // sequence cut short by a new lead or ASCII byte is dropped and that byte
  // decoded afresh, so no typed key is lost to line noise.
  long Feed(std::uint8_t byte);
  // True when a multi-byte character has begun and is not finished.
  bool Pending() const { return needed_ > 0; }
  void Reset() { needed_ = 0; }

 private:
  char32_t value_ = 0;
  char32_t minimum_ = 0;
  int needed_ = 0;
};

}  // namespace kestra
