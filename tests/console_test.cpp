// The sysop's console: what the renderer sends a terminal, read back by a
// small terminal model, and the keys a terminal sends through a real
// pseudo-terminal, decoded.
#include "platform/linux/console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "door/local_screen.h"
#include "platform/pc/video_ops.h"
#include "platform/text/cp437.h"
#include "tests/support/fd_reading.h"
#include "tests/support/vt_terminal.h"

namespace kestra {
namespace {

// A terminal as far as the renderer drives one: cursor position, SGR colours
// and blink, cursor visibility, clear screen, UTF-8 text. Anything else the
// renderer sends fails the test.
class TerminalModel {
 public:
  struct Cell {
    char32_t glyph = U' ';
    int foreground = 7;  // PC colour numbers
    int background = 0;
    bool blink = false;
  };

  // Stored row by row from index 0, while row and column count from 1: row 3, column 10 is at 2 *
  // 80 + 9 = 169.
  std::array<Cell, 25 * 80> cells{};
  int row = 1, column = 1;
  bool cursorVisible = true;
  int glyphsWritten = 0;

  // Text goes to the cell at the cursor in the current colours; escape sequences go to Sequence.
  // The UTF-8 decoder lives for one call, so a draw has to be fed whole: a character or sequence
  // split over two calls is not joined. A failed assertion here or in Sequence returns from that
  // function alone, so the test goes on with its later checks.
  void Feed(std::string_view bytes) {
    std::size_t i = 0;
    Utf8Decoder utf8;
    while (i < bytes.size()) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte == 0x1B) {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[') << "only CSI sequences expected";
        // The final byte of a CSI sequence is in 0x40 to 0x7E; digits, the semicolon and the
        // question mark lie below. For ESC [0;93;44m the parameters passed on are 0;93;44 and the
        // final byte is m.
        std::size_t end = i + 2;
        while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
        ASSERT_LT(end, bytes.size());
        Sequence(bytes.substr(i + 2, end - i - 2), bytes[end]);
        i = end + 1;
        continue;
      }
      ASSERT_GE(byte, 0x20) << "raw control byte " << int(byte) << " reached the terminal";
      ++i;
      const long glyph = utf8.Feed(byte);
      if (glyph < 0) continue;
      ASSERT_TRUE(row >= 1 && row <= 25 && column >= 1 && column <= 80);
      Cell& cell = cells[(row - 1) * 80 + (column - 1)];
      cell = Cell{static_cast<char32_t>(glyph), foreground_, background_, blink_};
      ++glyphsWritten;
      // The cursor stays in column 80 after a glyph there. Where a real terminal goes next depends
      // on its wrapping, so a renderer that relied on it would write its next glyph over column 80
      // here and fail.
      if (column < 80) ++column;
    }
  }

 private:
  // Starts from one zero, so empty parameters give {0} and 0;93;44 gives {0, 93, 44}. Expects
  // digits and semicolons; the ?25 form is dealt with before this is called.
  static std::vector<int> Numbers(std::string_view text) {
    std::vector<int> numbers{0};
    for (char c : text) {
      if (c == ';') {
        numbers.push_back(0);
      } else {
        numbers.back() = numbers.back() * 10 + (c - '0');
      }
    }
    return numbers;
  }

