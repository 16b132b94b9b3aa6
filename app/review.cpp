// The sysop's review: applications listed pending first and oldest first,
// opened page by page, decided with a reason the applicant will read. Every
// read and write of the register is its own short step; nothing is held
// while the screen waits for a key, so calls on other nodes go on.
#include "app/review.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/forms/answer_field.h"

namespace kestra {

namespace {

constexpr int kWidth = 79;  // the last column stays empty: no wrap, no scroll
constexpr int kTitleRow = 1;
constexpr int kHeaderRow = 3;
constexpr int kFirstListRow = 4;
constexpr int kLastListRow = 20;
constexpr int kPromptRow = 21;
constexpr int kMessageRow = 22;
constexpr int kKeysRow = 23;
constexpr int kFirstPageRow = 6;
constexpr int kLastPageRow = 20;
constexpr int kListRows = kLastListRow - kFirstListRow + 1;
constexpr int kPageRows = kLastPageRow - kFirstPageRow + 1;
// About a third of a second: what follows a caller's Escape in a cursor key
// arrives with it.
constexpr int kEscapeTicks = 6;

struct Colour {
  int foreground;
  int background;
};
constexpr Colour kTitle{15, 1};
constexpr Colour kHeading{14, 0};
constexpr Colour kText{7, 0};
constexpr Colour kBright{15, 0};
constexpr Colour kChosen{0, 7};
constexpr Colour kRule{8, 0};
constexpr Colour kKeyLetter{14, 0};
constexpr Colour kMessage{11, 0};
constexpr Colour kQuestion{14, 0};
constexpr Colour kAnswer{15, 0};
constexpr Colour kSection{11, 0};
// The questionnaire's answer field, so the reviewer types as an applicant
// does, across the screen.
constexpr int kFieldColumn = 2;
constexpr int kFieldLength = 76;

// What each state is drawn in.
struct StateLook {
  const char* state;
  Colour colour;
};
const StateLook kStateLooks[] = {
    {kStatePending, {15, 0}},  {kStateAsked, {13, 0}},    {kStateAccepted, {10, 0}},
    {kStateDeclined, {12, 0}}, {kStateWithdrawn, {8, 0}},
};

Colour StateColour(const std::string& state) {
  for (const StateLook& look : kStateLooks) {
    if (state == look.state) return look.colour;
  }
  return kText;
}

// The list's filter: every application, or those in one state; F steps on.
const char* const kFilters[] = {
    "", kStatePending, kStateAsked, kStateAccepted, kStateDeclined, kStateWithdrawn};
constexpr int kFilterCount = sizeof kFilters / sizeof kFilters[0];

// The decision keys on an application.
struct DecisionKey {
  char letter;
  const char* state;
  const char* prompt;       // what the field is for
  bool needsText;           // an empty text decides nothing
  const char* doneMessage;  // after the register took it
};
const DecisionKey kDecisionKeys[] = {
    {'A', kStateAccepted, "Accepted: a word to the applicant (Enter for none):", false,
     "Accepted."},
    {'D', kStateDeclined, "Declined: the reason the applicant will read:", true, "Declined."},
    {'Q', kStateAsked, "Ask: the question the applicant will answer at the next call:", true,
     "Asked."},
};

struct KeySequence {
  const char* tail;  // what follows the caller's ESC, or the local key's NUL
  ReviewKey key;
};
// ESC "[" and ESC "O" forms of the cursor keys, and the PC scan codes the
// sysop's keyboard gives.
const KeySequence kCallerSequences[] = {
    {"[A", ReviewKey::kUp},      {"[B", ReviewKey::kDown},      {"[C", ReviewKey::kRight},
    {"[D", ReviewKey::kLeft},    {"[H", ReviewKey::kHome},      {"[F", ReviewKey::kEnd},
    {"OA", ReviewKey::kUp},      {"OB", ReviewKey::kDown},      {"OC", ReviewKey::kRight},
    {"OD", ReviewKey::kLeft},    {"OH", ReviewKey::kHome},      {"OF", ReviewKey::kEnd},
    {"[5~", ReviewKey::kPageUp}, {"[6~", ReviewKey::kPageDown}, {"[1~", ReviewKey::kHome},
    {"[4~", ReviewKey::kEnd},    {"[7~", ReviewKey::kHome},     {"[8~", ReviewKey::kEnd},
};
const KeySequence kLocalScanCodes[] = {
    {"H", ReviewKey::kUp},    {"P", ReviewKey::kDown},   {"K", ReviewKey::kLeft},
    {"M", ReviewKey::kRight}, {"I", ReviewKey::kPageUp}, {"Q", ReviewKey::kPageDown},
    {"G", ReviewKey::kHome},  {"O", ReviewKey::kEnd},
};

// How a key moves the bar over the list or turns an application's pages.
enum class Move { kBack, kOn, kPageBack, kPageOn, kFirst, kLast };
struct KeyMove {
  ReviewKey key;
  Move move;
};
const KeyMove kListMoves[] = {
    {ReviewKey::kUp, Move::kBack},         {ReviewKey::kDown, Move::kOn},
    {ReviewKey::kPageUp, Move::kPageBack}, {ReviewKey::kPageDown, Move::kPageOn},
    {ReviewKey::kHome, Move::kFirst},      {ReviewKey::kEnd, Move::kLast},
};
// On an application every forward key turns one page on, Enter and the
// space bar too, so a reviewer reads through with one key.
const KeyMove kPageMoves[] = {
    {ReviewKey::kPageDown, Move::kOn}, {ReviewKey::kRight, Move::kOn},
    {ReviewKey::kDown, Move::kOn},     {ReviewKey::kEnter, Move::kOn},
    {ReviewKey::kPageUp, Move::kBack}, {ReviewKey::kLeft, Move::kBack},
    {ReviewKey::kUp, Move::kBack},     {ReviewKey::kHome, Move::kFirst},
    {ReviewKey::kEnd, Move::kLast},
};

// Where the key takes position `at` of `count` (`page` at a time for a page
// move); none for a key that moves nothing. The caller keeps it in range.
std::optional<int> MovedTo(std::span<const KeyMove> moves, ReviewKey key, int at, int count,
                           int page) {
  for (const KeyMove& move : moves) {
    if (move.key != key) continue;
    switch (move.move) {
      case Move::kBack:
        return at - 1;
      case Move::kOn:
        return at + 1;
      case Move::kPageBack:
        return at - page;
      case Move::kPageOn:
        return at + page;
      case Move::kFirst:
        return 0;
      case Move::kLast:
        return count - 1;
    }
  }
  return std::nullopt;
}

// The key that follows within a moment, or none.
std::string FollowingKey(Door& door) {
  for (int tick = 0; tick <= kEscapeTicks; ++tick) {
    if (KeyWaiting(door) != 0) {
      std::string key = ReadKeyNow(door);
      if (!key.empty()) return key;
    }
    door.machine.WaitTicks(1);
  }
  return {};
}

// What followed a caller's ESC: a cursor key's tail ("[A", "[5~"), or a
// key of its own, which is held for the next read.
ReviewKeyPress CallerSequence(Door& door, std::string& held) {
  std::string tail = FollowingKey(door);
  if (tail != "[" && tail != "O") {
    held = tail;
    return {ReviewKey::kEscape};
  }
  // Digits until the final byte: "[5~"; at most a few bytes.
  for (int more = 0; more < 3; ++more) {
    const std::string next = FollowingKey(door);
    if (next.empty()) break;
    tail += next;
    const char last = next.back();
    if (!(last >= '0' && last <= '9')) break;
  }
  for (const KeySequence& sequence : kCallerSequences) {
    if (tail == sequence.tail) return {sequence.key};
  }
  return {ReviewKey::kOther};
}

std::string Fitted(const std::string& text, int width) {
  if (width <= 0) return {};
  std::string fitted = text.substr(0, static_cast<std::size_t>(width));
  fitted.append(static_cast<std::size_t>(width) - fitted.size(), ' ');
  return fitted;
}

void Put(Door& door, int row, int column, Colour colour, const std::string& text, int width) {
  DoorColour(door, colour.foreground, colour.background);
  DoorLocate(door, row, column);
  DoorPrint(door, Fitted(text, width));
}

void ClearRow(Door& door, int row) {
  Put(door, row, 1, kText, "", kWidth);
}

// "A accept  D decline": each key's letter bright, its word plain.
void DrawKeys(Door& door, const std::vector<std::pair<std::string, std::string>>& keys) {
  DoorLocate(door, kKeysRow, 1);
  int used = 0;
  for (const auto& [key, word] : keys) {
    const std::string gap = used == 0 ? " " : "  ";
    DoorColour(door, kText.foreground, kText.background);
    DoorPrint(door, gap);
    DoorColour(door, kKeyLetter.foreground, kKeyLetter.background);
    DoorPrint(door, key);
    DoorColour(door, kText.foreground, kText.background);
    DoorPrint(door, " " + word);
    used += static_cast<int>(gap.size() + key.size() + 1 + word.size());
  }
  DoorPrint(door, Fitted("", kWidth - used));
}

void ShowMessage(Door& door, const std::string& text) {
  Put(door, kMessageRow, 1, kMessage, text.empty() ? "" : " " + text, kWidth);
}

// Days, hours or minutes since the time.
std::string Age(std::time_t since, std::time_t now) {
  const std::int64_t seconds = std::max<std::int64_t>(0, now - since);
  if (seconds >= 86400) return std::to_string(seconds / 86400) + "d";
  if (seconds >= 3600) return std::to_string(seconds / 3600) + "h";
  return std::to_string(seconds / 60) + "m";
}

std::string ShownDate(std::time_t time) {
  return ShownTime(time).substr(0, 10);
}

std::string ApplicantText(const BookEntry& entry) {
  return entry.userNumber.empty() ? entry.caller : entry.caller + " #" + entry.userNumber;
}

// As the register has it: a question asked is a decision too, and deciding
// anew over it is the reviewer's choice.
bool IsDecided(const std::string& state) {
  return state == kStateAccepted || state == kStateDeclined || state == kStateAsked ||
         state == kStateWithdrawn;
}

// Pending first, then the rest, each oldest first.
void SortForReview(std::vector<BookEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const BookEntry& a, const BookEntry& b) {
    const bool aPending = a.state == kStatePending;
    const bool bPending = b.state == kStatePending;
    if (aPending != bPending) return aPending;
    if (a.finishedAt != b.finishedAt) return a.finishedAt < b.finishedAt;
    return a.id < b.id;
  });
}

