#include "app/forms/posting.h"

#include <cstdlib>
#include <filesystem>

#include "build_settings.h"
#include "platform/dos_services.h"

namespace kestra {

namespace {
std::string Setting(const char* variable, const char* buildValue) {
  const char* value = std::getenv(variable);
  return value != nullptr ? value : buildValue;
}

bool IsAbsolute(const std::string& directory) {
  if (directory.empty()) return false;
  if (directory[0] == '/' || directory[0] == '\\') return true;
  const char drive = directory[0];
  const bool letter = (drive >= 'a' && drive <= 'z') || (drive >= 'A' && drive <= 'Z');
  return directory.size() >= 3 && letter && directory[1] == ':' &&
         (directory[2] == '\\' || directory[2] == '/');
}

void Diagnose(Door& door, const std::string& text) {
  if (door.diagnostic) door.diagnostic(text);
}
}  // namespace

MailToolSettings MailToolSettingsFromEnvironment() {
  return {Setting("KESTRA_MAIL_TOOL_DIRECTORY", build::kMailToolDirectory),
          Setting("KESTRA_MAIL_TOOL_COMMAND", build::kMailToolCommand),
          Setting("KESTRA_MAIL_TOOL_COMMAND_TAIL", build::kMailToolCommandTail),
          Setting("KESTRA_DOOR_HOME_DIRECTORY", build::kDoorHomeDirectory)};
}

std::string PostDirectoryForTool(const std::string& directory) {
  if (IsAbsolute(directory)) return directory;
  const std::filesystem::path post = HostPath(directory + "post.dat");
  std::filesystem::path absolute = post;
  if (post.is_relative()) {
    const std::string current = HostCurrentDirectory();
    if (current.empty()) return directory;
    absolute = std::filesystem::path(current) / post;
  }
  std::string folder = absolute.lexically_normal().parent_path().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string MailToolCommandLine(const MailToolSettings& settings, const std::string& directory) {
  return settings.command + PostDirectoryForTool(directory) + settings.commandTail;
}

bool PostApplication(Door& door, const IniConfig& config) {
  return PostApplication(door, config, MailToolSettingsFromEnvironment());
}

bool PostApplication(Door& door, const IniConfig& config, const MailToolSettings& settings) {
  // Worked out before the directory changes: a relative data directory names
  // the place where the door wrote post.dat. The machine maps DOS-style
  // directories onto the host itself.
  const std::string commandLine = MailToolCommandLine(settings, config.Directory());
  const std::string before = HostCurrentDirectory();

  // An empty directory setting means the directory the door is in.
  bool posted = false;
  if (!settings.directory.empty() && !door.machine.ChangeDirectory(settings.directory)) {
    Diagnose(door, "mail tool directory " + settings.directory +
                       " cannot be made current; the application was not posted");
  } else if (door.machine.RunCommand(commandLine) == -1) {
    Diagnose(door, "the command shell could not be started for: " + commandLine +
                       "; the application was not posted");
  } else {
    posted = true;
  }

  if (settings.doorHomeDirectory.empty()) {
    if (!before.empty()) door.machine.ChangeDirectory(before);
  } else if (!door.machine.ChangeDirectory(settings.doorHomeDirectory)) {
    Diagnose(door, "door home directory " + settings.doorHomeDirectory +
                       " cannot be made current; back in " + before);
    if (!before.empty()) door.machine.ChangeDirectory(before);
  }
  return posted;
}

}  // namespace kestra
