// The sysop's log: kestra.log as a file that several nodes append to, and the
// lines the door program words for it.
#include "platform/linux/files/event_log.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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

// A door directory anyone may write to: a link planted as kestra.log must not
// make the door append to another user's file, nor create one where it
// points. The door's own link, and a pipe such as /dev/stderr, are taken.
TEST(FileEventLog, KeepsTheRecordFilesLinkRuleAndSaysOnceWhyALineIsLost) {
  ScratchDirectory directory;
  directory.Write("victim", "someone's file\n");
  std::vector<std::string> troubles;
  const auto log = [&](const std::string& name) {
    return FileEventLog(directory.File(name),
                        [&troubles](const std::string& text) { troubles.push_back(text); });
  };
  const struct {
    const char* name;
    std::function<bool(const std::string& link)> plant;
    const char* trouble;  // nullptr: the line is written
    bool onlyRoot = false;  // only root can plant it
  } cases[] = {
      {.name = "another user's link",
       .plant =
           [&](const std::string& link) {
             fs::create_symlink(directory.File("victim"), link);
             // Another user than the one running the tests, even as nobody.
             const uid_t someoneElse = geteuid() == 65534 ? 65533 : 65534;
             return lchown(link.c_str(), someoneElse, static_cast<gid_t>(-1)) == 0;
           },
       .trouble = "Permission denied",
       .onlyRoot = true},
      {.name = "a link to nothing",
       .plant =
           [&](const std::string& link) {
             fs::create_symlink(directory.File("made-through-the-link"), link);
             return true;
           },
       .trouble = "No such file or directory"},
      {.name = "a directory",
       .plant = [](const std::string& link) { return fs::create_directory(link); },
       .trouble = "is a directory"},
      {.name = "the door's own link",
       .plant =
           [&](const std::string& link) {
             fs::create_symlink(directory.File("own.log"), link);
             directory.Write("own.log", "");
             return true;
           },
       .trouble = nullptr},
  };
  const char* unplanted = nullptr;  // a case only root can plant, not run
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(directory.File("kestra.log"));
    if (!c.plant(directory.File("kestra.log"))) {
      if (c.onlyRoot && geteuid() != 0) {
        unplanted = c.name;
        continue;
      }
      ADD_FAILURE() << "could not plant it";
      continue;
    }
    troubles.clear();
    FileEventLog planted = log("kestra.log");
    planted.Append("node 1 \"A\": call started");
    planted.Append("node 1 \"A\": call ended: carrier lost");
    EXPECT_EQ(directory.Read("victim"), "someone's file\n");
    EXPECT_FALSE(directory.Exists("made-through-the-link"));
    if (c.trouble == nullptr) {
      EXPECT_TRUE(troubles.empty()) << troubles[0];
      EXPECT_EQ(FileLines(directory.File("own.log")).size(), 2u);
    } else {
      ASSERT_EQ(troubles.size(), 1u);  // not once for every line
      EXPECT_EQ(troubles[0], "log " + directory.File("kestra.log") + ": " + c.trouble);
    }
  }

  // A pipe or a socket with a reader takes the lines (under systemd standard
  // error is the journal's socket); /dev/stderr is a root's link to the
  // process's own descriptor.
  for (const bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "socket" : "pipe");
    int ends[2];
    ASSERT_EQ(socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : pipe(ends), 0);
    const int savedError = dup(2);
    dup2(ends[1], 2);
    EXPECT_TRUE(EventLogWritable("/dev/stderr"));
    troubles.clear();
    FileEventLog toStandardError("/dev/stderr", [&troubles](const std::string& text) {
      troubles.push_back(text);
    });
    toStandardError.Append("on the line");
    dup2(savedError, 2);
    close(savedError);
    close(ends[1]);
    char bytes[256] = {};
    ASSERT_GT(read(ends[0], bytes, sizeof bytes - 1), 0);
    close(ends[0]);
    EXPECT_TRUE(std::string(bytes).ends_with(" on the line\n")) << bytes;
    EXPECT_TRUE(troubles.empty()) << troubles[0];
  }
  if (unplanted != nullptr) {
    GTEST_SKIP() << "only root can plant " << unplanted << " (lchown to another user)";
  }
}

TEST(EventLogWritable, FindsOutWithoutCreatingAnything) {
  ScratchDirectory directory;
  fs::create_directory(directory.File("folder"));
  fs::create_symlink(directory.File("nothing"), directory.File("dangling"));
  directory.Write("existing.log", "earlier lines\n");
  const struct {
    std::string path;
    std::string failure;  // empty: writable
  } cases[] = {
      {.path = directory.File("new.log"), .failure = ""},
      {.path = directory.File("existing.log"), .failure = ""},
      {.path = directory.path() + "/missing/node.log",
       .failure = "directory " + directory.path() + "/missing: No such file or directory"},
      {.path = directory.File("folder"), .failure = "is a directory"},
      {.path = directory.File("dangling"), .failure = "is a link to a file that does not exist"},
      {.path = directory.path() + "/existing.log/x",
       .failure = "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<Done> writable = EventLogWritable(c.path);
    EXPECT_EQ(writable.ok() ? "" : writable.failure().text, c.failure);
  }
  EXPECT_FALSE(directory.Exists("new.log"));
  EXPECT_FALSE(directory.Exists("nothing"));
  EXPECT_FALSE(directory.Exists("missing"));
  EXPECT_EQ(directory.Read("existing.log"), "earlier lines\n");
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
