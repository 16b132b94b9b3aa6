// `kestra --review`: the sysop's review run as a call is, at the door's own
// terminal or, started by a BBS with a drop file, on a reviewer's line.
#pragma once

#include <string>

#include "app/application_book.h"
#include "app/call_record.h"
#include "door/door.h"

namespace kestra {

struct ReviewSettings {
  // KESTRA_REVIEWERS: who may review from a call, user numbers or names,
  // comma-separated.
  std::string reviewers;
  // Who a review at the door's own terminal is by: the login name.
  std::string loginName;
  BookOpener openBook;
};

// Whether the drop file's caller is named among the reviewers: by user
// number where the drop file gives one (a name then never counts, since a
// caller may choose a name), else by name as ProperName writes both.
bool IsReviewer(const CallRecord& record, const std::string& reviewers);

// Starts the door library for the record, refuses a caller who is no
// reviewer, reads kestra.ini for the data directory, opens its register and
// runs the review until Esc leaves it; then ReturnToBbs.
[[noreturn]] void RunReviewDoor(Door& door, CallRecord& record, const ReviewSettings& settings);

}  // namespace kestra
