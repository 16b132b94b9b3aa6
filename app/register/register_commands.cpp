/*
 * Answers the sysop's commands that list, decide, export and forget applications. Each one sorts
 * its arguments with ReadWords and refuses wrong ones before the register is opened, then does its
 * work and returns a CommandAnswer; the texts for output and errors are handed back in it, not
 * printed here. Failures of the register pass through FailureAnswer, which separates a wrong
 * request from a register that cannot be used.
 */
#include "app/register/register_commands.h"

#include <optional>

#include "app/register/register_listing.h"
#include "platform/dos_services.h"
#include "platform/outbox.h"

namespace kestra {

namespace {

// A command's words: the plain ones in order, and the options it takes, each
// with a value or as a flag.
struct Words {
  // Neither list is checked for length here; each command tests how many plain words it was given.
  std::vector<std::string> plain;
  std::vector<std::pair<std::string, std::string>> given;  // option, value
  std::string error;

  // The first match wins, so "--by A --by B" gives A. The pointer leads into given and holds only
  // as long as this Words does and given is not changed.
  const std::string* Value(const std::string& option) const {
    for (const auto& [name, value] : given) {
      if (name == option) return &value;
    }
    return nullptr;
  }
  // Works because ReadWords stores a flag with an empty value: the pointer is not null although
  // the text is empty.
  bool Flag(const std::string& option) const { return Value(option) != nullptr; }
};

struct OptionRule {
  const char* name;
  bool takesValue;
};

// Stops at the first wrong word, with error set and the lists only partly filled, so callers test
// error before they use anything else.
Words ReadWords(const std::vector<std::string>& arguments, const std::vector<OptionRule>& rules) {
  Words words;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    // Only two dashes make an option; a word such as "-x" counts as plain.
    if (!word.starts_with("--")) {
      words.plain.push_back(word);
      continue;
    }
    const OptionRule* rule = nullptr;
    for (const OptionRule& candidate : rules) {
      if (word == candidate.name) rule = &candidate;
    }
    if (rule == nullptr) {
      words.error = word + " is no option of this command";
      return words;
    }
    if (!rule->takesValue) {
      words.given.emplace_back(word, "");
    } else if (i + 1 < arguments.size()) {
      // The next word is taken whatever it looks like, and the index moves past it. "--reason
      // --by" therefore gives the reason "--by" and sets no --by option.
      words.given.emplace_back(word, arguments[++i]);
    } else {
      words.error = word + " wants a value";
      return words;
    }
  }
  return words;
}

CommandAnswer Refusal(const std::string& text) {
  return {.status = kCommandRefused, .out = {}, .err = "kestra: " + text + "\n"};
}

// The answer to a failure of the register: refused for what the sysop asked
// wrongly, unusable for a register that cannot be used now.
CommandAnswer FailureAnswer(const RegisterCommandHost& host, const Failure& failure) {
  // kGone and kRefused come from what was asked for, and their text stands alone. Other kinds,
  // such as kBusy, concern the register itself, so that answer names its path.
  const bool refused = failure.kind == FailureKind::kGone || failure.kind == FailureKind::kRefused;
  if (refused) return Refusal(failure.text);
  return {.status = kCommandUnusable,
          .out = {},
          .err = "kestra: the register " + HostJoinPath(host.dataDirectory, kRegisterFile) +
                 " cannot be used: " + failure.text + "\n"};
}

Result<Register> OpenFor(const RegisterCommandHost& host) {
  Result<Register> opened = Register::Open(host.dataDirectory);
  // A refusal of the file itself ("belongs to root") names it: the sysop
  // has to look there.
  if (!opened && opened.failure().kind == FailureKind::kRefused) {
    // Done for kRefused alone because FailureAnswer prints such a failure without a path; for the
    // other kinds it adds the path itself, which would then appear twice.
    Failure failure = opened.failure();
    failure.text = HostJoinPath(host.dataDirectory, kRegisterFile) + " " + failure.text;
    return failure;
  }
  return opened;
}

// --state S: nullopt for no filter; a failure for a word that is no state.
Result<std::optional<ApplicationState>> StateFilter(const Words& words) {
  const std::string* word = words.Value("--state");
  // Success with an empty optional inside, which is not the same as a failure. Callers test the
  // outer Result for a wrong word and pass the inner optional on, empty meaning every state.
  if (word == nullptr) return std::optional<ApplicationState>();
  const std::optional<ApplicationState> state = StateNamed(*word);
  if (!state) {
    return Failure{.text = "\"" + *word +
                           "\" is no state (pending, accepted, declined, asked, withdrawn, "
                           "unfinished, abandoned)",
                   .kind = FailureKind::kRefused};
  }
  return std::optional<ApplicationState>(state);
}

// The reviewer's name: --by, else the login name.
std::string ByName(const Words& words, const RegisterCommandHost& host) {
  const std::string* by = words.Value("--by");
  const std::string name = RegisterText(by != nullptr ? *by : host.loginName, 200);
  // The fallback also covers a --by of which RegisterText leaves nothing, so a decision is not
  // stored under an empty name as long as the login name is not empty.
  return name.empty() ? host.loginName : name;
}

}  // namespace

