// kestra: a BBS door that takes applications to the group running the board.
//
// The BBS starts it with its drop file as the first word of the command line
// (none: a local call for the sysop). A few words of the program's own stand
// alone on the command line instead; they are the table below.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/call_log.h"
#include "app/call_record.h"
#include "app/door_check.h"
#include "app/drop_file.h"
#include "app/forms/posting.h"
#include "app/main_flow.h"
#include "app/post_pending.h"
#include "app/register_book.h"
#include "app/review_call.h"
#include "app/post_waiter.h"
#include "app/register/register_commands.h"
#include "build_settings.h"
#include "door/door.h"
#include "door/program_end.h"
#include "platform/dos_services.h"
#include "platform/linux/console/attach_client.h"
#include "platform/linux/files/event_log.h"
#include "platform/linux/host.h"
#include "platform/linux/host_check.h"
#include "platform/linux/process/child_process.h"
#include "platform/linux/process/posting_waiter.h"
#include "platform/record_file.h"

namespace {

using kestra::ProgramEnd;

int ShowUsage(const std::vector<std::string>& arguments);
int CheckDoor(const std::vector<std::string>& arguments);
int PostPending(const std::vector<std::string>& arguments);
int ListApplications(const std::vector<std::string>& arguments);
int Decide(const std::vector<std::string>& arguments);
int Export(const std::vector<std::string>& arguments);
int Forget(const std::vector<std::string>& arguments);
int ShowVersion(const std::vector<std::string>& arguments);
int AttachToConsole(const std::vector<std::string>& arguments);
int Review(const std::vector<std::string>& arguments);
int ListConsoles(const std::vector<std::string>& arguments);
int PostWaiter(const std::vector<std::string>& arguments);

// A word of the program's own: recognised only as the first argument, with
// between `least` and `most` more. Any other first argument that starts with
// "-" is a mistake, not a drop file.
struct CommandWord {
  const char* word;
  int least;
  int most;
  const char* usage;
  int (*run)(const std::vector<std::string>& arguments);
};

// The drop file after --check is read as a call reads its command line: the
// words past the path are the BBS's and are passed over.
constexpr int kAnyCount = 1 << 30;

const CommandWord kCommandWords[] = {
    {.word = "--help",
     .least = 0,
     .most = 0,
     .usage = "--help              show this text",
     .run = ShowUsage},
    {.word = "--version",
     .least = 0,
     .most = 0,
     .usage = "--version           show the version",
     .run = ShowVersion},
    {.word = "--check",
     .least = 0,
     .most = kAnyCount,
     .usage = "--check [DROPFILE]  check the door directory as a call would read it",
     .run = CheckDoor},
    {.word = "--post-pending",
     .least = 0,
     .most = 0,
     .usage = "--post-pending      post the applications the outbox still holds, apply\n"
              "                             decisions not applied, forget old ones (KESTRA_KEEP_DAYS)",
     .run = PostPending},
    {.word = "--review",
     .least = 0,
     .most = kAnyCount,
     .usage = "--review [DROPFILE] review the applications and decide them",
     .run = Review},
    {.word = "--applications",
     .least = 0,
     .most = 3,
     .usage = "--applications [--state S] [--json]\n"
              "                             list the register's applications",
     .run = ListApplications},
    {.word = "--decide",
     .least = 2,
     .most = 7,
     .usage = "--decide ID accept|decline|ask [--reason TEXT] [--by NAME] [--again]\n"
              "                             decide an application",
     .run = Decide},
    {.word = "--export",
     .least = 1,
     .most = 5,
     .usage = "--export csv|jsonl [--state S]\n"
              "                             write every application with its answers",
     .run = Export},
    {.word = "--forget",
     .least = 1,
     .most = 3,
     .usage = "--forget ID [--by NAME]\n"
              "                             remove an application's answers from the register",
     .run = Forget},
    {.word = kestra::kPostWaiterWord,
     .least = 6,
     .most = 6,
     .usage = "--post-waiter ...   the door's own: runs one posting's mail tool",
     .run = PostWaiter},
    {.word = "--attach",
     .least = 1,
     .most = 1,
     .usage = "--attach PATH       watch and run the call at a node's console socket",
     .run = AttachToConsole},
    {.word = "--nodes",
     .least = 1,
     .most = 1,
     .usage = "--nodes DIR         list the nodes in DIR a sysop can attach to",
     .run = ListConsoles},
};

int AttachToConsole(const std::vector<std::string>& arguments) {
  return kestra::AttachToNode(arguments[0]);
}

int ListConsoles(const std::vector<std::string>& arguments) {
  return kestra::ListNodes(arguments[0]);
}

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: kestra [DROPFILE]\n"
               "\n"
               "The application door for one caller. DROPFILE is the BBS's drop file\n"
               "(DORINFO?.DEF, DOOR.SYS, DOOR32.SYS, INFO.BBS, CALLINFO.BBS, SF*.DAT,\n"
               "CHAIN.TXT or PCBOARD.SYS); without one the door runs as a local call for\n"
               "the sysop. kestra.ini is read from the current directory.\n"
               "\n");
  for (const CommandWord& command : kCommandWords)
    std::fprintf(out, "  kestra %s\n", command.usage);
  std::fprintf(out,
               "\n"
               "Settings come from the environment: KESTRA_LINE, KESTRA_CONSOLE,\n"
               "KESTRA_TELNET, KESTRA_CHARSET, KESTRA_NODE, KESTRA_LOG, the\n"
               "KESTRA_MAIL_TOOL_* variables, KESTRA_DOOR_HOME_DIRECTORY,\n"
               "KESTRA_DECISION_TOOL, KESTRA_KEEP_DAYS, KESTRA_REVIEWERS,\n"
               "KESTRA_APPLICANT_STATUS and KESTRA_RESUME_DAYS; see kestra(1).\n");
}

