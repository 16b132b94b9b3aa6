// The register of applications on a real SQLite database in a temporary
// directory: what it keeps, the order it lists, decisions and their
// refusals, and the files it will not open.
#include "platform/register.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace kestra {
namespace {

namespace fs = std::filesystem;

// Fills in a finished application for the tests to submit. The start is set 60 seconds before the
// finish, so finished = 1000 gives startedAt 940. Caller and user number are parameters because
// the applicant lookup is tested with namesakes and shared numbers.
RegisteredApplication Application(const std::string& id, std::time_t finished,
                                  const std::string& caller = "Jane Doe",
                                  const std::string& userNumber = "7") {
  RegisteredApplication application;
  application.id = id;
  application.caller = caller;
  application.handle = "jdoe";
  application.userNumber = userNumber;
  application.bbs = "Kestrel's Nest";
  application.node = 2;
  application.formNumber = 1;
  application.form = "Membership";
  application.startedAt = finished - 60;
  application.finishedAt = finished;
  // One answer holds a three-byte UTF-8 character and the other is empty: the text must come back
  // byte for byte, and an empty answer still counts as one of the two.
  application.answers = {{1, "Your name?", "Jane \xE2\x99\xA5"}, {2, "Why?", ""}};
  return application;
}

class RegisterTest : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a writable
    // string of its own.
    std::string pattern = (fs::temp_directory_path() / "kestra-register-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Links in the temporary path are resolved here, so data_ names the real directory and the
    // link tests meet just the links they make themselves.
    data_ = fs::canonical(pattern);
  }
  void TearDown() override { fs::remove_all(data_); }

  // Opens the register on the test's own directory and hands it over by move. Tests that go on to
  // change the file or to fork call this inside a brace block or as a temporary, so that the
  // connection is closed first.
  Register Open() {
    Result<Register> opened = Register::Open(data_.string());
    EXPECT_TRUE(opened.ok()) << opened.failure().text;
    return std::move(opened.value());
  }
  fs::path Database() const { return data_ / kRegisterFile; }

  // A statement run by SQLite itself on the file, as a sysop's sqlite3 shell
  // would.
  void Sql(const std::string& sql) {
    // A connection of its own, opened and closed within the call, so nothing stays locked once the
    // statement has run.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Database().c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    // SQLite allocates the message, so SQLite must free it; with no error the pointer is still
    // null and this does nothing.
    sqlite3_free(error);
    sqlite3_close(db);
  }

 protected:
  fs::path data_;
};

TEST_F(RegisterTest, KeepsAnApplicationWithItsAnswersAndHistory) {
  Register reg = Open();
  ASSERT_TRUE(reg.Submit(Application("20270101T000000Z-1-1-a", 1000)).ok());
  // The last argument is the time of posting, which comes back as postedAt; the detail text comes
  // back in the history event.
  ASSERT_TRUE(reg.RecordPosting("20270101T000000Z-1-1-a", true, "tool exit 0", "door", 1005).ok());

  Result<RegisteredApplication> got = reg.Get("20270101T000000Z-1-1-a");
  ASSERT_TRUE(got.ok()) << got.failure().text;
  EXPECT_EQ(got->caller, "Jane Doe");
  EXPECT_EQ(got->handle, "jdoe");
  EXPECT_EQ(got->userNumber, "7");
  EXPECT_EQ(got->bbs, "Kestrel's Nest");
  EXPECT_EQ(got->node, 2);
  EXPECT_EQ(got->form, "Membership");
  EXPECT_EQ(got->startedAt, 940);
  EXPECT_EQ(got->finishedAt, 1000);
  EXPECT_EQ(got->postedAt, 1005);
  EXPECT_EQ(got->state, ApplicationState::kPending);
  ASSERT_EQ(got->answers.size(), 2u);
  EXPECT_EQ(got->answers[0].answer, "Jane \xE2\x99\xA5");
  EXPECT_EQ(got->answers[1].question, "Why?");

  Result<std::vector<RegisterEvent>> history = reg.History("20270101T000000Z-1-1-a");
  ASSERT_TRUE(history.ok());
  ASSERT_EQ(history->size(), 2u);
  EXPECT_EQ(history.value()[0].kind, RegisterEventKind::kSubmitted);
  EXPECT_EQ(history.value()[1].kind, RegisterEventKind::kPosted);
  EXPECT_EQ(history.value()[1].detail, "tool exit 0");

  // The same application added again (from register-pending) is no second one.
  ASSERT_TRUE(reg.Submit(Application("20270101T000000Z-1-1-a", 1000)).ok());
  // Submit answers ok for an id it already holds, so the unchanged count of two events is what
  // shows that nothing was added.
  EXPECT_EQ(reg.History("20270101T000000Z-1-1-a")->size(), 2u);
}