  void Sequence(std::string_view parameters, char final) {
    // ANSI and PC number the colours with red and blue exchanged: ANSI 1 is red and PC 4, ANSI 4
    // is blue and PC 1. Yellow and cyan swap likewise.
    static constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    if (parameters == "?25" && (final == 'h' || final == 'l')) {
      cursorVisible = final == 'h';
      return;
    }
    const std::vector<int> numbers = Numbers(parameters);
    switch (final) {
      case 'H':
        row = std::max(numbers[0], 1);
        column = numbers.size() > 1 ? std::max(numbers[1], 1) : 1;
        return;
      case 'J':
        ASSERT_EQ(numbers[0], 2);
        cells.fill(Cell{U' ', 7, 0, false});
        return;
      case 'm':
        // Applied from left to right, so a leading 0 clears what was set before. 0;93;44 gives
        // foreground 8 + 6 = 14 and background 1, which is PC attribute 0x1E.
        for (int n : numbers) {
          if (n == 0) {
            foreground_ = 7, background_ = 0, blink_ = false;
          } else if (n == 5) {
            blink_ = true;
          } else if (n >= 30 && n <= 37) {
            foreground_ = kAnsiToPc[n - 30];
          } else if (n >= 90 && n <= 97) {
            foreground_ = 8 + kAnsiToPc[n - 90];
          } else if (n >= 40 && n <= 47) {
            background_ = kAnsiToPc[n - 40];
          } else {
            FAIL() << "unexpected SGR " << n;
          }
        }
        return;
      default:
        FAIL() << "unexpected sequence final " << final;
    }
  }

  // The colours in force last from one Feed to the next, which is what lets a renderer leave out a
  // colour it has already sent.
  int foreground_ = 7, background_ = 0;
  bool blink_ = false;
};

// Compares the whole picture and the cursor. A PC attribute holds the foreground in bits 0 to 3,
// the background in bits 4 to 6 and blink in bit 7: 0x8C is foreground 12 on background 0,
// blinking.
void ExpectShows(const TerminalModel& terminal, const VideoBuffer& video) {
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      const VideoCell& cell = video.At(r, c);
      const TerminalModel::Cell& shown = terminal.cells[(r - 1) * 80 + (c - 1)];
      ASSERT_EQ(shown.glyph, Cp437ToUnicode(cell.character)) << r << "," << c;
      ASSERT_EQ(shown.foreground, cell.attribute & 0x0F) << r << "," << c;
      ASSERT_EQ(shown.background, (cell.attribute >> 4) & 0x07) << r << "," << c;
      ASSERT_EQ(shown.blink, (cell.attribute & 0x80) != 0) << r << "," << c;
    }
  }
  EXPECT_EQ(terminal.row, video.cursorRow);
  EXPECT_EQ(terminal.column, video.cursorColumn);
  EXPECT_EQ(terminal.cursorVisible, video.cursorVisible);
}

TEST(ScreenRendererTest, EveryCodeAndAttributeIsShownAsItsGlyphAndColours) {
  VideoBuffer video;
  VideoClearAll(video);
  // All 256 codes, each with a different attribute, escape and control codes
  // among them.
  for (int code = 0; code < 256; ++code) {
    // Fills rows 1 to 4: code 27, the escape code, stands at row 1, column 28 with attribute 228,
    // and code 255 at row 4, column 16 with attribute 0.
    video.At(1 + code / VideoBuffer::kColumns, 1 + code % VideoBuffer::kColumns) =
        VideoCell{static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(255 - code)};
  }
  video.cursorRow = 24;
  video.cursorColumn = 80;
  ScreenRenderer renderer;
  std::string out;
  renderer.Draw(video, out);
  TerminalModel terminal;
  terminal.Feed(out);
  ExpectShows(terminal, video);
}