CommandAnswer ListApplicationsCommand(const std::vector<std::string>& arguments,
                                      const RegisterCommandHost& host) {
  const Words words = ReadWords(arguments, {{"--state", true}, {"--json", false}});
  if (!words.error.empty()) return Refusal(words.error);
  // One stray word is enough to refuse, and the first is named; otherwise a forgotten --state
  // would quietly list everything.
  if (!words.plain.empty()) return Refusal("--applications takes no " + words.plain[0]);
  const Result<std::optional<ApplicationState>> state = StateFilter(words);
  if (!state) return Refusal(state.failure().text);
  Result<Register> reg = OpenFor(host);
  if (!reg) return FailureAnswer(host, reg.failure());
  const Result<std::vector<RegisteredApplication>> listed = reg->List(state.value());
  if (!listed) return FailureAnswer(host, listed.failure());
  CommandAnswer answer;
  // JSON gives one line for each application, so an empty list gives no output at all; the table
  // is made in a single call that also needs the current time.
  if (words.Flag("--json")) {
    for (const RegisteredApplication& application : listed.value()) {
      answer.out += ApplicationJsonLine(application, false);
    }
  } else {
    answer.out = ApplicationTable(listed.value(), host.now);
  }
  return answer;
}

CommandAnswer DecideCommand(const std::vector<std::string>& arguments,
                            const RegisterCommandHost& host) {
  const Words words =
      ReadWords(arguments, {{"--reason", true}, {"--by", true}, {"--again", false}});
  if (!words.error.empty()) return Refusal(words.error);
  // Exactly two plain words, so a reason typed without quotes is refused here: "ID accept good
  // work" has four.
  if (words.plain.size() != 2) return Refusal("--decide wants an id and accept, decline or ask");
  const std::string& id = words.plain[0];
  const std::optional<ApplicationState> state = StateNamed(words.plain[1]);
  // Two tests, because StateNamed also knows states that are no decision, pending among them.
  if (!state || !IsDecided(*state)) {
    return Refusal("\"" + words.plain[1] + "\" is no decision (accept, decline, ask, withdraw)");
  }
  // The word comes from the command line and goes back into the message, so it passes through
  // RegisterText first.
  if (!IsApplicationId(id)) return Refusal("\"" + RegisterText(id, 100) + "\" is no application id");
  const std::string* reason = words.Value("--reason");
  Result<Register> reg = OpenFor(host);
  if (!reg) return FailureAnswer(host, reg.failure());
  const std::string by = ByName(words, host);
  // A failure here means that no decision was made. A tool that failed comes back as a success
  // with applied false, and the sysop reads of it in the output.
  const Result<Applying> done =
      DecideAndApply(reg.value(), host.decisions, host.tool, id, *state,
                     reason != nullptr ? *reason : std::string(), by, words.Flag("--again"));
  if (!done) return FailureAnswer(host, done.failure());
  CommandAnswer answer;
  answer.out = id + ": " + StateName(*state) + " by " + by;
  // Without a tool the line ends after the name. With one it reads, for example, "ID: accepted by
  // NAME; applied (tool exit 0)".
  if (done->ran) {
    answer.out += done->applied ? "; applied (" + done->status + ")"
                                : "; not applied (" + done->status +
                                      "): kestra --post-pending tries the decision tool again";
  }
  answer.out += "\n";
  return answer;
}