// --- one application ---

struct PageLine {
  std::string text;
  Colour colour;
};
// Lines that stay together on a page where they fit: a question and its answer.
using Block = std::vector<PageLine>;

void AddWrapped(Block& block, const std::string& text, Colour colour, const std::string& indent) {
  for (const std::string& line : WrappedLines(text, kWidth - 1 - indent.size())) {
    block.push_back({indent + line, colour});
  }
}

std::vector<Block> ApplicationBlocks(const BookApplication& application) {
  std::vector<Block> blocks;
  int number = 0;
  for (const BookAnswer& answer : application.answers) {
    Block block;
    AddWrapped(block, std::to_string(++number) + ". " + answer.question, kQuestion, "");
    AddWrapped(block, answer.answer.empty() ? "-" : answer.answer, kAnswer, "   ");
    blocks.push_back(block);
  }
  if (application.answers.empty()) blocks.push_back({{"No answers are kept.", kText}});
  blocks.push_back({{"", kText}, {"History", kSection}});
  for (const BookEvent& event : application.history) {
    std::string text = ShownTime(event.at) + "  " + event.what;
    if (!event.by.empty()) text += " by " + event.by;
    if (!event.text.empty()) text += ": " + event.text;
    Block block;
    AddWrapped(block, text, kText, "");
    blocks.push_back(block);
  }
  Block note{{"", kText}, {"Note for the staff", kSection}};
  AddWrapped(note, application.entry.note.empty() ? "none" : application.entry.note, kText, "");
  blocks.push_back(note);
  return blocks;
}