// The local screen scrolls by moving rows in the video buffer's row table;
// the terminal must still get each row where it now stands, drawn whole and
// drawn as changes, and the status row below the window must stay put.
TEST(ScreenRendererTest, AScrolledScreenIsDrawnRowByRowInItsNewOrder) {
  VideoBuffer video;
  VideoClearAll(video);
  VideoWrite(video, "status", 24, 1, 0x70);
  LocalScreen screen;
  screen.video = &video;
  ResetLocalScreen(screen);
  const auto showLines = [&screen](int first, int last) {
    for (int line = first; line <= last; ++line) {
      LocalShow(screen, "\r\nline " + std::to_string(line));
    }
  };
  const auto rowText = [](const TerminalModel& terminal, int row) {
    std::string text;
    for (int column = 1; column <= 8; ++column) {
      text += static_cast<char>(terminal.cells[(row - 1) * 80 + (column - 1)].glyph);
    }
    return text;
  };
  ScreenRenderer renderer;
  TerminalModel terminal;
  std::string out;
  showLines(1, 30);  // the window (rows 1 to 23) has scrolled 8 times
  renderer.Draw(video, out);
  terminal.Feed(out);
  EXPECT_EQ(rowText(terminal, 1), "line 8  ");
  EXPECT_EQ(rowText(terminal, 23), "line 30 ");
  EXPECT_EQ(rowText(terminal, 24), "status  ");

  showLines(31, 35);
  out.clear();
  renderer.Draw(video, out);
  terminal.Feed(out);
  EXPECT_EQ(rowText(terminal, 1), "line 13 ");
  EXPECT_EQ(rowText(terminal, 22), "line 34 ");
  EXPECT_EQ(rowText(terminal, 23), "line 35 ");
  EXPECT_EQ(rowText(terminal, 24), "status  ");
  ExpectShows(terminal, video);
}

TEST(ScreenRendererTest, GlyphsAndColoursOfSomeCells) {
  VideoBuffer video;
  VideoClearAll(video);
  video.At(1, 1) = {0x01, 0x1E};    // ☺ yellow on blue
  video.At(2, 5) = {0xB2, 0x8C};    // ▓ light red on black, blinking
  video.At(25, 80) = {0x7F, 0x70};  // ⌂ black on light grey
  ScreenRenderer renderer;
  std::string out;
  renderer.Draw(video, out);
  EXPECT_NE(out.find("\x1b[0;93;44m\u263A"), std::string::npos);
  EXPECT_NE(out.find("\x1b[0;91;40;5m\u2593"), std::string::npos);
  EXPECT_NE(out.find("\x1b[0;30;47m\u2302"), std::string::npos);
}

TEST(ScreenRendererTest, OnlyChangedCellsAreRedrawn) {
  VideoBuffer video;
  VideoClearAll(video);
  VideoWrite(video, "Kestra", 3, 10, 0x0F);
  ScreenRenderer renderer;
  TerminalModel terminal;
  std::string out;
  renderer.Draw(video, out);
  terminal.Feed(out);
  EXPECT_EQ(terminal.glyphsWritten, 25 * 80);

  out.clear();
  renderer.Draw(video, out);
  EXPECT_EQ(out, "") << "nothing changed, nothing sent";

  // Column 12 holds the s of Kestra, so one cell in the middle of a word and one far away change,
  // and 2 glyphs may be sent.
  VideoWrite(video, "\xDB", 3, 12, 0x4E);
  VideoWrite(video, "!", 25, 1, 0x07);
  out.clear();
  terminal.glyphsWritten = 0;
  renderer.Draw(video, out);
  terminal.Feed(out);
  EXPECT_EQ(terminal.glyphsWritten, 2);
  ExpectShows(terminal, video);
}

TEST(ScreenRendererTest, CursorMovesAndHidesWithoutRedrawingCells) {
  VideoBuffer video;
  VideoClearAll(video);
  ScreenRenderer renderer;
  TerminalModel terminal;
  std::string out;
  renderer.Draw(video, out);
  terminal.Feed(out);

  video.cursorRow = 12;
  video.cursorColumn = 34;
  video.cursorVisible = false;
  out.clear();
  terminal.glyphsWritten = 0;
  renderer.Draw(video, out);
  terminal.Feed(out);
  EXPECT_EQ(terminal.glyphsWritten, 0);
  ExpectShows(terminal, video);
}

TEST(ScreenRendererTest, InvalidateRepaintsEverything) {
  VideoBuffer video;
  VideoClearAll(video);
  ScreenRenderer renderer;
  std::string out;
  renderer.Draw(video, out);
  // The renderer compares with what it sent last, so without this the second draw would send
  // nothing and the new viewer would stay blank.
  renderer.Invalidate();
  TerminalModel fresh;  // a viewer that has seen nothing yet
  out.clear();
  renderer.Draw(video, out);
  fresh.Feed(out);
  EXPECT_EQ(fresh.glyphsWritten, 25 * 80);
  ExpectShows(fresh, video);
}

