// The application menu: a lightbar moved by an ANSI caller's cursor keys or
// the space bar, skipping forms already completed in this call.
#include "app/menu.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/forms/screen_files.h"
#include "app/numbers.h"

namespace kestra {

namespace {

// Ten forms and the leave item: what formDone and the selection groups hold.
constexpr int kSelectionGroups = 11;

struct Colour {
  int foreground;
  int background;
};
constexpr Colour kOrdinary{15, 0};
constexpr Colour kHighlighted{8, 7};
constexpr Colour kDone{8, 0};
constexpr Colour kBrackets{8, 0};

struct KeyMove {
  const char* history;
  int direction;
};
// The caller's terminal sends cursor keys as three bytes, one key each.
const KeyMove kKeyMoves[] = {{"\x1b[A", -1}, {"\x1b[D", -1}, {"\x1b[B", +1}, {"\x1b[C", +1}};

// The menu's positions and colour are 16-bit numbers: a sysop's stray digits
// must not carry the cursor arithmetic past the range of the screen calls.
int MenuNumber(const std::string& text) {
  return std::clamp<int>(LeadingNumber(text), std::numeric_limits<std::int16_t>::min(),
                         std::numeric_limits<std::int16_t>::max());
}

struct Indicator {
  int column;
  int row;
  int colour;
};

// The leave item never counts as done, even when the caption file has made
// a completed form the last entry: the caller must always be able to leave.
bool IsDone(const MenuState& state, const FormDoneFlags& formDone, int entry) {
  return entry >= 1 && entry < state.N && entry < static_cast<int>(formDone.size()) &&
         formDone[entry] == 1;
}

void BuildTables(const IniConfig& config, MenuState& state) {
  state.N = std::clamp(LeadingNumber(config.Global(kKeyCaptions)), 0, kMaxMenuEntries);
  state.builtCount = state.N;
  for (int i = 1; i <= state.N; ++i) {
    if (i > kSelectionGroups) {
      // Captions 12: the leave item has no selection group of its own.
      state.caption[i].clear();
      state.row[i] = 1;
      state.column[i] = 1;
      continue;
    }
    const int group = SelectionGroup(i);
    state.caption[i] = " " + config.Get(group, kKeyCaption) + " ";
    state.column[i] = MenuNumber(config.Get(group, kKeyXpos));
    state.row[i] = MenuNumber(config.Get(group, kKeyYpos));
  }
  state.built = true;
}

// The caption file overrides the count, captions and positions; it is read
// afresh at every pass, so the sysop may change it during the call.
void ReadCaptionFile(Door& door, const IniConfig& config, MenuState& state) {
  const std::vector<std::string> lines =
      TextLines(ReadFileCreatingEmpty(door, config.Directory() + config.Global(kKeyCaptionFile)));
  if (lines.empty() || !HasLeadingNumber(lines[0])) return;
  const int count = LeadingNumber(lines[0]);
  if (count < 1) return;
  state.N = std::min({count, state.builtCount, kSelectionGroups});
  std::size_t next = 1;
  for (int i = 1; i <= state.N && next < lines.size(); ++i) {
    state.caption[i] = lines[next++];
    if (next < lines.size()) state.column[i] = MenuNumber(lines[next++]);
    if (next < lines.size()) state.row[i] = MenuNumber(lines[next++]);
  }
}

void DrawEntry(Door& door, const MenuState& state, int entry, Colour colour) {
  DoorColour(door, colour.foreground, colour.background);
  DoorLocate(door, state.row[entry], state.column[entry]);
  DoorPrint(door, state.caption[entry]);
}

// Only the number is rewritten, so after entry 10 the indicator of entry 1
// still shows the 0 that covered the closing bracket.
void DrawNumber(Door& door, const Indicator& indicator, int entry) {
  DoorColour(door, indicator.colour, 0);
  DoorLocate(door, indicator.row, indicator.column);
  DoorPrint(door, NumberText(entry));
  DoorLocate(door, indicator.row, indicator.column);
}

int Direction(const std::string& history, const std::string& key) {
  for (const KeyMove& move : kKeyMoves) {
    if (history == move.history) return move.direction;
  }
  return key == " " ? +1 : 0;
}

}  // namespace

int RunMenu(Door& door, const IniConfig& config, MenuState& state, const FormDoneFlags& formDone) {
  if (!state.built) BuildTables(config, state);
  const Indicator indicator{MenuNumber(config.Global(kKeyCursorPosX)),
                            MenuNumber(config.Global(kKeyCursorPosY)),
                            MenuNumber(config.Global(kKeyCursorColour))};

  ShowScreenFile(door, config, config.Global(kKeyMenuScreen), 1);
  if (!config.Global(kKeyCaptionFile).empty()) ReadCaptionFile(door, config, state);

  do {
    if (IsDone(state, formDone, state.current)) ++state.current;
    if (state.current > state.N) state.current = 1;
  } while (IsDone(state, formDone, state.current));

  for (int i = 1; i <= state.N; ++i) {
    const Colour colour = IsDone(state, formDone, i) ? kDone
                          : i == state.current       ? kHighlighted
                                                     : kOrdinary;
    DrawEntry(door, state, i, colour);
  }

  DoorColour(door, indicator.colour, 0);
  DoorLocate(door, indicator.row, indicator.column);
  DoorPrint(door, NumberText(state.current));
  DoorColour(door, kBrackets.foreground, kBrackets.background);
  DoorLocate(door, indicator.row, indicator.column - 1);
  DoorPrint(door, "[ ]");
  DrawNumber(door, indicator, state.current);

  for (;;) {
    const std::string key = GetKey(door);
    state.keyHistory += key;
    if (state.keyHistory.size() > 3) state.keyHistory.erase(0, state.keyHistory.size() - 3);
    if (key == "\r") break;
    const int direction = Direction(state.keyHistory, key);
    if (direction == 0) continue;
    DrawEntry(door, state, state.current, kOrdinary);
    state.current += direction;
    do {
      if (IsDone(state, formDone, state.current)) state.current += direction;
      if (state.current > state.N) state.current = 1;
      if (state.current < 1) state.current = state.N;
    } while (IsDone(state, formDone, state.current));
    DrawEntry(door, state, state.current, kHighlighted);
    DrawNumber(door, indicator, state.current);
  }
  return state.current;
}

}  // namespace kestra