// The blocks laid out on pages of kPageRows lines; a block longer than a
// page goes on over the next ones.
std::vector<std::vector<PageLine>> Paged(const std::vector<Block>& blocks) {
  std::vector<std::vector<PageLine>> pages(1);
  for (const Block& block : blocks) {
    const bool fits = pages.back().size() + block.size() <= kPageRows;
    if (!fits && !pages.back().empty() && block.size() <= kPageRows) pages.emplace_back();
    for (const PageLine& line : block) {
      if (pages.back().size() == kPageRows) pages.emplace_back();
      // A page does not begin with the blank that parts two sections.
      if (pages.back().empty() && line.text.empty()) continue;
      pages.back().push_back(line);
    }
  }
  return pages;
}

class ApplicationScreen {
 public:
  ApplicationScreen(Door& door, ReviewKeyboard& keys, ApplicationBook& book,
                    const std::string& reviewer, const std::string& id)
      : door_(door), keys_(keys), book_(book), reviewer_(reviewer), id_(id) {}

  // Until Esc goes back to the list.
  void Run() {
    if (!Load()) return;
    Draw();
    for (;;) {
      const ReviewKeyPress press = keys_.Next();
      if (press.key == ReviewKey::kEscape) return;
      const int pages = static_cast<int>(pages_.size());
      if (const std::optional<int> to = MovedTo(kPageMoves, press.key, page_, pages, 1)) {
        TurnTo(*to);
      } else if (press.key == ReviewKey::kLetter) {
        Letter(press.letter);
      }
    }
  }

