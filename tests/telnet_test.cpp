/*
 * Feeds hand-written telnet byte streams to TelnetDecoder and checks the two things that come out:
 * the caller's keys, and the bytes to send back in answer to option requests. The cases sit in
 * tables and each run gets a fresh decoder, because option state and a half-read command outlive a
 * call to Feed. Arrival times are passed in with the bytes, so the two-second limit on a
 * subnegotiation is tested without sleeping. The last tests turn to what the door sends: its own
 * offer of options, and the escaping of outgoing data.
 */
#include "platform/line/telnet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kestra {
namespace {

// Feed appends to both strings and clears neither, so one Decoded gathers the output of a whole
// run of calls and is compared with the total expected.
struct Decoded {
  std::string data;
  std::string replies;
};

// A moment the bytes arrived at; the cases that are not about time keep it.
const TelnetDecoder::Clock::time_point kArrived{std::chrono::hours(1)};

// A split of 0 or of the full length is allowed: substr then yields an empty piece for one of the
// two calls, so an empty read has to leave the result unchanged too.
Decoded FeedInTwo(const std::string& received, std::size_t split) {
  TelnetDecoder decoder;
  Decoded out;
  decoder.Feed(received.substr(0, split), kArrived, out.data, out.replies);
  decoder.Feed(received.substr(split), kArrived, out.data, out.replies);
  return out;
}

// Every boundary falls between two calls here, so a three-byte command such as IAC DO ECHO has to
// be remembered across two of them; a single split can't show that.
Decoded FeedByteByByte(const std::string& received) {
  TelnetDecoder decoder;
  Decoded out;
  for (char c : received) decoder.Feed(std::string(1, c), kArrived, out.data, out.replies);
  return out;
}

// IAC and the verbs, spelled out so the table reads like the wire.
const std::string IAC = "\xff";
const std::string WILL = "\xfb";
const std::string WONT = "\xfc";
const std::string DO = "\xfd";
const std::string DONT = "\xfe";
const std::string SB = "\xfa";
const std::string SE = "\xf0";
// The trailing underscore keeps the name clear of the ECHO macro in termios.h.
const std::string ECHO_ = "\x01";
const std::string SGA = "\x03";
const std::string TTYPE = "\x18";
const std::string NAWS = "\x1f";
const std::string LINEMODE = "\x22";
// Built from a count and a character, because a string made from the literal "\0" would end at the
// terminator and be empty.
const std::string NUL(1, '\0');

// The result must not depend on where a read ends. With CR LF split after the CR, the CR has
// already gone out as a key, and the LF opening the next read must still be dropped. A command
// between the two breaks the pair, so that LF is kept. Inside a subnegotiation IACs count in
// pairs: five of them before SE are two escaped 255s and then the IAC that belongs to the end
// mark.
TEST(Telnet, EveryFormSplitAtEveryByte) {
  struct Case {
    const char* name;
    std::string received;
    std::string data;
    std::string replies;
  } cases[] = {
      {.name = "plain text", .received = "abc", .data = "abc", .replies = ""},
      {.name = "doubled IAC is 255",
       .received = "a" + IAC + IAC + "b",
       .data = "a\xff"
               "b",
       .replies = ""},
      {.name = "DO echo agreed",
       .received = "x" + IAC + DO + ECHO_ + "y",
       .data = "xy",
       .replies = IAC + WILL + ECHO_},
      {.name = "DO terminal type refused",
       .received = IAC + DO + TTYPE + "k",
       .data = "k",
       .replies = IAC + WONT + TTYPE},
      {.name = "DONT echo while it is off",
       .received = IAC + DONT + ECHO_,
       .data = "",
       .replies = ""},
      {.name = "WILL suppress go-ahead agreed",
       .received = IAC + WILL + SGA,
       .data = "",
       .replies = IAC + DO + SGA},
      {.name = "WILL window size agreed",
       .received = IAC + WILL + NAWS,
       .data = "",
       .replies = IAC + DO + NAWS},
      {.name = "WILL echo refused",
       .received = IAC + WILL + ECHO_,
       .data = "",
       .replies = IAC + DONT + ECHO_},
      {.name = "WILL linemode refused",
       .received = IAC + WILL + LINEMODE,
       .data = "",
       .replies = IAC + DONT + LINEMODE},
      {.name = "WONT while it is off",
       .received = "a" + IAC + WONT + TTYPE + "b",
       .data = "ab",
       .replies = ""},
      {.name = "window size report",
       .received = "1" + IAC + SB + NAWS + NUL + "P" + NUL + "\x18" + IAC + SE + "2",
       .data = "12",
       .replies = ""},
      {.name = "IAC IAC inside subnegotiation",
       .received = IAC + SB + NAWS + IAC + IAC + IAC + IAC + IAC + SE + "z",
       .data = "z",
       .replies = ""},
      {.name = "terminal type answer",
       .received = IAC + SB + TTYPE + NUL + "ANSI" + IAC + SE + "q",
       .data = "q",
       .replies = ""},
      {.name = "subnegotiation cut by a command",
       .received = IAC + SB + TTYPE + "AN" + IAC + DO + SGA + "k",
       .data = "k",
       .replies = IAC + WILL + SGA},
      {.name = "no-op and go-ahead",
       .received = "a" + IAC + "\xf1" + IAC + "\xf9" + "b",
       .data = "ab",
       .replies = ""},
      {.name = "CR LF", .received = "a\r\nb", .data = "a\rb", .replies = ""},
      {.name = "CR NUL", .received = "a\r" + NUL + "b", .data = "a\rb", .replies = ""},
      {.name = "CR alone", .received = "a\rb", .data = "a\rb", .replies = ""},
      {.name = "CR CR LF", .received = "\r\r\n", .data = "\r\r", .replies = ""},
      {.name = "LF and NUL alone", .received = "\n" + NUL, .data = "\n" + NUL, .replies = ""},
      {.name = "CR then command then LF",
       .received = "\r" + IAC + "\xf1" + "\n",
       .data = "\r\n",
       .replies = ""},
      {.name = "timing mark",
       .received = IAC + DO + "\x06",
       .data = "",
       .replies = IAC + WILL + "\x06"},
  };
  for (const auto& c : cases) {
    // The upper bound is inclusive, so the last round passes everything in the first call and
    // nothing in the second.
    for (std::size_t split = 0; split <= c.received.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
      Decoded got = FeedInTwo(c.received, split);
      EXPECT_EQ(got.data, c.data);
      EXPECT_EQ(got.replies, c.replies);
    }
    SCOPED_TRACE(std::string(c.name) + ", byte by byte");
    Decoded got = FeedByteByByte(c.received);
    EXPECT_EQ(got.data, c.data);
    EXPECT_EQ(got.replies, c.replies);
  }
}

// IAC SB without IAC SE: given up once it has run two seconds, and what
// follows is keys again. However long one grows, none of it is ever typed.
TEST(Telnet, SubnegotiationThatNeverEndsIsGivenUp) {
  using namespace std::chrono_literals;
  // The payload has no IAC in it, so nothing inside can end the subnegotiation early.
  const std::string overlong(1000, 'x');
  struct Piece {
    std::string bytes;
    // Offset from kArrived, not from the piece before; the offsets within a case must not go
    // backwards.
    TelnetDecoder::Clock::duration at;
  };
  // The limit is reached at exactly two seconds: bytes at 1999 ms are still swallowed, the same
  // bytes at 2000 ms are keys. Bytes in between don't restart the count: with IAC SB at 0 ms, "11"
  // at 1500 ms is dropped and "yes" at 2100 ms is typed. After a proper end the next IAC SB is
  // timed afresh, so one begun at 200 ms is over by 2300 ms.
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    std::string data;
  } cases[] = {
      {"still inside before two seconds", {{"a" + IAC + SB + TTYPE, 0ms}, {"bcd", 1999ms}}, "a"},
      {"keys again after two seconds", {{"a" + IAC + SB + TTYPE, 0ms}, {"bcd", 2s}}, "abcd"},
      {"the two seconds count from IAC SB",
       {{IAC + SB + NAWS, 0ms}, {"11", 1500ms}, {"yes\r", 2100ms}},
       "yes\r"},
      {"an ended one leaves nothing to time",
       {{IAC + SB + NAWS + "1234" + IAC + SE, 0ms},
        {"ok", 100ms},
        {IAC + SB + TTYPE, 200ms},
        {"late", 2300ms}},
       "oklate"},
      {"an overlong one is never typed",
       {{IAC + SB + TTYPE + overlong + "keys", 0ms}, {"k", 2s}},
       "k"},
      {"an overlong one ends at IAC SE", {{IAC + SB + TTYPE + overlong + IAC + SE + "k", 0ms}}, "k"},
      {"an overlong one across reads",
       {{IAC + SB + TTYPE + overlong.substr(0, 100), 0ms},
        {overlong.substr(100) + IAC + SE + "ab", 10ms}},
       "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetDecoder decoder;
    Decoded out;
    for (const Piece& piece : c.pieces) {
      decoder.Feed(piece.bytes, kArrived + piece.at, out.data, out.replies);
    }
    EXPECT_EQ(out.data, c.data);
    // Giving up is silent: the peer is sent nothing about it.
    EXPECT_EQ(out.replies, "");
  }
}

// An answer is due when a request changes an option or is refused. Answering a mere confirmation
// could set two ends acknowledging each other without end. In "on then off" DO gets WILL, the
// first DONT gets WONT and the second gets nothing. The two directions keep separate state, so DO
// SGA and WILL SGA are each answered once. A timing mark is an event with no state to compare, so
// it is answered each time.
TEST(Telnet, AnswersOnlyWhenAnOptionChanges) {
  struct Case {
    const char* name;
    std::string received;
    std::string replies;
  } cases[] = {
      {"asked twice", IAC + DO + ECHO_ + IAC + DO + ECHO_, IAC + WILL + ECHO_},
      {"on then off", IAC + DO + ECHO_ + IAC + DONT + ECHO_ + IAC + DONT + ECHO_,
       IAC + WILL + ECHO_ + IAC + WONT + ECHO_},
      {"each request refused, no answer to the peer's own no",
       IAC + WILL + TTYPE + IAC + WILL + TTYPE + IAC + WONT + TTYPE,
       IAC + DONT + TTYPE + IAC + DONT + TTYPE},
      {"ours and theirs apart", IAC + DO + SGA + IAC + WILL + SGA + IAC + DO + SGA,
       IAC + WILL + SGA + IAC + DO + SGA},
      {"timing mark every time", IAC + DO + "\x06" + IAC + DO + "\x06",
       IAC + WILL + "\x06" + IAC + WILL + "\x06"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FeedByteByByte(c.received).replies, c.replies);
    EXPECT_EQ(FeedByteByByte(c.received).data, "");
  }
}

// The door's offer: WILL ECHO and WILL SUPPRESS-GO-AHEAD once; the peer's
// DO is its answer and is never answered, its DONT a refusal; an option the
// peer has already had the door turn on is not offered again.
TEST(Telnet, TheDoorsOfferAndItsAnswers) {
  struct Case {
    const char* name;
    std::string before;  // what the peer sent before the offer
    std::string after;   // what the peer sent after it
    // The exact bytes Offer writes, kept apart from the replies that Feed writes before and after
    // it.
    std::string offer;
    std::string replies;
    // One open option is enough: with SGA agreed and echo unanswered this is still true. A refusal
    // settles an option as well as an agreement does, and a DO that comes after the refusal is a
    // new request, which gets its WILL.
    bool awaiting;  // an answer is still due at the end
  } cases[] = {
      {.name = "no answer yet",
       .before = "",
       .after = "",
       .offer = IAC + WILL + ECHO_ + IAC + WILL + SGA,
       .replies = "",
       .awaiting = true},
      {.name = "both agreed",
       .before = "",
       .after = IAC + DO + ECHO_ + IAC + DO + SGA,
       .offer = IAC + WILL + ECHO_ + IAC + WILL + SGA,
       .replies = "",
       .awaiting = false},
      {.name = "agreed twice",
       .before = "",
       .after = IAC + DO + ECHO_ + IAC + DO + SGA + IAC + DO + ECHO_ + IAC + DO + SGA,
       .offer = IAC + WILL + ECHO_ + IAC + WILL + SGA,
       .replies = "",
       .awaiting = false},
      {.name = "echo refused",
       .before = "",
       .after = IAC + DONT + ECHO_ + IAC + DO + SGA,
       .offer = IAC + WILL + ECHO_ + IAC + WILL + SGA,
       .replies = "",
       .awaiting = false},
      {.name = "one answered",
       .before = "",
       .after = IAC + DO + SGA,
       .offer = IAC + WILL + ECHO_ + IAC + WILL + SGA,
       .replies = "",
       .awaiting = true},
      {.name = "refused, then asked for",
       .before = "",
       .after = IAC + DONT + ECHO_ + IAC + DONT + SGA + IAC + DO + ECHO_,
       .offer = IAC + WILL + ECHO_ + IAC + WILL + SGA,
       .replies = IAC + WILL + ECHO_,
       .awaiting = false},
      {.name = "on before the offer",
       .before = IAC + DO + ECHO_,
       .after = IAC + DO + SGA,
       .offer = IAC + WILL + SGA,
       .replies = IAC + WILL + ECHO_,
       .awaiting = false},
      {.name = "the peer's own requests still answered",
       .before = "",
       .after = IAC + DO + ECHO_ + IAC + WILL + NAWS + IAC + DO + TTYPE + IAC + DO + SGA,
       .offer = IAC + WILL + ECHO_ + IAC + WILL + SGA,
       .replies = IAC + DO + NAWS + IAC + WONT + TTYPE,
       .awaiting = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetDecoder decoder;
    Decoded out;
    // Must come before Offer, since an option turned on here has to be missing from the offer.
    decoder.Feed(c.before, kArrived, out.data, out.replies);
    std::string offer;
    decoder.Offer(offer);
    EXPECT_EQ(offer, c.offer);
    for (char byte : c.after) decoder.Feed(std::string(1, byte), kArrived, out.data, out.replies);
    EXPECT_EQ(out.replies, c.replies);
    EXPECT_EQ(out.data, "");
    EXPECT_EQ(decoder.AwaitingAnswers(), c.awaiting);
  }
}

TEST(Telnet, OutgoingIacIsDoubled) {
  // Only 255 is doubled. The verbs 0xfe and 0xfd mean something after an IAC alone, so they pass
  // as they are, and so does CR LF. The literals break before "b" because b is a hex digit and
  // would be read as part of the escape.
  struct Case {
    std::string bytes;
    std::string sent;
  } cases[] = {{"", ""},
               {"abc", "abc"},
               {"\xff", "\xff\xff"},
               {"a\xff\xff"
                "b",
                "a\xff\xff\xff\xff"
                "b"},
               {"\xfe\xfd\r\n", "\xfe\xfd\r\n"}};
  for (const auto& c : cases) {
    // Text already in the buffer shows that the escaped bytes are appended and that earlier
    // content is left alone.
    std::string out = "keep:";
    AppendTelnetEscaped(c.bytes, out);
    EXPECT_EQ(out, "keep:" + c.sent);
  }
}

}  // namespace
}  // namespace kestra
