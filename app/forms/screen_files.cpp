// The sysop's screen files: sent to the caller byte for byte, the local
// screen interpreting them as the caller's terminal would.
#include "app/forms/screen_files.h"

#include <string>

#include "platform/dos_services.h"
#include "platform/record_file.h"

namespace kestra {

std::string ReadFileCreatingEmpty(Door& door, const std::string& dosPath) {
  const std::string hostPath = HostPath(dosPath);
  // For the log only: the door goes on as designed, but an empty file left
  // behind would hide the cause on the next call.
  if (CreateFileIfMissing(hostPath)) {
    const std::string current = HostCurrentDirectory();
    const bool relative = !hostPath.starts_with("/") && !current.empty();
    DoorEvent(door, "created " + (relative ? current + "/" : std::string()) + hostPath +
                        " empty: it was missing");
  }
  std::string bytes;
  std::string ignored;
  ReadWholeFile(hostPath, bytes, ignored);
  return bytes;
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