int ShowUsage(const std::vector<std::string>&) {
  PrintUsage(stdout);
  return 0;
}

// KESTRA_NODE, the node's number when the drop file gives none.
std::string NodeSettingText() {
  const char* setting = std::getenv("KESTRA_NODE");
  return setting != nullptr ? setting : "";
}

int CheckDoor(const std::vector<std::string>& arguments) {
  kestra::CheckSettings settings;
  settings.dropFile = arguments;
  settings.nodeSetting = NodeSettingText();
  settings.mail = kestra::MailToolSettingsFromEnvironment(kestra::HostProgramPath());
  settings.lineNamed = kestra::LineSettingsFromEnvironment().named;
  settings.telnet = kestra::LineSettingsFromEnvironment().telnet;
  settings.logPath = kestra::EventLogPathFromEnvironment();
  settings.decisionTool = kestra::DecisionToolSettingsFromEnvironment().command;
  settings.lineFor = [](const std::string& lineHint) {
    return kestra::LineSettingsFromEnvironment(lineHint.empty() ? "stdio" : lineHint).line;
  };
  kestra::HostInspector host;
  std::string report;
  const int status = kestra::CheckDoorDirectory(host, settings, report);
  std::fwrite(report.data(), 1, report.size(), stdout);
  return status;
}

// The sysop's log for a command run beside the calls: each line says which
// command wrote it ("--post-pending: "), as the node and caller it concerns
// (node 0 and no caller: none).
class CommandLog {
 public:
  explicit CommandLog(std::string word) : word_(std::move(word)) {
    const std::string path = kestra::EventLogPathFromEnvironment();
    if (!path.empty()) file_ = std::make_unique<kestra::FileEventLog>(path, kestra::PrintDiagnostic);
  }
  void Write(int node, const std::string& caller, const std::string& text) const {
    if (!file_) return;
    kestra::CallRecord record;
    record.userName = caller;
    record.nodeNumber = static_cast<std::int16_t>(node);
    file_->Append(kestra::CallEventLine(caller.empty() ? nullptr : &record, word_ + ": " + text));
  }
  // Logged, and shown where the sysop runs the command.
  void Diagnose(const std::string& text) const {
    Write(0, "", text);
    kestra::PrintDiagnostic(text);
  }

 private:
  std::string word_;
  std::unique_ptr<kestra::FileEventLog> file_;
};

