// The sysop's log: kestra.log as a file that several nodes append to, and the
// lines the door program words for it.
#include "platform/linux/files/event_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app/call_log.h"
#include "tests/support/app_door.h"

namespace kestra {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::regex kStamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4} (.*)$)");

TEST(FileEventLog, StampsEachLineAndCreatesTheFileOwnerOnly) {
  ScratchDirectory directory;
  const mode_t saved = umask(0);  // the log's mode must not rest on the umask
  FileEventLog log(directory.File("kestra.log"));
  log.Append("node 1 \"A\": call started");
  log.Append("node 1 \"A\": call ended: carrier lost");
  umask(saved);

  struct stat status;
  ASSERT_EQ(stat(log.Path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  const std::vector<std::string> lines = FileLines(log.Path());
  ASSERT_EQ(lines.size(), 2u);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[1], match, kStamped)) << lines[1];
  EXPECT_EQ(match[1], "node 1 \"A\": call ended: carrier lost");
}

// logrotate moves the file away; the next line starts a new one, with no
// signal to the door.
TEST(FileEventLog, ARotatedLogIsStartedAfresh) {
  ScratchDirectory directory;
  FileEventLog log(directory.File("kestra.log"));
  log.Append("first");
  fs::rename(directory.File("kestra.log"), directory.File("kestra.log.1"));
  log.Append("second");
  ASSERT_EQ(FileLines(directory.File("kestra.log.1")).size(), 1u);
  const std::vector<std::string> lines = FileLines(directory.File("kestra.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" second"));
}

// Nodes are processes of their own, each appending as its call goes: no
// line may be cut or mixed into another, and none may be lost.
TEST(FileEventLog, NodesAppendingAtOnceNeverMixLines) {
  ScratchDirectory directory;
  const std::string path = directory.File("kestra.log");
  constexpr int kNodes = 4;
  constexpr int kLines = 300;
  const auto text = [](int node, int line) {
    return "node " + std::to_string(node) + " line " + std::to_string(line) + " " +
           std::string(200, static_cast<char>('a' + node));
  };
  std::vector<pid_t> children;
  for (int node = 0; node < kNodes; ++node) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      FileEventLog log(path);
      for (int line = 0; line < kLines; ++line) log.Append(text(node, line));
      _exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::map<int, int> next;  // per node, the line expected next
  for (const std::string& line : FileLines(path)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, kStamped)) << line;
    const std::string body = match[1];
    const int node = body[5] - '0';
    ASSERT_EQ(body, text(node, next[node])) << line;
    ++next[node];
  }
  for (int node = 0; node < kNodes; ++node) EXPECT_EQ(next[node], kLines) << node;
}

TEST(CallEventLine, NamesTheNodeAndTheCallerWithoutControls) {
  CallRecord record;
  record.nodeNumber = 7;
  record.userName = "J\x94rg\r\nFake";  // CP437 o with diaeresis, then a line break
  EXPECT_EQ(CallEventLine(&record, "form 1 begun\n2026-01-01 fake line"),
            "node 7 \"J\xC3\xB6rgFake\": form 1 begun2026-01-01 fake line");
  EXPECT_EQ(CallEventLine(nullptr, "ERROR: X not found"),
            "node - (no caller yet): ERROR: X not found");
}

TEST(CallEventLine, KindsAndEmulations) {
  EXPECT_EQ(DropFileKindName(kDropFileDoor32Sys), "DOOR32.SYS");
  EXPECT_EQ(DropFileKindName(kDropFileLocal), "local call");
  const struct {
    const char* code;
    const char* name;
  } cases[] = {{"0", "ASCII"}, {"", "ASCII"}, {"1", "ANSI"}, {"2", "AVATAR"}, {" 3", "AVATAR"}};
  for (const auto& c : cases) EXPECT_EQ(EmulationName(c.code), c.name) << c.code;
}

}  // namespace
}  // namespace kestra