// Submits out of time order, then decides two. "d" finished first of all, at 50, yet comes third
// because it is decided: pending "a" (100) and "c" (300) go before "d" (50) and "b" (200).
TEST_F(RegisterTest, ListsPendingFirstThenOldestFirst) {
  Register reg = Open();
  for (const auto& [id, finished] :
       std::vector<std::pair<std::string, std::time_t>>{{"c", 300}, {"a", 100}, {"b", 200},
                                                         {"d", 50}}) {
    ASSERT_TRUE(reg.Submit(Application(id, finished)).ok());
  }
  ASSERT_TRUE(reg.Decide("d", ApplicationState::kAccepted, "welcome", "sysop").ok());
  ASSERT_TRUE(reg.Decide("b", ApplicationState::kDeclined, "no", "sysop").ok());
  std::vector<std::string> order;
  const auto listed = reg.List().value();
  for (const RegisteredApplication& a : listed) order.push_back(a.id);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "c", "d", "b"}));
  std::vector<std::string> declined;
  const auto onlyDeclined = reg.List(ApplicationState::kDeclined).value();
  for (const auto& a : onlyDeclined) declined.push_back(a.id);
  EXPECT_EQ(declined, std::vector<std::string>{"b"});
  // List leaves the answers out, and ListWithAnswers brings them along; a caller that needs the
  // answers must not take them from List.
  EXPECT_TRUE(reg.List().value()[0].answers.empty());
  EXPECT_EQ(reg.ListWithAnswers().value()[2].answers.size(), 2u);

  const RegisterSummary summary = reg.Summary().value();
  EXPECT_EQ(summary.schemaVersion, kRegisterSchemaVersion);
  // The oldest pending finish time is that of "a". "d" finished earlier, at 50, but no longer
  // counts because it is decided.
  EXPECT_EQ(summary.oldestPending, 100);
  // Four applications fall into three states: two pending, one accepted, one declined. No entry is
  // made for kAsked, which none of them is in.
  ASSERT_EQ(summary.counts.size(), 3u);
  EXPECT_EQ(summary.counts[0], std::make_pair(ApplicationState::kPending, 2));
}

