// The sysop's screen files: sent to the caller byte for byte, the local
// screen interpreting them as the caller's terminal would.
#include "app/forms/screen_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/dos_services.h"

namespace kestra {

std::string ReadFileCreatingEmpty(Door& door, const std::string& dosPath) {
  const std::string hostPath = HostPath(dosPath);
  std::error_code error;
  const bool existed = std::filesystem::exists(hostPath, error);
  {
    std::ofstream create(hostPath, std::ios::binary | std::ios::app);
    if (!existed && create && door.diagnostic) {
      door.diagnostic("created " + std::filesystem::absolute(hostPath, error).string() +
                      " empty: it was missing");
    }
  }
  std::ifstream file(hostPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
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
