/*
 * Counts the answers by opening the register afresh for each look, and repeats the look until the
 * count is reached or time runs out.
 */
#include "tests/support/run_answers.h"

#include <filesystem>
#include <thread>

#include "platform/register.h"

namespace kestra::testing {

int UnfinishedAnswerCount(const std::string& dataDirectory) {
  if (!std::filesystem::exists(std::filesystem::path(dataDirectory) / kRegisterFile)) return 0;
  Result<Register> reg = Register::Open(dataDirectory);
  if (!reg) return 0;
  Result<std::vector<RegisteredApplication>> unfinished = reg->List(ApplicationState::kUnfinished);
  if (!unfinished) return 0;
  int count = 0;
  for (const RegisteredApplication& application : unfinished.value()) {
    // The answers come from Get, one application at a time; one that cannot be fetched adds
    // nothing.
    Result<RegisteredApplication> full = reg->Get(application.id);
    if (full) count += static_cast<int>(full->answers.size());
  }
  return count;
}

bool WaitForUnfinishedAnswers(const std::string& dataDirectory, int count,
                              std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (UnfinishedAnswerCount(dataDirectory) < count) {
    // The clock is checked after the count, so even zero patience gets one look.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace kestra::testing