TEST_F(RegisterTest, DecidesOnceUnlessAskedToDecideAgain) {
  Register reg = Open();
  ASSERT_TRUE(reg.Submit(Application("x", 100)).ok());
  // Asking a question goes through Decide like a verdict, and the question is kept as the reason.
  // From here on the application is no longer pending.
  ASSERT_TRUE(reg.Decide("x", ApplicationState::kAsked, "Which BBS sent you?", "Ann").ok());
  EXPECT_EQ(reg.Get("x")->reason, "Which BBS sent you?");
  EXPECT_FALSE(reg.Get("x")->shown);
  ASSERT_TRUE(reg.MarkShown("x").ok());
  EXPECT_TRUE(reg.Get("x")->shown);

  // Deciding a decided application needs again; answering puts it back.
  const Result<Done> refused = reg.Decide("x", ApplicationState::kAccepted, "", "Bob");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.failure().kind, FailureKind::kRefused);
  ASSERT_TRUE(reg.RecordAnswer("x", "The Nest", "Jane Doe").ok());
  EXPECT_EQ(reg.Get("x")->state, ApplicationState::kPending);
  // The first answer made the application pending again, so there is no open question left and a
  // second answer is refused.
  EXPECT_EQ(reg.RecordAnswer("x", "again", "Jane Doe").failure().kind, FailureKind::kRefused);
  // No flag is needed here although "x" was decided on before: the answer put it back to pending.
  ASSERT_TRUE(reg.Decide("x", ApplicationState::kAccepted, "Welcome", "Bob").ok());
  EXPECT_FALSE(reg.Get("x")->shown);  // a new decision to show
  // The first flag allows deciding again over the acceptance. With the second one the decision is
  // recorded as not yet applied, so applied is false rather than unset and "x" turns up in
  // NotApplied until RecordApplied reports success.
  ASSERT_TRUE(reg.Decide("x", ApplicationState::kDeclined, "Sorry", "Ann", true, true).ok());
  const RegisteredApplication now = reg.Get("x").value();
  EXPECT_EQ(now.state, ApplicationState::kDeclined);
  EXPECT_EQ(now.decidedBy, "Ann");
  EXPECT_EQ(now.applied, std::optional<bool>(false));
  EXPECT_EQ(reg.NotApplied()->size(), 1u);
  ASSERT_TRUE(reg.RecordApplied("x", true, "tool exit 0").ok());
  EXPECT_TRUE(reg.NotApplied()->empty());

  ASSERT_TRUE(reg.AddNote("x", "knows the sysop", "Ann").ok());
  ASSERT_TRUE(reg.AddNote("x", "second", "Bob").ok());
  // Notes are appended on a line of their own; a later note does not replace an earlier one.
  EXPECT_EQ(reg.Get("x")->note, "knows the sysop\nsecond");

  std::vector<RegisterEventKind> kinds;
  const auto events = reg.History("x").value();
  for (const RegisterEvent& e : events) kinds.push_back(e.kind);
  // Nine events for nine successful calls, in call order. The refused Decide and the refused
  // RecordAnswer left no trace, so a refusal must not write to the history.
  EXPECT_EQ(kinds, (std::vector<RegisterEventKind>{
                       RegisterEventKind::kSubmitted, RegisterEventKind::kAsked,
                       RegisterEventKind::kShown, RegisterEventKind::kAnswered,
                       RegisterEventKind::kDecided, RegisterEventKind::kDecided,
                       RegisterEventKind::kApplied, RegisterEventKind::kNote,
                       RegisterEventKind::kNote}));
  // Pending is not a decision anyone can make, so it is refused even with the flag for deciding
  // again set.
  EXPECT_EQ(reg.Decide("x", ApplicationState::kPending, "", "Ann", true).failure().kind,
            FailureKind::kRefused);
}

TEST_F(RegisterTest, AnIdThatIsNotOneIsGone) {
  Register reg = Open();
  ASSERT_TRUE(reg.Submit(Application("x", 100)).ok());
  // Near misses of the one real id, "x". The quoted one would match all rows if it were pasted
  // into the SQL text, and the one with a line feed would match if ids were trimmed.
  for (const std::string id : {"y", "", "x' OR '1'='1", "x\n"}) {
    EXPECT_EQ(reg.Get(id).failure().kind, FailureKind::kGone) << id;
    EXPECT_EQ(reg.Decide(id, ApplicationState::kAccepted, "", "a").failure().kind,
              FailureKind::kGone);
    EXPECT_EQ(reg.Forget(id, "a").failure().kind, FailureKind::kGone);
    EXPECT_EQ(reg.History(id).failure().kind, FailureKind::kGone);
    EXPECT_EQ(reg.RecordPosting(id, true, "").failure().kind, FailureKind::kGone);
  }
  // "x" is still there, so none of the Forget calls above removed more than it was asked to.
  EXPECT_EQ(reg.List()->size(), 1u);
}

