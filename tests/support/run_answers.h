// What the register holds of the forms callers are in the middle of: the
// answers given so far, before the record files have them.
#pragma once

#include <chrono>
#include <string>

namespace kestra::testing {

// The answers of every unfinished application in the data directory's
// register, in the order given (none when there is no register yet).
int UnfinishedAnswerCount(const std::string& dataDirectory);

// Waits (up to patience) until the register holds that many; true when it does.
bool WaitForUnfinishedAnswers(const std::string& dataDirectory, int count,
                              std::chrono::milliseconds patience = std::chrono::seconds(20));

}  // namespace kestra::testing