 private:
  bool Load() {
    Result<BookApplication> got = book_.Get(id_);
    if (!got) {
      ShowMessage(door_, "Cannot be opened: " + got.failure().text);
      return false;
    }
    application_ = std::move(got.value());
    pages_ = Paged(ApplicationBlocks(application_));
    page_ = std::min(page_, static_cast<int>(pages_.size()) - 1);
    return true;
  }

  void Draw() {
    DoorClearScreen(door_);
    DrawHeader();
    DrawPage();
    DrawKeys(door_, {{"A", "accept"},
                     {"D", "decline"},
                     {"Q", "ask"},
                     {"N", "note"},
                     {"PgUp/PgDn", "page"},
                     {"Esc", "back"}});
    ShowMessage(door_, message_);
  }

  void DrawHeader() {
    const BookEntry& entry = application_.entry;
    const std::string pageText =
        "page " + std::to_string(page_ + 1) + "/" + std::to_string(pages_.size()) + " ";
    Put(door_, kTitleRow, 1, kTitle, " " + entry.form, kWidth - static_cast<int>(pageText.size()));
    Put(door_, kTitleRow, kWidth - static_cast<int>(pageText.size()) + 1, kTitle, pageText,
        static_cast<int>(pageText.size()));
    std::string from = "From " + ApplicantText(entry);
    if (!entry.handle.empty()) from += " (" + entry.handle + ")";
    if (!entry.bbs.empty()) from += " on " + entry.bbs;
    from += ", node " + std::to_string(entry.node);
    Put(door_, 2, 1, kBright, " " + from, kWidth);
    const std::string sent = " Sent " + ShownTime(entry.finishedAt) + "   State ";
    Put(door_, 3, 1, kText, sent, static_cast<int>(sent.size()));
    // A pending one may have been asked and answered since: its question
    // stays below, the answer is in the history.
    std::string state = entry.state;
    if (IsDecided(entry.state) && entry.decidedAt != 0) {
      state += " by " + entry.decidedBy + ", " + ShownTime(entry.decidedAt);
    }
    Put(door_, 3, static_cast<int>(sent.size()) + 1, StateColour(entry.state), state,
        kWidth - static_cast<int>(sent.size()));
    const std::string said =
        entry.reason.empty()
            ? ""
            : (entry.state == kStateAsked || entry.state == kStatePending ? " Asked: "
                                                                          : " Reason: ") +
                  entry.reason;
    Put(door_, 4, 1, kText, said, kWidth);
    Put(door_, 5, 1, kRule, std::string(kWidth, '\xc4'), kWidth);
  }

