// The review as a run of the door: the same start-up, screen and keys as a
// caller's call, so the sysop reviews in the door's look wherever they are.
#include "app/review_call.h"

#include <string>
#include <string_view>

#include "app/forms/config.h"
#include "app/forms/screen_files.h"
#include "app/main_flow.h"
#include "app/review.h"
#include "platform/dos_services.h"

namespace kestra {

namespace {

// At the door's own terminal the sysop may read an application for as long
// as it takes: the most the 16-bit option holds.
constexpr std::int16_t kSysopInactivitySeconds = 32767;
// And a day's minutes on the status line, not a caller's.
constexpr const char* kSysopMinutes = "1440";

// Strips blanks and tabs only, at both ends; text made of nothing else comes back empty, which
// IsReviewer relies on to skip blank items.
std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// Empty text does not count as digits.
bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "007" is user 7.
std::string WithoutLeadingZeros(const std::string& digits) {
  // A number of zeros only, such as "000", becomes "0" rather than an empty string.
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

// Waits for Enter so that the message can be read before the caller of this function goes on to
// ReturnToBbs.
void TellAndWait(Door& door, const std::string& text) {
  DoorColour(door, 12, 0);
  DoorPrintLine(door, "");
  DoorPrintLine(door, " " + text);
  DoorColour(door, 7, 0);
  DoorPrint(door, std::string(" ") + kEnterPrompt);
  WaitForEnter(door);
}

}  // namespace

bool IsReviewer(const CallRecord& record, const std::string& reviewers) {
  const std::string number = Trimmed(record.userNumber);
  std::string name = record.userName;
  ProperName(name);
  std::size_t start = 0;
  // For "7, Ann" (size 6) the items start at 0 and 2; the last one ends at 6, so start becomes 7
  // and the loop stops. An empty list gives one empty item, which is skipped, so it names nobody.
  while (start <= reviewers.size()) {
    std::size_t end = reviewers.find(',', start);
    if (end == std::string::npos) end = reviewers.size();
    std::string item = Trimmed(std::string_view(reviewers).substr(start, end - start));
    start = end + 1;
    if (item.empty()) continue;
    if (!number.empty()) {
      // Compared as text, so a number of any length cannot overflow: "007" matches "7".
      if (AllDigits(item) && AllDigits(number) &&
          WithoutLeadingZeros(item) == WithoutLeadingZeros(number)) {
        return true;
      }
      // Goes on to the next item without reaching the name comparison, even if this item is the
      // caller's name.
      continue;
    }
    if (ProperName(item) == name) return true;
  }
  return false;
}

void RunReviewDoor(Door& door, CallRecord& record, const ReviewSettings& settings) {
  const bool fromCall = record.dropFileKind != kDropFileLocal;
  DoorTables tables = BuildDoorTables(record, door.machine);
  // The tables must be changed before StartDoorLibrary takes them.
  if (!fromCall) {
    tables.options[kOptInactivitySeconds] = kSysopInactivitySeconds;
    tables.messages[kMsgMinutesLeft] = kSysopMinutes;
  }
  StartDoorLibrary(door, tables);
  DoorClearScreen(door);

  // Only a call is checked; a review at the door's own terminal needs no entry in the list.
  if (fromCall && !IsReviewer(record, settings.reviewers)) {
    DoorEvent(door, "review refused: " +
                        (record.userNumber.empty() ? "the caller's name"
                                                   : "user number " + record.userNumber) +
                        " is not in KESTRA_REVIEWERS");
    TellAndWait(door, "Sorry, the review of applications is for the sysop's reviewers only.");
    // Control must not come back from here, or the refused caller would fall through into the
    // review.
    ReturnToBbs(door);
  }

  IniConfig config;
  LoadConfiguration(door, config);
  const std::string directory = config.Directory();
  const std::string reviewer = fromCall ? record.userName : settings.loginName;
  // With no opener set, a failure stands in for the book, so both cases end in the same message
  // below. An empty directory means the current one.
  Result<std::unique_ptr<ApplicationBook>> book =
      settings.openBook ? settings.openBook(directory.empty() ? "." : HostPath(directory))
                        : Result<std::unique_ptr<ApplicationBook>>(
                              Failure{.text = "no register", .kind = FailureKind::kFailed});
  if (!book) {
    if (door.diagnostic)
      door.diagnostic("review: the register cannot be opened: " + book.failure().text);
    TellAndWait(door, "The register of applications cannot be opened: " + book.failure().text);
    ReturnToBbs(door);
  }
  DoorEvent(door, "review begun by " + reviewer);
  RunReview(door, *book.value(), reviewer);
  DoorEvent(door, "review ended");
  DoorClearScreen(door);
  ReturnToBbs(door);
}

}  // namespace kestra
