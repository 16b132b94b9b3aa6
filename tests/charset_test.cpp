#include "platform/codec/charset.h"

#include <gtest/gtest.h>

#include "platform/codec/ascii_case.h"

#include <string>

namespace kestra {
namespace {

TEST(Charset, SentBytesAboveAsciiBecomeTheirGlyphs) {
  struct Case {
    const char* name;
    std::string cp437;
    std::string utf8;
  } cases[] = {
      {"box corners and line", "\xc9\xcd\xbb", "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97"},
      {"shades and block", "\xb0\xb1\xb2\xdb", "\xe2\x96\x91\xe2\x96\x92\xe2\x96\x93\xe2\x96\x88"},
      {"accented letters", "\x82\x81\x8e", "\xc3\xa9\xc3\xbc\xc3\x84"},
      {"no-break space", "\xff", "\xc2\xa0"},
      {"escape sequence passes", "\x1b[1;33mHi\r\n", "\x1b[1;33mHi\r\n"},
      {"controls stay controls", std::string("\x01\x07\x08\x0c\x7f\0", 6),
       std::string("\x01\x07\x08\x0c\x7f\0", 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "x";
    AppendCp437AsUtf8(c.cp437, out);
    EXPECT_EQ(out, "x" + c.utf8);
  }
}

TEST(Charset, TypedUtf8ArrivesAsCp437SplitAnywhere) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string cp437;
  } cases[] = {
      {"ascii", "Yes\r", "Yes\r"},
      {"e acute", "\xc3\xa9", "\x82"},
      {"mixed", "caf\xc3\xa9 \xc3\xbc!", "caf\x82 \x81!"},
      {"box drawing typed back", "\xe2\x95\x94", "\xc9"},
      {"no CP437 code", "\xe2\x82\xac\xf0\x9f\x98\x80", "??"},
      {"stray continuation",
       "a\x80"
       "b",
       "a?b"},
      {"cut short by a key",
       "\xc3"
       "a",
       "a"},
  };
  for (const auto& c : cases) {
    for (std::size_t split = 0; split <= c.utf8.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
      Utf8InputFilter filter;
      std::string out;
      filter.Feed(c.utf8.substr(0, split), out);
      filter.Feed(c.utf8.substr(split), out);
      EXPECT_EQ(out, c.cp437);
    }
  }
}

TEST(Charset, EveryHighByteComesBackAsItself) {
  std::string all;
  for (int code = 128; code < 256; ++code) all += static_cast<char>(code);
  std::string utf8;
  AppendCp437AsUtf8(all, utf8);
  Utf8InputFilter filter;
  std::string back;
  filter.Feed(utf8, back);
  EXPECT_EQ(back, all);
}

TEST(AsciiCase, FoldsOnlyTheAsciiLetters) {
  // CP437's accented letters (0x80 e-cedilla ... 0x9A U-umlaut) and the bytes
  // beside A-Z and a-z stay as they are.
  const std::string mixed = "Az@[`{\x80\x81\x9A\xE1";
  EXPECT_EQ(AsciiUpperCase(mixed), "AZ@[`{\x80\x81\x9A\xE1");
  EXPECT_EQ(AsciiLowerCase(mixed), "az@[`{\x80\x81\x9A\xE1");
}

}  // namespace
}  // namespace kestra