  void DrawPage() {
    const std::vector<PageLine>& lines = pages_[static_cast<std::size_t>(page_)];
    for (int i = 0; i < kPageRows; ++i) {
      const int row = kFirstPageRow + i;
      if (i < static_cast<int>(lines.size())) {
        const PageLine& line = lines[static_cast<std::size_t>(i)];
        Put(door_, row, 1, line.colour, " " + line.text, kWidth);
      } else {
        ClearRow(door_, row);
      }
    }
  }

  void TurnTo(int page) {
    page = std::clamp(page, 0, static_cast<int>(pages_.size()) - 1);
    if (page == page_) return;
    page_ = page;
    DrawHeader();
    DrawPage();
  }

  void Letter(char letter) {
    for (const DecisionKey& decision : kDecisionKeys) {
      if (letter == decision.letter) {
        Decide(decision);
        return;
      }
    }
    if (letter == 'N') Note();
  }

  // The text typed into the field below the prompt; false when the reviewer
  // left it with Esc.
  bool Ask(const std::string& prompt, std::string& text) {
    Put(door_, kPromptRow, 1, kHeading, " " + prompt, kWidth);
    ShowMessage(door_, "");
    text.clear();
    EditAnswerField(door_, text, kMessageRow, kFieldColumn, kAnswerFieldLook.textColour,
                    kAnswerFieldLook.background, kAnswerFieldLook.fill, kAnswerFieldLook.fillColour,
                    kFieldLength);
    ClearRow(door_, kPromptRow);
    return text != kQuitAnswer;
  }

  // Y or N on the prompt row.
  bool Confirm(const std::string& question) {
    Put(door_, kPromptRow, 1, kHeading, " " + question + " (Y/N)", kWidth);
    for (;;) {
      const ReviewKeyPress press = keys_.Next();
      if (press.key == ReviewKey::kLetter && (press.letter == 'Y' || press.letter == 'N')) {
        ClearRow(door_, kPromptRow);
        return press.letter == 'Y';
      }
      if (press.key == ReviewKey::kEscape) {
        ClearRow(door_, kPromptRow);
        return false;
      }
    }
  }

  void Decide(const DecisionKey& decision) {
    const BookEntry& entry = application_.entry;
    bool again = false;
    if (IsDecided(entry.state)) {
      if (!Confirm("Already " + entry.state + " by " + entry.decidedBy + ". Decide again?")) {
        Redraw("");
        return;
      }
      again = true;
    }
    std::string text;
    if (!Ask(decision.prompt, text)) {
      Redraw("Nothing changed.");
      return;
    }
    if (decision.needsText && text.empty()) {
      Redraw("Nothing changed: it needs a text.");
      return;
    }
    const Result<Done> decided = book_.Decide(id_, decision.state, text, reviewer_, again);
    if (decided) {
      Reload(decision.doneMessage);
      return;
    }
    if (decided.failure().kind == FailureKind::kRefused) {
      // Another reviewer came first: what they decided stands, and shows.
      const std::string why = decided.failure().text;
      Reload("Not changed: " + why);
      const BookEntry& now = application_.entry;
      if (IsDecided(now.state)) {
        Redraw("Not changed: meanwhile " + now.state + " by " + now.decidedBy + ".");
      }
      return;
    }
    Redraw("Not saved: " + decided.failure().text);
  }

