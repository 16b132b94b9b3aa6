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

void Utf8InputFilter::Feed(std::string_view utf8, std::string& cp437) {
  for (char c : utf8) {
    long character = decoder_.Feed(static_cast<std::uint8_t>(c));
    if (character < 0) continue;
    int code =
        character == Utf8Decoder::kReplacement ? -1 : Utf8ToCp437(static_cast<char32_t>(character));
    cp437 += code < 0 ? '?' : static_cast<char>(code);
  }
}

}  // namespace kestra
