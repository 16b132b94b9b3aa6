// Putting the caller's screen back after the sysop's chat or shell: the door's
// own copy of its rows (cells, colours, cursor) is sent again in the caller's
// emulation, so a form or menu goes on where it stood. The same bytes pass
// through the local screen, which ends up with the same picture.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "door/door.h"
#include "platform/pc/pc_colours.h"

namespace kestra {
namespace {

constexpr char kEsc = 27;
constexpr char kFormFeed = 12;
constexpr char kAvatarCommand = 22;
constexpr char kAvatarSetAttribute = 1;
constexpr char kAvatarCursorRight = 6;
constexpr char kAvatarClearToEndOfLine = 7;
constexpr char kAvatarGoTo = 8;
constexpr char kAvatarInsertMode = 9;
constexpr char kAvatarClearArea = 12;
constexpr char kAvatarRepeat = 25;

// The attribute both emulations clear with: ESC "[0m" leaves 7, the AVATAR
// form feed 3.
constexpr int kAnsiClearAttribute = 7;
constexpr int kAvatarClearAttribute = 3;

// A run of equal cells this long is cheaper as an AVATAR repeat (3 bytes) or
// a clear to the row's end than as the glyphs themselves.
constexpr int kShortestRun = 4;

// Bytes the emulations act on instead of showing: a cell holding one of them
// (put there by an AVATAR repeat or fill) can only be drawn by an AVATAR
// repeat.
bool IsActedOn(std::uint8_t character) {
  switch (character) {
    case 8:
    case 9:
    case 10:
    case 12:
    case 13:
    case 22:
    case 25:
    case 27:
      return true;
    default:
      return false;
  }
}

// Other control codes are glyphs to an ANSI-BBS screen and the local one, but
// a VT100-rule terminal does not move its cursor for them.
bool IsControl(std::uint8_t character) {
  return character < 32 || character == 127;
}

// The ANSI change from one attribute to another in one sequence: the changed
// halves alone, or a reset and what differs from light grey on black when
// that is shorter or a bright foreground or blink must go.
std::string AnsiParameters(int from, int to) {
  const int foreground = from & 15;
  const int background = (from >> 4) & 7;
  const bool blink = (from & 128) != 0;
  const int wantForeground = to & 15;
  const int wantBackground = (to >> 4) & 7;
  const bool wantBlink = (to & 128) != 0;
  std::string parameters;
  auto add = [&parameters](int n) {
    if (!parameters.empty()) parameters += ';';
    parameters += NumberText(n);
  };
  if (foreground < 8 && wantForeground >= 8) add(1);
  if (!blink && wantBlink) add(5);
  if ((foreground & 7) != (wantForeground & 7)) add(30 + kPcAnsiColour[wantForeground & 7]);
  if (background != wantBackground) add(40 + kPcAnsiColour[wantBackground]);
  return parameters;
}

std::string AnsiAttributeChange(int from, int to) {
  if (from == to) return {};
  const std::string afterReset = AnsiParameters(kAnsiClearAttribute, to);
  std::string parameters = afterReset.empty() ? "0" : "0;" + afterReset;
  const bool mustReset = ((from & 15) >= 8 && (to & 15) < 8) || ((from & 128) && !(to & 128));
  if (!mustReset) {
    const std::string changed = AnsiParameters(from, to);
    if (changed.size() <= parameters.size()) parameters = changed;
  }
  return std::string(1, kEsc) + "[" + parameters + "m";
}

// Builds the repaint for one emulation. Rows and columns count inside the
// door's window, which is where both emulations place the cursor.
class Painter {
 public:
  // savedRow and savedColumn: the cursor ESC "[s" holds now.
  Painter(const ScreenPicture& copy, bool avatar, int savedRow, int savedColumn)
      : copy_(copy), avatar_(avatar), savedRowNow_(savedRow), savedColumnNow_(savedColumn) {}

