// The built program's own words, as a sysop types them in a shell: argument
// errors, and --check on a door directory, which reports what a call would
// stumble over and changes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/app_door.h"

// Declared outside the unnamed namespace so that it names the C library's variable; a declaration
// inside would be a different variable without a definition.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using kestra::testing::ScratchDirectory;

// What one run of the program leaves behind. The outputs are kept apart so that a test can ask for
// a text on one of them and for silence on the other.
struct Outcome {
  // Stays -1 only when the pipes could not be made. A program that ended gives 0 to 255, and one
  // killed by a signal gives 128 plus its number, so 137 for SIGKILL.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the door in the directory with the arguments, the test's environment
// without its KESTRA_* settings plus the given ones, standard input from
// /dev/null (or the descriptor given), and both outputs captured.
Outcome RunDoor(const std::string& directory, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment = {}, int standardInput = -1) {
  // The path serves both as the file to execute and as argument 0. It is used after the child has
  // changed directory and is not looked up in PATH, so it has to be valid from the door directory.
  std::vector<std::string> argv = {KESTRA_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envp;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    // The seven characters compared are the whole prefix. A KESTRA_LINE set in the tester's own
    // shell would otherwise change what the program reports.
    if (std::strncmp(*variable, "KESTRA_", 7) != 0) envp.emplace_back(*variable);
  }
  envp.insert(envp.end(), environment.begin(), environment.end());
  // Makes the null-ended pointer array execve wants. The pointers lead into the strings
  // themselves, so the vector must be complete before this call and stay untouched until the exec.
  const auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (std::string& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
  };
  // Both arrays are built before the fork, which leaves the child little more than system calls to
  // make before it becomes the program.
  std::vector<char*> argp = pointers(argv);
  std::vector<char*> envq = pointers(envp);

  int out[2];
  int err[2];
  // Close-on-exec keeps the pipes' own descriptors out of the program; the copies dup2 puts on 1
  // and 2 lose the flag and stay. With only 0 to 2 in use the pipes take 3 to 6, and the case
  // DoorHandle 5 "not open in this shell" needs 5 closed.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    // The child leaves by _exit, so the test program's exit handlers and buffered output do not
    // run a second time in the copy. The codes 126 and 127 are the shell's for a command that
    // cannot run and one not found, and no test here expects them.
    if (chdir(directory.c_str()) != 0) _exit(126);
    const int null = open("/dev/null", O_RDONLY);
    // With /dev/null the program reads end of file at once and cannot wait for keys. Some --check
    // cases also count on the kind of file: their lines call standard input a character device
    // that is no terminal, and standard output a pipe.
    dup2(standardInput >= 0 ? standardInput : null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(argp[0], argp.data(), envq.data());
    _exit(127);
  }
  // The parent has to let go of its write ends. While it held them, reading would never meet end
  // of file and the loop below would stop only at its time limit.
  close(out[1]);
  close(err[1]);
  Outcome outcome;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&outcome.out, &outcome.err};
  // Counts the pipes that have not yet reached their end. From here on the name hides the open()
  // call used above.
  int open = 2;
  // Both pipes are watched at once, because reading one to its end first could leave the program
  // blocked on the other when that one is full. Ten seconds with nothing to read and no pipe
  // closed end the loop too.
  while (open > 0 && poll(fds, 2, 10000) > 0) {
    for (int i = 0; i < 2; ++i) {
      // Tests for any event and not just POLLIN, since a pipe whose writer has gone may report
      // only a hang-up; the read then returns 0 and the pipe is closed. An entry set to -1 is
      // passed over by poll and shows no events.
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Closes what a timeout left open. This comes before waitpid, so a program still writing gets an
  // error instead of blocking for good on a full pipe that nobody reads.
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Without extra options waitpid returns only for a child that has ended, so one that did not
  // exit by itself was killed by a signal.
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

// The mistakes cover an unknown option, an option without its value and an extra argument after an
// option that takes none. That last rule holds for --help too: alone it exits 0, followed by
// another word it exits 2.
TEST(Arguments, MistakesShowTheUsageAndExitTwo) {
  ScratchDirectory directory;
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    bool usageOnStandardError;  // else on standard output
  } cases[] = {
      {{"--help"}, 0, false},
      {{"--attach"}, 2, true},
      {{"--nodes"}, 2, true},
      {{"--bogus"}, 2, true},
      {{"-x", "DORINFO1.DEF"}, 2, true},
      {{"--help", "more"}, 2, true},
      {{"--post-pending", "more"}, 2, true},
      {{"--version", "1"}, 2, true},
  };
  for (const auto& c : cases) {
    const Outcome outcome = RunDoor(directory.path(), c.arguments);
    const std::string shown = c.arguments[0] + (c.arguments.size() > 1 ? " ..." : "");
    EXPECT_EQ(outcome.exitCode, c.exitCode) << shown;
    // Usage that was asked for belongs on standard output, usage after a mistake on standard
    // error, and the other stream must stay empty. In the second case the text also opens with the
    // first argument, as in "kestra: -x: " for the call with a drop file behind it.
    const std::string& usage = c.usageOnStandardError ? outcome.err : outcome.out;
    const std::string& other = c.usageOnStandardError ? outcome.out : outcome.err;
    EXPECT_TRUE(usage.find("usage: kestra [DROPFILE]") != std::string::npos) << shown;
    EXPECT_EQ(other, "") << shown;
    if (c.usageOnStandardError) {
      EXPECT_TRUE(outcome.err.starts_with("kestra: " + c.arguments[0] + ": ")) << outcome.err;
    }
    // No call started: nothing was read, created or logged.
    EXPECT_TRUE(fs::is_empty(directory.path())) << shown;
  }
}

// A door directory made from the examples, set up as the guide
// (docs/tools.md) sets up the example mail tool; each case breaks one thing
// in it.
class Check : public ::testing::Test {
 protected:
  // The fixture is made anew for each test, so each breaks its own copy of the examples. The order
  // of the settings matters: cases replace the mail tool's directory as environment[0] and its
  // command as environment[1], and append others behind them.
  void SetUp() override {
    fs::copy(fs::path(KESTRA_SOURCE_DIR) / "examples", door_.path(), fs::copy_options::recursive);
    environment_ = {"KESTRA_MAIL_TOOL_DIRECTORY=" + door_.path() + "/mail",
                    "KESTRA_MAIL_TOOL_COMMAND=sh ./file-application post /F",
                    "KESTRA_DOOR_HOME_DIRECTORY="};
  }

  // Every file in the door directory, to see that --check changed nothing.
  std::set<std::string> Listing() const { return kestra::testing::Listing(door_.path()); }

  ScratchDirectory door_;
  std::vector<std::string> environment_;
};

TEST_F(Check, TheExamplesRunCleanly) {
  const std::set<std::string> before = Listing();
  const Outcome outcome = RunDoor(door_.path(), {"--check"}, environment_);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
  EXPECT_EQ(outcome.out.find("FAIL"), std::string::npos) << outcome.out;
  // A braced list in a for loop needs elements of one type, so the entries without a joined path
  // are wrapped in std::string. Each text is looked for anywhere in the report, and the script's
  // stops after "(run by " to leave the rest of that line open.
  for (const std::string& line :
       {"  ok    " + door_.path() + "/kestra.ini: 4 menu entries, the last one the leave item\n",
        "  ok    data directory " + door_.path() + "/ is writable\n",
        "  ok    question file " + door_.path() + "/member-questions.txt: 8 questions\n",
        "  ok    mail tool script " + door_.path() + "/mail/file-application (run by ",
        std::string("  ok    mail tool check: files to mail/applications/, mails nobody\n"),
        "  ok    log " + door_.path() + "/kestra.log\n",
        std::string("A call would run cleanly.\n")}) {
    EXPECT_NE(outcome.out.find(line), std::string::npos) << line << outcome.out;
  }
  EXPECT_EQ(Listing(), before);
}

// The command line the check shows is the one a posting runs: the tool reads
// the copy in the application's outbox entry, one shell word however the data
// directory is written.
// A local call whose standard output is no terminal (./dev local-call | tee)
// has no screen and no keyboard for the sysop: it says so and ends with exit
// 1 rather than waiting for keys nobody can type. With the keyboard on a
// terminal too, and with nothing on standard input.
TEST_F(Check, ALocalCallWithoutATerminalSaysSoAndEnds) {
  // O_NOCTTY keeps the test from gaining a controlling terminal. The other end can be opened only
  // after grantpt and unlockpt, and that end is the one a program sees as its terminal.
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const int keyboard = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(keyboard, 0);
  // RunDoor always puts a pipe on standard output, so a terminal as keyboard must make no
  // difference: both rounds expect the same message and exit code. The -1 asks RunDoor for
  // /dev/null.
  for (const int standardInput : {keyboard, -1}) {
    SCOPED_TRACE(standardInput >= 0 ? "keyboard on a terminal" : "standard input /dev/null");
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = RunDoor(door_.path(), {}, environment_, standardInput);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              "kestra: a local call needs a terminal, and standard output is a pipe: run it on a "
              "terminal, or name one in KESTRA_CONSOLE\n");
    EXPECT_NE(door_.Read("kestra.log").find("a local call needs a terminal"),
              std::string::npos);
  }
  // Both ends stay open through the two runs, since closing the master earlier would hang up the
  // keyboard's end and the first round would no longer have a terminal.
  close(keyboard);
  close(terminal);
}

// Covers how Directory= reaches the command line: blank means the door directory, a backslash
// becomes a slash, so "data\" gives DIR/data/outbox, and a path with a blank is quoted.
TEST_F(Check, TheCommandLineNamesTheOutboxEntry) {
  const struct {
    const char* directory;  // kestra.ini's Directory=
    std::string folder;     // what follows /F, DIR for the door directory
  } cases[] = {
      {"", "DIR/outbox/ID/"},
      {"data\\", "DIR/data/outbox/ID/"},
      {"my data/", "'DIR/my data/outbox/ID/'"},
  };
  // Read once, so each case starts from the untouched text. After the first edit the file on disk
  // no longer has the blank Directory= line that the search needs.
  const std::string ini = door_.Read("kestra.ini");
  for (const auto& c : cases) {
    std::string edited = ini;
    // The leading line feed ties the match to the start of a line, so a longer key that ends in
    // "Directory=" cannot match. The text is 1 + 10 + 2 = 13 characters long, the count replaced
    // below.
    const std::size_t at = edited.find("\nDirectory=\r\n");
    ASSERT_NE(at, std::string::npos);
    edited.replace(at, 13, std::string("\nDirectory=") + c.directory + "\r\n");
    door_.Write("kestra.ini", edited);
    fs::create_directories(door_.File("data"));
    fs::create_directories(door_.File("my data"));
    std::string folder = c.folder;
    folder.replace(folder.find("DIR"), 3, door_.path());
    const Outcome outcome = RunDoor(door_.path(), {"--check"}, environment_);
    // The quotes close before the file name, as in /F'DIR/my data/outbox/ID/'post.dat. The shell
    // joins quoted and bare text that touch, so the tool still gets a single argument.
    const std::string line = "  note  command line (ID: the application's id): "
                             "sh ./file-application post /F" +
                             folder + "post.dat /B1 /WQuill /RSystem /SApplication_Notification\n";
    EXPECT_NE(outcome.out.find(line), std::string::npos) << c.directory << "\n" << line << outcome.out;
  }
}

// Applications the outbox still holds are a warning for the sysop, never a
// reason a call would not run: how many, and the oldest by its id (which
// begins with the time) with how long it has waited. Folders still being
// written (".tmp-") or removed (".done-"), files and links are no
// applications; the first two are counted apart.
TEST_F(Check, PendingApplicationsAreAWarning) {
  // Makes an outbox entry that looks the given time old. The folder's time is set last, because
  // creating post.dat in it moves that time to now. The report takes the wait from it and not from
  // the id, cut down to whole units: 24 * 4 + 3 = 99 hours read "4 days".
  const auto entry = [this](const std::string& id, std::chrono::seconds age) {
    fs::create_directories(door_.File("outbox/" + id));
    door_.Write("outbox/" + id + "/post.dat", ".\r\n");
    fs::last_write_time(door_.File("outbox/" + id), fs::file_time_type::clock::now() - age);
  };
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::seconds;
  const struct {
    const char* name;
    std::function<void()> fill;
    std::string line;  // DIR for the door directory
  } cases[] = {
      {"no outbox", [] {}, "  ok    no applications pending (no outbox yet)\n"},
      {"only an entry being written",
       [&] {
         // Neither the folder being written nor the sysop's own file may count as an application,
         // so the number pending stays none although the outbox is not empty.
         entry(".tmp-20261230T230000Z-77-1-Qx7a", hours(5));
         door_.Write("outbox/notes.txt", "sysop's own");
       },
       "  ok    no applications pending in DIR/outbox\n"},
      {"leftovers of doors that ended mid-way, counted apart",
       [&] {
         // Two folders of one kind and one of the other, so swapped counts would show. One is five
         // hours old and another five seconds, and both count: age does not decide whether a
         // folder is a leftover.
         entry(".tmp-20261230T230000Z-77-1-Qx7a", hours(5));
         entry(".tmp-20261230T230000Z-78-1-Qx7b", seconds(5));
         entry(".done-20261230T230000Z-79-1-Qx7c", seconds(5));
       },
       "  warn  left in DIR/outbox by a door that ended mid-way: 2 unfinished (.tmp-) and 1 "
       "posted (.done-) (kestra --post-pending finishes or removes them)\n"},
      // A posting killed while its tool read a private copy of post.dat
      // leaves the copy; one a tool still reads is held, and not counted.
      {"a private copy nobody holds any more",
       [&] {
         // The copy lies in the door directory itself and this case has no outbox, so the check
         // has to look for copies even where no application was ever stored.
         fs::create_directory(door_.File(".kestra-post-Qx7a9b"));
         door_.Write(".kestra-post-Qx7a9b/post.dat", ".\r\n");
       },
       "  warn  1 private copy of post.dat (.kestra-post-) left in DIR by a posting that ended, "
       "holding a caller's answers (kestra --post-pending removes them)\n"},
      {"one entry",
       [&] { entry("20261231T004000Z-4711-1-a9Xq", seconds(40)); },
       "  warn  1 application pending in DIR/outbox; the oldest, 20261231T004000Z-4711-1-a9Xq, "
       "has waited 40 s (kestra --post-pending tries them again)\n"},
      {"three entries, the oldest by its id",
       [&] {
         // Has the smallest id of the real entries but not the greatest age, so picking by age
         // would name the nine-hour one below. Its wait of 2 h 5 min 10 s is shown as "2 h 5 min".
         entry("20261230T213000Z-4711-1-a9Xq", hours(2) + minutes(5) + seconds(10));
         entry("20261230T220000Z-80-2-bbbb", hours(9));  // touched later by hand
         entry("20261231T004000Z-81-1-cccc", minutes(25));
         entry(".tmp-20261231T010000Z-82-1-dddd", seconds(1));
         // The link's id sorts before the others. If links counted, the report would say 4
         // applications and name this one as the oldest.
         fs::create_directory_symlink(door_.File("outbox/20261231T004000Z-81-1-cccc"),
                                      door_.File("outbox/20261230T000000Z-1-1-link"));
       },
       "  warn  3 applications pending in DIR/outbox; the oldest, 20261230T213000Z-4711-1-a9Xq, "
       "has waited 2 h 5 min (kestra --post-pending tries them again)\n"},
      {"waiting for days",
       [&] { entry("20261227T010000Z-9-1-zzzz", hours(24 * 4 + 3)); },
       "  warn  1 application pending in DIR/outbox; the oldest, 20261227T010000Z-9-1-zzzz, "
       "has waited 4 days (kestra --post-pending tries them again)\n"},
  };
  for (const auto& c : cases) {
    // The cases share one door directory, so what the last one left has to go first. remove_all
    // accepts a path that is not there, as with cases that make no outbox.
    fs::remove_all(door_.File("outbox"));
    fs::remove_all(door_.File(".kestra-post-Qx7a9b"));
    c.fill();
    // Listed after the case has filled the outbox and before the run, so any difference later is
    // the check's own doing.
    const std::set<std::string> before = Listing();
    const Outcome outcome = RunDoor(door_.path(), {"--check"}, environment_);
    EXPECT_EQ(outcome.exitCode, 0) << c.name << "\n" << outcome.out;
    std::string line = c.line;
    // The first case's line holds no DIR, and replace at a position not found would throw. The
    // other lines hold it once, so one replacement is enough.
    if (line.find("DIR") != std::string::npos) line.replace(line.find("DIR"), 3, door_.path());
    EXPECT_NE(outcome.out.find("\nPosting\n"), std::string::npos) << outcome.out;
    // The search starts at the Posting heading, so the same words in an earlier part of the report
    // do not count. Without the heading the start is npos and the search fails as well.
    EXPECT_NE(outcome.out.find(line, outcome.out.find("\nPosting\n")), std::string::npos)
        << c.name << "\n" << line << outcome.out;
    EXPECT_NE(outcome.out.find("A call would run cleanly.\n"), std::string::npos) << c.name;
    EXPECT_EQ(Listing(), before) << c.name;
  }
}

// One way to spoil a good door directory, and what --check must then say. The cases name their
// fields, which C++ allows only in the order declared here.
struct BrokenCase {
  const char* name;
  // Gets the fixture's own directory and settings, so a case can break files, the environment or
  // both before the program runs.
  std::function<void(ScratchDirectory& door, std::vector<std::string>& environment)> breakIt;
  std::vector<std::string> arguments = {};  // after --check
  std::string line;                    // the report's line, DIR for the door directory
  int exitCode;
};

// googletest finds this by the argument's type, which is why it stands in the same namespace;
// without it a failed case would be printed as raw bytes.
void PrintTo(const BrokenCase& brokenCase, std::ostream* out) {
  *out << brokenCase.name;
}

// Changes the first occurrence only. If the text is not there, replace throws for a position past
// the end, so an example that was reworded fails the test instead of running unbroken.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// The file is read and written back as a whole, so a search text that takes in a line end must
// give it as the file has it, CR and LF.
void Edit(ScratchDirectory& door, const std::string& file, const std::string& from,
          const std::string& to) {
  door.Write(file, Replaced(door.Read(file), from, to));
}

// Drop files used where they lie, outside the door directory: cases pass these paths without the
// DIR mark, and the comparison of listings does not cover them.
const std::string kFixtures = std::string(KESTRA_TEST_DATA) + "/dropfiles/";

// Takes the case through WithParamInterface, because TestWithParam brings its own ::testing::Test
// and the class would then have that base twice, once through Check.
class BrokenDoor : public Check, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenDoor, ReportsItsLineAndChangesNothing) {
  const BrokenCase& c = GetParam();
  // The damage comes before the listing, so the comparison at the end sees only what the program
  // changed.
  c.breakIt(door_, environment_);
  const std::set<std::string> before = Listing();
  std::vector<std::string> arguments = {"--check"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  for (std::string& argument : arguments) {
    // DIR counts only at the start of an argument, so a fixture path that holds these letters
    // further in is passed on as it is.
    if (argument.starts_with("DIR")) argument.replace(0, 3, door_.path());
  }
  const Outcome outcome = RunDoor(door_.path(), arguments, environment_);
  EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.out;
  std::string line = c.line;
  // A line may name the directory more than once, as the missing log directory's does. The search
  // starts over after each replacement, so it ends only with a scratch path that has no DIR in it.
  for (std::size_t at; (at = line.find("DIR")) != std::string::npos;) {
    line.replace(at, 3, door_.path());
  }
  EXPECT_NE(outcome.out.find(line), std::string::npos) << line << "\n" << outcome.out;
  EXPECT_EQ(Listing(), before);
}

// For cases whose damage lies in the arguments alone. The field cannot be left out for them, since
// calling an empty std::function throws.
const auto kNothing = [](ScratchDirectory&, std::vector<std::string>&) {};

// A case looks for one piece of the report, which may stop inside a line or span several. Notes
// and warnings leave the exit code at 0 and a FAIL makes it 1, so a case that looks for a note but
// expects 1 has a FAIL elsewhere in the same report. The drop file with seconds in its minutes
// line is checked by its result: 15180 / 60 = 253.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenDoor,
    ::testing::Values(
        BrokenCase{.name = "MissingIni",
                   .breakIt = [](ScratchDirectory& d,
                                 std::vector<std::string>&) { fs::remove(d.File("kestra.ini")); },
                   .line = "  FAIL  DIR/kestra.ini is missing; a call would create it empty and "
                           "end with \"INI file error: file does not exist\"\n",
                   .exitCode = 1},
        BrokenCase{.name = "MissingIniKey",
                   .breakIt =
                       [](ScratchDirectory& d, std::vector<std::string>&) {
                         // Takes the line out together with its line end, so the key is absent,
                         // not present with a blank value.
                         Edit(d, "kestra.ini", "CursorPosY=21\r\n", "");
                       },
                   .line = "  FAIL  DIR/kestra.ini:7: [Global] CursorPosY is missing (mandatory "
                           "option CURSORPOSY is blank in group [Global])\n",
                   .exitCode = 1},
        BrokenCase{.name = "UnreadableQuestionFile",
                   .breakIt =
                       [](ScratchDirectory& d, std::vector<std::string>&) {
                         // A directory in the file's place cannot be read as a file by anyone,
                         // while a file without read permission would still open for root.
                         fs::remove(d.File("cosysop-questions.txt"));
                         fs::create_directory(d.File("cosysop-questions.txt"));
                       },
                   .line = "  FAIL  question file DIR/cosysop-questions.txt is a directory\n",
                   .exitCode = 1},
        // Named pipes in a file's place are named, and hold the check no more
        // than a call.
        BrokenCase{.name = "IniIsANamedPipe",
                   .breakIt =
                       [](ScratchDirectory& d, std::vector<std::string>&) {
                         // mkfifo fails if the name is taken, so the copied file goes first. The
                         // assertion leaves only this lambda; the test itself runs on to its own
                         // checks.
                         fs::remove(d.File("kestra.ini"));
                         ASSERT_EQ(mkfifo(d.File("kestra.ini").c_str(), 0600), 0);
                       },
                   .line = "  FAIL  DIR/kestra.ini is a named pipe; a call would end with \"INI "
                           "file error: kestra.ini is a named pipe\"\n",
                   .exitCode = 1},
        BrokenCase{.name = "ScreenIsANamedPipe",
                   .breakIt =
                       [](ScratchDirectory& d, std::vector<std::string>&) {
                         fs::remove(d.File("artist.ans"));
                         // A plain open for reading would wait here for a writer, and none ever
                         // comes.
                         ASSERT_EQ(mkfifo(d.File("artist.ans").c_str(), 0600), 0);
                       },
                   .line = "  FAIL  screen DIR/artist.ans is a named pipe\n",
                   .exitCode = 1},
        BrokenCase{.name = "PostDatIsANamedPipe",
                   .breakIt =
                       [](ScratchDirectory& d, std::vector<std::string>&) {
                         // Nothing to remove first: mkfifo would fail if the examples already held
                         // a post.dat.
                         ASSERT_EQ(mkfifo(d.File("post.dat").c_str(), 0600), 0);
                       },
                   .line = "  FAIL  post.dat DIR/post.dat is a named pipe\n",
                   .exitCode = 1},
        // The guide's own example of a log elsewhere (docs/hand-off.md),
        // before its directory exists: nothing is created to find out.
        BrokenCase{.name = "LogDirectoryMissing",
                   .breakIt =
                       [](ScratchDirectory& d, std::vector<std::string>& environment) {
                         environment.push_back("KESTRA_LOG=" + d.path() + "/log/node.log");
                       },
                   .line = "  FAIL  log DIR/log/node.log: directory DIR/log: No such file or "
                           "directory\n",
                   .exitCode = 1},
        BrokenCase{.name = "LogIsADirectory",
                   .breakIt =
                       [](ScratchDirectory& d, std::vector<std::string>&) {
                         fs::create_directory(d.path() + "/kestra.log");
                       },
                   .line = "  FAIL  log DIR/kestra.log: is a directory\n",
                   .exitCode = 1},
        BrokenCase{.name = "LogLinkPointsNowhere",
                   .breakIt =
                       [](ScratchDirectory& d, std::vector<std::string>&) {
                         // The link is made without looking at its target. Opening it for writing
                         // with O_CREAT would create elsewhere.log, which the second listing would
                         // show.
                         fs::create_symlink(d.path() + "/elsewhere.log", d.path() + "/kestra.log");
                       },
                   .line = "  FAIL  log DIR/kestra.log: is a link to a file that does not exist\n",
                   .exitCode = 1},
        BrokenCase{.name = "MissingScreen",
                   .breakIt = [](ScratchDirectory& d,
                                 std::vector<std::string>&) { fs::remove(d.File("artist.ans")); },
                   .line = "  FAIL  screen DIR/artist.ans is missing; a call would create it "
                           "empty and show nothing\n",
                   .exitCode = 1},
        BrokenCase{.name = "ScreenTallerThanTheWindow",
                   .breakIt =
                       [](ScratchDirectory& d, std::vector<std::string>&) {
                         std::string screen;
                         // The door's area has 23 rows, so 24 are the fewest that do not fit.
                         for (int row = 1; row <= 24; ++row) screen += "row\r\n";
                         d.Write("bye.ans", screen);
                       },
                   .line = "  FAIL  closing screen DIR/bye.ans is larger than the door's 80x23 "
                           "area",
                   .exitCode = 1},
        BrokenCase{.name = "MailToolNotExecutable",
                   .breakIt =
                       [](ScratchDirectory& d, std::vector<std::string>& environment) {
                         // The command changes as well, because the fixture runs the script
                         // through sh, which needs only to read it. Started directly as
                         // ./file-application, it needs the execute permission taken away here.
                         fs::permissions(d.File("mail/file-application"),
                                         fs::perms::owner_read | fs::perms::owner_write);
                         environment[1] = "KESTRA_MAIL_TOOL_COMMAND=./file-application post /F";
                       },
                   .line = "  FAIL  mail tool DIR/mail/file-application is not executable\n",
                   .exitCode = 1},
        // The example tool's own check mode, asked by --check, in either
        // place the tool may run: its words are the report's.
        BrokenCase{.name = "MailToolCannotMail",
                   .breakIt =
                       [](ScratchDirectory& d, std::vector<std::string>&) {
                         // The sendmail path points into the scratch directory, so nothing is
                         // found there whatever the host has installed.
                         d.Write("mail/settings", "mail_to=sysop@example.org\nsendmail=" +
                                                      d.File("nowhere/sendmail") + "\n");
                       },
                   .line = "  FAIL  mail tool check: mails sysop@example.org: no sendmail found "
                           "at DIR/nowhere/sendmail\n",
                   .exitCode = 1},
        BrokenCase{.name = "InstalledMailToolCannotMail",
                   .breakIt =
                       [](ScratchDirectory& d, std::vector<std::string>& environment) {
                         d.Write("mail/settings", "mail_to=sysop@example.org\nsendmail=" +
                                                      d.File("nowhere/sendmail") + "\n");
                         environment[0] = "KESTRA_MAIL_TOOL_DIRECTORY=";
                         // Here the tool runs out of the source tree while the settings lie in the
                         // door directory's mail folder. The expected line names the path from
                         // those settings, so they must be found from the door and not from beside
                         // the script.
                         environment[1] = "KESTRA_MAIL_TOOL_COMMAND=" +
                                          std::string(KESTRA_SOURCE_DIR) +
                                          "/examples/mail/file-application post /F";
                       },
                   .line = "  FAIL  mail tool check: mails sysop@example.org: no sendmail found "
                           "at DIR/nowhere/sendmail\n",
                   .exitCode = 1},
        BrokenCase{.name = "MailToolCheckFailsSilently",
                   .breakIt =
                       [](ScratchDirectory& d, std::vector<std::string>& environment) {
                         // The first line is the mark that tells --check it may run the script.
                         // The script prints nothing, so the report falls back on its exit code,
                         // 3.
                         d.Write("mail/mine", "# kestra-tool: check\nexit 3\n");
                         environment[1] = "KESTRA_MAIL_TOOL_COMMAND=sh ./mine post /F";
                       },
                   .line = "  FAIL  mail tool check: tool exit 3\n",
                   .exitCode = 1},
        // A tool that does not say it has a check mode is never run by a
        // check (it would post, or make a file here).
        BrokenCase{.name = "MailToolWithoutCheckModeIsNotRun",
                   .breakIt =
                       [](ScratchDirectory& d, std::vector<std::string>& environment) {
                         // Without the mark the script must not run. If it did, its second line
                         // would make a file called ran, and the listings would differ.
                         d.Write("mail/mine", "# no check mode\n: >ran\n");
                         environment[1] = "KESTRA_MAIL_TOOL_COMMAND=sh ./mine post /F";
                       },
                   .line = "  ok    mail tool script DIR/mail/mine (run by ",
                   .exitCode = 0},
        BrokenCase{.name = "MailToolDirectoryMissing",
                   .breakIt =
                       [](ScratchDirectory&, std::vector<std::string>& environment) {
                         // Shown as it was written: unlike Directory= in kestra.ini, this setting
                         // keeps its backslashes in the report.
                         environment[0] = "KESTRA_MAIL_TOOL_DIRECTORY=e:\\bits\\imail";
                       },
                   .line = "  FAIL  mail tool directory e:\\bits\\imail does not exist; every "
                           "application would be \"not posted\"\n",
                   .exitCode = 1},
        BrokenCase{.name = "DropFileMissing",
                   .breakIt = kNothing,
                   .arguments = {"DIR/node1/dorinfo1.def"},
                   .line = "  FAIL  ERROR: DIR/node1/dorinfo1.def not found or BBS type not "
                           "recognized\n",
                   .exitCode = 1},
        BrokenCase{.name = "DropFileIsANamedPipe",
                   .breakIt =
                       [](ScratchDirectory& d, std::vector<std::string>&) {
                         ASSERT_EQ(mkfifo(d.File("node1/DORINFO1.DEF").c_str(), 0600), 0);
                       },
                   .arguments = {"DIR/node1/DORINFO1.DEF"},
                   .line = "  FAIL  ERROR: DIR/node1/DORINFO1.DEF not found or BBS type not "
                           "recognized; DIR/node1/DORINFO1.DEF is a named pipe\n",
                   .exitCode = 1},
        BrokenCase{.name = "Dorinfo",
                   .breakIt = kNothing,
                   .arguments = {kFixtures + "DORINFO1.DEF"},
                   .line = "  ok    DORINFO " + kFixtures +
                           "DORINFO1.DEF\n  note  caller: JOHN "
                           "O'BRIEN-SMITH\n  note  connection: 2400 BAUD,N,8,1\n  note  port: 2\n"
                           "  note  emulation: ANSI (graphics code \"1\")\n  note  minutes left: "
                           "45\n  note  node: 3\n",
                   .exitCode = 0},
        // A BBS that keeps its nodes under a path with a blank passes it as
        // one argument.
        BrokenCase{.name = "DropFilePathWithABlank",
                   .breakIt =
                       [](ScratchDirectory& d, std::vector<std::string>&) {
                         fs::create_directories(d.File("node 1"));
                         d.Write("node 1/DOOR32.SYS", "0\n0\n38400\nTest BBS\n7\nJohn Smith\n"
                                                      "Johnny\n100\n30\n1\n3\n");
                       },
                   .arguments = {"DIR/node 1/DOOR32.SYS"},
                   .line = "  ok    DOOR32.SYS DIR/node 1/DOOR32.SYS\n  note  caller: John Smith\n",
                   .exitCode = 0},
        BrokenCase{.name = "DoorSys",
                   .breakIt = kNothing,
                   .arguments = {kFixtures + "DOOR.SYS"},
                   .line = "  ok    DOOR.SYS " + kFixtures + "DOOR.SYS\n  note  caller: mary jo\n",
                   .exitCode = 0},
        // The words a BBS passes after the path are passed over, as a call
        // passes them over.
        BrokenCase{.name = "DropFileWithTheBbsWordsAfterIt",
                   .breakIt = kNothing,
                   .arguments = {kFixtures + "DOOR.SYS", "2", "/N1"},
                   .line = "  ok    DOOR.SYS " + kFixtures + "DOOR.SYS\n  note  caller: mary jo\n",
                   .exitCode = 0},
        BrokenCase{
            .name = "InfoBbs",
            .breakIt = kNothing,
            .arguments = {kFixtures + "INFO.BBS"},
            .line = "  ok    INFO.BBS " + kFixtures + "INFO.BBS\n  note  caller: PETER PAN\n",
            .exitCode = 0},
        BrokenCase{.name = "Callinfo",
                   .breakIt = kNothing,
                   .arguments = {kFixtures + "CALLINFO.BBS"},
                   .line = "  ok    CALLINFO " + kFixtures + "CALLINFO.BBS\n",
                   .exitCode = 0},
        BrokenCase{.name = "SfDoorsDat",
                   .breakIt = kNothing,
                   .arguments = {kFixtures + "SFDOORS.DAT"},
                   .line = "  ok    SF...DAT " + kFixtures + "SFDOORS.DAT\n",
                   .exitCode = 0},
        BrokenCase{.name = "ChainTxt",
                   .breakIt = kNothing,
                   .arguments = {kFixtures + "wwiv/CHAIN.TXT"},
                   .line = "  ok    CHAIN.TXT " + kFixtures + "wwiv/CHAIN.TXT\n",
                   .exitCode = 0},
        BrokenCase{.name = "KestraNodeForAChain",
                   .breakIt =
                       [](ScratchDirectory&, std::vector<std::string>& environment) {
                         environment.push_back("KESTRA_NODE=4");
                       },
                   .arguments = {kFixtures + "wwiv/CHAIN.TXT"},
                   .line = "  note  node: 4 (KESTRA_NODE)\n",
                   .exitCode = 0},
        BrokenCase{.name = "KestraNodeNotANumber",
                   .breakIt =
                       [](ScratchDirectory&, std::vector<std::string>& environment) {
                         environment.push_back("KESTRA_NODE=four");
                       },
                   .arguments = {kFixtures + "wwiv/CHAIN.TXT"},
                   .line = "  warn  KESTRA_NODE \"four\" is no node number (0 to 32767); node 0 "
                           "stays\n",
                   .exitCode = 0},
        BrokenCase{.name = "PcboardSys",
                   .breakIt = kNothing,
                   .arguments = {kFixtures + "PCBOARD.SYS"},
                   .line = "  ok    PCBOARD.SYS " + kFixtures + "PCBOARD.SYS\n",
                   .exitCode = 0},
        BrokenCase{.name = "Door32SysOnStandardIo",
                   .breakIt = kNothing,
                   .arguments = {kFixtures + "enigma/door32.sys"},
                   .line = "  ok    standard input is a character device that is no terminal, "
                           "standard output is a pipe now; under the BBS they are the caller's\n",
                   .exitCode = 0},
        BrokenCase{.name = "Door32SysHandleNotOpen",
                   .breakIt = kNothing,
                   .arguments = {kFixtures + "synchronet/DOOR32.SYS"},
                   .line = "  FAIL  descriptor 5 is not open in this shell; the BBS must hand the "
                           "door a socket or terminal there\n",
                   .exitCode = 1},
        BrokenCase{.name = "LocalDropFileWarns",
                   .breakIt =
                       [](ScratchDirectory& d, std::vector<std::string>&) {
                         d.Write("DOOR32.SYS", "0\n0\n38400\nTest BBS\n7\nJohn Smith\n"
                                               "Johnny\n100\n30\n1\n3\n");
                       },
                   .arguments = {"DIR/DOOR32.SYS"},
                   .line = "  ok    port 0: a local call, no line is opened\n  warn  the drop file "
                           "says the call is local, so the door's terminal has the sysop's keys "
                           "(all but the shell, which needs KESTRA_CONSOLE): a BBS that writes "
                           "\"local\" for remote callers hands them the sysop's keys unless "
                           "KESTRA_LINE is set in its door command\n",
                   .exitCode = 0},
        // WWIV and Synchronet write "local" for every caller of a door on
        // their standard I/O.
        BrokenCase{.name = "LocalDropFileFromWwivFails",
                   .breakIt = kNothing,
                   .arguments = {kFixtures + "wwiv/door32.sys"},
                   .line = "  note  BBS: WWIV 5.9.0 (DOOR32.SYS line 4 \"WWIV 5.9.0\")\n  note  "
                           "DOOR32.SYS line 9 from WWIV 5.9.0 holds seconds: 15180 taken as 253 "
                           "minutes\n",
                   .exitCode = 1},
        BrokenCase{.name = "LocalDropFileFromWwivFailsWithItsReason",
                   .breakIt = kNothing,
                   .arguments = {kFixtures + "wwiv/door32.sys"},
                   .line = "  FAIL  WWIV writes comm type 0 (local) for every caller of a door on "
                           "its standard I/O: without KESTRA_LINE every caller would be taken for "
                           "the sysop, with the sysop's keys (all but the shell, which needs "
                           "KESTRA_CONSOLE); put KESTRA_LINE=stdio (or the line it hands over) in "
                           "the door's command\n",
                   .exitCode = 1},
        BrokenCase{.name = "LocalDropFileFromSynchronetFails",
                   .breakIt =
                       [](ScratchDirectory& d, std::vector<std::string>&) {
                         d.Write("DOOR32.SYS",
                                 "0\n-1\n115200\nSynchronet BBS for Linux  Version 3.20a\n7\n"
                                 "Captain Hook\nhook\n90\n44\n1\n3\n");
                       },
                   .arguments = {"DIR/DOOR32.SYS"},
                   .line = "  FAIL  Synchronet writes comm type 0 (local) for every caller",
                   .exitCode = 1},
        BrokenCase{.name = "TelnetUnderSynchronetWarns",
                   .breakIt =
                       [](ScratchDirectory&, std::vector<std::string>& environment) {
                         // The exit code 1 is not the warning's doing: this drop file names
                         // descriptor 5, which is not open in the test, and that is reported as a
                         // FAIL of its own.
                         environment.push_back("KESTRA_TELNET=1");
                       },
                   .arguments = {kFixtures + "synchronet/DOOR32.SYS"},
                   .line = "  note  BBS: Synchronet 3.20a (DOOR32.SYS line 4 \"Synchronet BBS for "
                           "Linux  Version 3.20a\")\n  warn  KESTRA_TELNET=1, but Synchronet "
                           "3.20a takes telnet out of the caller's input and escapes byte 255 for "
                           "a socket door itself",
                   .exitCode = 1},
        BrokenCase{.name = "EnigmaWritesTheBoardsName",
                   .breakIt = kNothing,
                   .arguments = {kFixtures + "enigma/door32.sys"},
                   .line = "  note  BBS: not one the door knows from DOOR32.SYS line 4 \"The "
                           "\u00bd-Way Tavern\" (ENiGMA writes the board's own name there)\n",
                   .exitCode = 0},
        BrokenCase{
            .name = "NamedLineMakesALocalDropFileRemote",
            .breakIt =
                [](ScratchDirectory&, std::vector<std::string>& environment) {
                  // The same drop file fails without this setting. Naming the line makes the call
                  // a remote one, so the exit code drops to 0, with two notes and the start of the
                  // line's own result in order.
                  environment.push_back("KESTRA_LINE=stdio");
                },
            .arguments = {kFixtures + "wwiv/door32.sys"},
            .line = "  note  the drop file says local, but KESTRA_LINE names the caller's line: a "
                    "remote call on it, the sysop's keys only on KESTRA_CONSOLE or an attached "
                    "viewer\n  note  KESTRA_LINE or the drop file give stdio\n  ok    standard "
                    "input is ",
            .exitCode = 0},
        BrokenCase{
            .name = "KestraLineNotADescriptor",
            .breakIt =
                [](ScratchDirectory&, std::vector<std::string>& environment) {
                  // Descriptor 0 is the /dev/null from RunDoor. Given as stdio that device passes,
                  // but named as fd:0 it has to be a line already, and the check fails.
                  environment.push_back("KESTRA_LINE=fd:0");
                },
            .arguments = {kFixtures + "DORINFO1.DEF"},
            .line = "  FAIL  descriptor 0 is a character device that is no terminal in "
                    "this shell",
            .exitCode = 1},
        BrokenCase{
            .name = "DeviceThatDoesNotOpen",
            .breakIt =
                [](ScratchDirectory& d, std::vector<std::string>& environment) {
                  // A name inside the scratch directory, so the result does not depend on the
                  // serial devices of the host.
                  environment.push_back("KESTRA_LINE=" + d.path() + "/ttyS9");
                },
            .arguments = {kFixtures + "DORINFO1.DEF"},
            .line = "  FAIL  DIR/ttyS9 does not open: No such file or directory\n",
            .exitCode = 1},
        BrokenCase{
            .name = "TcpAddressIsNotTried",
            .breakIt =
                [](ScratchDirectory&, std::vector<std::string>& environment) {
                  // The setting names port 1 on the loopback address. The exit code 0 and the
                  // words "not tried" show that the check only reads the address and needs nobody
                  // listening there.
                  environment.push_back("KESTRA_LINE=tcp:127.0.0.1:1");
                },
            .arguments = {kFixtures + "DORINFO1.DEF"},
            .line = "  ok    the door would connect to 127.0.0.1 port 1 (not tried)\n",
            .exitCode = 0}),
    [](const ::testing::TestParamInfo<BrokenCase>& param_info) { return param_info.param.name; });

}  // namespace
