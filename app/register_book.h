// The register of applications as the review and the applicant's screens
// see it: its records in the door's CP437, its states by their words.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/application_book.h"
#include "app/register/decision_tool.h"
#include "platform/result.h"

namespace kestra {

// Opens the register in the data directory (a host path).
Result<std::unique_ptr<ApplicationBook>> OpenRegisterBook(const std::string& dataDirectory);

// The same for a review whose decisions reach the BBS: each is decided with
// DecideAndApply, so that KESTRA_DECISION_TOOL runs (through run, its outcome
// told to log) as it does for kestra --decide.
struct BookDecisions {
  std::function<CommandResult(const CommandRequest&)> run;
  std::function<void(const std::string&)> log;
  DecisionToolSettings tool;
};
Result<std::unique_ptr<ApplicationBook>> OpenDecidingRegisterBook(
    const std::string& dataDirectory, const BookDecisions& decisions);

}  // namespace kestra
