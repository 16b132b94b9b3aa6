/*
 * Checks the caller's character conversion both ways: AppendCp437AsUtf8 for what is sent,
 * Utf8InputFilter for what is typed. The filter keeps the start of a UTF-8 character between Feed
 * calls until the rest arrives, a byte shows it is no such character, or its time runs out; in the
 * last two cases the held bytes come out unchanged as CP437 keys. The tests pass the time in
 * themselves, so none has to sleep. ASCII case folding is tested at the end.
 */
#include "platform/codec/charset.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/codec/ascii_case.h"

namespace kestra {
namespace {

// Bytes below 0x80 pass through unchanged, which keeps escape sequences and line ends working;
// higher bytes become two or three UTF-8 bytes.
TEST(Charset, SentBytesAboveAsciiBecomeTheirGlyphs) {
  struct Case {
    const char* name;
    // A std::string rather than a char pointer, because the controls case holds a zero byte and
    // needs its explicit length of 6.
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
    // The leading "x" proves that the function appends and does not overwrite what the caller had
    // collected.
    std::string out = "x";
    AppendCp437AsUtf8(c.cp437, out);
    EXPECT_EQ(out, "x" + c.utf8);
  }
}

using Clock = Utf8InputFilter::Clock;
using namespace std::chrono_literals;
// When the bytes arrive; only the cases about time move it on.
const Clock::time_point kArrived{1h};

// Valid and invalid input part ways here: a well-formed character without a CP437 code is dropped,
// but bytes that cannot be UTF-8 are kept. In E2 95 C3 A9 the first two bytes come out as they are
// once C3 breaks the sequence, then C3 A9 still becomes 82.
TEST(Charset, TypedUtf8ArrivesAsCp437SplitAnywhere) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string cp437;
  } cases[] = {
      {"ascii", "Yes\r", "Yes\r"},
      {"e acute", "\xc3\xa9", "\x82"},
      {"mixed", "caf\xc3\xa9 \xc3\xbc!", "caf\x82 \x81!"},
      {"Zurich", "Z\xc3\xbcrich", "Z\x81rich"},
      {"box drawing typed back", "\xe2\x95\x94", "\xc9"},
      {"look-alike Greek beta", "\xce\xb2", "\xe1"},
      {"no CP437 code: dropped", "a\xe2\x82\xac\xf0\x9f\x98\x80z", "az"},
      {"stray continuation stays a CP437 key",
       "a\x80"
       "b",
       "a\x80"
       "b"},
      {"CP437 letters that are no UTF-8", "\x82\x81\x8e\xa4", "\x82\x81\x8e\xa4"},
      {"lead cut short by a key",
       "\xc3"
       "a",
       "\xc3"
       "a"},
      {"lead cut short by another character", "\xe2\x95\xc3\xa9", "\xe2\x95\x82"},
      {"overlong slash", "\xc0\xaf", "\xc0\xaf"},
      {"overlong three-byte form", "\xe0\x80\xaf", "\xe0\x80\xaf"},
      {"surrogate", "\xed\xa0\x80", "\xed\xa0\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\xf4\x90\x80\x80"},
      {"never a lead", "\xf5\xff\xfe", "\xf5\xff\xfe"},
  };
  for (const auto& c : cases) {
    // Splits at 0 and at the full size make one of the two feeds empty, which must change nothing.
    // For C3 A9, split 1 makes the filter carry C3 over to the second call.
    for (std::size_t split = 0; split <= c.utf8.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
      Utf8InputFilter filter;
      std::string out;
      filter.Feed(c.utf8.substr(0, split), kArrived, out);
      filter.Feed(c.utf8.substr(split), kArrived, out);
      // Releases what is still held, so the comparison accounts for the whole input.
      filter.Expire(kArrived + Utf8InputFilter::kCompletionTime, out);
      EXPECT_EQ(out, c.cp437);
    }
  }
}