// Run in the door directory, as --check is: kestra.ini there names the data
// directory (a host path); nothing when it cannot be read, the sysop told why.
std::optional<std::string> DoorDataDirectory(const CommandLog& log) {
  std::string bytes, error;
  if (!kestra::ReadWholeFile(kestra::kIniFile, bytes, error)) {
    log.Diagnose(std::string(kestra::kIniFile) + " cannot be read: " + error);
    return std::nullopt;
  }
  const kestra::IniReading reading = kestra::ReadConfiguration(bytes);
  if (!reading.message.empty()) {
    log.Diagnose(std::string(kestra::kIniFile) + ": " + reading.message);
    return std::nullopt;
  }
  const std::string directory = reading.config.Directory();
  return directory.empty() ? std::string(".") : kestra::HostPath(directory);
}

// The data directory's outbox is tried with this process's mail tool
// settings, then the register kept.
int PostPending(const std::vector<std::string>&) {
  const CommandLog log("--post-pending");
  const std::optional<std::string> directory = DoorDataDirectory(log);
  if (!directory) return 1;
  kestra::PendingHost host;
  host.log = [&log](int node, const std::string& caller, const std::string& text) {
    log.Write(node, caller, text);
  };
  host.diagnostic = kestra::PrintDiagnostic;
  host.run = kestra::RunCommandOnOwnOutput;
  kestra::PendingOutcome outcome = kestra::PostPendingApplications(
      *directory, kestra::MailToolSettingsFromEnvironment(kestra::HostProgramPath()), host);
  kestra::KeepRegister(*directory, kestra::RegisterUpkeepFromEnvironment(), host, outcome);
  std::fwrite(outcome.report.data(), 1, outcome.report.size(), stdout);
  return outcome.ExitStatus();
}

// --applications, --decide, --export and --forget: one of the register's
// commands, in the door directory.
int RunRegisterCommand(const char* word,
                       kestra::CommandAnswer (*command)(const std::vector<std::string>&,
                                                        const kestra::RegisterCommandHost&),
                       const std::vector<std::string>& arguments) {
  const CommandLog log(word);
  const std::optional<std::string> directory = DoorDataDirectory(log);
  if (!directory) return kestra::kCommandUnusable;
  kestra::RegisterCommandHost host;
  host.dataDirectory = *directory;
  host.decisions = {.run = kestra::RunCommandOnOwnOutput,
                    .dataDirectory = *directory,
                    .log = [&log](const std::string& text) { log.Write(0, "", text); }};
  host.tool = kestra::DecisionToolSettingsFromEnvironment();
  host.loginName = kestra::HostLoginName();
  host.now = std::time(nullptr);
  const kestra::CommandAnswer answer = command(arguments, host);
  std::fwrite(answer.out.data(), 1, answer.out.size(), stdout);
  std::fwrite(answer.err.data(), 1, answer.err.size(), stderr);
  return answer.status;
}

int ListApplications(const std::vector<std::string>& arguments) {
  return RunRegisterCommand("--applications", kestra::ListApplicationsCommand, arguments);
}

int Decide(const std::vector<std::string>& arguments) {
  return RunRegisterCommand("--decide", kestra::DecideCommand, arguments);
}

int Export(const std::vector<std::string>& arguments) {
  return RunRegisterCommand("--export", kestra::ExportCommand, arguments);
}

int Forget(const std::vector<std::string>& arguments) {
  return RunRegisterCommand("--forget", kestra::ForgetCommand, arguments);
}

// Started by the door (or --post-pending) for one posting, in a session of
// its own: it outlives a door killed meanwhile, so a posted application
// leaves the outbox either way.
int PostWaiter(const std::vector<std::string>& arguments) {
  const std::optional<kestra::WaiterOrders> orders = kestra::ReadWaiterOrders(arguments);
  if (!orders) {
    kestra::PrintDiagnostic(std::string(kestra::kPostWaiterWord) +
                            " is the door's own, run for one posting");
    return 2;
  }
  const kestra::SignalWake wake;
  kestra::InstallHostSignalHandlers(wake);
  kestra::WaiterPosting posting = kestra::StartWaiterPosting(
      kestra::InheritedOutboxEntry(orders->entry, orders->lockDescriptor));
  kestra::CommandResult result = kestra::RunWaitersTool(*orders, wake);
  kestra::EndWaiterPosting(posting, result);
  if (kestra::ReportToolEnded(result)) return 0;
  const std::string logPath = kestra::EventLogPathFromEnvironment();
  if (logPath.empty()) return 0;
  kestra::FileEventLog log(logPath, kestra::PrintDiagnostic);
  kestra::MailToolSettings settings;
  settings.directory = orders->workingDirectory;
  settings.timeoutSeconds = orders->timeoutSeconds;
  kestra::RecordWithoutTheDoor(posting, settings, orders->commandLine, result,
                               [&log](const kestra::CallRecord* caller, const std::string& text) {
                                 log.Append(kestra::CallEventLine(caller, text));
                               });
  return 0;
}

