/*
 * Starts a fixture's door on the tables built from a call record, and gives tests a directory of
 * their own that goes when its object does. StartDoor builds the tables once, so the record must
 * be complete when it is passed in. Names handed to the scratch directory are joined to its path.
 */
#include "tests/support/app_door.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kestra::testing {

namespace fs = std::filesystem;

CallRecord AnsiCaller() {
  CallRecord record;
  record.dropFilePath = "DOOR32.SYS";
  record.dropFileKind = kDropFileDoor32Sys;
  record.userName = "WENDY DARLING";
  record.connectText = "38400 Baud";
  record.commPort = "1";
  record.graphicsCode = "1";
  record.minutesLeft = "60";
  return record;
}

void StartDoor(DoorFixture& fixture, CallRecord record) {
  // Must come first: it marks the fixture prepared. Without it Start would call Prepare itself and
  // put default tables over the record's.
  fixture.Prepare();
  const DoorTables tables = BuildDoorTables(record, fixture.machine);
  fixture.messages = tables.messages;
  fixture.options = tables.options;
  fixture.Start();
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (fs::temp_directory_path() / "kestra-test-XXXXXX").string();
  // mkdtemp writes the name it chose over the X's, so pattern is the real path from here on.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  // Step out before removing, or the process would be left in a deleted directory. Empty means
  // EnterAsCurrent was never called.
  if (!previous_.empty()) fs::current_path(previous_);
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string ScratchDirectory::File(const std::string& name) const {
  const fs::path file = fs::path(path_) / name;
  fs::create_directories(file.parent_path());
  return file.string();
}

void ScratchDirectory::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream(File(name), std::ios::binary) << bytes;
}

std::string ScratchDirectory::Read(const std::string& name) const {
  std::ifstream in(fs::path(path_) / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ScratchDirectory::Exists(const std::string& name) const {
  return fs::is_regular_file(fs::path(path_) / name);
}

std::set<std::string> Listing(const std::string& directory) {
  std::set<std::string> listing;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    // lstat describes a symbolic link itself, so a dangling link is listed too.
    struct stat status;
    lstat(entry.path().c_str(), &status);
    listing.insert(entry.path().string() + " " + std::to_string(status.st_size) + " " +
                   std::to_string(status.st_mode) + " " + std::to_string(status.st_mtime));
  }
  return listing;
}

void ScratchDirectory::EnterAsCurrent() {
  // Only the first call records where to go back to; a second would record the scratch directory
  // itself.
  if (previous_.empty()) previous_ = fs::current_path().string();
  fs::current_path(path_);
}

const std::vector<NoFileKind>& NoFileKinds() {
  static const std::vector<NoFileKind> kinds = {
      {"named pipe",
       [](const std::string& path) {
         if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
       },
       "is a named pipe"},
      {"directory", [](const std::string& path) { fs::create_directory(path); }, "is a directory"},
  };
  return kinds;
}

}  // namespace kestra::testing
