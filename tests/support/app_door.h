// For tests of the door program's own parts: a door started with the tables
// the door program builds from a call record, and a scratch directory that can
// stand as the door's current directory.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "app/call_record.h"
#include "tests/support/door_fixture.h"

namespace kestra::testing {

// A remote ANSI caller on the fixture's socket line, unless the record says
// otherwise (commPort "0" for a local call).
CallRecord AnsiCaller();
// BuildDoorTables from the record, then DoorStart; start-up output dropped.
void StartDoor(DoorFixture& fixture, CallRecord record = AnsiCaller());

class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  // path/name, with its directories created.
  std::string File(const std::string& name) const;
  void Write(const std::string& name, const std::string& bytes) const;
  // The file's bytes; empty when it is missing (see Exists).
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // Makes it the current directory until the object goes.
  void EnterAsCurrent();

 private:
  std::string path_;
  std::string previous_;
};

// Every file below a directory with its size, mode and time, to see that a
// check changed nothing there.
std::set<std::string> Listing(const std::string& directory);

// What may stand in a data file's place without being a file, each made at a
// path, and the door's word for it. A named pipe nobody writes would hold the
// door in open() for good.
struct NoFileKind {
  const char* name;
  void (*make)(const std::string& path);
  const char* refusal;  // "is a named pipe"
};
const std::vector<NoFileKind>& NoFileKinds();

}  // namespace kestra::testing
