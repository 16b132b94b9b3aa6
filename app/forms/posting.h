// Posting a finished application: the mail tool is run through the command
// shell in its own directory and reads the application's post.dat, its
// outbox entry's copy when it has one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/forms/config.h"
#include "app/forms/record_files.h"
#include "door/door.h"
#include "platform/machine_services.h"

namespace kestra {

// Settings of the build, each of which the sysop can replace when the door
// runs, since a packaged door cannot be rebuilt.
struct MailToolSettings {
  std::string directory;          // the tool's working directory; empty: the door's
  std::string command;            // the command line before the path of post.dat
  std::string commandTail;        // the command line after the data directory
  std::string doorHomeDirectory;  // made the door's current directory afterwards; empty: stay
  // A tool still running after this many seconds is ended and the
  // application counts as not posted: no tool may keep a node for good.
  std::int32_t timeoutSeconds = kDefaultMailToolTimeout;

  static constexpr std::int32_t kDefaultMailToolTimeout = 120;
};

// The build's values, replaced by KESTRA_MAIL_TOOL_DIRECTORY,
// KESTRA_MAIL_TOOL_COMMAND, KESTRA_MAIL_TOOL_COMMAND_TAIL and
// KESTRA_DOOR_HOME_DIRECTORY where those are set (also when set empty), and
// the time-out by KESTRA_MAIL_TOOL_TIMEOUT (whole seconds above 0). The
// command's build value is BuildMailToolCommand's.
MailToolSettings MailToolSettingsFromEnvironment(const std::string& programPath);
// The mail tool command of the build, for the door whose own file is
// programPath: while the build kept the example tool's default, the example
// tool installed beside the door (as one shell word), so that a door
// installed under any prefix posts; the build's path where no tool lies
// there (a copied program, no programPath), or when the build named another.
std::string BuildMailToolCommand(const std::string& programPath);

// The application being posted, as the mail tool and the sysop's log are told
// of it.
struct Application {
  std::string postPath{};     // host path of the post.dat the tool is given
  std::string resultPath{};   // host path of the form's result file
  int formNumber = 0;         // the menu entry
  std::string formCaption{};  // its menu caption
  int node = 0;
  std::string callerName{};   // CP437, as the door shows it; empty: the door's caller
  // The caller's user record number, handle and BBS (CP437; empty: not known).
  std::string userNumber{};
  std::string userHandle{};
  std::string bbsName{};
  std::string id{};           // the application's id; empty: none (post.dat alone)
  // The application's outbox entry (absolute folder; empty: not kept there),
  // whose post.dat and application.json the tool reads, and the descriptor of
  // its lock, which the tool inherits.
  std::string outboxEntry{};
  int lockDescriptor = -1;
  // When given, both must still be the files the form wrote, or nothing is
  // posted: a sysop's clean-up or a log rotation may have removed them. An
  // application kept in the outbox does not need them.
  const RecordFiles* files = nullptr;
  // The host data directory whose register records the posting's outcome;
  // empty: none.
  std::string dataDirectory{};
};

struct PostingOutcome {
  bool posted = false;
  std::string status;      // "tool exit 0", "tool exit 3", "tool timed out after 120 s", ...
  bool callEnded = false;  // the BBS asked for the node back meanwhile
};

// What a posting needs of its host: running the command, and the sysop's
// diagnostics and log.
struct PostingHost {
  std::function<CommandResult(const CommandRequest&)> run;
  std::function<void(const std::string&)> diagnostic;
  std::function<void(const std::string&)> event;
  // Who posts, as the register's history names it.
  std::string who = "door";
};

// The absolute host directory of the post.dat at hostPostPath, ending in "/":
// the tool runs elsewhere, so it must be told where the door wrote the file.
std::string ToolFolderOf(const std::string& hostPostPath);
// ToolFolderOf the post.dat that kestra.ini's Directory (DOS- or POSIX-style,
// possibly relative or blank) names on this host.
std::string PostDirectoryForTool(const std::string& directory);
// The folder as one word for the shell: unchanged when it holds only
// characters the shell leaves alone, else in single quotes.
std::string ShellWord(const std::string& text);

// command + the folder as one shell word + commandTail, nothing added; the
// sysop's own command and tail are passed as written.
std::string MailToolCommandLine(const MailToolSettings& settings, const std::string& directory);

// NAME=VALUE entries naming the application, caller (name, user number,
// handle, BBS), node, form, result file,
// record and time for the tool; text is UTF-8 with control characters removed.
std::vector<std::string> MailToolEnvironment(const Application& application,
                                             const std::string& postedAt);
// How a tool's run ended, for the log and --check: "tool exit 1", "tool
// killed by signal 9", "tool still running after 120 s, ended", ...
std::string ToolStatus(const CommandResult& result, std::int32_t timeoutSeconds);

// What a tool the door ran said (the result's words), for the log: one line
// of the log per line of it, control characters removed, each naming the
// tool and how it ended: "mail tool said (tool exit 1): no sendmail".
std::vector<std::string> ToolSaidLines(std::string_view tool, const std::string& status,
                                       std::string_view words);

// The local time as ISO 8601 with its UTC offset: 2026-12-23T22:07:25+01:00.
std::string PostedAtText();

// The request that runs the tool for the application, in its own directory
// (with its time-out), handed the entry's lock and told the entry it posts.
CommandRequest MailToolRequest(const MailToolSettings& settings, const Application& application);

// Runs the tool and waits for it; an outbox entry posted is taken out of the
// outbox (by the host's waiter, or here when the host has none). Posted only
// when the tool ran and exited 0.
PostingOutcome RunMailTool(const PostingHost& host, const MailToolSettings& settings,
                           const Application& application);

// What one run of the tool came to, told to the sysop: the one place where a
// posting's outcome is known, for the door, --post-pending and a waiter
// whose door has gone alike. Every outcome but a posting is one diagnostic
// naming the command and its status; either way there is one event line for
// the sysop's log naming the application's id, and one per line of what the
// tool wrote (its words), with its status.
PostingOutcome PostingOutcomeOf(const PostingHost& host, const MailToolSettings& settings,
                                const Application& application, const std::string& commandLine,
                                const CommandResult& result);

// RunMailTool for the door's caller, then the door's home directory made
// current (when that fails, the door stays where it was).
PostingOutcome PostApplication(Door& door, const MailToolSettings& settings,
                               const Application& application);
// The application of Directory's post.dat, without form details.
bool PostApplication(Door& door, const IniConfig& config);
bool PostApplication(Door& door, const IniConfig& config, const MailToolSettings& settings);

}  // namespace kestra
