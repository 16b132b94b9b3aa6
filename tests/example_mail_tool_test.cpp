// The example mail tool as the door runs it, in a door directory made from
// the examples: its settings are the door directory's mail/settings whichever
// copy runs (the installed one, in the door directory, or the door
// directory's own, in its mail directory); it files every application and
// mails it when a recipient is set, failing with a line that says why when the
// mail cannot go; its check mode says what it would do and changes nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/app_door.h"

namespace {

namespace fs = std::filesystem;
using kestra::testing::ScratchDirectory;

constexpr const char* kId = "20270104T200000Z-4711-1-a9Xq3kZ0";

// One answered question as the door writes it to post.dat: CP437, CR LF.
const std::string kPostDat =
    ".\r\n: 1/Your name?\r\n\xc0\xc4\xc2\xc4\xc4\xc4\r\n  \xb3 Inkblot\r\n  \xc0\r\n\r\n";

struct Ran {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Which copy of the tool runs, and where: as an installed door runs it (the
// installed script, in the door directory), or the door directory's own copy
// in its mail directory, as ./dev and a door not installed run it.
enum class Copy { kInstalled, kDoorDirectorys };

class ExampleTool : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(fs::path(KESTRA_SOURCE_DIR) / "examples", door_.path(), fs::copy_options::recursive);
    // The installed copy beside settings of its own, which it must not read.
    installed_.Write("share/kestra/examples/mail/file-application",
                     door_.Read("mail/file-application"));
    installed_.Write("share/kestra/examples/mail/settings", "mail_to=decoy@example.org\n");
    door_.Write("outbox/" + std::string(kId) + "/post.dat", kPostDat);
    door_.Write("outbox/" + std::string(kId) + "/application.json", "{\"id\": \"x\"}\n");
  }

  // The door directory's mail/settings: the shipped file for "", else the
  // text with DIR standing for the door directory.
  void Settings(std::string text) {
    if (text.empty()) {
      fs::copy_file(fs::path(KESTRA_SOURCE_DIR) / "examples/mail/settings",
                    door_.File("mail/settings"), fs::copy_options::overwrite_existing);
      return;
    }
    for (std::size_t at; (at = text.find("DIR")) != std::string::npos;) {
      text.replace(at, 3, door_.path());
    }
    door_.Write("mail/settings", text);
  }

  // A stand-in for sendmail that keeps its words and the mail, and exits
  // with the status given.
  std::string StandInSendmail(int status) {
    door_.Write("bin/sendmail", "#!/bin/sh\necho \"$@\" >'" + door_.File("sent.args") +
                                    "'\ncat >'" + door_.File("sent.mail") + "'\nexit " +
                                    std::to_string(status) + "\n");
    fs::permissions(door_.File("bin/sendmail"), fs::perms::owner_all);
    return door_.File("bin/sendmail");
  }

  Ran Run(Copy copy, const std::string& words) {
    const bool installed = copy == Copy::kInstalled;
    const std::string directory = installed ? door_.path() : door_.File("mail");
    const std::string script = installed
                                   ? installed_.File("share/kestra/examples/mail/file-application")
                                   : "./file-application";
    const std::string out = output_.File("out");
    const std::string err = output_.File("err");
    const std::string entry = door_.File("outbox/" + std::string(kId));
    const std::string command =
        "cd '" + directory + "' && env KESTRA_APPLICATION_ID=" + kId +
        " KESTRA_CALLER_NAME=Sam KESTRA_NODE=1 KESTRA_FORM='Member application' "
        "KESTRA_FORM_NUMBER=1 KESTRA_APPLICATION_JSON='" + entry + "/application.json' sh '" +
        script + "' " + words + " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    Ran ran;
    ran.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ran.out = output_.Read("out");
    ran.err = output_.Read("err");
    return ran;
  }

  Ran Post(Copy copy) {
    return Run(copy, "post /F" + door_.File("outbox/" + std::string(kId)) +
                         "/post.dat /B1 /WQuill /RSystem /SApplication_Notification");
  }

  std::set<std::string> Listing() const { return kestra::testing::Listing(door_.path()); }

