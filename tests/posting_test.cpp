// Posting through the mail tool: the command line, the settings a sysop can
// replace when the door runs, and a recording stand-in for the tool run for
// real through the command shell.
#include "app/forms/posting.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app/forms/application_record.h"
#include "build_settings.h"
#include "platform/commands.h"
#include "platform/dos_services.h"
#include "tests/support/door_fixture.h"
#include "tests/support/fd_reading.h"

namespace kestra {
namespace {

namespace fs = std::filesystem;
using testing::CallSetup;
using testing::DoorFixture;

// Ends in /F with no blank, and kTail starts with the bare file name, so a directory put between
// them makes one argument: "/F" + "/door/" + "post.dat" is "/F/door/post.dat".
const std::string kCommand = "imthings post /F";
const std::string kTail = "post.dat /B1 /WQuill /RSystem /SApplication_Notification";
// Cleared before and after each PostingTest, so neither the environment the tests were started
// from nor an earlier test decides which settings or shell are used.
const char* const kVariables[] = {"KESTRA_MAIL_TOOL_DIRECTORY",
                                  "KESTRA_MAIL_TOOL_COMMAND",
                                  "KESTRA_MAIL_TOOL_COMMAND_TAIL",
                                  "KESTRA_DOOR_HOME_DIRECTORY",
                                  "KESTRA_TEST_MAIL_LOG",
                                  "KESTRA_TEST_MAIL_EXIT",
                                  "COMSPEC"};

using ::kestra::testing::Slurp;

class PostingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestra-post-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // The tests compare these paths with what the tool's process and current_path() report, so a
    // symbolic link in the temporary path has to be resolved first.
    root_ = fs::canonical(pattern);
    for (const char* dir : {"data", "imail", "home", "log"}) fs::create_directory(root_ / dir);
    fs::copy_file(fs::path(KESTRA_TEST_DATA) / "forms" / "imthings", root_ / "imail" / "imthings");
    std::ofstream(root_ / "data" / "post.dat", std::ios::binary) << ".\r\n: 1/Name?\r\n";
    // Must be read before the change of directory below, as TearDown returns here.
    saved_ = fs::current_path();
    fs::current_path(root_);
    for (const char* name : kVariables) unsetenv(name);
    setenv("KESTRA_TEST_MAIL_LOG", (root_ / "log").c_str(), 1);
    settings_ = {(root_ / "imail").string(), "./" + kCommand, kTail, (root_ / "home").string()};
    fixture_.Prepare(local_);
    fixture_.Start();
    fixture_.door->diagnostic = [this](const std::string& line) { diagnostics_.push_back(line); };
  }

  // Leaves the tree before deleting it; otherwise the process would stand in a removed directory
  // and the next test's current_path() would fail.
  void TearDown() override {
    fs::current_path(saved_);
    for (const char* name : kVariables) unsetenv(name);
    fs::remove_all(root_);
  }

  // Sets the directory as the configuration would hold it, then posts with settings_ rather than
  // the environment, so a test changes the tool or the home directory by editing settings_ first.
  bool Post(const std::string& directory) {
    config_.value[kGroupGlobal][kKeyDirectory] = directory;
    return PostApplication(*fixture_.door, config_, settings_);
  }

