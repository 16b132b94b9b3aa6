// The caller's character set on the line. The door works in CP437 bytes end
// to end; a caller whose terminal speaks UTF-8 gets every byte 128-255 as its
// PC glyph and has what it types turned back into CP437.
#pragma once

#include <string>
#include <string_view>

#include "platform/codec/cp437.h"

namespace kestra {

// Bytes below 128 pass as they are, so escape sequences and control codes
// reach the caller's terminal unchanged; 128-255 become their glyphs.
void AppendCp437AsUtf8(std::string_view cp437, std::string& out);

// Turns what a UTF-8 terminal sends back into CP437 bytes, one read at a
// time: a character split across reads is finished by the next one. A
// character with no CP437 code, or a malformed sequence, gives "?".
class Utf8InputFilter {
 public:
  void Feed(std::string_view utf8, std::string& cp437);

 private:
  Utf8Decoder decoder_;
};

}  // namespace kestra