// The renderer's bytes for one step of a call, from the screen drawn before.
struct EchoStep {
  const char* name;
  int row;  // the cell that changes; 0 for none
  int column;
  std::uint8_t character;
  std::uint8_t attribute;
  int cursorRow;  // where the door's cursor is after it
  int cursorColumn;
  std::string bytes;  // what the renderer sends for it
};

// The expected bytes depend on what the steps before left in the terminal: the cursor position and
// the colours. Backspace has to move to column 13, blank it and move back, because writing the
// blank steps the cursor on to 14. The z in column 80 needs no colour, as 0x1E is still in force
// from that blank, but the cursor is then placed outright.
TEST(ScreenRendererTest, AKeyEchoedIntoAFieldCostsItsGlyph) {
  VideoBuffer video;
  VideoClearAll(video);
  VideoWrite(video, "Name: ", 10, 5, 0x1E);
  video.cursorRow = 10;
  video.cursorColumn = 11;
  ScreenRenderer renderer;
  TerminalModel terminal;
  std::string out;
  renderer.Draw(video, out);
  terminal.Feed(out);
  // Each step goes on from the one before, as a caller's keys do.
  const EchoStep steps[] = {
      {.name = "first key: the field's colour, the terminal's cursor already there",
       .row = 10,
       .column = 11,
       .character = 'S',
       .attribute = 0x1E,
       .cursorRow = 10,
       .cursorColumn = 12,
       .bytes = "\x1b[0;93;44mS"},
      {.name = "next key in the same colour: the glyph alone",
       .row = 10,
       .column = 12,
       .character = 'a',
       .attribute = 0x1E,
       .cursorRow = 10,
       .cursorColumn = 13,
       .bytes = "a"},
      {.name = "a key in another colour",
       .row = 10,
       .column = 13,
       .character = 'm',
       .attribute = 0x70,
       .cursorRow = 10,
       .cursorColumn = 14,
       .bytes = "\x1b[0;30;47mm"},
      {.name = "backspace: one cell back blanked, the cursor stays on it",
       .row = 10,
       .column = 13,
       .character = ' ',
       .attribute = 0x1E,
       .cursorRow = 10,
       .cursorColumn = 13,
       .bytes = "\x1b[10;13H\x1b[0;93;44m \x1b[10;13H"},
      {.name = "the cursor alone moves",
       .row = 0,
       .column = 0,
       .character = 0,
       .attribute = 0,
       .cursorRow = 12,
       .cursorColumn = 1,
       .bytes = "\x1b[12;1H"},
      {.name = "nothing changes",
       .row = 0,
       .column = 0,
       .character = 0,
       .attribute = 0,
       .cursorRow = 12,
       .cursorColumn = 1,
       .bytes = ""},
      {.name = "a key in the last column: where the cursor waits is not known after it",
       .row = 12,
       .column = 80,
       .character = 'z',
       .attribute = 0x1E,
       .cursorRow = 13,
       .cursorColumn = 1,
       .bytes = "\x1b[12;80Hz\x1b[13;1H"},
      {.name = "the status line's clock in its own colour, the cursor back in the field",
       .row = 25,
       .column = 73,
       .character = '9',
       .attribute = 0x4E,
       .cursorRow = 13,
       .cursorColumn = 1,
       .bytes = "\x1b[25;73H\x1b[0;93;41m9\x1b[13;1H"},
  };
  for (const EchoStep& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.row != 0) video.At(step.row, step.column) = {step.character, step.attribute};
    video.cursorRow = step.cursorRow;
    video.cursorColumn = step.cursorColumn;
    out.clear();
    renderer.Draw(video, out);
    EXPECT_EQ(out, step.bytes);
    terminal.Feed(out);
    ExpectShows(terminal, video);
  }
}

