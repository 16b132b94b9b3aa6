// The structured record of one finished application: what the caller
// answered, in UTF-8 JSON, so that a sysop's script, web hook or review tool
// need not read the box drawing of post.dat.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace kestra {

struct ApplicationRecord {
  struct Answer {
    int number = 0;        // the question's number in the form, from 1
    std::string question;  // CP437, the line of the question file
    std::string answer;    // CP437, as the answer field returned it
  };

  std::string id;       // the application's id ([0-9A-Za-z-])
  std::string caller;   // CP437, the name as the door shows it
  // Who the caller is to the BBS, where the drop file says (CP437; empty
  // where not): the user record number, the handle and the BBS's own name.
  std::string userNumber;
  std::string handle;
  std::string bbs;
  int node = 0;
  int formNumber = 0;   // the menu entry
  std::string form;     // CP437, its menu caption
  std::time_t startedAt = 0;   // when the form took the data directory's lock
  std::time_t finishedAt = 0;  // when the last answer was recorded
  std::vector<Answer> answers;  // in the order asked
};

// The record as one UTF-8 JSON object: id, caller, user_number, handle, bbs,
// node, form_number, form, started_at, finished_at and answers [{number,
// question, answer}]. Text is
// converted as for the mail tool's environment (ToolText).
std::string ApplicationJson(const ApplicationRecord& record);
// Whether the text is one whole JSON object naming an application's id: what
// a record cut short by a crash is not.
bool IsApplicationJson(const std::string& text);

// Caller's and sysop's CP437 text as a mail tool is given it: each glyph in
// UTF-8, with the control bytes (a line break in a name, say) left out, so
// that no tool can be fooled by them.
std::string ToolText(const std::string& cp437);

// The time in local time as ISO 8601 with its UTC offset:
// 2026-12-23T22:07:25+01:00. Empty when the time cannot be shown.
std::string IsoLocalTime(std::time_t time);
// The time such a text names (any UTC offset); 0 when it is none.
std::time_t TimeOfIsoText(const std::string& text);

}  // namespace kestra