// The four applications differ from "mine" in number, name or letter case. With a number given,
// both number and name must match, and "JANE DOE" is not "Jane Doe".
TEST_F(RegisterTest, AnApplicantSeesOnlyTheirOwn) {
  Register reg = Open();
  ASSERT_TRUE(reg.Submit(Application("mine", 100, "Jane Doe", "7")).ok());
  ASSERT_TRUE(reg.Submit(Application("namesake", 200, "Jane Doe", "8")).ok());
  ASSERT_TRUE(reg.Submit(Application("other", 300, "John Roe", "7")).ok());
  ASSERT_TRUE(reg.Submit(Application("case", 400, "JANE DOE", "7")).ok());
  const auto ids = [&](const Applicant& applicant) {
    std::vector<std::string> found;
    const auto theirs = reg.ForApplicant(applicant).value();
    for (const auto& a : theirs) found.push_back(a.id);
    return found;
  };
  EXPECT_EQ(ids({"7", "Jane Doe"}), std::vector<std::string>{"mine"});
  // The name fits two applications, but the number 9 fits neither: a number that is given is not
  // ignored when it finds nothing.
  EXPECT_EQ(ids({"9", "Jane Doe"}), std::vector<std::string>{});
  // Without a number (a drop file that carries none), the name alone.
  EXPECT_EQ(ids({"", "Jane Doe"}), (std::vector<std::string>{"mine", "namesake"}));
}

TEST_F(RegisterTest, ForgetsAnApplicationButKeepsThatItWasRemoved) {
  Register reg = Open();
  // The clock is fixed so that the times of the decision and the removal are known numbers; the
  // removal event below must carry exactly 100000.
  reg.SetClock([] { return std::time_t{100000}; });
  ASSERT_TRUE(reg.Submit(Application("old", 100)).ok());
  ASSERT_TRUE(reg.Submit(Application("new", 200)).ok());
  ASSERT_TRUE(reg.Submit(Application("open", 300)).ok());
  ASSERT_TRUE(reg.Decide("old", ApplicationState::kDeclined, "secret reason", "Ann").ok());
  ASSERT_TRUE(reg.Forget("new", "Bob").ok());
  EXPECT_EQ(reg.Get("new").failure().kind, FailureKind::kGone);
  // The history outlives the application. An id that was never submitted answers kGone here, while
  // a forgotten one still has its submission and its removal.
  const std::vector<RegisterEvent> history = reg.History("new").value();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].kind, RegisterEventKind::kRemoved);
  EXPECT_EQ(history[1].by, "Bob");
  EXPECT_EQ(history[1].at, 100000);

  reg.SetClock([] { return std::time_t{200000}; });
  // "old" was decided with the clock at 100000, one second before this cut-off, and is the one
  // application removed. "open" finished at 300, long before it, but has no decision and stays.
  EXPECT_EQ(reg.ForgetDecidedBefore(100001, "--post-pending").value(), 1);
  EXPECT_EQ(reg.Get("old").failure().kind, FailureKind::kGone);
  EXPECT_TRUE(reg.Get("open").ok());
  // The reason given for declining must go with the application; what is left in its history may
  // not repeat it.
  const auto oldHistory = reg.History("old").value();
  for (const RegisterEvent& e : oldHistory) {
    EXPECT_EQ(e.detail.find("secret"), std::string::npos);
  }
  // Counts the table itself, because Get answers kGone for a forgotten application whether or not
  // its answers were left behind. Three applications brought six rows, and two removals leave two.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Database().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM answers", -1, &count, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 2);  // only "open"'s two
  sqlite3_finalize(count);
  sqlite3_close(db);
}