TEST(ScreenRendererTest, LeavingPutsThePromptBelowThePictureOrHomeOnAClearedScreen) {
  VideoBuffer video;
  VideoClearAll(video);
  ScreenRenderer renderer;
  std::string out;
  // On a 25-row terminal, a line break on row 25 scrolls the picture up one row and leaves the
  // prompt on an empty row below it.
  EXPECT_EQ(renderer.LeaveSequence(), "\x1b[0m\x1b[?25h\x1b[25;1H\r\n") << "nothing drawn yet";
  renderer.Draw(video, out);
  EXPECT_EQ(renderer.LeaveSequence(), "\x1b[0m\x1b[?25h\x1b[2J\x1b[1;1H") << "a cleared screen";
  VideoWrite(video, "  Returning to BBS...", 25, 1, 0x1F);
  // The choice follows the screen last drawn: with text on row 25 the prompt goes below the
  // picture again, and the cursor being on row 12 makes no difference.
  video.cursorRow = 12;
  renderer.Draw(video, out);
  EXPECT_EQ(renderer.LeaveSequence(), "\x1b[0m\x1b[?25h\x1b[25;1H\r\n") << "a picture";
}

// --- keys through a pseudo-terminal ---

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    console_ = std::make_unique<Console>(std::make_unique<TerminalLink>(slave_, slave_, false));
    Drain();
  }
  void TearDown() override {
    console_.reset();
    close(master_);
    close(slave_);
  }

  // Bytes written to the master end arrive as typed input on the slave end. A string_view carries
  // its length, so a NUL byte can be typed too.
  void Type(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Keys as the console decodes them, waiting (at most a few seconds) until
  // `count` have come; a lone Esc comes only once nothing has followed it.
  std::vector<LocalKey> Keys(std::size_t count) {
    std::vector<LocalKey> keys;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (keys.size() < count && std::chrono::steady_clock::now() < giveUp) {
      std::vector<int> fds;
      console_->AddPollFds(fds);
      std::vector<pollfd> waits;
      for (int fd : fds) waits.push_back({fd, POLLIN, 0});
      // WaitTimeout is given 20 ms and returns how long to wait. The poll ends after that even
      // when nothing is typed, so ReadKeys runs again and an Esc held back can be released.
      poll(waits.data(), waits.size(),
           static_cast<int>(console_->WaitTimeout(std::chrono::milliseconds(20)).count()));
      console_->ReadKeys();
      while (auto key = console_->TakeKey()) keys.push_back(*key);
    }
    return keys;
  }

  // Whatever the console has written to the terminal so far.
  std::string Drain() { return testing::ReadUntilQuiet(master_, 50); }

  int master_ = -1;
  int slave_ = -1;
  std::unique_ptr<Console> console_;
};

// Character keys carry their code as a positive number and special keys their scan code negated,
// so cursor up is -72. The second member is true for a key pressed with Alt: Alt+X is {-45, true}.
constexpr LocalKey Plain(int code) {
  return {code, false};
}
constexpr LocalKey Extended(int scan) {
  return {-scan, false};
}
constexpr LocalKey Alt(int scan) {
  return {-scan, true};
}

