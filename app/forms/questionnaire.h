// One application form from start to end: the question pages, every answer
// stored at once, the closing screen and the posting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/forms/config.h"
#include "door/door.h"

namespace kestra {

// Which form runs, for the mail tool and the sysop's log.
struct FormIdentity {
  int number = 0;       // the menu entry
  std::string caption;  // its menu caption
  int node = 0;
  int countInCall = 1;  // which of the call's applications this is, from 1
  // Who the caller is to the BBS, as the drop file says (CP437; empty where
  // it does not): the user record number, the handle, the BBS's name.
  std::string userNumber{};
  std::string userHandle{};
  std::string bbsName{};
  // A form the call ends before its last answer is kept this many days for
  // its applicant to continue (0: never); a local call is nobody's and never
  // continues.
  int resumeDays = 0;
  bool localCall = true;
};

// KESTRA_RESUME_DAYS: whole days from 0 up; unset or not a number: 30.
inline constexpr int kDefaultResumeDays = 30;
int ResumeDaysFromEnvironment();

// Runs the form whose files are questFile and resultFile (in the data
// directory) and whose screens are appMain and appClose; append 1 adds to the
// result file, anything else starts it anew. completed is set to 1 once the
// caller has answered every question, before the application is posted. A
// caller who quits, a form whose files cannot be used and a caller who leaves
// the wait for another node all return to the menu with completed unchanged.
// A caller who has answered every question has a complete application: it
// is kept in the data directory's outbox before the closing screen, and
// posted from there, also when the caller then drops or runs out of time at
// the closing screen. A posting that fails leaves it there for the sysop.
void RunQuestionnaire(Door& door, const IniConfig& config, const std::string& questFile,
                      const std::string& resultFile, const std::string& appMain,
                      const std::string& appClose, int append, std::int16_t& completed,
                      const FormIdentity& form = {});

// The lines of a question file: each ends at LF, with an optional CR before
// it; a last line without a line end counts.
std::vector<std::string> QuestionFileLines(const std::string& bytes);

}  // namespace kestra