  std::string Paint() {
    Clear();
    for (int row = 1; row <= copy_.rows; ++row) PaintRow(row);
    Finish();
    return out_;
  }

 private:
  const VideoCell& Cell(int row, int column) const {
    return copy_.cells[static_cast<std::size_t>((row - 1) * copy_.columns + (column - 1))];
  }
  bool IsBlank(const VideoCell& cell) const {
    return cell.character == ' ' && cell.attribute == blank_.attribute;
  }
  bool IsLastCell(int row, int column) const {
    return row == copy_.rows && column == copy_.columns;
  }

  void Clear() {
    if (!avatar_) {
      out_ = "\x1b[0m\x1b[2J\x1b[H";
      attribute_ = kAnsiClearAttribute;
    } else {
      // The form feed clears in cyan; a screen mostly of another colour
      // is cleared once more in that one.
      out_ = std::string(1, kFormFeed);
      attribute_ = kAvatarClearAttribute;
      const int fill = MostUsedBlankAttribute();
      if (fill != attribute_) {
        out_ += {kAvatarCommand, kAvatarClearArea, static_cast<char>(fill),
                 static_cast<char>(copy_.rows), static_cast<char>(copy_.columns)};
        attribute_ = fill;
        // Where an AVATAR terminal leaves its cursor after an area clear is
        // its own affair: the first cell painted moves there.
        placed_ = false;
      }
    }
    blank_ = VideoCell{' ', static_cast<std::uint8_t>(attribute_)};
    row_ = 1;
    column_ = 1;
  }

  int MostUsedBlankAttribute() const {
    std::array<int, 256> count{};
    for (const VideoCell& cell : copy_.cells) {
      if (cell.character == ' ') ++count[cell.attribute];
    }
    int most = kAvatarClearAttribute;
    for (int attribute = 0; attribute < 256; ++attribute) {
      if (count[static_cast<std::size_t>(attribute)] > count[static_cast<std::size_t>(most)]) {
        most = attribute;
      }
    }
    return most;
  }

  void PaintRow(int row) {
    int last = copy_.columns;
    while (last >= 1 && IsBlank(Cell(row, last))) --last;
    // The last row's last cell takes the one before it along (below), and
    // no repeat may end there.
    const bool lastRow = row == copy_.rows;
    const bool pushLast = avatar_ && lastRow && last == copy_.columns &&
                          Cell(row, last).character != ' ' && copy_.columns > 1;
    if (pushLast) last = copy_.columns - 2;
    const int runLimit = lastRow ? copy_.columns - 1 : copy_.columns;
    int column = 1;
    while (column <= last) {
      const VideoCell& cell = Cell(row, column);
      if (IsBlank(cell)) {
        ++column;
        continue;
      }
      // Equal blanks to the row's end: cleared in their colour at once.
      const int toRowEnd = copy_.columns - column + 1;
      if (cell.character == ' ' && RunLength(row, column) == toRowEnd &&
          (toRowEnd >= kShortestRun || IsLastCell(row, column))) {
        MoveTo(row, column);
        SetAttribute(cell.attribute);
        out_ += avatar_ ? std::string{kAvatarCommand, kAvatarClearToEndOfLine}
                        : std::string(1, kEsc) + "[K";
        return;
      }
      if (IsLastCell(row, column)) {
        PaintLastCell(row, column);
        return;
      }
      int run =
          avatar_ ? std::min(RunLength(row, column), std::min(last, runLimit) - column + 1) : 1;
      if (run >= kShortestRun || (avatar_ && IsControl(cell.character))) {
        MoveTo(row, column);
        SetAttribute(cell.attribute);
        out_ += {kAvatarRepeat, static_cast<char>(cell.character), static_cast<char>(run)};
        Advance(run);
        column += run;
        continue;
      }
      PaintGlyph(row, column, cell);
      ++column;
    }
    if (pushLast) PaintLastCell(row, copy_.columns);
  }