// Different sequences for one key must give the same result: Home arrives as ESC [H, ESC OH, ESC
// [1~ or ESC [7~ and is scan code 71 in each. Modifiers in a sequence are lost, so ESC [1;5A is
// plain cursor up. UTF-8 characters are turned into their CP437 code, so U+00E9 becomes 0x82.
TEST_F(KeyboardTest, TerminalBytesBecomeBiosKeys) {
  struct Case {
    const char* name;
    // Some literals are split after \x1b because a hex escape takes in all hex digits that follow:
    // \x1bc would be read as one number instead of Esc and c.
    std::string bytes;
    std::vector<LocalKey> keys;
  } cases[] = {
      {"ordinary keys", "aZ\r\t", {Plain('a'), Plain('Z'), Plain(13), Plain(9)}},
      {"delete as backspace", "\x7f\b", {Plain(8), Plain(8)}},
      {"cursor keys, CSI",
       "\x1b[A\x1b[B\x1b[D\x1b[C",
       {Extended(72), Extended(80), Extended(75), Extended(77)}},
      {"cursor keys, SS3",
       "\x1bOA\x1bOB\x1bOD\x1bOC",
       {Extended(72), Extended(80), Extended(75), Extended(77)}},
      {"home and end in every form",
       "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {Extended(71), Extended(79), Extended(71), Extended(79), Extended(71), Extended(79),
        Extended(71), Extended(79)}},
      {"editing keys",
       "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       {Extended(82), Extended(83), Extended(73), Extended(81)}},
      {"F1-F4, SS3",
       "\x1bOP\x1bOQ\x1bOR\x1bOS",
       {Extended(59), Extended(60), Extended(61), Extended(62)}},
      {"F1-F10, CSI",
       "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
       {Extended(59), Extended(60), Extended(61), Extended(62), Extended(63), Extended(64),
        Extended(65), Extended(66), Extended(67), Extended(68)}},
      {"F1-F5, Linux console", "\x1b[[A\x1b[[E", {Extended(59), Extended(63)}},
      {"modifiers dropped", "\x1b[1;5A\x1b[3;2~", {Extended(72), Extended(83)}},
      {"unknown sequences dropped",
       "\x1b[99~\x1b[<0;3;4M"
       "x",
       {Plain('x')}},
      {"the sysop's hot keys",
       "\x1bx\x1bR\x1bh\x1bj\x1b"
       "c\x1b-\x1b=",
       {Alt(45), Alt(19), Alt(35), Alt(36), Alt(46), Alt(130), Alt(131)}},
      {"Alt with every row and digits",
       "\x1bq\x1bp\x1b"
       "a\x1bl\x1bz\x1bm\x1b"
       "1\x1b"
       "0",
       {Alt(16), Alt(25), Alt(30), Alt(38), Alt(44), Alt(50), Alt(120), Alt(129)}},
      {"Esc then Alt+X", "\x1b\x1bx", {Plain(27), Alt(45)}},
      {"UTF-8 as CP437", "\xC3\xA9\xE2\x96\x91\xE2\x98\xBA", {Plain(0x82), Plain(0xB0), Plain(1)}},
      {"NUL as Ctrl+2", std::string(1, '\0'), {Extended(3)}},
  };
  for (const Case& c : cases) {
    Type(c.bytes);
    EXPECT_EQ(Keys(c.keys.size()), c.keys) << c.name;
    EXPECT_FALSE(console_->TakeKey().has_value()) << c.name;
  }
}

TEST_F(KeyboardTest, LoneEscIsEscOnceNothingFollows) {
  Type("\x1b");
  EXPECT_EQ(Keys(1), std::vector<LocalKey>{Plain(27)});
  // Sent right after Esc this x would make Alt+X. Esc has already been handed out, so it is an
  // ordinary x.
  Type("x");
  EXPECT_EQ(Keys(1), std::vector<LocalKey>{Plain('x')});
}

TEST_F(KeyboardTest, UnfinishedSequenceOnItsOwnIsAltOfItsKey) {
  // ESC [ could begin a cursor key, so it is held until nothing follows; then it counts as Alt
  // with the [ key, scan code 26.
  Type("\x1b[");
  EXPECT_EQ(Keys(1), std::vector<LocalKey>{Alt(26)});
  Type("\x1bO");
  EXPECT_EQ(Keys(1), std::vector<LocalKey>{Alt(24)});
}

TEST_F(KeyboardTest, FrontKeyStaysUntilTaken) {
  Type("\x1bxy");
  for (int i = 0; i < 100 && !console_->FrontKey(); ++i) {
    pollfd wait{master_, 0, 0};
    // With a count of 0 the poll watches nothing and is a 10 ms pause, so the loop gives up after
    // about a second.
    poll(&wait, 0, 10);
    console_->ReadKeys();
  }
  ASSERT_EQ(console_->FrontKey(), Alt(45));
  EXPECT_EQ(console_->FrontKey(), Alt(45));
  EXPECT_EQ(console_->TakeKey(), Alt(45));
  EXPECT_EQ(console_->FrontKey(), Plain('y'));
  console_->DiscardKeys();
  EXPECT_FALSE(console_->FrontKey().has_value());
}

