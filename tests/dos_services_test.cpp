// DOS paths, find-first, change of directory and the command shell on real
// files in a temporary directory.
#include "platform/commands.h"
#include "platform/dos_services.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/process/child_process.h"

namespace kestra {
namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened reads as an empty string, so a test that expects text
// fails on the comparison instead of stopping here.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A door directory as a sysop copies it over from DOS, with the door's
// directory current:
//   Doors/Kestra/{KESTRA.INI, menu.ans, readme, Screens/, subdir.txt/}
class DosServicesTest : public ::testing::Test {
 protected:
  // Builds the tree and makes root_, the directory above Doors, the current one, so the relative
  // paths in the tests start there. COMSPEC and SHELL are saved because tests change them for the
  // whole process.
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so this has to be a writable array.
    char pattern[] = "/tmp/kestra-dos-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // Symbolic links in the temporary path are resolved here, because the tests compare root_ with
    // what current_path and pwd report.
    root_ = fs::canonical(pattern);
    const fs::path door = root_ / "Doors" / "Kestra";
    fs::create_directories(door / "Screens");
    // A directory with a file's extension, so that a pattern such as *.txt has something to match
    // that must not count as a file.
    fs::create_directories(door / "subdir.txt");
    for (const char* name : {"KESTRA.INI", "menu.ans", "readme"}) std::ofstream(door / name) << "x";
    previous_ = fs::current_path();
    fs::current_path(root_);
    for (const char* name : {"COMSPEC", "SHELL"}) {
      const char* value = std::getenv(name);
      // An unset variable is kept as nullopt, apart from an empty one, so that TearDown can unset
      // it again instead of leaving it empty.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    // The process leaves the tree before it is removed; otherwise later tests would start in a
    // directory that no longer exists.
    fs::current_path(previous_);
    fs::remove_all(root_);
  }

  // A stand-in for the command shell that records how it was called.
  std::string FakeShell(const std::string& name, const std::string& exitCode) {
    const fs::path script = root_ / name;
    // The script writes its argument count and arguments to name.args beside itself, by absolute
    // path, so the current directory does not matter. Called with -c and "dir" it records "2 -c
    // dir". The unnamed stream closes at the end of the statement, so the script is complete
    // before anyone runs it.
    std::ofstream(script) << "#!/bin/sh\necho \"$# $*\" > " << (root_ / (name + ".args")).string()
                          << "\nexit " << exitCode << "\n";
    // Without the execute bit the script could not be started as a shell.
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }

