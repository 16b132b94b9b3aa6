// The register seen from whole calls of the built door: an application goes
// in beside its outbox entry with who sent it, its posting follows, and a
// register that cannot be used costs no application: the call goes on, the
// log says why, and register-pending/ keeps it until the next door start or
// --post-pending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/register/call_register.h"
#include "platform/register.h"
#include "tests/support/running_door.h"

namespace {

namespace fs = std::filesystem;
using namespace kestra;
using namespace kestra::testing;

// The answers are in the order of the form's fields. The third is empty on purpose: it still has
// to be counted, so the register must return eight answers and not seven.
const std::vector<std::string> kAnswers = {"Johnny",     "Springfield",  "",
                                           "The Garden", "1991",         "Good company",
                                           "ANSI screens", "johnny@example.org"};

// A tool that keeps its environment's caller values beside the post.dat.
const char* const kEnvironmentTool =
    "#!/bin/sh\n"
    "env | grep -E '^KESTRA_(USER_NUMBER|USER_HANDLE|BBS|CALLER_NAME)=' | sort > tool-env.txt\n";

// The door directory and the program path are quoted against spaces, while the arguments are left
// to the shell to split. Error output is merged into the captured output so that a failing check
// can print it.
CommandRun Kestra(const fs::path& doorDirectory, const std::string& arguments) {
  return RunShellCommand("cd '" + doorDirectory.string() + "' && '" + KESTRA_BINARY + "' " +
                         arguments + " 2>&1");
}

class RegisterCall : public DoorCall {
 protected:
  // One call that fills in the member form and leaves.
  void ApplyOnce(const std::vector<std::string>& environment = {}) {
    Launch launch = CallWith("DOOR32.SYS", kDoor32Socket);
    launch.line = LineKind::kSocket;
    launch.environment.insert(launch.environment.end(), environment.begin(), environment.end());
    RunningDoor door(launch);
    // A failed ASSERT leaves this helper, not the test that called it, so the test goes on and its
    // own checks report what is absent.
    ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Received() << door.Errors();
    FillInMemberForm(door, kAnswers);
    ASSERT_TRUE(door.WaitFor(kMenuShown));
    // The escape sequence is the cursor-up key, followed by Enter, and the second Enter answers
    // the prompt. Waiting for the exit afterwards means the door has finished with its files
    // before the test looks at them.
    door.Send("\x1b[A\r");
    ASSERT_TRUE(door.WaitFor(kPrompt));
    door.Send("\r");
    EXPECT_EQ(door.WaitForExit(), 0);
  }
  // A call that only reaches the menu and leaves.
  void CallAndLeave() {
    Launch launch = CallWith("DOOR32.SYS", kDoor32Socket);
    launch.line = LineKind::kSocket;
    RunningDoor door(launch);
    ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Received() << door.Errors();
    door.Send("\x1b[A\r");
    ASSERT_TRUE(door.WaitFor(kPrompt));
    door.Send("\r");
    EXPECT_EQ(door.WaitForExit(), 0);
  }
  std::vector<RegisteredApplication> Registered() {
    Result<Register> reg = Register::Open(door_.path());
    EXPECT_TRUE(reg.ok()) << reg.failure().text;
    // The failure has been recorded by then, and the empty list makes the callers' size checks
    // stop them before they index into it.
    if (!reg) return {};
    return reg->List().value();
  }
  std::vector<std::string> Waiting() {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code form makes a missing register-pending directory an empty list instead of an
    // exception. Directory order is unspecified, hence the sort, which puts an id's ".json" before
    // its ".posting.json".
    for (const auto& entry : fs::directory_iterator(fs::path(door_.path()) / "register-pending", error)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(RegisterCall, AnApplicationGoesInWithWhoSentItAndItsPostingFollows) {
  // The replacement tool writes the four caller values to a file in sorted order, which is what
  // allows the exact comparison at the end. Its exit status of 0 is the one the posted event has
  // to mention.
  recorder_.Write("record-mail-tool", kEnvironmentTool);
  ApplyOnce();
  const std::vector<RegisteredApplication> listed = Registered();
  ASSERT_EQ(listed.size(), 1u);
  const RegisteredApplication& a = listed[0];
  EXPECT_EQ(a.state, ApplicationState::kPending);
  EXPECT_EQ(a.caller, "John Smith");
  EXPECT_EQ(a.userNumber, "7");
  EXPECT_EQ(a.handle, "Johnny");
  EXPECT_EQ(a.bbs, "Test BBS 1.0");
  EXPECT_EQ(a.node, 3);
  EXPECT_EQ(a.formNumber, 1);
  EXPECT_NE(a.postedAt, 0);
  // Equal times are allowed, since a scripted call can fill in the form within one tick of the
  // clock used.
  EXPECT_LE(a.startedAt, a.finishedAt);
  Result<Register> reg = Register::Open(door_.path());
  ASSERT_TRUE(reg.ok());
  const RegisteredApplication full = reg->Get(a.id).value();
  ASSERT_EQ(full.answers.size(), kAnswers.size());
  EXPECT_EQ(full.answers[7].answer, "johnny@example.org");
  const std::vector<RegisterEvent> history = reg->History(a.id).value();
  // The count is asserted before the events are indexed. Their order is checked as well: begun,
  // submitted, and posted after the tool has run.
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].kind, RegisterEventKind::kBegun);
  EXPECT_EQ(history[1].kind, RegisterEventKind::kSubmitted);
  EXPECT_EQ(history[2].kind, RegisterEventKind::kPosted);
  EXPECT_EQ(history[2].detail, "tool exit 0");
  EXPECT_TRUE(Waiting().empty());
  EXPECT_EQ(recorder_.Read("tool-env.txt"),
            "KESTRA_BBS=Test BBS 1.0\nKESTRA_CALLER_NAME=John Smith\n"
            "KESTRA_USER_HANDLE=Johnny\nKESTRA_USER_NUMBER=7\n");
}

// plant receives the path of a database that already exists and spoils it before the call; mend
// undoes that afterwards. Where plant removed the database, mend leaves the path empty, so what is
// listed later can only have come from the waiting records.
struct UnusableCase {
  const char* name;
  std::function<void(const fs::path& database)> plant;
  std::function<void(const fs::path& database)> mend;
  const char* logged;  // what the log says of the register
  bool nextCall;       // caught up by the next call's start, else by --post-pending
};

// Held by another program for the whole call: a sysop's sqlite3 shell left in
// a write transaction.
sqlite3* g_shell = nullptr;

const UnusableCase kUnusable[] = {
    {"LockedByAStrayShell",
     [](const fs::path& database) {
       sqlite3_open(database.c_str(), &g_shell);
       // BEGIN IMMEDIATE takes SQLite's write lock at once rather than at the first change, so
       // another connection cannot write while this one is open. The table is never committed, and
       // the rollback in mend removes it.
       sqlite3_exec(g_shell, "BEGIN IMMEDIATE; CREATE TABLE stray (x)", nullptr, nullptr, nullptr);
     },
     [](const fs::path&) {
       sqlite3_exec(g_shell, "ROLLBACK", nullptr, nullptr, nullptr);
       sqlite3_close(g_shell);
       g_shell = nullptr;
     },
     "database is locked", true},
    {"ADirectoryInItsPlace",
     [](const fs::path& database) {
       fs::remove(database);
       fs::create_directory(database);
     },
     [](const fs::path& database) { fs::remove(database); }, "is a directory", false},
    {"Damaged",
     [](const fs::path& database) {
       fs::remove(database);
       // A SQLite database begins with a fixed header, which a run of Z characters lacks, so the
       // library itself rejects the file.
       std::ofstream(database, std::ios::binary) << std::string(8192, 'Z');
     },
     [](const fs::path& database) { fs::remove(database); }, "not a database", true},
    {"ANamedPipeInItsPlace",
     [](const fs::path& database) {
       fs::remove(database);
       // Opening a pipe can block until another process opens its other end. ApplyOnce waits for
       // the door to exit, so this case also shows that the call does not hang on it.
       mkfifo(database.c_str(), 0600);
     },
     [](const fs::path& database) { fs::remove(database); }, "is a named pipe", false},
};

class UnusableRegister : public RegisterCall,
                         public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableRegister, CostsNoApplication) {
  const UnusableCase& c = GetParam();
  // The scoped opening that follows creates the database for plant to lock or replace, and closes
  // it again so that the test holds no connection of its own during the call.
  const fs::path database = fs::path(door_.path()) / kRegisterFile;
  { ASSERT_TRUE(Register::Open(door_.path()).ok()); }
  c.plant(database);
  ApplyOnce();
  c.mend(database);
  // The call went on and posted; the application waits with its posting.
  EXPECT_EQ(door_.Read("post.dat").empty(), false);
  const std::vector<std::string> waiting = Waiting();
  // Two files are expected because the application and the news of its posting are kept
  // separately. Both names start with the same id, which has no dot in it, so cutting at the first
  // dot recovers it.
  ASSERT_EQ(waiting.size(), 2u) << door_.Read("kestra.log");
  const std::string id = waiting[0].substr(0, waiting[0].find('.'));
  EXPECT_EQ(waiting, (std::vector<std::string>{id + ".json", id + ".posting.json"}));
  struct stat info {};
  // What a caller wrote is private, so the waiting file must be readable by its owner alone, and
  // the directory closed to others as well.
  ASSERT_EQ(stat((fs::path(door_.path()) / "register-pending" / waiting[0]).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((fs::path(door_.path()) / "register-pending").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const nlohmann::json kept = nlohmann::json::parse(door_.Read("register-pending/" + waiting[0]));
  EXPECT_EQ(kept["user_number"], "7");
  EXPECT_EQ(kept["answers"].size(), kAnswers.size());
  const std::vector<std::string> logged =
      LoggedTexts(door_.Read("kestra.log"), "node 3 \"John Smith\"", "application " + id + " not in");
  // Two records were kept, but the log is to name the unusable register in one line for the
  // application, with both the reason and the place where it waits.
  ASSERT_EQ(logged.size(), 1u) << door_.Read("kestra.log");
  EXPECT_NE(logged[0].find(c.logged), std::string::npos) << logged[0];
  EXPECT_NE(logged[0].find("kept in register-pending/" + id + ".json"), std::string::npos);

  // The same two records are brought in by one of two routes, at the start of another call or by
  // the command line option, and everything after this block must hold for both.
  if (c.nextCall) {
    CallAndLeave();
    EXPECT_EQ(LoggedTexts(door_.Read("kestra.log"), "node 3 \"John Smith\"", "2 records from"),
              std::vector<std::string>{"2 records from register-pending/ added to the register"});
  } else {
    const CommandRun run = Kestra(door_.path(), "--post-pending");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("2 records from register-pending/ added to the register"),
              std::string::npos)
        << run.output;
  }
  EXPECT_TRUE(Waiting().empty());
  const std::vector<RegisteredApplication> listed = Registered();
  ASSERT_EQ(listed.size(), 1u);
  // The id is the one from the file name, so the catch-up must not issue a new one. A nonzero
  // postedAt shows that the posting record was applied too.
  EXPECT_EQ(listed[0].id, id);
  EXPECT_EQ(listed[0].userNumber, "7");
  EXPECT_NE(listed[0].postedAt, 0);
  EXPECT_EQ(listed[0].finishedAt != 0, true);
  Result<Register> reg = Register::Open(door_.path());
  EXPECT_EQ(reg->Get(id)->answers.size(), kAnswers.size());
}

// Records waiting while the register is still locked cost a call's start one
// busy time-out, not one for each.
TEST_F(RegisterCall, WhatWaitsForALockedRegisterHoldsNoCallLong) {
  const std::string data = door_.path();
  { ASSERT_TRUE(Register::Open(data).ok()); }
  // The records are written directly, without running a call, and hold just an id and a caller, so
  // the catch-up has to accept applications that lack the other fields.
  for (int i = 1; i <= 5; ++i) {
    const std::string id = "20270104T000000Z-1-" + std::to_string(i) + "-wait";
    ASSERT_TRUE(KeepForRegister(data, id + ".json",
                                "{\"id\": \"" + id + "\", \"caller\": \"Waiting\"}")
                    .ok());
  }
  sqlite3* shell = nullptr;
  ASSERT_EQ(sqlite3_open((fs::path(data) / kRegisterFile).c_str(), &shell), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(shell, "BEGIN IMMEDIATE; CREATE TABLE stray (x)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The steady clock cannot be set back or forward, so a change of the system time does not affect
  // the measurement.
  const auto start = std::chrono::steady_clock::now();
  const RegisterCatchUp locked = AddPendingToRegister(data, "door");
  const auto waited = std::chrono::steady_clock::now() - start;
  sqlite3_exec(shell, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(shell);
  EXPECT_EQ(locked.added, 0);
  EXPECT_EQ(locked.left, 5);
  EXPECT_NE(locked.report.find("5 records wait in register-pending/"), std::string::npos)
      << locked.report;
  // Five separate waits would take five time-outs and break the limit of three, while a single
  // wait leaves two to spare for a slow machine.
  EXPECT_LT(waited, std::chrono::milliseconds(3 * kRegisterBusyMilliseconds));
  // With the lock gone the same call takes in all five, which shows that the earlier attempt
  // neither lost nor spoiled a waiting record.
  const RegisterCatchUp free = AddPendingToRegister(data, "door");
  EXPECT_EQ(free.added, 5) << free.report;
  EXPECT_EQ(Registered().size(), 5u);
  EXPECT_TRUE(Waiting().empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, UnusableRegister, ::testing::ValuesIn(kUnusable),
                         [](const ::testing::TestParamInfo<UnusableCase>& param) {
                           // The case name becomes part of the test's name, so it has to be unique
                           // and made of letters, digits or underscores, without spaces.
                           return param.param.name;
                         });

}  // namespace