TEST(RegisterText, MendsAndCleansWhatAReviewerTyped) {
  // Line feed, tab and carriage return each turn into one space, while other control characters
  // vanish: of a colour sequence just the escape byte goes and "[31m" stays. Bytes that are not
  // valid UTF-8, or a character cut short, become the replacement character EF BF BD. C2 9B is
  // valid UTF-8 but encodes a control character, so it is dropped and leaves the two spaces around
  // it.
  const struct {
    std::string given;
    std::string kept;
  } cases[] = {
      {"Welcome aboard!", "Welcome aboard!"},
      {"line one\nline two\ttab\r", "line one line two tab "},
      {"bell\a escape\x1b[31m red", "bell escape[31m red"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xC3", "cut \xEF\xBF\xBD"},
      {"c1 \xC2\x9B control", "c1  control"},
      {std::string("nul\0inside", 10), "nulinside"},
  };
  for (const auto& c : cases) EXPECT_EQ(RegisterText(c.given), c.kept) << c.given;
  // Cut at a character's end, never inside one.
  const std::string hearts = [] {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "\xE2\x99\xA5";
    return text;
  }();
  // 1000 hearts are 3000 bytes. 666 whole ones take 1998, and the next would pass the limit, so it
  // is left out entirely; plain letters fill the limit exactly.
  EXPECT_EQ(RegisterText(hearts).size(), 1998u);
  EXPECT_EQ(RegisterText(std::string(5000, 'a')).size(), kRegisterTextBytes);
}

TEST_F(RegisterTest, IsCreatedPrivateInWalModeWithFullSync) {
  // This mask would let a file asked for with mode 0644 keep it, so finding 0600 below shows that
  // the register narrows the mode itself.
  const mode_t old = umask(022);
  { Register reg = Open(); ASSERT_TRUE(reg.Submit(Application("x", 1)).ok()); }
  // The mask belongs to the whole process and would otherwise carry over into the tests that
  // follow.
  umask(old);
  struct stat info {};
  ASSERT_EQ(stat(Database().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Opened again because SQLite normally deletes the companions when the last connection closes.
  // They may still be absent at this point, so a mode is checked just for those that exist.
  Register reg = Open();
  for (const char* companion : {"-wal", "-shm"}) {
    const fs::path path = Database().string() + companion;
    if (stat(path.c_str(), &info) == 0) {
      EXPECT_EQ(info.st_mode & 0777, 0600u) << companion;
    }
  }
  std::ifstream file(Database(), std::ios::binary);
  std::string header(20, '\0');
  file.read(header.data(), 20);
  EXPECT_EQ(header.substr(0, 15), "SQLite format 3");
  EXPECT_EQ(header[18], 2);  // WAL, written in the file itself
}

TEST_F(RegisterTest, ANewerSchemaIsRefusedAndLeftUnchanged) {
  { Register reg = Open(); }
  // No register is open now, so this is the last connection, and closing it moves the write-ahead
  // log into the main file. The bytes read next therefore hold the new version number.
  Sql("PRAGMA user_version = 9; CREATE TABLE future (x);");
  // The whole file is kept for comparison: a refusal that had first migrated or marked the
  // database would show up as a changed byte.
  const std::string before = [&] {
    std::ifstream f(Database(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }();
  const Result<Register> opened = Register::Open(data_.string());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.failure().kind, FailureKind::kRefused);
  EXPECT_NE(opened.failure().text.find("schema version 9, newer than this door's (" + std::to_string(kRegisterSchemaVersion) + ")"),
            std::string::npos)
      << opened.failure().text;
  std::ifstream f(Database(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), before);
}

TEST_F(RegisterTest, WhatIsNoDatabaseFileIsNotOpened) {
  // plant puts something in the register's place, kind is the failure Open must answer with, and
  // says is a piece of its text. The wrong sort of file is refused; a regular file that SQLite
  // cannot read is a failure.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    FailureKind kind;
    const char* says;
  };
  const Case cases[] = {
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, FailureKind::kRefused,
       "is a directory"},
      {"named pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       FailureKind::kRefused, "is a named pipe"},
      {"dangling link", [](const fs::path& p) { fs::create_symlink(p.string() + ".gone", p); },
       FailureKind::kRefused, "points at nothing"},
      {"damaged",
       [](const fs::path& p) {
         std::ofstream(p, std::ios::binary) << std::string(4096, '\x5a');
         // The mode a register's own file has, so that the content is all that is wrong with this
         // one.
         chmod(p.c_str(), 0600);
       },
       FailureKind::kFailed, "not a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears away what the previous case planted. For a link this removes the link itself, not
    // what it points to.
    fs::remove_all(Database());
    c.plant(Database());
    // A named pipe would hold open() for good; the look comes first.
    const Result<Register> opened = Register::Open(data_.string());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.failure().kind, c.kind);
    EXPECT_NE(opened.failure().text.find(c.says), std::string::npos) << opened.failure().text;
  }
}

TEST_F(RegisterTest, ALinkOfTheDoorsUserIsFollowedToItsFile) {
  fs::create_directory(data_ / "real");
  { ASSERT_TRUE(Register::Open((data_ / "real").string()).ok()); }
  fs::create_directory(data_ / "door");
  // The "door" directory holds just a link. What is submitted through it must be readable through
  // "real", which the last check opens directly.
  fs::create_symlink(data_ / "real" / kRegisterFile, data_ / "door" / kRegisterFile);
  Result<Register> opened = Register::Open((data_ / "door").string());
  ASSERT_TRUE(opened.ok()) << opened.failure().text;
  ASSERT_TRUE(opened->Submit(Application("x", 1)).ok());
  // SQLite's companions lie beside the file, not beside the link.
  EXPECT_FALSE(fs::exists(data_ / "door" / "kestra.db-wal"));
  EXPECT_TRUE(Register::Open((data_ / "real").string())->Get("x").ok());
}

TEST_F(RegisterTest, AFileOrALinkOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  { Register reg = Open(); }
  // The directory still belongs to root and only the file changes hands, so the refusal must come
  // from looking at the file's owner.
  ASSERT_EQ(chown(Database().c_str(), 65534, 65534), 0);
  Result<Register> opened = Register::Open(data_.string());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.failure().kind, FailureKind::kRefused);
  EXPECT_NE(opened.failure().text.find("run kestra as the BBS's user"), std::string::npos);
  // A link another user planted in the data directory is not followed.
  ASSERT_EQ(chown(Database().c_str(), 0, 0), 0);
  fs::create_directory(data_ / "door");
  fs::create_symlink(Database(), data_ / "door" / kRegisterFile);
  // lchown changes the link itself; chown would follow it and give away the database instead.
  ASSERT_EQ(lchown((data_ / "door" / kRegisterFile).c_str(), 65534, 65534), 0);
  opened = Register::Open((data_ / "door").string());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.failure().kind, FailureKind::kRefused) << opened.failure().text;
}

// Runs each function in a process of its own, all released at once; their
// exit codes in order.
std::vector<int> AtOnce(const std::vector<std::function<int()>>& bodies) {
  // The pipe is a starting gate: nothing is ever written to it, and the children wait in read
  // until its last write end is closed.
  int gate[2];
  EXPECT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (const auto& body : bodies) {
    const pid_t child = fork();
    if (child == 0) {
      // A child holding its own copy of the write end would keep the gate shut and wait forever.
      // Since children forked later inherit one too, none starts before all are forked and the
      // parent has closed its end.
      close(gate[1]);
      char go;
      (void)!read(gate[0], &go, 1);  // returns 0 when the gate closes
      // Leaves without running the parent's exit handlers or flushing its copied output buffers,
      // which would print test output twice.
      _exit(body());
    }
    children.push_back(child);
  }
  close(gate[0]);
  close(gate[1]);
  std::vector<int> codes;
  for (const pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal reports 100 plus the signal's number, for example 109 for signal
    // 9, which cannot be confused with the small codes the bodies return.
    codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status));
  }
  return codes;
}

