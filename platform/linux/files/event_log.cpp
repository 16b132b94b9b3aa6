/*
 * Builds each log line in memory, time stamp first, and appends it to the file; a line that cannot
 * be opened for or written is lost without an error to the caller.
 */
#include "platform/linux/files/event_log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/linux/posix/unique_fd.h"

namespace kestra {

void FileEventLog::Append(std::string_view line) {
  std::string text = LocalTimeStamp();
  text += ' ';
  text += line;
  // Part of the same buffer, so the single write below carries the line end too.
  text += '\n';
  UniqueFd file;
  do {
    file.reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
  } while (!file.valid() && errno == EINTR);
  if (!file.valid()) return;
  // One write, not a write-all: a second one for the rest of a short write
  // could land after another node's line.
  while (::write(file.get(), text.data(), text.size()) < 0 && errno == EINTR) {
  }
}

std::string EventLogPathFromEnvironment() {
  const char* setting = std::getenv("KESTRA_LOG");
  // An empty KESTRA_LOG counts as unset.
  const std::string path = setting != nullptr && *setting != '\0' ? setting : "kestra.log";
  if (path == "none") return {};
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // A path that cannot be made absolute is returned as given.
  return error ? path : absolute.string();
}

std::string LocalTimeStamp() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  char text[64] = {};
  // strftime gives 0 when the text does not fit; the usual stamp takes 25 of the 64 bytes.
  if (::localtime_r(&now, &local) == nullptr ||
      ::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local) == 0) {
    return "(no time)";
  }
  return text;
}

}  // namespace kestra