  ScratchDirectory door_;
  ScratchDirectory installed_;
  ScratchDirectory output_;
};

const Copy kCopies[] = {Copy::kInstalled, Copy::kDoorDirectorys};

const char* Named(Copy copy) {
  return copy == Copy::kInstalled ? "installed copy" : "door directory's copy";
}

TEST_F(ExampleTool, PostsAsItsSettingsSay) {
  const struct {
    const char* name;
    const char* settings;  // the door directory's mail/settings; nullptr: none
    int sendmailStatus;    // the stand-in's exit status; -1: no stand-in
    int exitCode;
    std::string error;     // standard error; DIR the door directory
    const char* folder;    // where the application is filed, from the door directory
    bool mailed;
  } cases[] = {
      {"no settings file (a door directory from before)", nullptr, -1, 0, "",
       "mail/applications", false},
      {"the settings as shipped", "", -1, 0, "", "mail/applications", false},
      {"a recipient and sendmail",
       "mail_to = sysop@example.org\nsendmail=DIR/bin/sendmail\n", 0, 0, "", "mail/applications",
       true},
      {"a recipient and no sendmail",
       "mail_to=sysop@example.org\nsendmail=DIR/nowhere/sendmail\n", -1, 1,
       "file-application: mails sysop@example.org: no sendmail found at DIR/nowhere/sendmail\n",
       "mail/applications", false},
      {"sendmail fails", "mail_to=sysop@example.org\r\nsendmail=DIR/bin/sendmail\r\n", 75, 1,
       "file-application: mails sysop@example.org: DIR/bin/sendmail exited 75\n",
       "mail/applications", true},
      {"another folder", "# filed elsewhere\nfolder=filed/apps\n", -1, 0, "", "mail/filed/apps",
       false},
      {"a misspelt setting", "folder=applications\nmailto=sysop@example.org\n", -1, 1,
       "file-application: mail/settings line 2: unknown setting mailto\n", nullptr, false},
  };
  for (const auto& c : cases) {
    for (const Copy copy : kCopies) {
      SCOPED_TRACE(std::string(c.name) + ", " + Named(copy));
      fs::remove_all(door_.File("mail/applications"));
      fs::remove_all(door_.File("mail/filed"));
      fs::remove(door_.File("sent.mail"));
      fs::remove(door_.File("sent.args"));
      if (c.settings == nullptr) {
        fs::remove(door_.File("mail/settings"));
      } else {
        Settings(c.settings);
      }
      if (c.sendmailStatus >= 0) StandInSendmail(c.sendmailStatus);

      const Ran ran = Post(copy);
      EXPECT_EQ(ran.exitCode, c.exitCode) << ran.err;
      std::string error = c.error;
      for (std::size_t at; (at = error.find("DIR")) != std::string::npos;) {
        error.replace(at, 3, door_.path());
      }
      EXPECT_EQ(ran.err, error);
      // Filed even when the mail could not go: the sysop can read it while
      // the door keeps the application to post again.
      if (c.folder != nullptr) {
        const std::string filed = std::string(c.folder) + "/" + kId;
        EXPECT_TRUE(door_.Exists(filed + ".txt"));
        EXPECT_TRUE(door_.Exists(filed + ".json"));
        EXPECT_NE(door_.Read(filed + ".txt").find("  \u2502 Inkblot\n"), std::string::npos);
      } else {
        EXPECT_FALSE(fs::exists(fs::path(door_.path()) / "mail" / "applications"));
      }
      EXPECT_EQ(door_.Exists("sent.mail"), c.mailed);
      if (c.mailed) {
        const std::string mail = door_.Read("sent.mail");
        EXPECT_EQ(door_.Read("sent.args"), "-t\n");
        EXPECT_TRUE(mail.starts_with("To: sysop@example.org\nSubject: Application Notification: "
                                     "Member application (form 1)\n"))
            << mail;
        EXPECT_NE(mail.find("\n  \u2502 Inkblot\n"), std::string::npos) << mail;
        EXPECT_EQ(mail.find("decoy"), std::string::npos);
      }
    }
  }
}

// Where no sendmail is given, the tool looks where mail servers put it; on a
// machine without one it says so.
TEST_F(ExampleTool, ARecipientWithoutAMailServerFails) {
  if (std::system("test -x /usr/sbin/sendmail || test -x /usr/lib/sendmail || "
                  "command -v sendmail >/dev/null 2>&1") == 0) {
    GTEST_SKIP() << "this machine has a sendmail";
  }
  Settings("mail_to=sysop@example.org\n");
  for (const Copy copy : kCopies) {
    const Ran ran = Post(copy);
    EXPECT_EQ(ran.exitCode, 1) << Named(copy);
    EXPECT_EQ(ran.err, "file-application: mails sysop@example.org: no sendmail found\n")
        << Named(copy);
    const Ran check = Run(copy, "check");
    EXPECT_EQ(check.exitCode, 1) << Named(copy);
    EXPECT_EQ(check.out, "mails sysop@example.org: no sendmail found\n") << Named(copy);
  }
}

TEST_F(ExampleTool, CheckSaysWhatAPostingWouldDoAndChangesNothing) {
  const struct {
    const char* name;
    const char* settings;  // "" leaves the shipped file
    int exitCode;
    std::string out;  // DIR the door directory
    std::string err;
  } cases[] = {
      {"the settings as shipped", "", 0, "files to mail/applications/, mails nobody\n", ""},
      {"a recipient and sendmail", "mail_to=sysop@example.org\nsendmail=DIR/bin/sendmail\n", 0,
       "files to mail/applications/, mails sysop@example.org through DIR/bin/sendmail\n", ""},
      {"a recipient and no sendmail",
       "mail_to=sysop@example.org\nsendmail=DIR/nowhere/sendmail\n", 1,
       "mails sysop@example.org: no sendmail found at DIR/nowhere/sendmail\n", ""},
      {"another folder", "folder=filed/apps\n", 0, "files to mail/filed/apps/, mails nobody\n", ""},
      {"a folder elsewhere", "folder=DIR/filed\n", 0, "files to DIR/filed/, mails nobody\n", ""},
      {"a folder that cannot be", "folder=settings/apps\n", 1,
       "cannot file to mail/settings/apps/: mail/settings is not a directory\n", ""},
      {"a line that is no setting", "sysop@example.org\n", 1, "",
       "file-application: mail/settings line 1 is no setting (KEY=VALUE): sysop@example.org\n"},
  };
  StandInSendmail(0);
  for (const auto& c : cases) {
    for (const Copy copy : kCopies) {
      SCOPED_TRACE(std::string(c.name) + ", " + Named(copy));
      Settings(c.settings);
      const std::set<std::string> before = Listing();
      const Ran ran = Run(copy, "check");
      EXPECT_EQ(ran.exitCode, c.exitCode);
      std::string out = c.out;
      for (std::size_t at; (at = out.find("DIR")) != std::string::npos;) {
        out.replace(at, 3, door_.path());
      }
      EXPECT_EQ(ran.out, out);
      EXPECT_EQ(ran.err, c.err);
      EXPECT_EQ(Listing(), before);
    }
  }
}

}  // namespace