int ShowVersion(const std::vector<std::string>&) {
  std::printf("kestra %s\n", kestra::build::kVersion);
  return 0;
}

// Whether the first argument is meant as a word of the program's own: a BBS
// never names a drop file that starts with "-".
bool IsOption(const std::vector<std::string>& arguments) {
  return !arguments.empty() && arguments[0].starts_with("-");
}

// The word with an argument count it takes; null for an unknown word or a
// wrong count.
const CommandWord* FindCommandWord(const std::vector<std::string>& arguments) {
  const int given = static_cast<int>(arguments.size()) - 1;
  for (const CommandWord& command : kCommandWords) {
    if (arguments[0] == command.word && given >= command.least && given <= command.most) {
      return &command;
    }
  }
  return nullptr;
}

// Whether the command line names no drop file, as far as can be told before
// the reader has looked: the first argument is empty, all blanks or starts
// with a tab. The reader's answer is the one that counts.
bool NamesNoDropFile(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return true;
  const std::size_t start = arguments[0].find_first_not_of(' ');
  return start == std::string::npos || arguments[0][start] == '\t';
}

// The sysop's screen follows the caller's line: a caller on the door's own
// standard input and output leaves the door no terminal of the sysop's, and
// beside a line the sysop named the door's terminal may be the caller's too.
// In a call from a drop file the door's own terminal opens no shell.
kestra::ConsoleSettings ConsoleFor(bool local, bool dropFile, const kestra::LineSettings& line) {
  const bool callerOnStdio = !local && (line.line.empty() || line.line == "stdio");
  return kestra::ConsoleSettingsFromEnvironment(callerOnStdio, !local && line.named, dropFile);
}

// A diagnostic on standard error too, when that is neither the caller's line
// nor a screen.
void TellOutsideTheCall(const kestra::HostLine* line, const std::string& text) {
  if (kestra::DiagnosticsGoToStandardError(line ? line->PollFd() : -1)) {
    kestra::PrintDiagnostic(text);
  }
}

// The sysop's log for this run: kestra.log in the door directory unless
// KESTRA_LOG says otherwise. Each line names the node and the caller as the
// drop file gave them (nobody yet while it is being read).
class CallLog {
 public:
  CallLog() {
    const std::string path = kestra::EventLogPathFromEnvironment();
    // A log that cannot be written says so where the sysop may see it.
    if (!path.empty()) {
      // A posting's waiter whose door has gone writes here too, wherever
      // the door's current directory is by then.
      setenv("KESTRA_LOG", path.c_str(), 1);
      file_ = std::make_unique<kestra::FileEventLog>(
          path, [this](const std::string& text) { TellOutsideTheCall(line_, text); });
    }
  }
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;

  // From now on standard error may be the caller's line.
  void LineKnown(const kestra::HostLine* line) { line_ = line; }

  void CallerKnown(const kestra::CallRecord& record) {
    caller_ = record;
    kestra::ProperName(caller_->userName);  // as the door shows it
  }

  void Write(const std::string& text) {
    if (file_) file_->Append(kestra::CallEventLine(caller_ ? &*caller_ : nullptr, text));
  }

 private:
  std::unique_ptr<kestra::FileEventLog> file_;
  std::optional<kestra::CallRecord> caller_;
  const kestra::HostLine* line_ = nullptr;
};

// Every diagnostic goes to the log, and to standard error too when that is
// neither the caller's line nor a screen.
void Diagnose(CallLog& log, const kestra::HostLine* line, const std::string& text) {
  log.Write(text);
  TellOutsideTheCall(line, text);
}

