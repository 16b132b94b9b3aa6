// Posting a finished application: the mail tool is run through the command
// shell in its own directory and reads post.dat from the data directory.
#pragma once

#include <string>

#include "app/forms/config.h"
#include "door/door.h"

namespace kestra {

// Settings of the build, each of which the sysop can replace when the door
// runs, since a packaged door cannot be rebuilt.
struct MailToolSettings {
  std::string directory;          // made current before the tool runs; empty: stay
  std::string command;            // the command line before the path of post.dat
  std::string commandTail;        // the command line after the data directory
  std::string doorHomeDirectory;  // made current again afterwards; empty: the one before
};

// The build's values, replaced by KESTRA_MAIL_TOOL_DIRECTORY,
// KESTRA_MAIL_TOOL_COMMAND, KESTRA_MAIL_TOOL_COMMAND_TAIL and
// KESTRA_DOOR_HOME_DIRECTORY where those are set (also when set empty).
MailToolSettings MailToolSettingsFromEnvironment();

// The data directory as the mail tool must see it: Directory unchanged when it
// is absolute (a root or a drive letter), else the absolute host directory of
// the post.dat the door wrote, ending in "/", since the tool runs elsewhere.
std::string PostDirectoryForTool(const std::string& directory);

// command + PostDirectoryForTool(directory) + commandTail, nothing added.
std::string MailToolCommandLine(const MailToolSettings& settings, const std::string& directory);

// Changes to the mail tool's directory, runs the tool and waits for it, then
// changes to the door's home directory (or, when that fails, back to the
// directory current before). False when the application could not be handed
// to the tool: its directory is missing or the shell could not be started.
// The tool's own exit status is not examined.
bool PostApplication(Door& door, const IniConfig& config);
bool PostApplication(Door& door, const IniConfig& config, const MailToolSettings& settings);

}  // namespace kestra