  int RunLength(int row, int column) const {
    const VideoCell& first = Cell(row, column);
    int run = 1;
    while (column + run <= copy_.columns && run < 255 && Cell(row, column + run) == first) ++run;
    return run;
  }

  void PaintGlyph(int row, int column, const VideoCell& cell) {
    MoveTo(row, column);
    SetAttribute(cell.attribute);
    const bool actedOn = IsActedOn(cell.character);
    out_ += actedOn ? ' ' : static_cast<char>(cell.character);
    Advance(1);
    if (!avatar_ && IsControl(cell.character) && !actedOn) placed_ = false;
  }

  // A glyph written in the last cell of the last row scrolls the window of
  // the local screen and of an ANSI-BBS terminal. AVATAR writes it one cell
  // to the left and pushes it over with the glyph before it in insert mode.
  // ANSI cannot: a blank there is cleared in its colour (above), another
  // glyph is lost for a blank in its colour. (Only AVATAR codes in a screen
  // file can put a glyph there: the local screen scrolls on writing it.)
  void PaintLastCell(int row, int column) {
    const VideoCell& cell = Cell(row, column);
    if (!avatar_) {
      MoveTo(row, column);
      SetAttribute(cell.attribute);
      out_ += std::string(1, kEsc) + "[K";
      return;
    }
    const VideoCell& before = Cell(row, column - 1);
    MoveTo(row, column - 1);
    SetAttribute(cell.attribute);
    if (IsControl(cell.character)) {
      out_ += {kAvatarRepeat, static_cast<char>(cell.character), 1};
    } else {
      out_ += static_cast<char>(cell.character);
    }
    Advance(1);
    MoveTo(row, column - 1);
    SetAttribute(before.attribute);
    out_ += {kAvatarCommand, kAvatarInsertMode};
    out_ += IsActedOn(before.character) ? ' ' : static_cast<char>(before.character);
    insertMode_ = true;
    Advance(1);
  }

  // Where the next glyph lands. Past a row's last column that is the next
  // row's first on every terminal, though a VT100-rule one still shows its
  // cursor at the row's end: only a glyph may follow without a move.
  void Advance(int cells) {
    column_ += cells;
    while (column_ > copy_.columns) {
      column_ -= copy_.columns;
      ++row_;
      wrapped_ = true;
    }
  }

  void MoveTo(int row, int column, bool forGlyph = true) {
    const bool here = placed_ && row == row_ && column == column_ && (forGlyph || !wrapped_);
    if (here && !insertMode_) return;
    const int gap = column - column_;
    if (placed_ && !wrapped_ && !insertMode_ && row == row_ && gap > 0) {
      bool blanks = gap <= 3 && attribute_ == blank_.attribute;
      for (int c = column_; blanks && c < column; ++c) blanks = IsBlank(Cell(row, c));
      if (blanks) {
        out_ += std::string(static_cast<std::size_t>(gap), ' ');
      } else if (avatar_ && gap == 1) {
        out_ += {kAvatarCommand, kAvatarCursorRight};
      } else if (!avatar_) {
        out_ += std::string(1, kEsc) + "[" + (gap == 1 ? "" : NumberText(gap)) + "C";
      } else {
        GoTo(row, column);
      }
    } else {
      GoTo(row, column);
    }
    row_ = row;
    column_ = column;
    placed_ = true;
    wrapped_ = false;
  }

  void GoTo(int row, int column) {
    insertMode_ = false;  // every AVATAR move ends insert mode
    if (avatar_) {
      out_ += {kAvatarCommand, kAvatarGoTo, static_cast<char>(row), static_cast<char>(column)};
    } else if (row == 1 && column == 1) {
      out_ += "\x1b[H";
    } else if (column == 1) {
      out_ += std::string(1, kEsc) + "[" + NumberText(row) + "H";
    } else {
      out_ += std::string(1, kEsc) + "[" + NumberText(row) + ";" + NumberText(column) + "H";
    }
  }