TEST_F(RegisterTest, OfTwoReviewersDecidingAtOnceOneWinsAndTheOtherIsTold) {
  { ASSERT_TRUE(Open().Submit(Application("x", 100)).ok()); }
  // The register is opened inside the child because a SQLite connection must not be carried across
  // fork. Codes: 0 decided, 1 refused as already decided, 2 another failure, 3 not opened.
  const auto reviewer = [this](ApplicationState state, const char* name) {
    return [this, state, name] {
      Result<Register> reg = Register::Open(data_.string());
      if (!reg) return 3;
      // The name is passed both as reason and as decider, so a record put together from two
      // decisions would show two different names.
      const Result<Done> done = reg->Decide("x", state, name, name);
      if (done) return 0;
      return done.failure().kind == FailureKind::kRefused ? 1 : 2;
    };
  };
  for (int round = 0; round < 5; ++round) {
    // From the second round on "x" is already decided; without this reset both reviewers would be
    // refused and the codes would be 1 and 1.
    if (round > 0) Sql("UPDATE applications SET state = 'pending'");
    std::vector<int> codes = AtOnce({reviewer(ApplicationState::kAccepted, "Ann"),
                                     reviewer(ApplicationState::kDeclined, "Bob")});
    // Either process may win, so just the pair of outcomes is compared.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<int>{0, 1}));
  }
  const RegisteredApplication decided = Open().Get("x").value();
  EXPECT_EQ(decided.reason, decided.decidedBy);  // one decision whole, not a mix
}

