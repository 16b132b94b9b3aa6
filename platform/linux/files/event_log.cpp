/*
 * Appends time-stamped lines to a log and tells beforehand whether that would work. Append builds
 * the whole line, and Write opens the path, writes once and lets the descriptor close, so only the
 * last reported trouble lives on between lines. EventLogWritable goes through the same look and
 * open rules without creating the file, so its answer matches what a later Append would meet.
 */
#include "platform/linux/files/event_log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/dos_services.h"
#include "platform/linux/files/data_file.h"

namespace kestra {

namespace {
constexpr DataFileRequest kLogFile = {
    .access = O_WRONLY | O_APPEND, .create = true, .mode = 0600, .streams = true};
}  // namespace

void FileEventLog::Append(std::string_view line) {
  std::string text = LocalTimeStamp();
  text += ' ';
  text += line;
  text += '\n';
  const Result<Done> written = Write(text);
  if (written) {
    lastTrouble_.clear();
    return;
  }
  const std::string trouble = "log " + path_ + ": " + written.failure().text;
  // A disk full for ten lines is told once; a line that succeeds clears the memory, so the same
  // reason is told again if it returns.
  if (trouble != lastTrouble_ && trouble_) trouble_(trouble);
  lastTrouble_ = trouble;
}

Result<Done> FileEventLog::Write(const std::string& text) {
  Result<OpenedFile> file = OpenDataFile(path_, kLogFile);
  if (!file) return file.failure();
  // One write, not a write-all: a second one for the rest of a short write
  // could land after another node's line.
  // A socket (the journal's, behind /dev/stderr) shares its description
  // with the door's standard error: it is written without waiting, and a
  // reader gone raises no signal.
  const bool socket = S_ISSOCK(file->info.st_mode);
  ssize_t n;
  do {
    // EINTR means nothing was taken, so repeating cannot double the line. A socket with no room
    // gives EAGAIN instead, and the line is dropped as a failure.
    n = socket ? ::send(file->fd.get(), text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
               : ::write(file->fd.get(), text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return SystemFailure(errno);
  // The part written stays in the file without its newline.
  if (static_cast<std::size_t>(n) < text.size()) {
    return Failure{"a line was written only in part (is the disk full?)"};
  }
  return Done{};
}

Result<Done> EventLogWritable(const std::string& path) {
  Result<DataFileLook> look = LookAtDataFile(path, true);
  if (!look) return look.failure();
  if (look->exists) {
    // Opening for appending writes nothing.
    DataFileRequest request = kLogFile;
    // A file removed since the look is then a failure, not created by a mere check.
    request.create = false;
    Result<OpenedFile> file = OpenDataFile(path, request);
    if (!file) return file.failure();
    return Done{};
  }
  if (!look->creatable) return Failure{"is a link to a file that does not exist"};
  // "kestra.log" gives "." and "/kestra.log" gives "/".
  const std::string directory = HostDirectoryOf(path);
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) {
    return Failure{"directory " + directory + ": " + std::strerror(errno), errno};
  }
  if (!S_ISDIR(info.st_mode)) return Failure{directory + " is not a directory"};
  // Adding a name to a directory takes both write and search permission.
  if (::access(directory.c_str(), W_OK | X_OK) != 0) {
    return Failure{"directory " + directory + " is not writable: " + std::strerror(errno), errno};
  }
  return Done{};
}

std::string EventLogPathFromEnvironment() {
  const char* setting = std::getenv("KESTRA_LOG");
  const std::string path = setting != nullptr && *setting != '\0' ? setting : "kestra.log";
  // Compared before the path is made absolute, which would turn it into a file name.
  if (path == "none") return {};
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

std::string LocalTimeStamp() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  char text[64] = {};
  if (::localtime_r(&now, &local) == nullptr ||
      ::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local) == 0) {
    return "(no time)";
  }
  return text;
}

}  // namespace kestra
