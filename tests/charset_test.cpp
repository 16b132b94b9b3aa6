/*
 * Tests the converters between the door's CP437 bytes and a UTF-8 caller's terminal, and the ASCII
 * case folding. Utf8Output takes the door's bytes and appends UTF-8; Utf8InputFilter takes typed
 * UTF-8 with the time it arrived and appends CP437. Both carry state from one call to the next, so
 * the tables of whole strings cut each input at each place and feed the two halves to a fresh
 * object. The filter holds a begun character until it is whole, turns out invalid or runs out of
 * time, and it takes that time from its caller, so the tests need no waiting.
 */
#include "platform/line/charset.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/text/ascii_case.h"

namespace kestra {
namespace {

// What a UTF-8 caller's terminal gets of a screen: the pictures the sysop's
// screen draws for the low codes go out as their glyphs to an ANSI or ASCII
// caller, never inside a sequence, a tune or an AVATAR command, and never to
// an AVATAR caller, whose terminal acts on them; 127's house goes to both.
TEST(Charset, Utf8OutputDrawsWhatTheSysopsScreenDraws) {
  struct Case {
    const char* name;
    std::string cp437;
    std::string pictures;  // to an ANSI or ASCII caller
    std::string avatar;    // to an AVATAR caller
  } cases[] = {
      {"heart, arrows and house", "\x03\x10\x11\x1e\x1f\x7f",
       "\xe2\x99\xa5\xe2\x96\xba\xe2\x97\x84\xe2\x96\xb2\xe2\x96\xbc\xe2\x8c\x82",
       "\x03\x10\x11\x1e\x1f\xe2\x8c\x82"},
      {"smileys, suits and the male sign", "\x01\x02\x04\x05\x06\x0b",
       "\xe2\x98\xba\xe2\x98\xbb\xe2\x99\xa6\xe2\x99\xa3\xe2\x99\xa0\xe2\x99\x82",
       "\x01\x02\x04\x05\x06\x0b"},
      {"codes a terminal acts on stay", std::string("\x07\x08\x09\x0a\x0c\x0d\0", 7),
       std::string("\x07\x08\x09\x0a\x0c\x0d\0", 7), std::string("\x07\x08\x09\x0a\x0c\x0d\0", 7)},
      {"high bytes become glyphs for both", "\xc9\xcd\xbb", "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97",
       "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97"},
      {"shades and block", "\xb0\xb1\xb2\xdb", "\xe2\x96\x91\xe2\x96\x92\xe2\x96\x93\xe2\x96\x88",
       "\xe2\x96\x91\xe2\x96\x92\xe2\x96\x93\xe2\x96\x88"},
      {"accented letters", "\x82\x81\x8e", "\xc3\xa9\xc3\xbc\xc3\x84", "\xc3\xa9\xc3\xbc\xc3\x84"},
      {"no-break space", "\xff", "\xc2\xa0", "\xc2\xa0"},
      {"a colour sequence and a line end pass", "\x1b[1;33mHi\r\n", "\x1b[1;33mHi\r\n",
       "\x1b[1;33mHi\r\n"},
      {"inside an escape sequence nothing changes", "\x1b[1;3\x03m\x03", "\x1b[1;3\x03m\xe2\x99\xa5",
       "\x1b[1;3\x03m\x03"},
      {"the byte after a lone escape is the sequence's", "\x1b\x03\x03", "\x1b\x03\xe2\x99\xa5",
       "\x1b\x03\x03"},
      {"a tune's notes are sent as written, up to its end", "\x1b[MFT120\x03\xb0\x0e\x03",
       "\x1b[MFT120\x03\xb0\x0e\xe2\x99\xa5", "\x1b[MFT120\x03\xb0\x0e\x03"},
      {"ESC [ M without F is no tune", "\x1b[M\x03", "\x1b[M\xe2\x99\xa5", "\x1b[M\x03"},
      {"an escape ends a tune", "\x1b[MF\x1b[0m\x03", "\x1b[MF\x1b[0m\xe2\x99\xa5",
       "\x1b[MF\x1b[0m\x03"},
      {"AVATAR attribute with blink is sent as it is", "\x16\x01\x8f\x03",
       "\x16\x01\x8f\xe2\x99\xa5", "\x16\x01\x8f\x03"},
      {"AVATAR go-to and repeat", "\x16\x08\x05\x0a\x19\xb0\x03\x03",
       "\x16\x08\x05\x0a\x19\xb0\x03\xe2\x99\xa5", "\x16\x08\x05\x0a\x19\xb0\x03\x03"},
      {"AVATAR repeat pattern", "\x16\x19\x02\x03\xb0\x04\x03", "\x16\x19\x02\x03\xb0\x04\xe2\x99\xa5",
       "\x16\x19\x02\x03\xb0\x04\x03"},
      {"AVATAR command without arguments", "\x16\x03\x03", "\x16\x03\xe2\x99\xa5", "\x16\x03\x03"},
      {"no AVATAR command: the byte is text", "\x16\x1e", "\x16\xe2\x96\xb2", "\x16\x1e"},
  };
  for (const auto& c : cases) {
    // The flag given to Utf8Output is what separates the two kinds of caller. As text, byte 03
    // becomes the heart, e2 99 a5, when it is true and stays 03 when it is false, while 7f becomes
    // the house either way.
    for (const bool pictures : {true, false}) {
      const std::string& expected = pictures ? c.pictures : c.avatar;
      // A sequence cut between two prints goes on in the next.
      for (std::size_t split = 0; split <= c.cp437.size(); ++split) {
        // Split 0 makes the first piece empty and a split at the full length the second, so an
        // empty Append must change nothing. In "ESC [ M 03" split 3 stops right after the M, where
        // only the next byte tells whether a tune has begun.
        SCOPED_TRACE(std::string(c.name) + (pictures ? ", ANSI" : ", AVATAR") + ", split at " +
                     std::to_string(split));
        // A new converter for each split: one that ended the last round inside a sequence would
        // take the first bytes of this round as the sequence's own.
        Utf8Output output(pictures);
        std::string out;
        output.Append(c.cp437.substr(0, split), out);
        output.Append(c.cp437.substr(split), out);
        EXPECT_EQ(out, expected);
      }
    }
  }
}

using Clock = Utf8InputFilter::Clock;
using namespace std::chrono_literals;
// When the bytes arrive; only the cases about time move it on.
const Clock::time_point kArrived{1h};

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
  // Both halves carry the same arrival time, so a cut never runs out the moment: c3 and a9 fed
  // apart still join to 82. Expire then gives up anything still held, so a byte stuck in the
  // filter would be missing from neither the output nor the comparison.
  for (const auto& c : cases) {
    for (std::size_t split = 0; split <= c.utf8.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
      Utf8InputFilter filter;
      std::string out;
      filter.Feed(c.utf8.substr(0, split), kArrived, out);
      filter.Feed(c.utf8.substr(split), kArrived, out);
      filter.Expire(kArrived + Utf8InputFilter::kCompletionTime, out);
      EXPECT_EQ(out, c.cp437);
    }
  }
}

// A lead byte whose character does not follow within the moment is the CP437
// key it is; the caller sees it then, not at the next key.
TEST(Charset, BegunCharacterGivenUpAfterAMoment) {
  // Taken from the filter, so the cases follow the limit if it changes. The limit itself is
  // already too late: at moment - 1ms a lead is still held, at moment it is given up.
  const Clock::duration moment = Utf8InputFilter::kCompletionTime;
  struct Piece {
    std::string bytes;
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
    // Feed must look at the time before it joins bytes. With a9 arriving at the full moment, c3 is
    // given up first and a9 then stands alone, so c3 a9 comes out instead of 82.
    for (const Piece& piece : c.pieces) filter.Feed(piece.bytes, kArrived + piece.at, out);
    filter.Expire(kArrived + c.lookAt, out);
    EXPECT_EQ(out, c.cp437);
    // An empty expected text means the lead is still held, and just then Due has a time. In the
    // other cases the bytes have come out, whole or given up, and a Due left standing would wake
    // the idle wait for nothing.
    EXPECT_EQ(filter.Due().has_value(), c.cp437.empty()) << "begun until given up or whole";
  }
  Utf8InputFilter filter;
  std::string out;
  EXPECT_FALSE(filter.Due().has_value());
  filter.Feed("\xf0\x9f", kArrived, out);
  EXPECT_EQ(filter.Due(), kArrived + moment) << "the idle wait wakes for it";
}

// The 128 codes go through as one string, so the round trip also shows that no two of them share a
// glyph: 82 goes out as c3 a9 and must come back as 82. There is no Expire here, since complete
// characters must leave nothing held.
TEST(Charset, EveryHighByteComesBackAsItself) {
  std::string all;
  for (int code = 128; code < 256; ++code) all += static_cast<char>(code);
  std::string utf8;
  Utf8Output().Append(all, utf8);
  Utf8InputFilter filter;
  std::string back;
  filter.Feed(utf8, kArrived, back);
  EXPECT_EQ(back, all);
}

TEST(AsciiCase, FoldsOnlyTheAsciiLetters) {
  // CP437's accented letters (0x80 e-cedilla ... 0x9A U-umlaut) and the bytes
  // beside A-Z and a-z stay as they are.
  const std::string mixed = "Az@[`{\x80\x81\x9A\xE1";
  // In CP437 81 and 9A are the small and capital form of one letter, so a fold that knew the code
  // page would turn 81 into 9A here and 9A into 81 in the next line. The signs @ [ ` { lie
  // directly beside the letter ranges and catch a bound that is off by one.
  EXPECT_EQ(AsciiUpperCase(mixed), "AZ@[`{\x80\x81\x9A\xE1");
  EXPECT_EQ(AsciiLowerCase(mixed), "az@[`{\x80\x81\x9A\xE1");
}

}  // namespace
}  // namespace kestra