TEST_F(RegisterTest, SixteenNodesSubmitWhileAReviewReads) {
  { Register made = Open(); }
  std::vector<std::function<int()>> bodies;
  // The review lists over and over meanwhile, as a sysop paging through it,
  // until every node's application is there.
  bodies.push_back([this] {
    Result<Register> review = Register::Open(data_.string());
    if (!review) return 2;
    // An upper bound, so that a node whose submission failed ends the review with code 4 instead
    // of leaving it looping.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      Result<std::vector<RegisteredApplication>> listed = review->List();
      // A single failed read ends the review: the list must work at any moment while the nodes
      // write.
      if (!listed) return 1;
      if (listed->size() == 16) return 0;
    }
    return 4;
  });
  for (int node = 1; node <= 16; ++node) {
    bodies.push_back([this, node] {
      Result<Register> reg = Register::Open(data_.string());
      if (!reg) return 2;
      // Taken after the opening, so the time measured covers the two writes and nothing else.
      const auto start = std::chrono::steady_clock::now();
      const std::string id = "node-" + std::to_string(node);
      if (!reg->Submit(Application(id, node)).ok()) return 1;
      if (!reg->RecordPosting(id, true, "tool exit 0").ok()) return 1;
      // Two writes, neither past the busy time-out.
      const auto waited = std::chrono::steady_clock::now() - start;
      return waited < std::chrono::milliseconds(2 * kRegisterBusyMilliseconds) ? 0 : 4;
    });
  }
  // Seventeen zeros: the review and the sixteen nodes. Any other value tells by its position which
  // process failed.
  EXPECT_EQ(AtOnce(bodies), std::vector<int>(17, 0));
  EXPECT_EQ(Open().List()->size(), 16u);
}