// A line that never opened, a hang-up and a termination signal all end the
// call as a lost carrier does; the log says which it was.
std::string HowTheCallEnded(const std::string& text, const kestra::HostLine& line) {
  if (text != "call ended: carrier lost") return text;
  if (const std::string failure = line.OpenFailure(); !failure.empty()) {
    return "call ended: line could not be opened: " + failure;
  }
  const int signal = kestra::HangupSignalNumber();
  if (signal == 0) return text;
  return text + " (" + kestra::SignalName(signal) + " received)";
}

std::string CallStartText(const kestra::CallRecord& record, const std::string& givenPath,
                          bool local, bool saidLocal, const kestra::LineSettings& line) {
  std::string text = "call started: " + kestra::DropFileKindName(record.dropFileKind);
  if (record.dropFileKind != kestra::kDropFileLocal) text += " " + givenPath;
  text += local ? ", no line (local)" : ", line " + line.line + (line.telnet ? " with telnet" : "");
  if (saidLocal) text += " (KESTRA_LINE; the drop file says local)";
  text += ", " + kestra::EmulationName(record.graphicsCode);
  text += line.utf8 ? ", UTF-8" : (line.askTerminal ? ", charset auto" : ", CP437");
  return text;
}

// Tells the host machine who is on for as long as the door lives.
class WhoIsOn {
 public:
  WhoIsOn(kestra::HostMachine& machine, kestra::Door& door) : machine_(machine) {
    machine_.TellWhoIsOn([&door] {
      kestra::NodeSummary who;
      who.callerName = door.messages[kestra::kMsgUserName];
      const std::int32_t minutes = kestra::MinutesShown(kestra::SecondsLeft(door));
      if (door.options[kestra::kOptClockRuns] == 1 && minutes >= 0) who.minutesLeft = minutes;
      return who;
    });
  }
  ~WhoIsOn() { machine_.TellWhoIsOn(nullptr); }
  WhoIsOn(const WhoIsOn&) = delete;
  WhoIsOn& operator=(const WhoIsOn&) = delete;

 private:
  kestra::HostMachine& machine_;
};

// What a run of the door does once its line and screen are set up: a
// caller's call, or the sysop's review. It never returns.
using CallBody = std::function<void(kestra::Door& door, kestra::CallRecord& record)>;

[[noreturn]] void RunCall(const std::vector<std::string>& arguments, const CallBody& body) {
  // The call's one wake: the signal handlers write to it, and every wait of
  // the machine and the line polls it, so a signal ends any wait at once.
  const kestra::SignalWake wake;
  kestra::InstallHostSignalHandlers(wake);
  CallLog log;

  // The sysop's console must exist before the drop file is read, since a bad
  // drop file is reported there; until the file has told otherwise, the
  // caller is where the environment says.
  kestra::ConsoleSettings console =
      ConsoleFor(NamesNoDropFile(arguments), !NamesNoDropFile(arguments),
                 kestra::LineSettingsFromEnvironment());
  const auto hostDiagnostic = [&log](const std::string& text) { Diagnose(log, nullptr, text); };
  std::unique_ptr<kestra::HostMachine> machine =
      kestra::MakeHostMachine(console, wake, hostDiagnostic);
  // What the reader prints on the console (only its error) is also a
  // diagnostic, since the sysop of a headless node would otherwise never see
  // it. An error ends the program from inside the reader.
  machine->EchoConsoleText([&log](std::string_view text) {
    if (!text.empty()) Diagnose(log, nullptr, std::string(text));
  });
  kestra::CallRecord record = kestra::ReadDropFile(*machine, arguments);
  const std::string givenPath = kestra::DropFilePathAsGiven(*machine, arguments);
  machine->EchoConsoleText(nullptr);
  const std::string mended = kestra::MendWritersQuirks(record);
  const std::string nodeSetting = NodeSettingText();
  const kestra::NodeSetting node = kestra::TakeNodeSetting(record, nodeSetting);
  log.CallerKnown(record);

  const kestra::LineSettings lineSettings =
      kestra::LineSettingsFromEnvironment(record.lineHint.empty() ? "stdio" : record.lineHint);
  const bool saidLocal = lineSettings.named && kestra::TakeNamedLine(record);
  const bool local = kestra::IsLocalCall(record);
  const bool dropFile = record.dropFileKind != kestra::kDropFileLocal;
  if (local && console.console.empty()) {
    // The door's own terminal is the sysop's screen and keyboard: without one
    // (./dev local-call | tee) the call would wait for keys nobody can type.
    if (const std::string missing = kestra::OwnTerminalMissing(); !missing.empty()) {
      const std::string text = "a local call needs a terminal, and " + missing +
                               ": run it on a terminal, or name one in KESTRA_CONSOLE";
      log.Write(text);
      kestra::PrintDiagnostic(text);
      throw ProgramEnd{1};
    }
  }
  if (ConsoleFor(local, dropFile, lineSettings) != console) {
    // A drop file that makes the call local, or hands over a socket, frees
    // the door's own terminal for the sysop.
    console = ConsoleFor(local, dropFile, lineSettings);
    machine.reset();
    machine = kestra::MakeHostMachine(console, wake, hostDiagnostic);
  }
  std::unique_ptr<kestra::HostLine> line = kestra::MakeHostLine(lineSettings, wake, hostDiagnostic);
  machine->WatchLine(line.get());

  kestra::Door door(*machine, *line);
  const kestra::HostLine* callerLine = line.get();
  log.LineKnown(callerLine);
  door.diagnostic = [&log, callerLine](const std::string& text) {
    Diagnose(log, callerLine, text);
  };
  door.event = [&log, callerLine](const std::string& text) {
    log.Write(HowTheCallEnded(text, *callerLine));
  };
  // A sysop's node list asks the door who is on: the caller's name and the
  // minutes the status line shows, none while the clock is paused.
  WhoIsOn whoIsOn(*machine, door);
  log.Write(CallStartText(record, givenPath, local, saidLocal, lineSettings));
  if (local && record.dropFileKind != kestra::kDropFileLocal) {
    log.Write(kestra::LocalDropFileWarning());
  }
  if (!mended.empty()) log.Write(mended);
  if (const std::string notice = kestra::NodeSettingNotice(node, nodeSetting, record);
      !notice.empty()) {
    Diagnose(log, callerLine, notice);
  }
  body(door, record);
  throw ProgramEnd{0};  // a body always ends through ReturnToBbs
}