  void Note() {
    std::string text;
    if (!Ask("Note for the staff (the applicant never sees it):", text) || text.empty()) {
      Redraw("Nothing changed.");
      return;
    }
    const Result<Done> noted = book_.AddNote(id_, text, reviewer_);
    if (noted) {
      Reload("Note kept.");
    } else {
      Redraw("Not saved: " + noted.failure().text);
    }
  }

  void Reload(const std::string& message) {
    message_ = message;
    if (!Load()) return;
    Draw();
  }

  void Redraw(const std::string& message) {
    message_ = message;
    Draw();
  }

  Door& door_;
  ReviewKeyboard& keys_;
  ApplicationBook& book_;
  const std::string& reviewer_;
  std::string id_;
  BookApplication application_;
  std::vector<std::vector<PageLine>> pages_;
  int page_ = 0;
  std::string message_;
};

// --- the list ---

class ListScreen {
 public:
  ListScreen(Door& door, ApplicationBook& book, const std::string& reviewer)
      : door_(door), keys_(door), book_(book), reviewer_(reviewer) {}

  void Run() {
    Load();
    Draw();
    for (;;) {
      const ReviewKeyPress press = keys_.Next();
      if (press.key == ReviewKey::kEscape) return;
      const int count = static_cast<int>(shown_.size());
      if (const std::optional<int> to = MovedTo(kListMoves, press.key, chosen_, count, kListRows)) {
        MoveTo(*to);
      } else if (press.key == ReviewKey::kEnter) {
        Open();
      } else if (press.key == ReviewKey::kLetter && press.letter == 'F') {
        filter_ = (filter_ + 1) % kFilterCount;
        chosen_ = 0;
        top_ = 0;
        Load();
        Draw();
      }
    }
  }

 private:
  void Load() {
    message_.clear();
    shown_.clear();
    Result<std::vector<BookEntry>> listed = book_.List();
    if (!listed) {
      message_ = "The register cannot be read: " + listed.failure().text;
      return;
    }
    const std::string wanted = kFilters[filter_];
    for (BookEntry& entry : listed.value()) {
      if (wanted.empty() || entry.state == wanted) shown_.push_back(std::move(entry));
    }
    SortForReview(shown_);
    chosen_ = std::clamp(chosen_, 0, std::max(0, static_cast<int>(shown_.size()) - 1));
  }

  void Draw() {
    now_ = std::time(nullptr);
    DoorClearScreen(door_);
    const std::string filter =
        std::string("showing ") + (kFilters[filter_][0] == '\0' ? "all" : kFilters[filter_]) + " ";
    const int filterWidth = static_cast<int>(filter.size());
    Put(door_, kTitleRow, 1, kTitle, " Applications", kWidth - filterWidth);
    Put(door_, kTitleRow, kWidth - filterWidth + 1, kTitle, filter, filterWidth);
    Put(door_, kHeaderRow, 1, kHeading,
        " " + Fitted("Sent", 11) + Fitted("Form", 23) + Fitted("Applicant", 23) +
            Fitted("State", 10) + "Age",
        kWidth);
    DrawRows();
    DrawKeys(door_, {{"Up/Down", "move"}, {"Enter", "open"}, {"F", "filter"}, {"Esc", "leave"}});
    if (message_.empty() && shown_.empty()) {
      ShowMessage(door_, kFilters[filter_][0] == '\0'
                             ? "No applications yet."
                             : std::string("No application is ") + kFilters[filter_] + ".");
    } else if (message_.empty()) {
      ShowMessage(door_, std::to_string(shown_.size()) +
                             (shown_.size() == 1 ? " application" : " applications"));
    } else {
      ShowMessage(door_, message_);
    }
  }