  // Reads the arguments of the first run, one a line. If the tool never ran there is no file, the
  // first getline fails and the result is empty.
  std::vector<std::string> ToolArguments() {
    std::vector<std::string> lines;
    std::ifstream file(root_ / "log" / "args.1");
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  CallSetup local_ = [] {
    CallSetup setup;
    setup.commPort = "0";
    // A name with a line break and a CP437 letter (0x84, a-umlaut) in it.
    setup.userName = "Sam\r\nX-Evil: 1 J\x84ger";
    return setup;
  }();
  DoorFixture fixture_;
  fs::path root_, saved_;
  IniConfig config_;
  MailToolSettings settings_;
  std::vector<std::string> diagnostics_;
};

// Only the directory is quoted, and only when it needs it. A quoted part touching plain text still
// belongs to the same shell word, so /F'/srv/my bbs/'post.dat is one argument. A quote inside
// closes the quoting, adds an escaped quote and opens it again: sam's becomes 'sam'\''s'.
TEST(MailToolCommandLine, HostDirectoryPutBetweenCommandAndTailAsOneShellWord) {
  const MailToolSettings defaults{"e:\\bits\\imail", kCommand, kTail, "e:\\doors\\kestra"};
  struct Case {
    const char* name;
    std::string directory;
    std::string line;
  } cases[] = {
      // A DOS drive names nothing on this host: the path goes on from the root.
      {"drive and path", "c:\\door\\",
       "imthings post /F/door/post.dat /B1 /WQuill /RSystem /SApplication_Notification"},
      {"the door's home", "e:\\doors\\kestra\\",
       "imthings post /F/doors/kestra/post.dat /B1 /WQuill /RSystem /SApplication_Notification"},
      {"absolute host path", "/srv/bbs/kestra/",
       "imthings post /F/srv/bbs/kestra/post.dat /B1 /WQuill /RSystem /SApplication_Notification"},
      {"a blank", "/srv/my bbs/",
       "imthings post /F'/srv/my bbs/'post.dat /B1 /WQuill /RSystem /SApplication_Notification"},
      {"shell characters", "/srv/$HOME;rm -rf `x`/",
       "imthings post /F'/srv/$HOME;rm -rf `x`/'post.dat /B1 /WQuill /RSystem "
       "/SApplication_Notification"},
      {"a quote", "/srv/sam's/",
       "imthings post /F'/srv/sam'\\''s/'post.dat /B1 /WQuill /RSystem /SApplication_Notification"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MailToolCommandLine(defaults, c.directory), c.line) << c.name;
}

// Lets a real shell judge the quoting instead of comparing text. "set --" turns the words into
// positional parameters, and the command succeeds only if there is exactly one and it has the
// expected bytes. Unquoted, "/srv/my bbs/" would give two: "/F/srv/my" and "bbs/post.dat".
TEST(MailToolCommandLine, QuotedFolderReachesTheToolAsOneWord) {
  for (const std::string folder : {"/srv/my bbs/", "/a'b/", "/x;y `z` $Q/", "/t\tab/", "/~/#/"}) {
    CommandRequest request;
    request.commandLine =
        "set -- /F" + ShellWord(folder) + "post.dat; [ $# -eq 1 ] && [ \"$1\" = \"$EXPECTED\" ]";
    // The expected value travels through the environment, so it does not depend on the quoting
    // under test.
    request.environment = {"EXPECTED=/F" + folder + "post.dat"};
    EXPECT_TRUE(HostRunCommand(request).Succeeded()) << folder;
  }
}

TEST_F(PostingTest, BlankOrRelativeDirectoryNamesTheAbsolutePostDat) {
  // Only the capitalised name exists, so "forms\" has to be matched to it without regard to case.
  fs::create_directory(root_ / "Forms");
  struct Case {
    const char* name;
    std::string directory;
    fs::path folder;
  } cases[] = {
      {"blank: the current directory", "", root_},
      {"relative", "data\\", root_ / "data"},
      {"relative, case as on disk", "forms\\", root_ / "Forms"},
      {"dot segments dropped", ".\\data\\", root_ / "data"},
  };
  for (const auto& c : cases) {
    // The closing slash is part of the result, since the command tail adds the file name directly
    // after it.
    EXPECT_EQ(PostDirectoryForTool(c.directory), c.folder.string() + "/") << c.name;
  }
}

TEST_F(PostingTest, SettingsFromTheBuildUnlessTheSysopSetsThem) {
  // With an empty program path there is no installed door to look beside, so the command is the
  // build's own.
  const MailToolSettings built = MailToolSettingsFromEnvironment("");
  EXPECT_EQ(built.directory, build::kMailToolDirectory);
  EXPECT_EQ(built.command, build::kMailToolCommand);
  EXPECT_EQ(built.commandTail, build::kMailToolCommandTail);
  EXPECT_EQ(built.doorHomeDirectory, build::kDoorHomeDirectory);

  setenv("KESTRA_MAIL_TOOL_DIRECTORY", "/opt/mail", 1);
  // The trailing blank must survive: the directory follows directly, and a trimmed value would
  // join "-f" and the path into one word.
  setenv("KESTRA_MAIL_TOOL_COMMAND", "mailer -f ", 1);
  setenv("KESTRA_MAIL_TOOL_COMMAND_TAIL", "post.dat --to sysop", 1);
  setenv("KESTRA_DOOR_HOME_DIRECTORY", "/opt/kestra", 1);
  const MailToolSettings set = MailToolSettingsFromEnvironment("");
  EXPECT_EQ(set.directory, "/opt/mail");
  EXPECT_EQ(set.command, "mailer -f ");
  EXPECT_EQ(set.commandTail, "post.dat --to sysop");
  EXPECT_EQ(set.doorHomeDirectory, "/opt/kestra");
}

// A door installed under another prefix than the build's finds the example
// tool installed beside it; a copied program with no tool beside it, and a
// sysop's own command, keep what they were.
TEST_F(PostingTest, TheExampleToolIsFoundBesideTheInstalledDoor) {
  // The search beside the door replaces only the example command; a build that names another tool
  // has nothing to check here.
  if (!build::kMailToolCommandIsExample) GTEST_SKIP() << "the build names its own mail tool";
  // The blank in the prefix makes the expected command carry quotes around the tool's path.
  const fs::path prefix = root_ / "opt" / "my kestra";
  const fs::path tool = prefix / "share" / "kestra" / "examples" / "mail" / "file-application";
  fs::create_directories(tool.parent_path());
  fs::create_directories(prefix / "bin");
  // Its presence is enough: the file gets no execute permission and this test does not run it.
  std::ofstream(tool) << "#!/bin/sh\n";
  const std::string installed = (prefix / "bin" / "kestra").string();

  EXPECT_EQ(BuildMailToolCommand(installed), "'" + tool.string() + "' post /F");
  EXPECT_EQ(MailToolSettingsFromEnvironment(installed).command, "'" + tool.string() + "' post /F");
  // Nothing exists under this path, so the lookup falls back to the build's command, as it does
  // for an empty path.
  EXPECT_EQ(BuildMailToolCommand((root_ / "copied" / "kestra").string()), build::kMailToolCommand);
  EXPECT_EQ(BuildMailToolCommand(""), build::kMailToolCommand);
  // The sysop's variable wins even though the example tool is still found beside the door.
  setenv("KESTRA_MAIL_TOOL_COMMAND", "mailer -f ", 1);
  EXPECT_EQ(MailToolSettingsFromEnvironment(installed).command, "mailer -f ");
}

TEST_F(PostingTest, ToolRunsInItsDirectoryAndReadsPostDat) {
  const std::string data = (root_ / "data").string() + "/";
  EXPECT_TRUE(Post(data));
  ASSERT_EQ(fixture_.machine.commandsRun.size(), 1u);
  // The directory is expected without quotes, which holds as long as the temporary path has no
  // character the shell treats specially.
  EXPECT_EQ(fixture_.machine.commandsRun[0], "./" + kCommand + data + kTail);
  EXPECT_EQ(ToolArguments(),
            (std::vector<std::string>{"post", "/F" + data + "post.dat", "/B1", "/WQuill",
                                      "/RSystem", "/SApplication_Notification"}));
  EXPECT_EQ(Slurp(root_ / "log" / "pwd.1"), (root_ / "imail").string() + "\n");
  EXPECT_EQ(Slurp(root_ / "log" / "post.1"), Slurp(root_ / "data" / "post.dat"));
  // After posting the door stands in its home directory, not in root_ where it was before.
  EXPECT_EQ(fs::current_path(), root_ / "home");
  EXPECT_TRUE(diagnostics_.empty());
}

TEST_F(PostingTest, RelativeDirectoryStillReachesTheFileTheDoorWrote) {
  // The tool runs in imail, where "data/post.dat" would name another place, so the directory has
  // to be made absolute before the tool starts.
  EXPECT_TRUE(Post("data\\"));
  // at() throws when the tool left no arguments, which fails the test instead of reading past the
  // end.
  EXPECT_EQ(ToolArguments().at(1), "/F" + (root_ / "data").string() + "/post.dat");
  EXPECT_EQ(Slurp(root_ / "log" / "post.1"), Slurp(root_ / "data" / "post.dat"));
  EXPECT_FALSE(fs::exists(root_ / "log" / "missing.1"));
}

// In both cases the command is still handed over and counted, but the posting fails with one
// diagnostic naming the cause, and the door ends in its home directory all the same.
TEST_F(PostingTest, NotPostedWhenTheToolCannotBeReached) {
  struct Case {
    const char* name;
    std::string mailDirectory;
    const char* shell;
    std::size_t commandsRun;
    std::string reported;
  } cases[] = {
      // The tool's process finds no directory to start in.
      {.name = "mail tool directory missing",
       .mailDirectory = (root_ / "nowhere").string(),
       .shell = nullptr,
       .commandsRun = 1,
       .reported = "nowhere"},
      {.name = "shell cannot start",
       .mailDirectory = (root_ / "imail").string(),
       .shell = "/no/such/shell",
       .commandsRun = 1,
       .reported = "command shell"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before left the process in home, and its diagnostics and commands would spoil the
    // exact counts below.
    fs::current_path(root_);
    diagnostics_.clear();
    fixture_.machine.commandsRun.clear();
    settings_.directory = c.mailDirectory;
    if (c.shell != nullptr) setenv("COMSPEC", c.shell, 1);
    EXPECT_FALSE(Post((root_ / "data").string() + "/"));
    // Removed before the checks, so a failed ASSERT cannot carry the bad shell further.
    unsetenv("COMSPEC");
    EXPECT_EQ(fixture_.machine.commandsRun.size(), c.commandsRun);
    ASSERT_EQ(diagnostics_.size(), 1u);
    EXPECT_NE(diagnostics_[0].find(c.reported), std::string::npos) << diagnostics_[0];
    EXPECT_EQ(fs::current_path(), root_ / "home");
  }
}

TEST_F(PostingTest, ToolIsToldWhoAppliedForWhichFormAndWhen) {
  std::ofstream(root_ / "data" / "member.txt", std::ios::binary) << "answers";
  Application application;
  application.postPath = (root_ / "data" / "post.dat").string();
  application.resultPath = "data/member.txt";  // relative: the tool is told the absolute path
  application.formNumber = 2;
  // Mixes control characters with CP437 bytes: the escape and the tab are dropped while the "[5m"
  // after the escape stays as text, and 0xAB and 0xAC arrive as the UTF-8 signs for one half and
  // one quarter.
  application.formCaption = "Co-sysop \x1b[5m\tapplication \xAB\xAC";
  application.node = 7;
  const PostingOutcome outcome = PostApplication(*fixture_.door, settings_, application);
  EXPECT_TRUE(outcome.posted);
  EXPECT_EQ(outcome.status, "tool exit 0");

  std::map<std::string, std::string> told;
  std::ifstream env(root_ / "log" / "env.1");
  for (std::string line; std::getline(env, line);) {
    // Splits at the first "=", so a value may contain more of them. A line without one is stored
    // under its own text, so a line break left in a value would cut that value short and fail its
    // comparison.
    told[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
  }
  // As the door's tables hold it (proper-cased), without the line break.
  EXPECT_EQ(told["KESTRA_CALLER_NAME"], "Samx-Evil: 1 J\u00e4ger");
  EXPECT_EQ(told["KESTRA_NODE"], "7");
  EXPECT_EQ(told["KESTRA_FORM"], "Co-sysop [5mapplication \u00bd\u00bc");
  EXPECT_EQ(told["KESTRA_FORM_NUMBER"], "2");
  EXPECT_EQ(told["KESTRA_RESULT_FILE"], (root_ / "data" / "member.txt").string());
  // Local time with a numeric offset, such as 2026-12-23T22:07:25+01:00; a time ending in "Z"
  // would not match.
  EXPECT_TRUE(std::regex_match(told["KESTRA_POSTED_AT"],
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
      << told["KESTRA_POSTED_AT"];
  // The application itself keeps its bytes.
  EXPECT_EQ(Slurp(root_ / "log" / "post.1"), ".\r\n: 1/Name?\r\n");
}

// The example tool files who applied for what in its header and copy; a
// line break in a name or caption cannot add a header line of its own.
TEST_F(PostingTest, ExampleToolNamesTheCallerAndFormOnOneHeaderLineEach) {
  fs::copy_file(fs::path(KESTRA_SOURCE_DIR) / "examples" / "mail" / "file-application",
                root_ / "imail" / "file-application");
  CommandRequest request;
  // Started through sh, so the copied script needs no execute permission. The door is not
  // involved: the request goes straight to the host's command runner.
  request.commandLine = "sh ./file-application post /F" + (root_ / "data").string() +
                        "/post.dat /B1 /WQuill /RSystem /SApplication_Notification";
  request.environment = {"KESTRA_CALLER_NAME=Sam\nBcc: everyone@example.org",
                         "KESTRA_NODE=3",
                         "KESTRA_FORM=Member\r\napplication",
                         "KESTRA_FORM_NUMBER=1",
                         "KESTRA_RESULT_FILE=/srv/bbs/member.txt",
                         "KESTRA_POSTED_AT=2026-12-23T22:07:25+01:00"};
  // The script's relative path and the applications folder it files into both depend on the
  // current directory.
  fs::current_path(root_ / "imail");
  ASSERT_TRUE(HostRunCommand(request).Succeeded());
  std::vector<fs::path> filed;
  for (const auto& entry : fs::directory_iterator(root_ / "imail" / "applications")) {
    filed.push_back(entry.path());
  }
  ASSERT_EQ(filed.size(), 1u);
  const std::string text = Slurp(filed[0]);
  // Takes the header lines before Date, with the last line end. Without a Date line, find gives
  // npos, adding 1 wraps to 0, and the empty text fails the comparison. "Sam\nBcc:" must come out
  // as "SamBcc:" inside the From line.
  EXPECT_EQ(text.substr(0, text.find("\nDate: ") + 1),
            "From: SamBcc: everyone@example.org (node 3)\nTo: System\n"
            "Subject: Application Notification: Memberapplication (form 1)\n");
  // The copy ends its lines with LF alone, though post.dat was written with CR LF.
  EXPECT_NE(text.find("\n\nCaller: SamBcc: everyone@example.org\nNode: 3\n"
                      "Form: Memberapplication (number 1)\nResult file: /srv/bbs/member.txt\n"
                      "Posted at: 2026-12-23T22:07:25+01:00\n\n.\n: 1/Name?\n"),
            std::string::npos)
      << text;
}

// The example tool files the application's record beside its text copy,
// both named by the application's id, so a second try replaces its own
// copies; an id that is no plain name is not used as one, and a record that
// cannot be read leaves the application not posted.
TEST_F(PostingTest, ExampleToolFilesTheRecordBesideItsTextCopy) {
  fs::copy_file(fs::path(KESTRA_SOURCE_DIR) / "examples" / "mail" / "file-application",
                root_ / "imail" / "file-application");
  ApplicationRecord record;
  record.id = "20261223T210725Z-4711-1-a9Xq";
  record.caller = "J\x94rg";
  record.answers = {{1, "Name?", "J\x94rg \xB3 M\x81ller"}};
  const std::string json = ApplicationJson(record);
  std::ofstream(root_ / "data" / "application.json", std::ios::binary) << json;
  // Readable by the owner alone; the filed copy is checked below for exactly these permissions.
  fs::permissions(root_ / "data" / "application.json",
                  fs::perms::owner_read | fs::perms::owner_write);
  fs::current_path(root_ / "imail");
  const fs::path filed = root_ / "imail" / "applications";
  const auto post = [&](const std::string& id, const std::string& recordPath) {
    CommandRequest request;
    request.commandLine = "sh ./file-application post /F" + (root_ / "data").string() +
                          "/post.dat /B1 /WQuill /RSystem /SApplication_Notification";
    request.environment = {"KESTRA_APPLICATION_ID=" + id,
                           "KESTRA_APPLICATION_JSON=" + recordPath};
    return HostRunCommand(request).Succeeded();
  };
  // Sorted because directory order is unspecified. A folder that does not exist counts as empty,
  // so the last check holds whether or not the tool created it.
  const auto names = [&] {
    std::vector<std::string> found;
    if (fs::exists(filed)) {
      for (const auto& entry : fs::directory_iterator(filed)) {
        found.push_back(entry.path().filename().string());
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  };

  const std::string recordPath = (root_ / "data" / "application.json").string();
  // The second round posts the same id again and must still leave two files, not four.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_TRUE(post(record.id, recordPath));
    EXPECT_EQ(names(), (std::vector<std::string>{record.id + ".json", record.id + ".txt"}));
  }
  EXPECT_EQ(Slurp(filed / (record.id + ".json")), json);
  EXPECT_EQ(fs::status(filed / (record.id + ".json")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(Slurp(filed / (record.id + ".txt")).find("\n.\n: 1/Name?\n"), std::string::npos);

  // Emptied so that the names found next can only come from the odd id.
  fs::remove_all(filed);
  ASSERT_TRUE(post("../../escaped", recordPath));
  const std::vector<std::string> fallback = names();
  ASSERT_EQ(fallback.size(), 2u);
  EXPECT_TRUE(fallback[0].ends_with(".json") && fallback[1].ends_with(".txt"));
  // Cuts off ".json" (5 characters) and ".txt" (4): the name chosen instead must be shared by both
  // files.
  EXPECT_EQ(fallback[0].substr(0, fallback[0].size() - 5),
            fallback[1].substr(0, fallback[1].size() - 4));
  EXPECT_FALSE(fs::exists(root_ / "escaped.txt"));

  fs::remove_all(filed);
  // The missing record fails the whole posting, and no text copy may be left behind without it.
  EXPECT_FALSE(post(record.id, (root_ / "data" / "gone.json").string()));
  EXPECT_EQ(names(), std::vector<std::string>{});
}

TEST_F(PostingTest, MissingHomeDirectoryGoesBackWhereTheDoorWas) {
  fs::create_directory(root_ / "door");
  // A directory of its own, so that returning to it can be told apart from staying in imail or
  // going to root_.
  fs::current_path(root_ / "door");
  settings_.doorHomeDirectory = (root_ / "no-home").string();
  // The missing home directory does not undo the posting: it still succeeds, and the one
  // diagnostic is about the directory.
  EXPECT_TRUE(Post((root_ / "data").string() + "/"));
  EXPECT_EQ(fs::current_path(), root_ / "door");
  ASSERT_EQ(diagnostics_.size(), 1u);
  EXPECT_NE(diagnostics_[0].find("no-home"), std::string::npos);
}

}  // namespace
}  // namespace kestra