  fs::path root_;
  fs::path previous_;
  // Name and former value of each variable to put back.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Components are matched one after another against what is on disk, ignoring case, and take the
// spelling found there: DOORS\KESTRA\MENU.ANS becomes Doors/Kestra/menu.ans. From the first
// missing component on, the name stays as written, so a new file gets the name the caller chose.
// Dot components are kept, not folded, and a drive letter is dropped.
TEST_F(DosServicesTest, HostPathResolvesDosNames) {
  struct Case {
    const char* name;
    std::string dos;
    std::string host;
  } cases[] = {
      {"exact posix", "Doors/Kestra/menu.ans", "Doors/Kestra/menu.ans"},
      {"backslashes", "Doors\\Kestra\\menu.ans", "Doors/Kestra/menu.ans"},
      {"case ignored per component", "DOORS\\KESTRA\\MENU.ANS", "Doors/Kestra/menu.ans"},
      {"upper-case file found lower", "doors\\kestra\\kestra.ini", "Doors/Kestra/KESTRA.INI"},
      {"new file keeps its name", "doors\\kestra\\New.Dat", "Doors/Kestra/New.Dat"},
      {"missing directory kept as written", "doors\\Missing\\MENU.ANS", "Doors/Missing/MENU.ANS"},
      {"trailing separator kept", "doors\\kestra\\", "Doors/Kestra/"},
      {"dot components", ".\\doors\\..\\DOORS\\kestra", "./Doors/../Doors/Kestra"},
      {"absolute", root_.string() + "\\DOORS\\kestra", root_.string() + "/Doors/Kestra"},
      {"drive letter before the root", "e:" + root_.string() + "\\doors",
       root_.string() + "/Doors"},
      {"drive letter before a relative path", "E:doors\\kestra", "Doors/Kestra"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostPath(c.dos), c.host) << c.name;
}

// A file's directory and a name joined to one: the one helper each that the
// record files, the log, the form's lock and the outbox share.
TEST(HostPaths, DirectoryOfAFileAndANameJoinedToADirectory) {
  const struct {
    std::string path, directory;
  } directories[] = {
      {.path = "post.dat", .directory = "."},
      {.path = "/post.dat", .directory = "/"},
      {.path = "data/post.dat", .directory = "data"},
      {.path = "/srv/bbs/kestra/post.dat", .directory = "/srv/bbs/kestra"},
      {.path = "data/", .directory = "data"},
  };
  // A bare name lies in ".", never in an empty path, and a file directly below the root keeps "/"
  // as its directory.
  for (const auto& c : directories) EXPECT_EQ(HostDirectoryOf(c.path), c.directory) << c.path;
  // A separator is added only where one is needed. An empty directory adds none, or the relative
  // post.dat would turn into /post.dat at the root.
  const struct {
    std::string directory, name, joined;
  } joins[] = {
      {.directory = "", .name = "post.dat", .joined = "post.dat"},
      {.directory = "data", .name = "post.dat", .joined = "data/post.dat"},
      {.directory = "data/", .name = "post.dat", .joined = "data/post.dat"},
      {.directory = "/", .name = "post.dat", .joined = "/post.dat"},
  };
  for (const auto& c : joins) {
    EXPECT_EQ(HostJoinPath(c.directory, c.name), c.joined) << c.directory << " + " << c.name;
  }
}

// The drive letter is dropped only when nothing on disk has that name. With a directory "e:"
// present, "E:" is matched like any other component, ignoring case.
TEST_F(DosServicesTest, DriveLetterKeptWhenSuchADirectoryExists) {
  fs::create_directories(root_ / "e:" / "Doors");
  EXPECT_EQ(HostPath("E:\\DOORS"), "e:/Doors");
}

TEST_F(DosServicesTest, FileExistsFindsRegularFilesOnly) {
  struct Case {
    const char* pattern;
    bool found;
  } cases[] = {
      {"doors\\kestra\\MENU.ANS", true},
      {"Doors/Kestra/menu.ans", true},
      {"doors\\kestra\\*.ans", true},
      {"doors\\kestra\\*.ANS", true},
      {"doors\\kestra\\m?nu.*", true},
      {"doors\\kestra\\m?.ans", false},
      {"doors\\kestra\\*.*", true},
      {"doors\\kestra\\readme.*", true},  // DOS: "NAME.*" finds a name without extension
      {"doors\\kestra\\k*.i?i", true},
      {"doors\\kestra\\*.txt", false},       // only a directory has that name
      {"doors\\kestra\\subdir.txt", false},  // a directory
      {"doors\\kestra\\screens", false},
      {"doors\\*", false},  // Doors holds only a directory
      {"doors\\kestra\\nothing.dat", false},
      {"nowhere\\*.ans", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HostFileExists(c.pattern), c.found) << c.pattern;
}

TEST_F(DosServicesTest, ChangeDirectoryTakesDosPaths) {
  // A failed change must leave the current directory as it was, which the next line checks.
  EXPECT_FALSE(HostChangeDirectory("doors\\missing"));
  EXPECT_EQ(fs::current_path(), root_);
  ASSERT_TRUE(HostChangeDirectory("DOORS\\KESTRA\\SCREENS"));
  EXPECT_EQ(fs::current_path(), root_ / "Doors" / "Kestra" / "Screens");
  EXPECT_FALSE(HostChangeDirectory(""));
}

// The defaults suit the tests that care about neither a time limit nor extra variables. Each
// environment entry has the form NAME=value.
CommandRequest Request(const std::string& commandLine, std::int32_t timeoutSeconds = 0,
                       std::vector<std::string> environment = {}) {
  CommandRequest request;
  request.commandLine = commandLine;
  request.timeoutSeconds = timeoutSeconds;
  request.environment = std::move(environment);
  return request;
}

// Runs a line with the default request, in the current directory and with no variables added.
CommandResult RunLine(const std::string& commandLine) {
  return HostRunCommand(Request(commandLine));
}

// The expected result of a command that ended by itself; for one ended by a signal, status holds
// the signal's number instead.
constexpr CommandResult Exited(int status) {
  return {CommandResult::End::kExited, status};
}

// With COMSPEC unset the lines go to /bin/sh. An unknown program is therefore a normal exit with
// the shell's 127, not a failure to start. In the last case $$ is the shell's own process, which
// ends by signal 9.
TEST_F(DosServicesTest, RunCommandReturnsHowTheCommandEnded) {
  unsetenv("COMSPEC");
  struct Case {
    const char* command;
    CommandResult result;
  } cases[] = {
      {"true", Exited(0)},
      {"exit 3", Exited(3)},
      {"no-such-program-anywhere", Exited(127)},
      {"kill -KILL $$", {CommandResult::End::kKilled, 9}},
  };
  for (const Case& c : cases) EXPECT_TRUE(RunLine(c.command) == c.result) << c.command;
}

TEST_F(DosServicesTest, CommandStillRunningAtItsTimeOutIsEndedWithItsGroup) {
  unsetenv("COMSPEC");
  // The tool leaves a child behind that ignores the polite signal: the whole
  // group goes all the same.
  const fs::path pidFile = root_ / "child.pid";
  // An ignored signal stays ignored across exec, so the sleep is deaf to TERM as well. The shell's
  // wait keeps the command running past its limit of one second, and $! leaves the background
  // child's number for the check below.
  const CommandResult result = HostRunCommand(
      Request("(trap '' TERM; sleep 300) & echo $! > " + pidFile.string() + "; wait", 1));
  EXPECT_EQ(result.end, CommandResult::End::kTimedOut);
  const pid_t child = std::stoi(ReadAll(pidFile));
  // Killed, it may stay a zombie for a moment until the system reaps it.
  for (int tries = 0; tries < 100 && kill(child, 0) == 0; ++tries) usleep(50 * 1000);
  EXPECT_NE(kill(child, 0), 0) << "the tool's child is gone too";
}

TEST_F(DosServicesTest, CommandGetsTheRequestsEnvironment) {
  unsetenv("COMSPEC");
  setenv("KESTRA_TEST_KEPT", "kept", 1);
  setenv("KESTRA_TEST_REPLACED", "old", 1);
  EXPECT_TRUE(RunLine("true") == Exited(0));
  // Three variables for three rules: one the door has is passed on, one in both takes the
  // request's value, and one only in the request is added.
  const CommandResult result = HostRunCommand(
      Request("echo \"$KESTRA_TEST_KEPT $KESTRA_TEST_REPLACED $KESTRA_TEST_ADDED\" > env.txt", 0,
              {"KESTRA_TEST_REPLACED=new", "KESTRA_TEST_ADDED=added"}));
  EXPECT_TRUE(result == Exited(0));
  EXPECT_EQ(ReadAll(root_ / "env.txt"), "kept new added\n");
  // These two names are not among the variables TearDown restores, so they are removed here.
  unsetenv("KESTRA_TEST_KEPT");
  unsetenv("KESTRA_TEST_REPLACED");
}

TEST_F(DosServicesTest, RunCommandRunsInTheCurrentDirectory) {
  unsetenv("COMSPEC");
  ASSERT_TRUE(HostChangeDirectory("doors\\kestra"));
  // The relative file name is the point: it lands in Doors/Kestra only if the command started
  // there.
  EXPECT_TRUE(RunLine("pwd > where.txt") == Exited(0));
  EXPECT_EQ(ReadAll(root_ / "Doors" / "Kestra" / "where.txt"),
            (root_ / "Doors" / "Kestra").string() + "\n");
}

// The command's directory is set in its own process: the door, whose
// current directory the tool reads here while it runs, never leaves its own.
TEST_F(DosServicesTest, RunCommandStartsInItsWorkingDirectoryWithoutMovingTheDoor) {
  unsetenv("COMSPEC");
  // Both output files are named by absolute path, since the command starts in another directory.
  // The number in /proc is that of this test's process, which plays the door.
  CommandRequest request = Request(
      "pwd -P > " + (root_ / "where.txt").string() + "; readlink /proc/" +
      std::to_string(getpid()) + "/cwd > " + (root_ / "door.txt").string());
  request.workingDirectory = (root_ / "Doors" / "Kestra" / "Screens").string();
  EXPECT_TRUE(HostRunCommand(request) == Exited(0));
  EXPECT_EQ(ReadAll(root_ / "where.txt"), request.workingDirectory + "\n");
  EXPECT_EQ(ReadAll(root_ / "door.txt"), root_.string() + "\n");
  EXPECT_EQ(fs::current_path(), root_);

  // A missing working directory is an outcome of its own, and the command must not run somewhere
  // else instead: ran.txt would give that away.
  request.commandLine = "touch " + (root_ / "ran.txt").string();
  request.workingDirectory = (root_ / "no-such-directory").string();
  EXPECT_EQ(HostRunCommand(request).end, CommandResult::End::kNoDirectory);
  EXPECT_FALSE(fs::exists(root_ / "ran.txt"));
}

// A descriptor the door forgot to mark close-on-exec reaches no program; the
// one the request names does, as the same open file (its lock still held).
TEST_F(DosServicesTest, RunCommandHandsOnlyTheStandardAndTheInheritedDescriptor) {
  unsetenv("COMSPEC");
  // Opened without O_CLOEXEC on purpose: nothing but the runner's own care keeps it from the
  // program.
  const int leaked = open((root_ / "leaked").c_str(), O_CREAT | O_RDWR, 0600);
  // This one is marked close-on-exec, so it reaches the program only if the runner lifts the mark
  // for it. A flock belongs to the open file, not to the process, which is why the program can
  // find it still locked.
  const int lock = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(leaked, 0);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  CommandRequest request = Request(std::string(KESTRA_FD_REPORT) + " " +
                                   (root_ / "fds.txt").string());
  request.inheritedDescriptor = lock;
  EXPECT_TRUE(HostRunCommand(request) == Exited(0));
  // The descriptor keeps its number in the program, and the leaked one is absent from the list.
  EXPECT_EQ(ReadAll(root_ / "fds.txt"), "0\n1\n2\n" + std::to_string(lock) + " locked\n");

  // With -1 nothing is handed on beyond the three standard descriptors, though the lock is still
  // open and held here.
  request.inheritedDescriptor = -1;
  EXPECT_TRUE(HostRunCommand(request) == Exited(0));
  EXPECT_EQ(ReadAll(root_ / "fds.txt"), "0\n1\n2\n");
  close(leaked);
  close(lock);
}

// What a program writes to its standard error (and its output, when asked:
// nobody sees that) is kept for the sysop's log, and still reaches where it
// was going; the output that is not kept goes there on its own.
TEST_F(DosServicesTest, AProgramsWordsAreKeptAndPassedOn) {
  for (const bool ofOutput : {false, true}) {
    SCOPED_TRACE(ofOutput ? "output kept too" : "standard error kept");
    const std::string passedOn = (fs::current_path() / "passed-on").string();
    // O_TRUNC matters because the second round uses the same file. Output and error share this one
    // descriptor and so one file position, which makes their lines follow each other instead of
    // overwriting.
    const int sink = open(passedOn.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(sink, 0);
    ChildWatch watch;
    watch.keepWords = true;
    watch.wordsOfOutput = ofOutput;
    const CommandResult result = RunChildProgram(
        {"/bin/sh", "-c", "echo said; echo why >&2; exit 4"}, {-1, sink, sink}, watch);
    close(sink);
    EXPECT_EQ(result.end, CommandResult::End::kExited);
    EXPECT_EQ(result.status, 4);
    // Only the kept words differ between the rounds; the file gets both lines either way.
    EXPECT_EQ(result.words, ofOutput ? "said\nwhy\n" : "why\n");
    EXPECT_EQ(ReadAll(passedOn), "said\nwhy\n");
  }
}

// The whole command line travels as one argument after -c, which makes the count 2, and its
// backslashes are not turned into slashes. The shell's exit status 7 comes back unchanged.
TEST_F(DosServicesTest, RunCommandGoesThroughComspecWithDashC) {
  setenv("COMSPEC", FakeShell("comspec", "7").c_str(), 1);
  EXPECT_TRUE(RunLine("imthings post /F data\\post.dat") == Exited(7));
  EXPECT_EQ(ReadAll(root_ / "comspec.args"), "2 -c imthings post /F data\\post.dat\n");
}

// No -c is passed for an empty line, so the shell would start interactively. The record is "0 "
// because echo still prints the blank between the count and the empty argument list.
TEST_F(DosServicesTest, EmptyCommandStartsTheShellWithoutArguments) {
  setenv("COMSPEC", FakeShell("comspec", "0").c_str(), 1);
  EXPECT_TRUE(RunLine("") == Exited(0));
  EXPECT_EQ(ReadAll(root_ / "comspec.args"), "0 \n");
}

// Here the shell itself cannot be executed, which is told apart from a shell that ran and answered
// 127 for an unknown program. It holds with and without a command.
TEST_F(DosServicesTest, ShellThatCannotStartGivesMinusOne) {
  setenv("COMSPEC", (root_ / "no-such-shell").c_str(), 1);
  EXPECT_EQ(RunLine("true").end, CommandResult::End::kNotStarted);
  EXPECT_EQ(RunLine("").end, CommandResult::End::kNotStarted);
}

// COMSPEC decides for both uses when it is set and not empty. SHELL counts only for the
// interactive shell, so commands do not depend on the sysop's login shell, and /bin/sh is the last
// resort for both.
TEST_F(DosServicesTest, ShellChoice) {
  struct Case {
    const char* name;
    const char* comspec;
    const char* shell;
    std::string command;
    std::string interactive;
  } cases[] = {
      {.name = "comspec wins",
       .comspec = "/opt/cmd",
       .shell = "/bin/zsh",
       .command = "/opt/cmd",
       .interactive = "/opt/cmd"},
      {.name = "then the login shell for the sysop",
       .comspec = nullptr,
       .shell = "/bin/zsh",
       .command = "/bin/sh",
       .interactive = "/bin/zsh"},
      {.name = "else sh",
       .comspec = nullptr,
       .shell = nullptr,
       .command = "/bin/sh",
       .interactive = "/bin/sh"},
      {.name = "empty counts as unset",
       .comspec = "",
       .shell = "",
       .command = "/bin/sh",
       .interactive = "/bin/sh"},
  };
  for (const Case& c : cases) {
    // A null pointer in the table means the variable is unset, while "" sets it to an empty value;
    // the last case needs that difference. TearDown puts the real values back.
    c.comspec ? setenv("COMSPEC", c.comspec, 1) : unsetenv("COMSPEC");
    c.shell ? setenv("SHELL", c.shell, 1) : unsetenv("SHELL");
    EXPECT_EQ(CommandShell(), c.command) << c.name;
    EXPECT_EQ(InteractiveShell(), c.interactive) << c.name;
  }
}

}  // namespace
}  // namespace kestra
