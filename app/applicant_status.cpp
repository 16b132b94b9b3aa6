// The applicant told: before the menu, each decision they have not yet seen
// gets a screen of its own, and forms already applied for stay dimmed.
#include "app/applicant_status.h"

#include <string>
#include <vector>

#include "app/forms/answer_field.h"
#include "app/forms/screen_files.h"
#include "app/review.h"
#include "platform/dos_services.h"
#include "platform/record_file.h"

namespace kestra {

namespace {

constexpr std::size_t kTextWidth = 76;

struct DecisionWords {
  const char* state;
  const char* decision;     // after "Decision:"
  const char* reasonLabel;  // before the sysop's text
  int colour;
};
const DecisionWords kDecisionWords[] = {
    {kStateAccepted, "accepted", "The sysop's words: ", 10},
    {kStateDeclined, "declined", "The reason: ", 12},
    {kStateAsked, "the sysop has a question", "The sysop asks: ", 13},
};
// The labels of the screen's first lines, as wide as the widest.
constexpr const char* kFormLabel = "Your application: ";
constexpr const char* kSentLabel = "Sent:             ";
constexpr const char* kDecisionLabel = "Decision:         ";

const DecisionWords* WordsFor(const std::string& state) {
  for (const DecisionWords& words : kDecisionWords) {
    if (state == words.state) return &words;
  }
  return nullptr;
}

bool HoldsTheForm(const std::string& state) {
  // Still being read (asked too: the sysop waits for this applicant) or
  // accepted; a declined or withdrawn application may be made again.
  return state == kStatePending || state == kStateAsked || state == kStateAccepted;
}

void Diagnose(Door& door, const std::string& text) {
  if (door.diagnostic) door.diagnostic(text);
}

// decided.ans from the data directory, only when the sysop put one there.
void ShowDecidedScreen(Door& door, const IniConfig& config) {
  const std::string path = HostPath(config.Directory() + kDecidedScreen + ".ans");
  if (!HostFileExists(path)) return;
  Result<std::string> bytes = ReadDataFile(path);
  if (!bytes) {
    Diagnose(door, path + " cannot be shown: " + bytes.failure().text);
    return;
  }
  DoorPrint(door, bytes.value());
  DoorPrintLine(door, "");
}

void PrintWrapped(Door& door, const std::string& text, const std::string& label) {
  const std::string indent(label.size(), ' ');
  bool first = true;
  for (const std::string& line : WrappedLines(text, kTextWidth - label.size())) {
    DoorPrintLine(door, " " + (first ? label : indent) + line);
    first = false;
  }
}

void MarkShown(Door& door, ApplicationBook& book, const BookEntry& entry) {
  if (const Result<Done> marked = book.MarkShown(entry.id); !marked) {
    Diagnose(door, "register: application " + entry.id +
                       " not marked as shown to the applicant: " + marked.failure().text);
  } else {
    DoorEvent(door, "application " + entry.id + ": the applicant was shown " +
                          (entry.state == kStateAsked ? std::string("the sysop's question")
                                                      : "it is " + entry.state));
  }
}

// One decision's screen, recorded as shown once the applicant has pressed
// Enter on it: a call lost on the way shows it again next time.
void ShowDecision(Door& door, const IniConfig& config, ApplicationBook& book,
                  const BookEntry& entry, const DecisionWords& words) {
  DoorClearScreen(door);
  ShowDecidedScreen(door, config);
  DoorColour(door, 15, 0);
  DoorPrintLine(door, "");
  PrintWrapped(door, entry.form, kFormLabel);
  DoorPrintLine(door, std::string(" ") + kSentLabel + ShownTime(entry.finishedAt));
  DoorPrint(door, std::string(" ") + kDecisionLabel);
  DoorColour(door, words.colour, 0);
  DoorPrintLine(door, words.decision);
  DoorColour(door, 7, 0);
  if (!entry.reason.empty()) {
    DoorPrintLine(door, "");
    PrintWrapped(door, entry.reason, words.reasonLabel);
  }
  if (entry.state == kStateAsked) {
    DoorPrintLine(door, "");
    DoorColour(door, 15, 0);
    DoorPrint(door, " Your answer:");
    std::string answer;
    // The questionnaire's field, so the answer is typed as every other was.
    EditAnswerField(door, answer, door.screen.row, kAnswerFieldColumn, kAnswerFieldLook.textColour,
                    kAnswerFieldLook.background, kAnswerFieldLook.fill, kAnswerFieldLook.fillColour,
                    kAnswerFieldLength);
    DoorPrintLine(door, "");
    // Seen once answered (or passed over with Enter); the answer then makes
    // the application pending again.
    MarkShown(door, book, entry);
    if (answer != kQuitAnswer && !answer.empty()) {
      if (const Result<Done> recorded = book.RecordAnswer(entry.id, answer); !recorded) {
        Diagnose(door, "register: the answer to application " + entry.id +
                           " was not kept: " + recorded.failure().text);
      } else {
        DoorEvent(door, "application " + entry.id + ": the applicant answered the sysop");
      }
    }
  }
  DoorColour(door, 7, 0);
  DoorPrintLine(door, "");
  const std::string& prompt = config.Global(kKeyAppendAnsi);
  DoorPrint(door, prompt.empty() ? kEnterPrompt : prompt.c_str());
  WaitForEnter(door);
  if (entry.state != kStateAsked) MarkShown(door, book, entry);
}

}  // namespace

FormDoneFlags TellApplicant(Door& door, const IniConfig& config, ApplicationBook& book,
                            const BookApplicant& applicant) {
  FormDoneFlags held{};
  Result<std::vector<ApplicationBook::Own>> own = book.ForApplicant(applicant);
  if (!own) {
    Diagnose(door, "register: the applicant's applications cannot be read: " + own.failure().text);
    return held;
  }
  for (const ApplicationBook::Own& application : own.value()) {
    const BookEntry& entry = application.entry;
    const DecisionWords* words = WordsFor(entry.state);
    if (application.decisionUnseen && words != nullptr) {
      ShowDecision(door, config, book, entry, *words);
    }
    if (HoldsTheForm(entry.state) && entry.formNumber >= 1 &&
        entry.formNumber < static_cast<int>(held.size())) {
      held[static_cast<std::size_t>(entry.formNumber)] = 1;
    }
  }
  return held;
}

FormDoneFlags DoneForTheMenu(const FormDoneFlags& completedInCall, const FormDoneFlags& held) {
  FormDoneFlags done{};
  for (std::size_t i = 0; i < done.size(); ++i) {
    done[i] = completedInCall[i] == 1 || held[i] == 1 ? 1 : 0;
  }
  return done;
}

}  // namespace kestra
