// The sysop's console: what the renderer sends a terminal, read back by a
// small terminal model, and the keys a terminal sends through a real
// pseudo-terminal, decoded.
#include "platform/linux/console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "platform/codec/cp437.h"
#include "platform/codec/video_ops.h"
#include "tests/support/fd_reading.h"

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

  std::array<Cell, 25 * 80> cells{};
  int row = 1, column = 1;
  bool cursorVisible = true;
  int glyphsWritten = 0;

  void Feed(std::string_view bytes) {
    std::size_t i = 0;
    Utf8Decoder utf8;
    while (i < bytes.size()) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte == 0x1B) {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[') << "only CSI sequences expected";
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
      if (column < 80) ++column;
    }
  }

 private:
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

  int foreground_ = 7, background_ = 0;
  bool blink_ = false;
};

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
    video.cells[code] =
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
  renderer.Invalidate();
  TerminalModel fresh;  // a viewer that has seen nothing yet
  out.clear();
  renderer.Draw(video, out);
  fresh.Feed(out);
  EXPECT_EQ(fresh.glyphsWritten, 25 * 80);
  ExpectShows(fresh, video);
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

constexpr LocalKey Plain(int code) {
  return {code, false};
}
constexpr LocalKey Extended(int scan) {
  return {-scan, false};
}
constexpr LocalKey Alt(int scan) {
  return {-scan, true};
}

TEST_F(KeyboardTest, TerminalBytesBecomeBiosKeys) {
  struct Case {
    const char* name;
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
  Type("x");
  EXPECT_EQ(Keys(1), std::vector<LocalKey>{Plain('x')});
}

TEST_F(KeyboardTest, UnfinishedSequenceOnItsOwnIsAltOfItsKey) {
  Type("\x1b[");
  EXPECT_EQ(Keys(1), std::vector<LocalKey>{Alt(26)});
  Type("\x1bO");
  EXPECT_EQ(Keys(1), std::vector<LocalKey>{Alt(24)});
}

TEST_F(KeyboardTest, FrontKeyStaysUntilTaken) {
  Type("\x1bxy");
  for (int i = 0; i < 100 && !console_->FrontKey(); ++i) {
    pollfd wait{master_, 0, 0};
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
  EXPECT_EQ(settings.c_lflag & (ECHO | ICANON | ISIG), 0u);
  console_->Restore();
  EXPECT_NE(Drain().find("\x1b[0m\x1b[?25h"), std::string::npos) << "colours reset, cursor shown";
  ASSERT_EQ(tcgetattr(slave_, &settings), 0);
  EXPECT_EQ(settings.c_lflag & (ECHO | ICANON | ISIG), static_cast<tcflag_t>(ECHO | ICANON | ISIG));
}

TEST_F(KeyboardTest, TerminalThatHangsUpLeavesAConsoleWithoutKeys) {
  close(master_);
  master_ = open("/dev/null", O_RDONLY);
  console_->ReadKeys();
  std::vector<int> fds;
  console_->AddPollFds(fds);
  EXPECT_TRUE(fds.empty());
  EXPECT_FALSE(console_->Link().Watching());
}

}  // namespace
}  // namespace kestra