TEST_F(RegisterTest, ARegisterLockedByAStrayShellIsBusyAndLosesNothing) {
  { Register reg = Open(); }
  // A sysop's sqlite3 shell left inside a write transaction.
  sqlite3* shell = nullptr;
  ASSERT_EQ(sqlite3_open(Database().c_str(), &shell), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, and the open transaction holds it until the
  // COMMIT further down.
  ASSERT_EQ(sqlite3_exec(shell, "BEGIN IMMEDIATE; INSERT INTO events (application_id, at, kind) "
                                "VALUES ('shell', 0, 'note')", nullptr, nullptr, nullptr),
            SQLITE_OK);
  Result<Register> reg = Register::Open(data_.string());
  ASSERT_TRUE(reg.ok()) << reg.failure().text;  // reading is never held up
  const auto start = std::chrono::steady_clock::now();
  const Result<Done> submitted = reg->Submit(Application("x", 100));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(submitted.ok());
  EXPECT_EQ(submitted.failure().kind, FailureKind::kBusy) << submitted.failure().text;
  // Shows that Submit waited for the lock rather than giving up at once. Half the time-out is
  // asked for, to leave room for how the waiting is timed.
  EXPECT_GE(waited, std::chrono::milliseconds(kRegisterBusyMilliseconds / 2));
  EXPECT_TRUE(reg->List().ok());
  ASSERT_EQ(sqlite3_exec(shell, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(shell);
  // The same application goes in once the lock is gone, so the busy answer left nothing half done.
  // The shell added an event, not an application, hence a list of one.
  ASSERT_TRUE(reg->Submit(Application("x", 100)).ok());
  EXPECT_EQ(reg->List()->size(), 1u);
}

TEST_F(RegisterTest, AFullDiskFailsTheInsertAndLeavesTheRegisterWhole) {
  { ASSERT_TRUE(Open().Submit(Application("before", 1)).ok()); }
  // The disk fills up: no file of this process may grow past its size now.
  const std::vector<int> codes = AtOnce({[this] {
    // Writing past the size limit raises SIGXFSZ, which by default kills the process. Ignored, it
    // lets the write fail with an error that SQLite can report.
    signal(SIGXFSZ, SIG_IGN);
    Result<Register> reg = Register::Open(data_.string());
    if (!reg) return 2;
    struct stat wal {};
    stat((Database().string() + "-wal").c_str(), &wal);
    // The limit is the log's size at this moment, and it is set in a child process because it
    // applies to the whole process and lowering the hard limit cannot be undone without privilege.
    const struct rlimit limit = {static_cast<rlim_t>(wal.st_size), static_cast<rlim_t>(wal.st_size)};
    setrlimit(RLIMIT_FSIZE, &limit);
    RegisteredApplication big = Application("big", 2);
    // Far larger than a page, so the insert has to make the log grow and runs into the limit.
    big.answers.push_back({3, "Essay", std::string(200000, 'x')});
    const Result<Done> done = reg->Submit(big);
    if (done) return 1;
    return done.failure().kind == FailureKind::kFailed ? 0 : 3;
  }});
  EXPECT_EQ(codes, std::vector<int>{0});
  // Read by a fresh connection in the parent, which has no limit: the failed insert is gone as a
  // whole, the earlier one is kept, and writing works again.
  Register reg = Open();
  EXPECT_EQ(reg.Get("big").failure().kind, FailureKind::kGone);
  EXPECT_TRUE(reg.Get("before").ok());
  ASSERT_TRUE(reg.Submit(Application("after", 3)).ok());
}

// The same on a real file system that fills up: a small tmpfs of the test's
// own mount namespace (skipped where none can be mounted; the test above
// stands in then).
TEST_F(RegisterTest, ADiskThatFillsUpFailsTheInsertAndLosesNothingBefore) {
  const fs::path disk = data_ / "small";
  fs::create_directory(disk);
  // The order matters: first a mount namespace of its own, then all mounts made private so that
  // nothing spreads back to the system, and only then the small file system.
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("kestra-test", disk.c_str(), "tmpfs", 0, "size=512k") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  }
  // Unmounts when the test ends, also on an early return from an ASSERT, and before TearDown
  // removes the directory, which could not be deleted while something is mounted on it.
  struct Unmount {
    fs::path path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};
  {
    Result<Register> reg = Register::Open(disk.string());
    ASSERT_TRUE(reg.ok()) << reg.failure().text;
    ASSERT_TRUE(reg->Submit(Application("before", 1)).ok());
  }
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string chunk(4096, 'f');
    // Flushing after each block brings the disk's error to the stream at once, so the loop ends
    // when the space does.
    while (filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) &&
           filler.flush()) {
    }
  }
  // A call opens the register afresh: on a full disk SQLite may fail to make
  // its shared-memory file already, else the insert fails; either way with
  // the system's words, and as a failure of the system.
  RegisteredApplication big = Application("big", 2);
  // 600000 bytes are more than the whole 512k disk, so the insert could not fit even if the filler
  // had left some room.
  big.answers.push_back({3, "Essay", std::string(600000, 'x')});
  Result<Register> reg = Register::Open(disk.string());
  // Brings both ways of failing, at opening and at inserting, into one result, so the checks below
  // hold for either.
  const Result<Done> full = reg ? reg->Submit(big) : Result<Done>(reg.failure());
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.failure().kind, FailureKind::kFailed);
  EXPECT_NE(full.failure().text.find("No space left on device"), std::string::npos)
      << full.failure().text;
  // Freeing the space is all the repair there is: the register must open again and take a new
  // application as it stands.
  fs::remove(disk / "filler");
  reg = Register::Open(disk.string());
  ASSERT_TRUE(reg.ok()) << reg.failure().text;
  EXPECT_EQ(reg->Get("big").failure().kind, FailureKind::kGone);
  EXPECT_TRUE(reg->Get("before").ok());
  ASSERT_TRUE(reg->Submit(Application("after", 3)).ok());
  EXPECT_EQ(reg->List()->size(), 2u);
}

}  // namespace
}  // namespace kestra
