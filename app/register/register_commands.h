// The register from the sysop's scripts, run in the door directory as
// --check is: --applications, --decide, --export and --forget. Each answers
// with an exit status: 0 done, 1 refused (no such id, decided already, a word
// it does not know), 2 the register cannot be used.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "app/register/decision_tool.h"

namespace kestra {

inline constexpr int kCommandDone = 0;
inline constexpr int kCommandRefused = 1;
inline constexpr int kCommandUnusable = 2;

struct RegisterCommandHost {
  std::string dataDirectory;  // the host data directory kestra.ini names
  DecisionHost decisions;     // for --decide (its data directory the same)
  DecisionToolSettings tool;
  std::string loginName;      // --by's default
  std::time_t now = 0;
};

struct CommandAnswer {
  int status = kCommandDone;
  std::string out;  // for standard output
  std::string err;  // for standard error, a line each
};

// --applications [--state S] [--json]
CommandAnswer ListApplicationsCommand(const std::vector<std::string>& arguments,
                                      const RegisterCommandHost& host);
// --decide ID accept|decline|ask|withdraw [--reason TEXT] [--by NAME] [--again]
CommandAnswer DecideCommand(const std::vector<std::string>& arguments,
                            const RegisterCommandHost& host);
// --export csv|jsonl [--state S]
CommandAnswer ExportCommand(const std::vector<std::string>& arguments,
                            const RegisterCommandHost& host);
// --forget ID [--by NAME]
CommandAnswer ForgetCommand(const std::vector<std::string>& arguments,
                            const RegisterCommandHost& host);

}  // namespace kestra
