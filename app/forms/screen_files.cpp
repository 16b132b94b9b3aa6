// The sysop's screen files: sent to the caller byte for byte, the local
// screen interpreting them as the caller's terminal would.
#include "app/forms/screen_files.h"

#include <string>
#include <utility>

#include "platform/dos_services.h"
#include "platform/record_file.h"

namespace kestra {

namespace {
// The path as the sysop finds it, from the door directory when relative.
std::string ShownPath(const std::string& hostPath) {
  const std::string current = HostCurrentDirectory();
  const bool relative = !hostPath.starts_with("/") && !current.empty();
  return (relative ? current + "/" : std::string()) + hostPath;
}
}  // namespace

SysopFile ReadSysopFile(Door& door, const std::string& dosPath) {
  const std::string hostPath = HostPath(dosPath);
  SysopFile file{.created = CreateFileIfMissing(hostPath), .bytes = std::string()};
  // For the log only: the door goes on as designed, but an empty file left
  // behind would hide the cause on the next call.
  if (file.created) DoorEvent(door, "created " + ShownPath(hostPath) + " empty: it was missing");
  file.bytes = ReadDataFile(hostPath);
  return file;
}

std::string ReadFileCreatingEmpty(Door& door, const std::string& dosPath) {
  SysopFile file = ReadSysopFile(door, dosPath);
  if (file.bytes) return std::move(file.bytes.value());
  if (door.diagnostic) {
    const Failure& why = file.bytes.failure();
    door.diagnostic(ShownPath(HostPath(dosPath)) +
                    (why.code == 0 ? " " + why.text : " cannot be read: " + why.text) +
                    "; taken as empty");
  }
  return {};
}

std::vector<std::string> TextLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = next;
  }
  return lines;
}

void WaitForEnter(Door& door) {
  while (GetKey(door) != "\r") {
  }
}

void ShowScreenFile(Door& door, const IniConfig& config, const std::string& baseName,
                    int noPrompt) {
  // Shown whole however long: the 32 KB string of the DOS door is no limit here.
  DoorPrint(door, ReadFileCreatingEmpty(door, config.Directory() + baseName + ".ans"));
  const std::string& prompt = config.Global(kKeyAppendAnsi);
  if (noPrompt == 0 && !prompt.empty()) {
    DoorPrintLine(door, "");
    DoorPrint(door, prompt);
    WaitForEnter(door);
    DoorPrintLine(door, "");
  }
}

}  // namespace kestra