TEST_F(KeyboardTest, ConsoleDrawsTheBufferOnItsTerminal) {
  VideoBuffer video;
  VideoClearAll(video);
  VideoWrite(video, "\x01 Kestra \xB2", 1, 1, 0x1F);
  console_->Render(video);
  TerminalModel terminal;
  terminal.Feed(Drain());
  ExpectShows(terminal, video);
  console_->Render(video);
  EXPECT_EQ(Drain(), "");
}

TEST_F(KeyboardTest, RawModeWhileTheConsoleLivesAndRestoredAfter) {
  termios settings{};
  ASSERT_EQ(tcgetattr(slave_, &settings), 0);
  // With these off, keys arrive one at a time, are not echoed over the screen, and Ctrl+C is a
  // byte instead of a signal.
  EXPECT_EQ(settings.c_lflag & (ECHO | ICANON | ISIG), 0u);
  console_->Restore();
  EXPECT_NE(Drain().find("\x1b[0m\x1b[?25h"), std::string::npos) << "colours reset, cursor shown";
  ASSERT_EQ(tcgetattr(slave_, &settings), 0);
  EXPECT_EQ(settings.c_lflag & (ECHO | ICANON | ISIG), static_cast<tcflag_t>(ECHO | ICANON | ISIG));
}

TEST_F(KeyboardTest, TerminalThatHangsUpLeavesAConsoleWithoutKeys) {
  close(master_);
  // Gives master_ a descriptor TearDown can close; the old number is already closed.
  master_ = open("/dev/null", O_RDONLY);
  console_->ReadKeys();
  std::vector<int> fds;
  console_->AddPollFds(fds);
  // A hung-up descriptor makes poll return at once each time, so offering it would turn waiting
  // into a busy loop.
  EXPECT_TRUE(fds.empty());
  EXPECT_FALSE(console_->Link().Watching());
  EXPECT_TRUE(console_->TerminalGone()) << "what ends a local call";
}

// --- the sysop's terminal as a pseudo-terminal, read back by libvterm ---

// A console on a pseudo-terminal of the given size whose other end the test
// reads only when it chooses to, into a reference terminal.
class ConsoleOnTerminalTest : public ::testing::Test {
 protected:
  void Open(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    console_ = std::make_unique<Console>(std::make_unique<TerminalLink>(slave_, slave_, false));
    screen_ = std::make_unique<testing::VtTerminal>(rows, columns);
  }
  void TearDown() override {
    console_.reset();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  // The ioctl changes the size the console can ask for; the reference terminal is not connected to
  // the pseudo-terminal and is resized separately. No console method is called here, so the
  // console has to pick up the change by a later Render.
  void Resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
    screen_->Resize(rows, columns);
  }

  // Reads what has reached the terminal into the reference terminal.
  bool Read() {
    const std::string bytes = testing::ReadUntilQuiet(master_, 20);
    screen_->Feed(bytes);
    return !bytes.empty();
  }

  // Renders and reads, as the door's idle passes would, until `done` holds
  // (a few seconds at most).
  bool RenderUntil(const VideoBuffer& video, const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < giveUp) {
      // Renders on every pass, because a frame may be cut short when the terminal is full, and
      // reading makes room for the next one.
      console_->Render(video);
      Read();
      if (done()) return true;
    }
    return false;
  }

  int master_ = -1;
  int slave_ = -1;
  std::unique_ptr<Console> console_;
  std::unique_ptr<testing::VtTerminal> screen_;
};

