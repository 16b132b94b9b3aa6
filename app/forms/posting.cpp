/*
 * Runs the mail tool for one application and tells the sysop, the log and the register how it
 * went. Settings come from the environment or the build, MailToolRequest turns them and the
 * application into a command, and the host's run function carries it out. RunMailTool refuses
 * first if the form's files have gone, and after a success takes the entry out of the outbox
 * before PostingOutcomeOf reports, because the report tells whether that worked. The
 * PostApplication overloads wrap this for a door and lead to the same last one, which changes to
 * the door's home directory only when the tool is done.
 */
#include "app/forms/posting.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "app/forms/application_record.h"
#include "app/forms/outbox.h"
#include "app/forms/screen_files.h"
#include "app/register/call_register.h"
#include "build_settings.h"
#include "platform/dos_services.h"
#include "platform/text/cp437.h"

namespace kestra {

namespace {
// The test for null must stay: a std::string cannot be made from a null pointer, which is what
// getenv gives for a variable that is not set.
std::string Setting(const char* variable, const char* buildValue) {
  const char* value = std::getenv(variable);
  return value != nullptr ? value : buildValue;
}

// Unset counts as 0, and 0 or less gives the default of 120 seconds, so the time limit cannot be
// switched off by setting it to 0.
std::int32_t TimeoutSetting() {
  const char* value = std::getenv("KESTRA_MAIL_TOOL_TIMEOUT");
  const std::int32_t seconds = value != nullptr ? ParseNumber(value) : 0;
  return seconds > 0 ? seconds : MailToolSettings::kDefaultMailToolTimeout;
}

// A host may leave its callbacks empty, and calling an empty std::function throws, hence the test
// here and in Event.
void Diagnose(const PostingHost& host, const std::string& text) {
  if (host.diagnostic) host.diagnostic(text);
}

void Event(const PostingHost& host, const std::string& text) {
  if (host.event) host.event(text);
}

// A character cut off at the end of the text yields no replacement while it is fed, so the decoder
// is also asked whether it still waits for bytes. The cast keeps bytes above 127 from turning
// negative where char is signed.
bool IsUtf8(const std::string& text) {
  Utf8Decoder decoder;
  for (const char c : text) {
    if (decoder.Feed(static_cast<std::uint8_t>(c)) == Utf8Decoder::kReplacement) return false;
  }
  return !decoder.Pending();
}

// A host path stays the name of its file when it already is UTF-8; other
// bytes came from kestra.ini and are read as CP437.
std::string PathForTool(const std::string& path) {
  // For example, a lone byte 0x81 is not valid UTF-8, so a path holding it is converted and the
  // tool is told a "ü".
  const std::string printable = WithoutControls(path);
  return IsUtf8(printable) ? printable : Cp437TextToUtf8(printable);
}

}  // namespace

// For kExited the result's status is an exit code, for kKilled it is the signal's number itself.
std::string ToolStatus(const CommandResult& result, std::int32_t timeoutSeconds) {
  using End = CommandResult::End;
  switch (result.end) {
    case End::kExited: {
      // The status is an exit, whatever its number: a tool may end with 130
      // itself. The command shell reports a command killed by signal n as
      // 128 + n too, which the sysop is told without taking it for certain.
      const int status = result.status;
      std::string text = "tool exit " + std::to_string(status);
      if (status == 127) text += " (command not found)";
      // Covers 129 to 192, that is signals 1 to 64: exit 137 is reported with signal 9, while 193
      // is given as a plain exit status.
      if (status > 128 && status < 128 + 65) {
        text += " (also a shell's status for a command killed by signal " +
                std::to_string(status - 128) + ")";
      }
      return text;
    }
    case End::kKilled:
      return "tool killed by signal " + std::to_string(result.status);
    case End::kTimedOut:
      return "tool still running after " + std::to_string(timeoutSeconds) + " s, ended";
    case End::kCarrierLost:
    case End::kTerminated:
      return "tool ended: the door was told to stop";
    case End::kNotStarted:
    case End::kNoDirectory:
      break;
  }
  // Reached by the two ends that break out of the switch. PostingOutcomeOf words kNoDirectory
  // itself, since it knows which directory was meant.
  return "the command shell could not be started";
}

namespace {

// Empty when both files are still the ones the form wrote; else which is not.
std::string VanishedFile(const Application& application) {
  // No files given means nothing to check. Otherwise the result file is looked at first and only
  // the first problem is named.
  if (application.files == nullptr) return {};
  std::string why;
  if (!application.files->result.StillInPlace(why)) {
    return "result file " + application.files->result.Path() + " " + why;
  }
  if (!application.files->post.StillInPlace(why)) {
    return "post.dat " + application.files->post.Path() + " " + why;
  }
  return {};
}

// Number 0, the default, stands for a menu entry that is not known.
std::string FormText(const Application& application) {
  return application.formNumber > 0 ? "form " + std::to_string(application.formNumber) : "form";
}

// "application ID" in the sysop's log, "application" when it has no id.
std::string Named(const Application& application) {
  return application.id.empty() ? "application" : "application " + application.id;
}

// The tool may run in another directory, where a relative path would name something else. An empty
// path stays empty, so "no file" is not turned into a path.
std::string AbsoluteForTool(const std::string& path) {
  return PathForTool(path.empty() ? std::string() : HostAbsolutePath(path));
}

// Only the path is set. With no entry, files, id or data directory, the later steps have no
// vanished files to look for, no entry to remove and nothing to register.
Application ApplicationOf(const IniConfig& config) {
  Application application;
  application.postPath = HostPath(config.Directory() + "post.dat");
  return application;
}
}  // namespace

std::string BuildMailToolCommand(const std::string& programPath) {
  if (!build::kMailToolCommandIsExample || programPath.empty()) return build::kMailToolCommand;
  // Worked out on the text alone: were the build's relative path "../lib/tool", a door at
  // /opt/k/bin/door would give /opt/k/lib/tool.
  const std::filesystem::path tool =
      (std::filesystem::path(programPath).parent_path() / build::kExampleToolFromDoor)
          .lexically_normal();
  std::error_code error;
  // With the error code passed in, a path that cannot be looked at gives false instead of
  // throwing, and the build's own command is used.
  if (!std::filesystem::is_regular_file(tool, error)) return build::kMailToolCommand;
  return ShellWord(tool.string()) + build::kExampleToolArguments;
}

MailToolSettings MailToolSettingsFromEnvironment(const std::string& programPath) {
  // Read apart from the others so that the disk is searched for the example tool only when the
  // variable is not set.
  const char* command = std::getenv("KESTRA_MAIL_TOOL_COMMAND");
  // Filled by position, in the order of MailToolSettings' fields. The first four are all strings,
  // so two of them swapped would still compile.
  return {Setting("KESTRA_MAIL_TOOL_DIRECTORY", build::kMailToolDirectory),
          command != nullptr ? command : BuildMailToolCommand(programPath),
          Setting("KESTRA_MAIL_TOOL_COMMAND_TAIL", build::kMailToolCommandTail),
          Setting("KESTRA_DOOR_HOME_DIRECTORY", build::kDoorHomeDirectory), TimeoutSetting()};
}

// With the door in /bbs, "data/post.dat" gives "/bbs/data/". The slash is added only where it is
// missing, so a file in the root gives "/" and not "//".
std::string ToolFolderOf(const std::string& hostPostPath) {
  std::string folder = HostDirectoryOf(HostAbsolutePath(hostPostPath));
  if (folder.back() != '/') folder += '/';
  return folder;
}

// The file name is added only to be cut off again: this way the folder comes from the same path
// that a form run builds for its post.dat, also when directory is blank.
std::string PostDirectoryForTool(const std::string& directory) {
  return ToolFolderOf(HostPath(directory + "post.dat"));
}

// "/bbs/data/" stays as it is, "/bbs/my data/" becomes '/bbs/my data/'. Bytes outside ASCII count
// as not plain and lead to quotes.
std::string ShellWord(const std::string& text) {
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+,:@%=").find(c) != std::string_view::npos;
  };
  // all_of is true for an empty text, which would then vanish from the command line; the extra
  // test makes it '' instead, still one word.
  if (!text.empty() && std::all_of(text.begin(), text.end(), plain)) return text;
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";  // close, an escaped quote, open again
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The command must bring its own space at the end and the tail its own at the start: "send " and "
// -q" around /bbs/data/ make "send /bbs/data/ -q".
std::string MailToolCommandLine(const MailToolSettings& settings, const std::string& directory) {
  return settings.command + ShellWord(PostDirectoryForTool(directory)) + settings.commandTail;
}

// Names and captions go through ToolText and paths through AbsoluteForTool, as a path may already
// be UTF-8. A value that is not known is passed as its name with nothing after the "=". The
// record's path is given only for an application with an outbox entry.
std::vector<std::string> MailToolEnvironment(const Application& application,
                                             const std::string& postedAt) {
  const std::string record =
      application.outboxEntry.empty() ? std::string() : application.outboxEntry + "/" + kRecordFile;
  return {
      "KESTRA_APPLICATION_ID=" + application.id,
      "KESTRA_APPLICATION_JSON=" + AbsoluteForTool(record),
      "KESTRA_CALLER_NAME=" + ToolText(application.callerName),
      "KESTRA_USER_NUMBER=" + ToolText(application.userNumber),
      "KESTRA_USER_HANDLE=" + ToolText(application.userHandle),
      "KESTRA_BBS=" + ToolText(application.bbsName),
      "KESTRA_NODE=" + std::to_string(application.node),
      "KESTRA_FORM=" + ToolText(application.formCaption),
      "KESTRA_FORM_NUMBER=" + std::to_string(application.formNumber),
      "KESTRA_RESULT_FILE=" + AbsoluteForTool(application.resultPath),
      "KESTRA_POSTED_AT=" + postedAt,
  };
}

std::string PostedAtText() {
  return IsoLocalTime(std::time(nullptr));
}

// The environment is read anew on each call of this overload.
bool PostApplication(Door& door, const IniConfig& config) {
  return PostApplication(door, config, MailToolSettingsFromEnvironment(door.machine.ProgramPath()));
}

bool PostApplication(Door& door, const IniConfig& config, const MailToolSettings& settings) {
  return PostApplication(door, settings, ApplicationOf(config)).posted;
}

CommandRequest MailToolRequest(const MailToolSettings& settings, const Application& application) {
  CommandRequest request;
  // A relative data directory names the place where the door wrote post.dat,
  // not one under the tool's directory; a relative result file likewise.
  request.commandLine =
      settings.command + ShellWord(ToolFolderOf(application.postPath)) + settings.commandTail;
  // The time is taken as the request is built, so it tells when this posting began, not when the
  // form was finished; posting again gives a new time.
  request.environment = MailToolEnvironment(application, PostedAtText());
  request.timeoutSeconds = settings.timeoutSeconds;
  // The tool starts in its own directory (an empty setting: the door's); the
  // door itself stays where it is while the tool runs.
  if (!settings.directory.empty()) request.workingDirectory = HostPath(settings.directory);
  // While the tool runs, even one whose door was killed, nobody else posts
  // the same entry.
  request.inheritedDescriptor = application.lockDescriptor;
  // Lets the host's waiter take the entry out of the outbox itself; RunMailTool does it only when
  // the result says that this was left to the caller.
  request.postedEntry = application.outboxEntry;
  return request;
}

// The host's run function must be set: unlike diagnostic and event, it is called without a test.
PostingOutcome RunMailTool(const PostingHost& host, const MailToolSettings& settings,
                           const Application& application) {
  // An entry has its own post.dat, so the form's files matter only without one. The early return
  // below means that the tool is not started at all.
  const std::string vanished = application.outboxEntry.empty() ? VanishedFile(application) : "";
  if (!vanished.empty()) {
    PostingOutcome outcome;
    outcome.status = vanished;
    Diagnose(host, vanished + "; the application was not posted");
    Event(host, Named(application) + " not posted (" + FormText(application) + "): " + vanished);
    return outcome;
  }
  const CommandRequest request = MailToolRequest(settings, application);
  CommandResult result = host.run(request);
  // A tool that failed or was ended leaves the entry where it is, so that it can be posted later.
  // An entry already dealt with by the host's waiter is not touched a second time.
  if (result.Succeeded() && !application.outboxEntry.empty() &&
      result.entry == CommandResult::Entry::kLeftToCaller) {
    const Result<Done> removed =
        RemovePostedEntry(application.outboxEntry, application.lockDescriptor);
    result.entry = removed ? CommandResult::Entry::kRemoved : CommandResult::Entry::kNotRemoved;
    if (!removed) result.entryFailure = removed.failure().text;
  }
  return PostingOutcomeOf(host, settings, application, request.commandLine, result);
}

// Lines left empty once their control characters are gone are dropped, so a tool that prints only
// blank lines adds nothing to the log.
std::vector<std::string> ToolSaidLines(std::string_view tool, const std::string& status,
                                       std::string_view words) {
  std::vector<std::string> lines;
  for (const std::string& line : TextLines(words)) {
    const std::string said = WithoutControls(line);
    if (!said.empty()) lines.push_back(std::string(tool) + " said (" + status + "): " + said);
  }
  return lines;
}

// The status text is settled first, because the diagnostics, the tool's own lines, the register
// and the last event line are all built from it.
PostingOutcome PostingOutcomeOf(const PostingHost& host, const MailToolSettings& settings,
                                const Application& application, const std::string& commandLine,
                                const CommandResult& result) {
  PostingOutcome outcome;
  const std::string form = FormText(application);
  outcome.posted = result.Succeeded();
  outcome.callEnded = result.CallEnded();
  if (result.end == CommandResult::End::kNoDirectory) {
    outcome.status = "mail tool directory " + settings.directory + " cannot be made current";
    Diagnose(host, outcome.status + "; the application was not posted");
  } else {
    outcome.status = ToolStatus(result, settings.timeoutSeconds);
    if (!outcome.posted) {
      Diagnose(host, "mail tool: " + commandLine + ": " + outcome.status +
                         "; the application was not posted");
    }
  }
  // What the tool said, so that the log tells why, not only that.
  for (const std::string& said : ToolSaidLines("mail tool", outcome.status, result.words)) {
    Event(host, said);
  }
  // The application still counts as posted here; only the sysop is warned, since the entry left
  // behind would be taken for one still waiting.
  if (outcome.posted && result.entry == CommandResult::Entry::kNotRemoved) {
    Diagnose(host, Named(application) + " was posted, but its outbox entry " +
                       application.outboxEntry + " cannot be removed (" + result.entryFailure +
                       "); kestra --post-pending would post it again");
  }
  // The register finds an application by its id in a data directory, so both are needed; a
  // post.dat posted alone has neither.
  if (!application.dataDirectory.empty() && !application.id.empty()) {
    RegisterPosting(application.dataDirectory, application.id, outcome.posted, outcome.status,
                    host.who, host.diagnostic);
  }
  // Used only in the line for a failure. Without an entry nothing is added, so the log does not
  // promise a copy that was not kept.
  const std::string kept = application.outboxEntry.empty() ? "" : "; kept in the outbox";
  Event(host, outcome.posted
                  ? Named(application) + " posted (" + form + ", " + outcome.status + ")"
                  : Named(application) + " not posted (" + form + "): " + outcome.status + kept);
  return outcome;
}

PostingOutcome PostApplication(Door& door, const MailToolSettings& settings,
                               const Application& application) {
  // The lambda holds the door by reference, which is fine because host lives only as long as this
  // call. The field who keeps its default, "door".
  const PostingHost host{
      .run = [&door](const CommandRequest& request) { return door.machine.RunCommand(request); },
      .diagnostic = door.diagnostic,
      .event = door.event};
  // A copy, so that the caller's name can be filled in from the door without changing the
  // application that was passed in.
  Application posted = application;
  if (posted.callerName.empty()) posted.callerName = door.messages[kMsgUserName];
  const PostingOutcome outcome = RunMailTool(host, settings, posted);
  // Done after the tool has ended, whether or not it posted, and a failure here does not change
  // the outcome returned.
  if (!settings.doorHomeDirectory.empty() &&
      !door.machine.ChangeDirectory(settings.doorHomeDirectory)) {
    Diagnose(host, "door home directory " + settings.doorHomeDirectory +
                       " cannot be made current; the door stays in " + HostCurrentDirectory());
  }
  return outcome;
}

}  // namespace kestra