// A lead byte whose character does not follow within the moment is the CP437
// key it is; the caller sees it then, not at the next key.
TEST(Charset, BegunCharacterGivenUpAfterAMoment) {
  // Times are built from the filter's own constant, so the cases follow it if it changes, as long
  // as it stays above 10 ms.
  const Clock::duration moment = Utf8InputFilter::kCompletionTime;
  struct Piece {
    std::string bytes;
    // Offset from kArrived, not from the piece before.
    Clock::duration at;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    Clock::duration lookAt;  // Expire then
    std::string cp437;
  } cases[] = {
      {.name = "lone lead, moment not over",
       .pieces = {{"\xc3", 0ms}},
       .lookAt = moment - 1ms,
       .cp437 = ""},
      {.name = "lone lead, moment over",
       .pieces = {{"\xc3", 0ms}},
       .lookAt = moment,
       .cp437 = "\xc3"},
      {.name = "rest in time",
       .pieces = {{"\xc3", 0ms}, {"\xa9", moment - 1ms}},
       .lookAt = 10 * moment,
       .cp437 = "\x82"},
      {.name = "rest too late",
       .pieces = {{"\xc3", 0ms}, {"\xa9", moment}},
       .lookAt = 10 * moment,
       .cp437 = "\xc3\xa9"},
      {.name = "two of three bytes, then too late",
       .pieces = {{"\xe2\x95", 0ms}, {"\x94", moment + 5ms}},
       .lookAt = 10 * moment,
       .cp437 = "\xe2\x95\x94"},
      {.name = "the moment counts from the lead",
       .pieces = {{"\xe2", 0ms}, {"\x95", moment - 10ms}},
       .lookAt = moment,
       .cp437 = "\xe2\x95"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Utf8InputFilter filter;
    std::string out;
    // Expire is not called between pieces, so Feed has to notice lateness itself. A9 arriving
    // exactly at the limit is too late: C3 is given up first and A9 then passes as a key of its
    // own. One millisecond earlier the pair becomes 82.
    for (const Piece& piece : c.pieces) filter.Feed(piece.bytes, kArrived + piece.at, out);
    filter.Expire(kArrived + c.lookAt, out);
    EXPECT_EQ(out, c.cp437);
    // Due holds a value only while a character is pending, which here is the one case that expects
    // no output yet.
    EXPECT_EQ(filter.Due().has_value(), c.cp437.empty()) << "begun until given up or whole";
  }
  Utf8InputFilter filter;
  std::string out;
  EXPECT_FALSE(filter.Due().has_value());
  filter.Feed("\xf0\x9f", kArrived, out);
  EXPECT_EQ(filter.Due(), kArrived + moment) << "the idle wait wakes for it";
}

// The round trip works only if the 128 high codes have distinct glyphs and the filter maps them
// back. There is no Expire, so a character left pending would show up as a missing byte.
TEST(Charset, EveryHighByteComesBackAsItself) {
  std::string all;
  for (int code = 128; code < 256; ++code) all += static_cast<char>(code);
  std::string utf8;
  AppendCp437AsUtf8(all, utf8);
  Utf8InputFilter filter;
  std::string back;
  filter.Feed(utf8, kArrived, back);
  EXPECT_EQ(back, all);
}

// One letter of either case lets both calls show a change and a letter left alone. 0x81 and 0x9A
// are the small and capital U-umlaut, yet neither turns into the other.
TEST(AsciiCase, FoldsOnlyTheAsciiLetters) {
  // CP437's accented letters (0x80 e-cedilla ... 0x9A U-umlaut) and the bytes
  // beside A-Z and a-z stay as they are.
  const std::string mixed = "Az@[`{\x80\x81\x9A\xE1";
  EXPECT_EQ(AsciiUpperCase(mixed), "AZ@[`{\x80\x81\x9A\xE1");
  EXPECT_EQ(AsciiLowerCase(mixed), "az@[`{\x80\x81\x9A\xE1");
}

}  // namespace
}  // namespace kestra