// A screen full of colour, different for each n: every frame changes every cell.
VideoBuffer BusyScreen(int n) {
  VideoBuffer video;
  for (int i = 0; i < VideoBuffer::kRows * VideoBuffer::kColumns; ++i) {
    // The character repeats after 3 values of n and the attribute after 128, so consecutive frames
    // differ in both. Attributes stay below 0x80, so nothing blinks.
    video.At(1 + i / VideoBuffer::kColumns, 1 + i % VideoBuffer::kColumns) = VideoCell{static_cast<std::uint8_t>(0xB0 + (i + n) % 3),
                               static_cast<std::uint8_t>((i * 7 + n) % 0x80)};
  }
  video.cursorRow = 1 + n % 25;
  video.cursorColumn = 1 + n % 80;
  return video;
}

TEST_F(ConsoleOnTerminalTest, ATerminalNobodyReadsCostsFramesAndTheNextShowsTheWholeScreen) {
  Open(25, 80);
  // Far more than the terminal holds: the console must never wait for it.
  VideoBuffer video;
  // Nobody reads the master end during this loop, so a console that waited for room would hang
  // here.
  for (int n = 0; n < 300; ++n) {
    video = BusyScreen(n);
    console_->Render(video);
  }
  // Whatever was cut off, what the terminal shows once it is read again is
  // the screen as it stands.
  EXPECT_TRUE(RenderUntil(video, [&] {
    return testing::DifferenceFromVideo(*screen_, video).empty();
  })) << testing::DifferenceFromVideo(*screen_, video);
}

TEST_F(ConsoleOnTerminalTest, ASmallWindowShowsTheSizeItNeedsUntilItIsResized) {
  Open(20, 60);
  VideoBuffer video;
  VideoClearAll(video);
  VideoWrite(video, "\x01 Kestra", 1, 1, 0x1F);
  VideoWrite(video, "Sam Caller", 25, 2, 0x70);
  console_->Render(video);
  Read();
  const std::string notice =
      "80x25 needed, this window is 60x20 - kestra shows the node's screen once it is large enough";
  // Cut at the window's 60 columns and not wrapped, as the next check of rows 2 to 20 shows.
  EXPECT_EQ(screen_->RowText(1), notice.substr(0, 60));
  EXPECT_TRUE(testing::ShowsNothing(*screen_, 2, 1, 20, 60));

  // The buffer has not changed since the notice, so the size change alone has to bring up the full
  // picture.
  Resize(25, 80);
  EXPECT_TRUE(RenderUntil(video, [&] {
    return testing::DifferenceFromVideo(*screen_, video).empty();
  })) << testing::DifferenceFromVideo(*screen_, video);

  Resize(30, 120);  // larger: the picture stays at the top-left
  // Gives the terminal something new to show; without it the comparison could pass on the picture
  // from before the resize.
  video.At(3, 3) = {'x', 0x07};
  EXPECT_TRUE(RenderUntil(video, [&] {
    return testing::DifferenceFromVideo(*screen_, video).empty();
  })) << testing::DifferenceFromVideo(*screen_, video);
  EXPECT_TRUE(testing::ShowsNothing(*screen_, 1, 81, 30, 120));
  EXPECT_TRUE(testing::ShowsNothing(*screen_, 26, 1, 30, 120));
}

TEST_F(ConsoleOnTerminalTest, ALocalCallEndsWithThePromptAtTheTopLeftOfAnEmptyScreen) {
  Open(25, 80);
  VideoBuffer video = BusyScreen(1);
  ASSERT_TRUE(
      RenderUntil(video, [&] { return testing::DifferenceFromVideo(*screen_, video).empty(); }));
  VideoClearAll(video);  // what the way back to the BBS leaves in a local call
  console_->Render(video);
  // The last screen drawn is blank, so leaving clears and goes home instead of to row 25.
  console_->Restore();
  Read();
  EXPECT_TRUE(testing::ShowsNothing(*screen_, 1, 1, 25, 80));
  EXPECT_EQ(screen_->CursorRow(), 1);
  EXPECT_EQ(screen_->CursorColumn(), 1);
}

}  // namespace
}  // namespace kestra