CommandAnswer ExportCommand(const std::vector<std::string>& arguments,
                            const RegisterCommandHost& host) {
  const Words words = ReadWords(arguments, {{"--state", true}, {"--by", true}});
  if (!words.error.empty()) return Refusal(words.error);
  // The size is tested first, as plain[0] does not exist when no format was given.
  if (words.plain.size() != 1 || (words.plain[0] != "csv" && words.plain[0] != "jsonl")) {
    return Refusal("--export wants csv or jsonl");
  }
  const Result<std::optional<ApplicationState>> state = StateFilter(words);
  if (!state) return Refusal(state.failure().text);
  Result<Register> reg = OpenFor(host);
  if (!reg) return FailureAnswer(host, reg.failure());
  const Result<std::vector<RegisteredApplication>> listed = reg->ListWithAnswers(state.value());
  if (!listed) return FailureAnswer(host, listed.failure());
  CommandAnswer answer;
  if (words.plain[0] == "csv") {
    answer.out = ApplicationCsv(listed.value());
  } else {
    for (const RegisteredApplication& application : listed.value()) {
      answer.out += ApplicationJsonLine(application, true);
    }
  }
  // The ids come from the very list that was written out, so the history names exactly the
  // applications exported, even if the register has changed since.
  std::vector<std::string> ids;
  for (const RegisteredApplication& application : listed.value()) ids.push_back(application.id);
  // The export is made; a history that cannot say so is the sysop's to hear.
  if (Result<Done> noted = reg->RecordExported(ids, ByName(words, host)); !noted) {
    answer.err = "kestra: the export is not in the applications' history: " +
                 noted.failure().text + "\n";
  }
  return answer;
}

CommandAnswer ForgetCommand(const std::vector<std::string>& arguments,
                            const RegisterCommandHost& host) {
  const Words words = ReadWords(arguments, {{"--by", true}});
  if (!words.error.empty()) return Refusal(words.error);
  if (words.plain.size() != 1) return Refusal("--forget wants one application id");
  const std::string& id = words.plain[0];
  if (!IsApplicationId(id)) return Refusal("\"" + RegisterText(id, 100) + "\" is no application id");
  Result<Register> reg = OpenFor(host);
  if (!reg) return FailureAnswer(host, reg.failure());
  const std::string by = ByName(words, host);
  // The register comes first: if it refuses, the command ends here and the decision record and the
  // log stay untouched.
  if (Result<Done> forgotten = reg->Forget(id, by); !forgotten) {
    return FailureAnswer(host, forgotten.failure());
  }
  // ApplyDecision removes this file after its tool has run, but one can remain if the process
  // ended in between, and it would still hold the application's data.
  RemoveDecisionRecord(host.dataDirectory, id);
  // The log function may be empty, and calling it then would throw.
  if (host.decisions.log) host.decisions.log("application " + id + " removed from the register by " + by);
  return {.status = kCommandDone,
          .out = id + ": removed from the register by " + by +
                 " (its result files, filed copies and sent mail are the sysop's to remove)\n",
          .err = {}};
}

}  // namespace kestra