  void SetAttribute(int attribute) {
    if (attribute == attribute_) return;
    if (avatar_) {
      out_ += {kAvatarCommand, kAvatarSetAttribute, static_cast<char>(attribute)};
      insertMode_ = false;
    } else {
      out_ += AnsiAttributeChange(attribute_, attribute);
    }
    attribute_ = attribute;
  }

  // The cursor ESC "[s" stored, the current attribute and the cursor, as
  // they were.
  void Finish() {
    if (copy_.savedRow != savedRowNow_ || copy_.savedColumn != savedColumnNow_) {
      MoveTo(copy_.savedRow, copy_.savedColumn, false);
      out_ += std::string(1, kEsc) + "[s";
    }
    SetAttribute(copy_.attribute);
    MoveTo(copy_.row, copy_.column, false);
  }

  const ScreenPicture& copy_;
  const bool avatar_;
  const int savedRowNow_;
  const int savedColumnNow_;
  std::string out_;
  VideoCell blank_;
  int attribute_ = kAnsiClearAttribute;
  int row_ = 1;
  int column_ = 1;
  bool placed_ = true;    // row_ and column_ are where the terminal's cursor is
  bool wrapped_ = false;  // ... for the next glyph only
  bool insertMode_ = false;
};

}  // namespace

Door::CallerView::CallerView(const LocalScreen& shown) : video(*shown.video), screen(shown) {
  screen.video = &video;
  screen.machine = nullptr;  // the hardware cursor is the sysop's
}

ScreenPicture TakeScreenPicture(const LocalScreen& screen) {
  const LocalWindow& window = screen.window;
  ScreenPicture picture;
  picture.rows = window.lastRow - window.firstRow + 1;
  picture.columns = window.lastColumn - window.firstColumn + 1;
  picture.cells.reserve(static_cast<std::size_t>(picture.rows * picture.columns));
  for (int row = window.firstRow; row <= window.lastRow; ++row) {
    for (int column = window.firstColumn; column <= window.lastColumn; ++column) {
      picture.cells.push_back(screen.video->At(row, column));
    }
  }
  picture.row = screen.row - window.firstRow + 1;
  picture.column = screen.column - window.firstColumn + 1;
  picture.savedRow = screen.savedRow - window.firstRow + 1;
  picture.savedColumn = screen.savedColumn - window.firstColumn + 1;
  picture.attribute = screen.attribute;
  return picture;
}

DoorScreenCopy CopyDoorScreen(const Door& door) {
  DoorScreenCopy copy;
  copy.local = TakeScreenPicture(door.screen);
  copy.caller = door.callerView ? TakeScreenPicture(door.callerView->screen) : copy.local;
  return copy;
}

std::string RepaintBytes(const ScreenPicture& picture, int graphicsMode, int savedRow,
                         int savedColumn) {
  return Painter(picture, graphicsMode > 1, savedRow, savedColumn).Paint();
}

void DoorRepaint(Door& door, const DoorScreenCopy& copy) {
  if (door.graphicsMode < 1) return;
  auto bytesFor = [&door](const ScreenPicture& picture, const LocalScreen& screen) {
    const LocalWindow& window = screen.window;
    return RepaintBytes(picture, door.graphicsMode, screen.savedRow - window.firstRow + 1,
                        screen.savedColumn - window.firstColumn + 1);
  };
  const LocalScreen& callerScreen = door.callerView ? door.callerView->screen : door.screen;
  const std::string callerBytes = bytesFor(copy.caller, callerScreen);
  door.line.Send(callerBytes);
  if (door.callerView) LocalShow(door.callerView->screen, callerBytes);
  LocalShow(door.screen, door.callerView ? bytesFor(copy.local, door.screen) : callerBytes);
  StatusTick(door, 0);
}

}  // namespace kestra
