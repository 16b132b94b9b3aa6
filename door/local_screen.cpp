// The sysop's local screen: text, ANSI escape sequences and ANSI music, read
// one byte at a time by a state machine. Each state has a table of byte
// ranges, each saying what the byte does and which state comes next; the
// final bytes of the escape sequences are one table of rows. The AVATAR
// commands are in avatar.cpp and the cells in screen_cells.cpp. All parser
// state lives in LocalScreen, so a sequence cut between two strings simply
// continues with the next one.
#include "door/local_screen.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "door/avatar.h"
#include "door/screen_cells.h"
#include "platform/pc/pc_colours.h"

namespace kestra {
namespace {

// ANSI colours 0-7 in the PC's order of colour numbers.
constexpr const auto& kColourTable = kPcAnsiColour;

// ANSI music is swallowed, never played; a caller who never ends a music
// string must not make the buffer grow without end.
constexpr std::size_t kMusicLimit = 256;

// What a byte does in a state: each action is one short function below,
// which Perform names. The interpreter has already gone to the row's next
// state when the action runs, so an action that reads its byte again as text
// only has to hand it back to LocalStep.
enum class Action : std::uint8_t {
  kNothing,
  kAsText,
  kGlyph,
  kBackspace,
  kTab,
  kLineFeed,
  kFormFeed,
  kCarriageReturn,
  kAvatarCommandCode,
  kAvatarRepeatCode,
  kBeginSequence,
  kParameter,
  kEndSequence,
  kEmptyMusic,
  kAppendMusic,
  kMusicEscape,
  kAvatarCommand,
  kAvatarArgument,
};

struct ByteRule {
  std::uint8_t first;  // bytes first..last
  std::uint8_t last;
  Action action;
  LocalState next;
};

// One byte through the table of the state it arrives in (defined with the
// machine below); the rules that read a byte again as text, and the AVATAR
// rules replaying a pattern, come back through it.
void LocalStep(LocalScreen& screen, std::uint8_t byte);

// --- text rules ---

void Nothing(LocalScreen&, std::uint8_t) {}

// The byte closes what came before it and goes to the text rules afresh.
void AsText(LocalScreen& screen, std::uint8_t byte) {
  LocalStep(screen, byte);
}

void Backspace(LocalScreen& screen, std::uint8_t) {
  if (screen.column == screen.window.firstColumn) return;
  MoveCursor(screen, screen.row, screen.column - 1);
  BlankCells(screen, screen.row, screen.column, screen.column);
}

void Tab(LocalScreen& screen, std::uint8_t) {
  MoveCursor(screen, screen.row, screen.column / 8 * 8 + 8);
}

void NewLine(LocalScreen& screen, std::uint8_t) {
  LineFeed(screen);
}

void FormFeed(LocalScreen& screen, std::uint8_t) {
  screen.attribute = 3;
  ClearWindow(screen);
}

void CarriageReturn(LocalScreen& screen, std::uint8_t) {
  MoveCursor(screen, screen.row, screen.window.firstColumn);
}

// The AVATAR codes start a command only with the AVATAR switch on; with it
// off they are dropped.
void AvatarCommandCode(LocalScreen& screen, std::uint8_t) {
  if (screen.avatarSwitch) AvatarBeginCommand(screen);
}

void AvatarRepeatCode(LocalScreen& screen, std::uint8_t) {
  if (screen.avatarSwitch) AvatarBeginRepeatCharacter(screen);
}

// Every byte without a row of its own is a glyph, control codes included.
constexpr ByteRule kTextRules[] = {
    {8, 8, Action::kBackspace, LocalState::kText},
    {9, 9, Action::kTab, LocalState::kText},
    {10, 10, Action::kLineFeed, LocalState::kText},
    {12, 12, Action::kFormFeed, LocalState::kText},
    {13, 13, Action::kCarriageReturn, LocalState::kText},
    {kAvatarCommandCode, kAvatarCommandCode, Action::kAvatarCommandCode, LocalState::kText},
    {kAvatarRepeatCode, kAvatarRepeatCode, Action::kAvatarRepeatCode, LocalState::kText},
    {27, 27, Action::kNothing, LocalState::kEscape},
};

// --- ESC rule ---

// The sequence's parameter list as the rules of a sequence work on it:
// LocalShow holds it in locals while it reads, and gives it to the screen
// before any other action.
struct ParameterList {
  std::int16_t* values;  // the screen's parameters
  int count;
  int number;  // the current number
  bool digitSeen;
};

ParameterList HeldParameters(LocalScreen& screen) {
  return {screen.parameters, screen.parameterCount, screen.currentNumber, screen.digitSeen};
}

void KeepParameters(LocalScreen& screen, const ParameterList& list) {
  screen.parameterCount = list.count;
  screen.currentNumber = list.number;
  screen.digitSeen = list.digitSeen;
}

// A sequence starts without parameters.
void BeginSequence(ParameterList& list) {
  list.count = 0;
  list.number = 0;
  list.digitSeen = false;
}

// Any other byte is text; the ESC itself is dropped.
constexpr ByteRule kEscapeRules[] = {
    {'[', '[', Action::kBeginSequence, LocalState::kSequence},
};

// --- escape-sequence rules ---

// A digit adds to the current number; ";" ends a parameter, which is stored
// only when digits came (so the ones after an empty one move up), and only
// up to the tenth. Both are one rule, so every byte of a parameter list goes
// to the same place. A digit that would take the number past 199 changes
// nothing and returns false: the sequence is abandoned.
[[gnu::always_inline]] inline bool AddParameterByte(ParameterList& list, std::uint8_t byte) {
  const unsigned digit = byte - static_cast<unsigned>('0');
  if (digit < 10) {
    if (list.number >= 199) return false;
    list.number = list.number * 10 + static_cast<int>(digit);
    list.digitSeen = true;
    return true;
  }
  if (list.digitSeen && list.count < 10)
    list.values[list.count++] = static_cast<std::int16_t>(list.number);
  list.number = 0;
  list.digitSeen = false;
  return true;
}

void ParameterByte(LocalScreen& screen, std::uint8_t byte) {
  ParameterList list = HeldParameters(screen);
  if (AddParameterByte(list, byte)) {
    KeepParameters(screen, list);
    return;
  }
  // The sequence is abandoned and the digit shown.
  screen.state = LocalState::kText;
  AsText(screen, byte);
}

// The parameters a sequence gave, in order; a final reads them from here.
using Parameters = std::span<const std::int16_t>;

// The count a move takes from a parameter: 0, or none given, counts as 1.
int Count(Parameters parameters, std::size_t index) {
  return index < parameters.size() && parameters[index] != 0 ? parameters[index] : 1;
}

void GoToPosition(LocalScreen& screen, Parameters parameters) {
  MoveCursor(screen, Count(parameters, 0) + screen.window.firstRow - 1,
             Count(parameters, 1) + screen.window.firstColumn - 1);
}

void CursorUp(LocalScreen& screen, Parameters parameters) {
  MoveCursor(screen, screen.row - Count(parameters, 0), screen.column);
}

void CursorDown(LocalScreen& screen, Parameters parameters) {
  MoveCursor(screen, screen.row + Count(parameters, 0), screen.column);
}

void CursorForward(LocalScreen& screen, Parameters parameters) {
  MoveCursor(screen, screen.row, screen.column + Count(parameters, 0));
}

void CursorBack(LocalScreen& screen, Parameters parameters) {
  MoveCursor(screen, screen.row, screen.column - Count(parameters, 0));
}

void SaveCursor(LocalScreen& screen, Parameters) {
  screen.savedRow = screen.row;
  screen.savedColumn = screen.column;
}

void RestoreCursor(LocalScreen& screen, Parameters) {
  MoveCursor(screen, screen.savedRow, screen.savedColumn);
}

// "J" clears the whole window whatever its parameter.
void ClearWindowSequence(LocalScreen& screen, Parameters) {
  ClearWindow(screen);
}

// "K" blanks the rest of the cursor's row whatever its parameter.
void ClearToEndOfRow(LocalScreen& screen, Parameters) {
  BlankCells(screen, screen.row, screen.column, screen.window.lastColumn);
}

// What one "m" parameter does: foreground and background change places
// (reverse), then bits are kept and bits set. Bright and blink stay put in
// the change of places. The row past the last parameter with a meaning is
// the one every other parameter takes: it does nothing.
struct AttributeStep {
  bool reverse = false;
  std::uint8_t keep = 0xFF;
  std::uint8_t set = 0;
};
constexpr int kStepParameters = 48;

constexpr std::array<AttributeStep, kStepParameters + 1> MakeAttributeSteps(bool monochrome) {
  std::array<AttributeStep, kStepParameters + 1> steps{};
  steps[0] = {.keep = 0x00, .set = 0x07};
  steps[1] = {.set = 0x08};
  steps[5] = {.set = 0x80};
  steps[7] = {.reverse = true};
  if (!monochrome) {
    for (int colour = 0; colour < 8; ++colour) {
      steps[30 + colour] = {.keep = static_cast<std::uint8_t>(~0x07), .set = kColourTable[colour]};
      steps[40 + colour] = {.keep = static_cast<std::uint8_t>(~0x70),
                            .set = static_cast<std::uint8_t>(kColourTable[colour] << 4)};
    }
  }
  return steps;
}
constexpr std::array<AttributeStep, kStepParameters + 1> kColourSteps = MakeAttributeSteps(false);
constexpr std::array<AttributeStep, kStepParameters + 1> kMonochromeSteps =
    MakeAttributeSteps(true);

// Without parameters, "m" works as with the one parameter 0.
void SetAttributes(LocalScreen& screen, Parameters parameters) {
  if (parameters.empty()) {
    screen.attribute = 7;
    return;
  }
  const auto& steps = screen.monochrome ? kMonochromeSteps : kColourSteps;
  int attribute = screen.attribute;
  for (const std::int16_t parameter : parameters) {
    const AttributeStep& step = steps[std::min<int>(parameter, kStepParameters)];
    const int reversed = (attribute & 0x88) | ((attribute & 0x07) << 4) | ((attribute >> 4) & 0x07);
    attribute = ((step.reverse ? reversed : attribute) & step.keep) | step.set;
  }
  screen.attribute = attribute & 0xFF;
}

// "n" asks for the cursor position; the local screen gives no answer.
void NoAnswer(LocalScreen&, Parameters) {}

// The final bytes of the escape sequences. Each ends the sequence after
// ending its last parameter (the ones that read no parameter are not harmed
// by it); a byte without a row ends the sequence and is shown as text.
struct SequenceFinal {
  std::uint8_t final;
  void (*run)(LocalScreen&, Parameters);
};
// clang-format off
constexpr SequenceFinal kSequenceFinals[] = {
    {'H', GoToPosition},
    {'f', GoToPosition},
    {'A', CursorUp},
    {'B', CursorDown},
    {'C', CursorForward},
    {'D', CursorBack},
    {'s', SaveCursor},
    {'u', RestoreCursor},
    {'J', ClearWindowSequence},
    {'K', ClearToEndOfRow},
    {'m', SetAttributes},
    {'n', NoAnswer},
};
// clang-format on

constexpr std::array<void (*)(LocalScreen&, Parameters), 256> MakeFinalRuns() {
  std::array<void (*)(LocalScreen&, Parameters), 256> runs{};
  for (const SequenceFinal& row : kSequenceFinals) runs[row.final] = row.run;
  return runs;
}
constexpr std::array<void (*)(LocalScreen&, Parameters), 256> kFinalRuns = MakeFinalRuns();

[[gnu::always_inline]] inline void EndSequence(LocalScreen& screen, ParameterList& list,
                                               std::uint8_t byte) {
  // The last parameter ends as at a ";", which never abandons the sequence.
  AddParameterByte(list, ';');
  kFinalRuns[byte](screen, Parameters(list.values, list.count));
}

// Any other byte ends the sequence and is shown as text. The final bytes of
// kSequenceFinals are added to these rows.
constexpr ByteRule kSequenceRules[] = {
    {'0', '9', Action::kParameter, LocalState::kSequence},
    {';', ';', Action::kParameter, LocalState::kSequence},
    {'M', 'M', Action::kNothing, LocalState::kMusicStart},
};

// --- music rules ---

void EmptyMusic(LocalScreen& screen, std::uint8_t) {
  screen.musicBuffer.clear();
}

void AppendMusic(LocalScreen& screen, std::uint8_t byte) {
  if (screen.musicBuffer.size() < kMusicLimit)
    screen.musicBuffer.push_back(static_cast<char>(byte));
}

// ESC inside music ends it unplayed and starts a new sequence.
void MusicEscape(LocalScreen& screen, std::uint8_t byte) {
  screen.musicBuffer.clear();
  AsText(screen, byte);
}

// Any other byte ends the sequence and is shown as text.
constexpr ByteRule kMusicStartRules[] = {
    {'F', 'F', Action::kEmptyMusic, LocalState::kMusic},
};

// Any other byte is a note, kept unplayed.
constexpr ByteRule kMusicRules[] = {
    {14, 14, Action::kEmptyMusic, LocalState::kText},
    {27, 27, Action::kMusicEscape, LocalState::kText},
};

// --- the machine ---

// A state's table: the rule for the bytes without a row, then the rows.
struct StateRules {
  LocalState state;
  Action otherwise;
  LocalState otherwiseNext;
  std::span<const ByteRule> rules;
};

// The AVATAR states each send every byte to avatar.cpp, which knows the
// command bytes and what their arguments are.
constexpr StateRules kStates[kLocalStates] = {
    {LocalState::kText, Action::kGlyph, LocalState::kText, kTextRules},
    {LocalState::kEscape, Action::kAsText, LocalState::kText, kEscapeRules},
    {LocalState::kSequence, Action::kAsText, LocalState::kText, kSequenceRules},
    {LocalState::kMusicStart, Action::kAsText, LocalState::kText, kMusicStartRules},
    {LocalState::kMusic, Action::kAppendMusic, LocalState::kMusic, kMusicRules},
    {LocalState::kAvatarCommand, Action::kAvatarCommand, LocalState::kText, {}},
    {LocalState::kAvatarArgument, Action::kAvatarArgument, LocalState::kAvatarArgument, {}},
};

struct Transition {
  Action action = Action::kNothing;
  LocalState next = LocalState::kText;
};
using StateTable = std::array<Transition, 256>;

constexpr std::size_t Index(LocalState state) {
  return static_cast<std::size_t>(state);
}

// Every state's rows spread out to one entry per byte, so a byte costs one
// look-up.
constexpr std::array<StateTable, kLocalStates> MakeMachine() {
  std::array<StateTable, kLocalStates> machine{};
  for (const StateRules& state : kStates) {
    StateTable& table = machine[Index(state.state)];
    table.fill(Transition{state.otherwise, state.otherwiseNext});
    for (const ByteRule& rule : state.rules) {
      for (int byte = rule.first; byte <= rule.last; ++byte) table[byte] = {rule.action, rule.next};
    }
  }
  for (const SequenceFinal& row : kSequenceFinals) {
    machine[Index(LocalState::kSequence)][row.final] = {Action::kEndSequence, LocalState::kText};
  }
  return machine;
}
constexpr std::array<StateTable, kLocalStates> kMachine = MakeMachine();

// The bytes that are glyphs in text state: a run of them goes to the cells
// in one piece.
constexpr GlyphBytes MakeGlyphBytes() {
  GlyphBytes glyphs{};
  for (int byte = 0; byte < 256; ++byte) {
    glyphs[byte] = kMachine[Index(LocalState::kText)][byte].action == Action::kGlyph;
  }
  return glyphs;
}
constexpr GlyphBytes kGlyphByte = MakeGlyphBytes();

// A glyph the rules meet one at a time (read again as text, or replayed).
void Glyph(LocalScreen& screen, std::uint8_t byte) {
  PutGlyphs(screen, &byte, &byte + 1, kGlyphByte);
}

// The actions of an escape sequence's bytes, taken on the parameter list
// where LocalShow holds it, without the screen's state; returns false for
// the others, which go through Perform.
[[gnu::always_inline]] inline bool TakeSequenceAction(LocalScreen& screen, ParameterList& list,
                                                      Action action, std::uint8_t byte) {
  switch (action) {
    case Action::kNothing:
      return true;
    case Action::kBeginSequence:
      BeginSequence(list);
      return true;
    case Action::kEndSequence:
      EndSequence(screen, list, byte);
      return true;
    default:
      return false;
  }
}

// The same actions on the list the screen holds, for a byte the rules meet
// one at a time.
void SequenceAction(LocalScreen& screen, Action action, std::uint8_t byte) {
  ParameterList list = HeldParameters(screen);
  TakeSequenceAction(screen, list, action, byte);
  KeepParameters(screen, list);
}

// The function each action stands for.
[[gnu::always_inline]] inline void Perform(LocalScreen& screen, Action action, std::uint8_t byte) {
  switch (action) {
    case Action::kNothing:
      return Nothing(screen, byte);
    case Action::kAsText:
      return AsText(screen, byte);
    case Action::kGlyph:
      return Glyph(screen, byte);
    case Action::kBackspace:
      return Backspace(screen, byte);
    case Action::kTab:
      return Tab(screen, byte);
    case Action::kLineFeed:
      return NewLine(screen, byte);
    case Action::kFormFeed:
      return FormFeed(screen, byte);
    case Action::kCarriageReturn:
      return CarriageReturn(screen, byte);
    case Action::kAvatarCommandCode:
      return AvatarCommandCode(screen, byte);
    case Action::kAvatarRepeatCode:
      return AvatarRepeatCode(screen, byte);
    case Action::kBeginSequence:
      return SequenceAction(screen, action, byte);
    case Action::kParameter:
      return ParameterByte(screen, byte);
    case Action::kEndSequence:
      return SequenceAction(screen, action, byte);
    case Action::kEmptyMusic:
      return EmptyMusic(screen, byte);
    case Action::kAppendMusic:
      return AppendMusic(screen, byte);
    case Action::kMusicEscape:
      return MusicEscape(screen, byte);
    case Action::kAvatarCommand:
      return AvatarCommandByte(screen, byte, LocalStep);
    case Action::kAvatarArgument:
      return AvatarArgumentByte(screen, byte, LocalStep);
  }
}

// One byte through the table of the state it arrives in; returns the state
// it leaves, which an action may have chosen itself. Inlined into LocalShow's
// loop, which keeps the state at hand between bytes.
[[gnu::always_inline]] inline LocalState Step(LocalScreen& screen, LocalState state,
                                              std::uint8_t byte) {
  const Transition transition = kMachine[Index(state)][byte];
  screen.state = transition.next;
  Perform(screen, transition.action, byte);
  return screen.state;
}

// In sequence state, the bytes the sequence's table sends to the parameter
// rule are read in one loop; the loop stops at the first other byte (or a
// digit that abandons the sequence), which goes through the table as every
// byte does. Returns where it stopped.
[[gnu::always_inline]] inline const std::uint8_t* ReadParameters(ParameterList& list,
                                                                 const std::uint8_t* next,
                                                                 const std::uint8_t* end) {
  const StateTable& table = kMachine[Index(LocalState::kSequence)];
  while (next < end && table[*next].action == Action::kParameter && AddParameterByte(list, *next)) {
    ++next;
  }
  return next;
}

// In text state the bytes that open a sequence (ESC, then "[") are taken by
// their rows with each state known beforehand, so looking up the second
// byte does not wait for the state the first leaves. Stops at the first
// byte whose row leads elsewhere or acts otherwise; returns the state reached.
[[gnu::always_inline]] inline LocalState OpenSequence(LocalScreen& screen, ParameterList& list,
                                                      const std::uint8_t*& next,
                                                      const std::uint8_t* end) {
  const Transition escape = kMachine[Index(LocalState::kText)][*next];
  if (escape.next != LocalState::kEscape || !TakeSequenceAction(screen, list, escape.action, *next))
    return LocalState::kText;
  if (++next == end) return LocalState::kEscape;
  const Transition open = kMachine[Index(LocalState::kEscape)][*next];
  if (open.next != LocalState::kSequence || !TakeSequenceAction(screen, list, open.action, *next))
    return LocalState::kEscape;
  ++next;
  return LocalState::kSequence;
}

void LocalStep(LocalScreen& screen, std::uint8_t byte) {
  Step(screen, screen.state, byte);
}

}  // namespace

void ResetLocalScreen(LocalScreen& screen) {
  screen.attribute = 7;
  screen.state = LocalState::kText;
  SequenceAction(screen, Action::kBeginSequence, '[');
  screen.musicBuffer.clear();
  screen.avatarCommand = 0;
  screen.argumentsLeft = 0;
  screen.collectBuffer.clear();
  screen.insertMode = false;
  screen.repeatPattern.clear();
  screen.repeatPatternLength = 0;
  screen.replayDepth = 0;
  screen.replayBudget = 0;
  // Room for the longest string each buffer may hold, taken once, so that
  // the bytes of a call never cost an allocation.
  screen.musicBuffer.reserve(kMusicLimit);
  screen.collectBuffer.reserve(8);
  screen.repeatPattern.reserve(255);
  for (std::string& pattern : screen.replayPatterns) {
    pattern.clear();
    pattern.reserve(255);
  }
  SetLocalWindow(screen, 1, 1, 80, 23);
}

void SetLocalWindow(LocalScreen& screen, int firstColumn, int firstRow, int lastColumn,
                    int lastRow) {
  // A window that would reach outside the screen becomes the whole screen.
  const bool fits = firstColumn >= 1 && firstColumn <= lastColumn &&
                    lastColumn <= VideoBuffer::kColumns && firstRow >= 1 && firstRow <= lastRow &&
                    lastRow <= VideoBuffer::kRows;
  screen.window = fits ? LocalWindow{firstColumn, firstRow, lastColumn, lastRow}
                       : LocalWindow{1, 1, VideoBuffer::kColumns, VideoBuffer::kRows};
  screen.column = screen.savedColumn = screen.window.firstColumn;
  screen.row = screen.savedRow = screen.window.firstRow;
}

void LocalShow(LocalScreen& screen, std::string_view text) {
  if (screen.video == nullptr) return;
  const auto* next = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* const end = next + text.size();
  // The state and the parameter list are kept here and given to the screen
  // before any action that may read them or choose the next state itself.
  LocalState state = screen.state;
  ParameterList list = HeldParameters(screen);
  while (next < end) {
    if (state == LocalState::kText) {
      // A run of glyphs ends at the end or at a byte that is not one.
      if (kGlyphByte[*next]) {
        next = PutGlyphs(screen, next, end, kGlyphByte);
        if (next == end) break;
      }
      state = OpenSequence(screen, list, next, end);
      if (next == end) break;
    }
    if (state == LocalState::kSequence) {
      next = ReadParameters(list, next, end);
      if (next == end) break;
    }
    const std::uint8_t byte = *next++;
    const Transition transition = kMachine[Index(state)][byte];
    if (!TakeSequenceAction(screen, list, transition.action, byte)) {
      KeepParameters(screen, list);
      screen.state = transition.next;
      Perform(screen, transition.action, byte);
      state = screen.state;
      list = HeldParameters(screen);
      continue;
    }
    state = transition.next;
  }
  screen.state = state;
  KeepParameters(screen, list);
  PlaceLocalCursor(screen);
}

void PlaceLocalCursor(LocalScreen& screen) {
  if (screen.video == nullptr) return;
  if (screen.machine != nullptr) {
    screen.machine->ConsoleCursor(screen.row, screen.column, screen.video->cursorVisible);
  } else {
    screen.video->cursorRow = screen.row;
    screen.video->cursorColumn = screen.column;
  }
}

}  // namespace kestra