  void DrawRows() {
    if (chosen_ < top_) top_ = chosen_;
    if (chosen_ >= top_ + kListRows) top_ = chosen_ - kListRows + 1;
    for (int i = 0; i < kListRows; ++i) DrawRow(top_ + i);
  }

  void DrawRow(int index) {
    const int row = kFirstListRow + index - top_;
    if (index < 0 || index >= static_cast<int>(shown_.size())) {
      ClearRow(door_, row);
      return;
    }
    const BookEntry& entry = shown_[static_cast<std::size_t>(index)];
    const bool chosen = index == chosen_;
    const Colour plain = chosen ? kChosen : kText;
    const Colour state = chosen ? kChosen : StateColour(entry.state);
    Put(door_, row, 1, plain,
        " " + Fitted(ShownDate(entry.finishedAt), 11) + Fitted(entry.form, 22) + " " +
            Fitted(ApplicantText(entry), 22) + " ",
        58);
    Put(door_, row, 59, state, Fitted(entry.state, 10), 10);
    Put(door_, row, 69, plain, Age(entry.ageFrom, now_), kWidth - 68);
  }

  void MoveTo(int index) {
    if (shown_.empty()) return;
    index = std::clamp(index, 0, static_cast<int>(shown_.size()) - 1);
    if (index == chosen_) return;
    const int before = chosen_;
    chosen_ = index;
    if (chosen_ < top_ || chosen_ >= top_ + kListRows) {
      DrawRows();
    } else {
      DrawRow(before);
      DrawRow(chosen_);
    }
  }

  void Open() {
    if (shown_.empty()) return;
    const std::string id = shown_[static_cast<std::size_t>(chosen_)].id;
    ApplicationScreen(door_, keys_, book_, reviewer_, id).Run();
    // Back on the list: another reviewer may have decided meanwhile.
    Load();
    for (std::size_t i = 0; i < shown_.size(); ++i) {
      if (shown_[i].id == id) chosen_ = static_cast<int>(i);
    }
    Draw();
  }

  Door& door_;
  ReviewKeyboard keys_;  // the review's one keyboard, lent to each application
  ApplicationBook& book_;
  const std::string& reviewer_;
  std::vector<BookEntry> shown_;
  int filter_ = 0;
  int chosen_ = 0;
  int top_ = 0;
  std::time_t now_ = 0;
  std::string message_;
};

}  // namespace

ReviewKeyPress ReviewKeyboard::Next() {
  std::string key;
  key.swap(held_);
  if (key.empty()) key = GetKey(door_);
  if (key == "\r") return {ReviewKey::kEnter};
  if (key.size() == 2 && key[0] == '\0') {
    for (const KeySequence& code : kLocalScanCodes) {
      if (key.substr(1) == code.tail) return {code.key};
    }
    return {ReviewKey::kOther};
  }
  if (key == "\x1b") return CallerSequence(door_, held_);
  const char c = key[0];
  if (c >= 'a' && c <= 'z') return {ReviewKey::kLetter, static_cast<char>(c - 'a' + 'A')};
  if (c >= 'A' && c <= 'Z') return {ReviewKey::kLetter, c};
  if (key == " ") return {ReviewKey::kPageDown};
  return {ReviewKey::kOther};
}

std::string ShownTime(std::time_t time) {
  if (time == 0) return "----------";
  const std::tm* local = std::localtime(&time);
  if (local == nullptr) return "----------";
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", local);
  return std::string(text, length);
}

std::vector<std::string> WrappedLines(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  if (width == 0) return lines;
  std::size_t start = 0;
  while (start < text.size()) {
    if (text.size() - start <= width) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = text.rfind(' ', start + width);
    if (end == std::string::npos || end <= start) end = start + width;
    lines.push_back(text.substr(start, end - start));
    start = end;
    while (start < text.size() && text[start] == ' ') ++start;
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

void RunReview(Door& door, ApplicationBook& book, const std::string& reviewer) {
  ListScreen(door, book, reviewer).Run();
}

}  // namespace kestra