// Run in the door directory, as --check is; with a drop file, for a reviewer
// the BBS hands over, on the line a call would have.
int Review(const std::vector<std::string>& arguments) {
  kestra::ReviewSettings settings;
  const char* reviewers = std::getenv("KESTRA_REVIEWERS");
  settings.reviewers = reviewers != nullptr ? reviewers : "";
  // Who a review at the door's own terminal is by: the login name.
  settings.loginName = kestra::HostLoginName();
  const kestra::DecisionToolSettings tool = kestra::DecisionToolSettingsFromEnvironment();
  try {
    RunCall(arguments, [&settings, &tool](kestra::Door& door, kestra::CallRecord& record) {
      // Each decision reaches the BBS through the decision tool, run as the
      // door runs the mail tool: never on the caller's line.
      settings.openBook = [&door, &tool](const std::string& dataDirectory) {
        return kestra::OpenDecidingRegisterBook(
            dataDirectory,
            {.run = [&door](const kestra::CommandRequest& request) {
               return door.machine.RunCommand(request);
             },
             .log = [&door](const std::string& text) { kestra::DoorEvent(door, text); },
             .tool = tool});
      };
      kestra::RunReviewDoor(door, record, settings);
    });
  } catch (const ProgramEnd& end) {
    return end.exitCode;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (IsOption(arguments)) {
    const CommandWord* command = FindCommandWord(arguments);
    if (command == nullptr) {
      // No call starts, so the call's exit code 0 does not apply.
      std::fprintf(stderr, "kestra: %s: unknown option or wrong number of arguments\n\n",
                   arguments[0].c_str());
      PrintUsage(stderr);
      return 2;
    }
    return command->run({arguments.begin() + 1, arguments.end()});
  }
  try {
    // KESTRA_APPLICANT_STATUS=0: every call gets the menu as designed.
    const char* status = std::getenv("KESTRA_APPLICANT_STATUS");
    const kestra::CallServices services{
        .openBook = kestra::OpenRegisterBook,
        .applicantStatus = status == nullptr || std::string(status) != "0"};
    RunCall(arguments, [&services](kestra::Door& door, kestra::CallRecord& record) {
      kestra::RunDoor(door, record, services);
    });
  } catch (const ProgramEnd& end) {
    return end.exitCode;
  }
  return 0;
}
