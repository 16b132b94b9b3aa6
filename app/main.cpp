// kestra: a BBS door that takes applications to the group running the board.
//
// The BBS starts it with its drop file as the first word of the command line
// (none: a local call for the sysop). A few words of the program's own stand
// alone on the command line instead; they are the table below.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/call_record.h"
#include "app/drop_file.h"
#include "app/main_flow.h"
#include "build_settings.h"
#include "door/door.h"
#include "door/program_end.h"
#include "platform/linux/console/attach_client.h"
#include "platform/linux/host.h"

namespace {

using kestra::ProgramEnd;

int ShowUsage(const std::vector<std::string>& arguments);
int ShowVersion(const std::vector<std::string>& arguments);
int AttachToConsole(const std::vector<std::string>& arguments);
int ListConsoles(const std::vector<std::string>& arguments);

// A word of the program's own: it is recognised only as the first argument,
// followed by exactly `arguments` more; anything else is a drop-file path.
struct CommandWord {
  const char* word;
  int arguments;
  const char* usage;
  int (*run)(const std::vector<std::string>& arguments);
};

const CommandWord kCommandWords[] = {
    {"--help", 0, "--help            show this text", ShowUsage},
    {"--version", 0, "--version         show the version", ShowVersion},
    {"--attach", 1, "--attach PATH     watch and run the call at a node's console socket",
     AttachToConsole},
    {"--nodes", 1, "--nodes DIR       list the nodes in DIR a sysop can attach to", ListConsoles},
};

int AttachToConsole(const std::vector<std::string>& arguments) {
  return kestra::AttachToNode(arguments[0]);
}

int ListConsoles(const std::vector<std::string>& arguments) {
  return kestra::ListNodes(arguments[0]);
}

int ShowUsage(const std::vector<std::string>&) {
  std::printf(
      "usage: kestra [DROPFILE]\n"
      "\n"
      "The application door for one caller. DROPFILE is the BBS's drop file\n"
      "(DORINFO?.DEF, DOOR.SYS, DOOR32.SYS, INFO.BBS, CALLINFO.BBS, SF*.DAT,\n"
      "CHAIN.TXT or PCBOARD.SYS); without one the door runs as a local call for\n"
      "the sysop. kestra.ini is read from the current directory.\n"
      "\n");
  for (const CommandWord& command : kCommandWords) std::printf("  kestra %s\n", command.usage);
  std::printf(
      "\n"
      "Settings come from the environment: KESTRA_LINE, KESTRA_CONSOLE,\n"
      "KESTRA_TELNET, KESTRA_CHARSET, the KESTRA_MAIL_TOOL_* variables and\n"
      "KESTRA_DOOR_HOME_DIRECTORY.\n");
  return 0;
}

int ShowVersion(const std::vector<std::string>&) {
  std::printf("kestra %s\n", kestra::build::kVersion);
  return 0;
}

const CommandWord* FindCommandWord(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return nullptr;
  for (const CommandWord& command : kCommandWords) {
    if (arguments[0] == command.word &&
        static_cast<int>(arguments.size()) == 1 + command.arguments) {
      return &command;
    }
  }
  return nullptr;
}

// The program's command-line text as DOS handed it over: the arguments
// joined by blanks.
std::string CommandLineText(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    if (!text.empty()) text += ' ';
    text += argument;
  }
  return text;
}

// Whether the command line names no drop file (the reader's own rule: leading
// blanks skipped, the path ends at a blank or a tab).
bool NamesNoDropFile(const std::string& commandLine) {
  const std::size_t start = commandLine.find_first_not_of(' ');
  return start == std::string::npos || commandLine[start] == '\t';
}

// The sysop's screen follows the caller's line: a caller on the door's own
// standard input and output leaves the door no terminal of the sysop's.
bool CallerOnStdio(bool local, const kestra::LineSettings& line) {
  return !local && (line.line.empty() || line.line == "stdio");
}

void Diagnose(const kestra::HostLine* line, const std::string& text) {
  if (kestra::DiagnosticsGoToStandardError(line ? line->PollFd() : -1)) {
    std::fprintf(stderr, "kestra: %s\n", text.c_str());
  }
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

[[noreturn]] void RunCall(const std::string& commandLine) {
  kestra::InstallHostSignalHandlers();

  // The sysop's console must exist before the drop file is read, since a bad
  // drop file is reported there; until the file has told otherwise, the
  // caller is where the environment says.
  bool callerOnStdio =
      CallerOnStdio(NamesNoDropFile(commandLine), kestra::LineSettingsFromEnvironment());
  std::unique_ptr<kestra::HostMachine> machine =
      kestra::MakeHostMachine(kestra::ConsoleSettingsFromEnvironment(callerOnStdio));
  // What the reader prints on the console (only its error) is also a
  // diagnostic, since the sysop of a headless node would otherwise never see
  // it. An error ends the program from inside the reader.
  machine->EchoConsoleText([](std::string_view text) {
    if (!text.empty()) Diagnose(nullptr, std::string(text));
  });
  kestra::CallRecord record = kestra::ReadDropFile(*machine, commandLine);
  machine->EchoConsoleText(nullptr);

  const kestra::LineSettings lineSettings =
      kestra::LineSettingsFromEnvironment(record.lineHint.empty() ? "stdio" : record.lineHint);
  // Port 0 (or no number) is a local call, as the door library decides it.
  const bool local = static_cast<std::int16_t>(kestra::ParseNumber(record.commPort)) == 0;
  if (CallerOnStdio(local, lineSettings) != callerOnStdio) {
    // A drop file that makes the call local, or hands over a socket, frees
    // the door's own terminal for the sysop.
    callerOnStdio = CallerOnStdio(local, lineSettings);
    machine.reset();
    machine = kestra::MakeHostMachine(kestra::ConsoleSettingsFromEnvironment(callerOnStdio));
  }
  std::unique_ptr<kestra::HostLine> line = kestra::MakeHostLine(lineSettings);
  machine->WatchLine(line.get());

  kestra::Door door(*machine, *line);
  const kestra::HostLine* callerLine = line.get();
  door.diagnostic = [callerLine](const std::string& text) { Diagnose(callerLine, text); };
  // A sysop's node list asks the door who is on: the caller's name and the
  // minutes the status line shows, none while the clock is paused.
  WhoIsOn whoIsOn(*machine, door);
  kestra::RunDoor(door, record);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const CommandWord* command = FindCommandWord(arguments)) {
    return command->run({arguments.begin() + 1, arguments.end()});
  }
  try {
    RunCall(CommandLineText(arguments));
  } catch (const ProgramEnd& end) {
    return end.exitCode;
  }
  return 0;
}
