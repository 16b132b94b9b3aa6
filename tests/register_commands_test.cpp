// The register's commands of the built program, run in a door directory as a
// sysop's script runs them: --applications, --decide, --export, --forget,
// the decision tool, KESTRA_KEEP_DAYS in --post-pending, and --check.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/forms/record_files.h"
#include "platform/register.h"
#include "tests/support/app_door.h"
#include "tests/support/running_door.h"

namespace {

namespace fs = std::filesystem;
using namespace kestra;
using kestra::testing::ScratchDirectory;
using kestra::testing::LoggedTexts;
using kestra::testing::UnreachableWebhook;
using kestra::testing::UnreachableWebhookSaid;
using Json = nlohmann::json;

// What one run of the built program leaves behind. Kestra() fills it from two places: standard
// output and the exit status come from the shell helper, standard error from a file that the
// command line redirects it to. The tests compare these with what a fresh Open() then reads from
// the register.
struct ProgramRun {
  std::string out;
  std::string err;
  // No program can exit with -1, so a run that was never filled in is not taken for a success.
  int status = -1;
};

// Each newline ends a line, and text after the last newline is dropped: "a\nb" gives only "a", and
// an empty text gives no lines. A command that forgets its final newline therefore fails the tests
// that count lines.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Makes one shell word of any text. Inside single quotes the shell treats only the quote itself
// specially, so that one is closed, escaped and opened again: it's becomes 'it'\''s'. An empty
// word becomes '' and still reaches the program as an argument.
std::string Quoted(const std::string& word) {
  std::string quoted = "'";
  // Both arms are made std::string because the conditional needs one common type, and adding a
  // bare char to a literal would be pointer arithmetic.
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// An application with all its answers in, started 100 seconds before it finished. The age shown by
// the commands comes from the finish time passed in here, not from the date inside the id, so a
// test may pair any id with any age.
RegisteredApplication Sample(const std::string& id, std::time_t finished, const std::string& caller,
                             const std::string& number) {
  RegisteredApplication a;
  a.id = id;
  a.caller = caller;
  a.userNumber = number;
  a.handle = "h" + number;
  a.bbs = "The Nest";
  a.node = 1;
  a.formNumber = 2;
  a.form = "Co-sysop";
  a.startedAt = finished - 100;
  a.finishedAt = finished;
  // The second question holds quotes and a comma and its answer a comma, so that the CSV export
  // has to quote both and double the quotes. The export test spells out this exact text.
  a.answers = {{1, "Name?", caller}, {2, "Why, \"really\"?", "line, with comma"}};
  return a;
}

class RegisterCommands : public ::testing::Test {
 protected:
  // Every test starts from its own copy of the example door with three pending applications,
  // finished 3 days, 2 hours and 1 minute ago. Many expected counts, positions and ages below rest
  // on these three, so a change here reaches most tests.
  void SetUp() override {
    fs::copy(fs::path(KESTRA_SOURCE_DIR) / "examples", door_.path(), fs::copy_options::recursive);
    Register reg = Open();
    const std::time_t now = std::time(nullptr);
    ASSERT_TRUE(reg.Submit(Sample("20270101T000000Z-1-1-aaaa", now - 3 * 86400, "Ann Old", "4")).ok());
    ASSERT_TRUE(reg.Submit(Sample("20270102T000000Z-1-1-bbbb", now - 7200, "Bob Mid", "5")).ok());
    // The empty user number is deliberate: it lets the table test see a caller listed without a
    // "#" and number.
    ASSERT_TRUE(reg.Submit(Sample("20270103T000000Z-1-1-cccc", now - 60, "Cy New", "")).ok());
  }
  // Opens a new connection each time, so a test reads what the program, a separate process, has
  // committed. The check is an EXPECT because gtest's ASSERT macros return without a value and do
  // not compile in a function that returns one.
  Register Open() {
    Result<Register> reg = Register::Open(door_.path());
    EXPECT_TRUE(reg.ok()) << reg.failure().text;
    return std::move(reg.value());
  }

  // The program with the words (each quoted), in the door directory, with
  // the environment settings given.
  // settings: NAME=VALUE words for its environment; shell: a command the
  // shell runs first ("unset LOGNAME && ").
  ProgramRun Kestra(const std::vector<std::string>& words, const std::string& settings = "",
                    const std::string& shell = "") {
    // The settings go in unquoted, since the shell must split them into separate NAME=VALUE words
    // for env; a value with spaces has to be quoted by whoever passes it. The shell part must end
    // in "&& " to join on. With cd in front, the program runs only if the door directory could be
    // entered.
    std::string command = "cd " + Quoted(door_.path()) + " && " + shell + "env KESTRA_LOG=" +
                          Quoted(door_.File("kestra.log")) + " " + settings + " " +
                          Quoted(KESTRA_BINARY);
    // Quoting each word brings it to the program as written, even one such as "x' OR 1=1 --" that
    // the shell would otherwise take apart.
    for (const std::string& word : words) command += " " + Quoted(word);
    // Standard error goes to a file so that it stays apart from the output the helper returns. The
    // file is cut to nothing by each run, so its text belongs to the latest run only.
    command += " 2>" + Quoted(door_.File("stderr.txt"));
    const kestra::testing::CommandRun ran = kestra::testing::RunShellCommand(command);
    return {.out = ran.output, .err = door_.Read("stderr.txt"), .status = ran.status};
  }

  ScratchDirectory door_;
  // Holds the decision tool's script and what the script writes, apart from the door directory the
  // program works in.
  ScratchDirectory tool_;
};

TEST_F(RegisterCommands, ListsAsATableOrOneJsonObjectALine) {
  // The oldest application is decided first, so the table has to put it last by its state although
  // its age alone would put it first.
  ASSERT_TRUE(Open().Decide("20270101T000000Z-1-1-aaaa", ApplicationState::kDeclined,
                            "Not yet", "Sue").ok());
  const ProgramRun table = Kestra({"--applications"});
  ASSERT_EQ(table.status, 0) << table.err;
  const std::vector<std::string> lines = LinesOf(table.out);
  // One heading and three applications.
  ASSERT_EQ(lines.size(), 4u) << table.out;
  EXPECT_TRUE(lines[0].starts_with("ID ")) << lines[0];
  // Pending first, oldest first; the declined one last.
  EXPECT_NE(lines[1].find("20270102T000000Z-1-1-bbbb"), std::string::npos);
  EXPECT_NE(lines[1].find("Bob Mid #5"), std::string::npos);
  // Finished 7200 seconds before SetUp's clock reading, which is 2 hours and 0 minutes as long as
  // the run follows within the minute.
  EXPECT_NE(lines[1].find("2 h 0 min"), std::string::npos) << lines[1];
  // Two spaces straight after the name show that no "#" is printed for the caller without a user
  // number.
  EXPECT_NE(lines[2].find("Cy New  "), std::string::npos);
  EXPECT_NE(lines[3].find("declined"), std::string::npos);
  EXPECT_NE(lines[3].find("3 days"), std::string::npos);

  const ProgramRun json = Kestra({"--applications", "--state", "declined", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  ASSERT_EQ(LinesOf(json.out).size(), 1u);
  const Json object = Json::parse(LinesOf(json.out)[0]);
  for (const char* key : {"id", "state", "caller", "user_number", "bbs", "form_number", "form",
                          "finished_at", "posted_at", "decided_at", "decided_by", "reason"}) {
    EXPECT_TRUE(object.contains(key)) << key;
  }
  EXPECT_EQ(object["state"], "declined");
  EXPECT_EQ(object["caller"], "Ann Old");
  EXPECT_EQ(object["user_number"], "4");
  EXPECT_EQ(object["decided_by"], "Sue");
  EXPECT_EQ(object["reason"], "Not yet");
  // What has not happened yet is a null under its key rather than a missing key, so a script can
  // rely on the same keys in each object.
  EXPECT_TRUE(object["posted_at"].is_null());
  EXPECT_TRUE(object["finished_at"].is_string());

  const ProgramRun wrong = Kestra({"--applications", "--state", "maybe"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("\"maybe\" is no state"), std::string::npos) << wrong.err;
}

// What a sysop's sqlite3 shell may have put in the register still lists as
// JSON a script can read: quotes, backslashes and controls escaped, bytes
// that are no UTF-8 mended.
TEST_F(RegisterCommands, JsonLinesStayJsonWhateverTheTextHolds) {
  // Finished just now, so it is the newest of four pending applications and comes out as the last
  // line, lines[3] below.
  RegisteredApplication odd = Sample("20270105T000000Z-1-1-odd", std::time(nullptr), "", "9");
  // The byte 0xFF occurs nowhere in UTF-8, and 0xC3 opens a two-byte character that the end of the
  // text cuts short. These are two different ways to be malformed, one in the middle and one at
  // the end.
  odd.caller = "Q\"uo\\te\x01 \xff end\xC3";
  odd.answers = {{1, "Tab\there?", "line\nbreak \xE2\x99\xA5"}};
  ASSERT_TRUE(Open().Submit(odd).ok());
  const ProgramRun json = Kestra({"--export", "jsonl", "--state", "pending"});
  ASSERT_EQ(json.status, 0) << json.err;
  const std::vector<std::string> lines = LinesOf(json.out);
  ASSERT_EQ(lines.size(), 4u);
  const Json parsed = Json::parse(lines[3]);
  // Each bad byte has become U+FFFD, the bytes EF BF BD, while the control character 0x01 comes
  // back unchanged because JSON carries it as an escape.
  EXPECT_EQ(parsed["caller"].get<std::string>(), "Q\"uo\\te\x01 \xEF\xBF\xBD end\xEF\xBF\xBD");
  EXPECT_EQ(parsed["answers"][0]["question"], "Tab\there?");
  EXPECT_EQ(parsed["answers"][0]["answer"], "line\nbreak \xE2\x99\xA5");
  // Null means that no decision tool has had a decision to apply, which is different from false, a
  // tool that failed.
  EXPECT_TRUE(parsed["applied"].is_null());
  EXPECT_EQ(parsed["node"], 1);
}

TEST_F(RegisterCommands, DecidesOnceWithAMendedReasonAndRefusesWhatIsNoApplication) {
  const std::string id = "20270102T000000Z-1-1-bbbb";
  // The reason mixes a terminal escape, a line end, a byte that is no UTF-8 and more text than the
  // register keeps. The escape character is dropped, leaving "[31m"; carriage return and line feed
  // become a space each; 0xFF becomes U+FFFD; and the run of x's is cut at the limit.
  ProgramRun run = Kestra({"--decide", id, "accept", "--reason",
                    "Welcome\x1b[31m aboard\r\n\xff!" + std::string(3000, 'x'), "--by", "Sue"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, id + ": accepted by Sue\n");
  RegisteredApplication decided = Open().Get(id).value();
  EXPECT_EQ(decided.state, ApplicationState::kAccepted);
  EXPECT_TRUE(decided.reason.starts_with("Welcome[31m aboard  \xEF\xBF\xBD!xxx")) << decided.reason;
  // Exactly the limit, not merely below it: the text is cut to fit and the decision is still
  // taken, rather than being refused for its length.
  EXPECT_EQ(decided.reason.size(), kRegisterTextBytes);
  EXPECT_EQ(decided.decidedBy, "Sue");

  // A second decision without --again must fail and leave the first one standing; the same words
  // with --again then replace it.
  run = Kestra({"--decide", id, "decline", "--reason", "Changed my mind"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("accepted already (decide again with --again)"), std::string::npos)
      << run.err;
  run = Kestra({"--decide", id, "decline", "--reason", "Changed my mind", "--again"});
  EXPECT_EQ(run.status, 0) << run.err;
  decided = Open().Get(id).value();
  EXPECT_EQ(decided.state, ApplicationState::kDeclined);
  EXPECT_FALSE(decided.decidedBy.empty());  // the login name

  // The words of a command that must be refused and a part of what it must say on standard error.
  // An id that is well formed but unknown gets another message than one that has no id's form, and
  // "pending" is refused although it is a state, because it is not a decision.
  const struct {
    std::vector<std::string> words;
    const char* says;
  } refused[] = {
      {{"--decide", "20990101T000000Z-1-1-none", "accept"}, "no application"},
      {{"--decide", "../../etc/passwd", "accept"}, "is no application id"},
      {{"--decide", "x' OR 1=1 --", "accept"}, "is no application id"},
      {{"--decide", id, "maybe"}, "is no decision"},
      {{"--decide", id, "pending", "--again"}, "is no decision"},
      {{"--decide", id, "accept", "--colour", "red"}, "--colour is no option"},
      {{"--forget", "20990101T000000Z-1-1-none"}, "no application"},
  };
  for (const auto& c : refused) {
    run = Kestra(c.words);
    // The second word labels a failure, so every row needs at least two words.
    EXPECT_EQ(run.status, 1) << c.words[1];
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

// Without --by a decision is by the sysop who logged in, also when the sysop
// runs it as the BBS's user through sudo (which makes LOGNAME that user's);
// where none of the variables is set (inside tmux or cron), by the user
// database's name of the user who runs it, "sysop" only where it has none.
TEST_F(RegisterCommands, WithoutByTheDecisionIsBySysopWhoLoggedIn) {
  // Asks the system for the name the program should fall back on. The line end is cut off, and
  // where id fails or prints nothing the expected name is "sysop".
  const kestra::testing::CommandRun own = kestra::testing::RunShellCommand("id -un 2>/dev/null");
  const std::string user =
      own.status == 0 && !own.output.empty() ? own.output.substr(0, own.output.find('\n')) : "sysop";
  // Variables for the run and the name that must come out. They show the order: SUDO_USER before
  // LOGNAME, LOGNAME before USER, then the user database. A variable set to nothing counts as not
  // set, as in the first and fourth rows.
  const struct {
    const char* settings;
    std::string by;
  } cases[] = {
      {"SUDO_USER= LOGNAME=kay USER=kay", "kay"},
      {"SUDO_USER=kay LOGNAME=bbs USER=bbs", "kay"},
      {"USER=lee", "lee"},
      {"LOGNAME= USER=lee", "lee"},
      {"", user},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    const std::string id = "20270102T000000Z-1-1-bbbb";
    // The variables are unset in the shell first, or those of whoever runs the tests would leak
    // into the rows that leave them out. --again is needed because each row decides the same
    // application anew.
    const ProgramRun run = Kestra({"--decide", id, "accept", "--again"}, c.settings,
                                  "unset SUDO_USER LOGNAME USER && ");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, id + ": accepted by " + c.by + "\n");
    EXPECT_EQ(Open().Get(id).value().decidedBy, c.by);
  }
}

// A form given up before its last answer has no finish: its age is from its
// start, not from 1970.
TEST_F(RegisterCommands, AFormNotFinishedIsAsOldAsItsStart) {
  // Ten minutes ago; the check below also takes 11 minutes, in case the minute turns before the
  // program lists it.
  const std::time_t started = std::time(nullptr) - 600;
  FormRunRecord run;
  run.id = "20270104T000000Z-1-1-ffff";
  run.caller = "Flo";
  run.formNumber = 1;
  run.resultPath = door_.File("member-answers.txt");
  run.postPath = door_.File("post.dat");
  run.questionCount = 8;
  run.startedAt = started;
  // The finish time is left unset on purpose, since that is what the listing must cope with.
  RegisteredApplication given;
  given.id = run.id;
  given.caller = "Flo";
  given.formNumber = 1;
  given.form = "Member";
  given.startedAt = started;
  {
    // The block closes this connection before the program runs.
    Register door = Open();
    ASSERT_TRUE(door.BeginRun(run, given).ok());
    ASSERT_TRUE(door.AbandonRun(run.id, "the caller quit").ok());
  }
  const ProgramRun listed = Kestra({"--applications", "--state", "abandoned"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const std::size_t row = listed.out.find(run.id);
  ASSERT_NE(row, std::string::npos) << listed.out;
  // Only the row from the id to its line end is looked at, so an age in another row cannot satisfy
  // the check.
  const std::string line = listed.out.substr(row, listed.out.find('\n', row) - row);
  EXPECT_NE(line.find("abandoned"), std::string::npos) << line;
  // The space before the number keeps an age such as "110 min" from passing.
  EXPECT_TRUE(line.ends_with(" 10 min") || line.ends_with(" 11 min")) << line;
}

TEST_F(RegisterCommands, ARegisterThatCannotBeUsedIsExitTwo) {
  sqlite3* shell = nullptr;
  ASSERT_EQ(sqlite3_open(door_.File("kestra.db").c_str(), &shell), SQLITE_OK);
  // BEGIN IMMEDIATE takes SQLite's write lock at once, and the transaction stays open after the
  // call. The program therefore finds the register locked when it wants to write its decision. The
  // rollback below removes the stray table and frees the lock.
  ASSERT_EQ(sqlite3_exec(shell, "BEGIN IMMEDIATE; CREATE TABLE stray (x)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  const ProgramRun locked = Kestra({"--decide", "20270102T000000Z-1-1-bbbb", "accept"});
  sqlite3_exec(shell, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(shell);
  EXPECT_EQ(locked.status, 2);
  EXPECT_NE(locked.err.find("cannot be used: database is locked"), std::string::npos) << locked.err;

  // The write-ahead log and its index belong to the old database. Left in place, they could give
  // SQLite old pages to read beside the overwritten file.
  fs::remove(door_.File("kestra.db-wal"));
  fs::remove(door_.File("kestra.db-shm"));
  // 9000 bytes of Z lack the header with which every SQLite file begins, so SQLite reports that
  // the file is not a database.
  std::ofstream(door_.File("kestra.db"), std::ios::binary | std::ios::trunc) << std::string(9000, 'Z');
  const ProgramRun damaged = Kestra({"--applications"});
  EXPECT_EQ(damaged.status, 2);
  EXPECT_NE(damaged.err.find("not a database"), std::string::npos) << damaged.err;
  const ProgramRun check = Kestra({"--check"});
  // --check treats a damaged register as one of its findings and exits with 1, where a command
  // that needs the register exits with 2.
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("FAIL  register "), std::string::npos) << check.out;
}

TEST_F(RegisterCommands, ExportsEveryAnswerAndForgets) {
  const ProgramRun jsonl = Kestra({"--export", "jsonl", "--by", "Auditor"});
  ASSERT_EQ(jsonl.status, 0) << jsonl.err;
  ASSERT_EQ(LinesOf(jsonl.out).size(), 3u);
  const Json first = Json::parse(LinesOf(jsonl.out)[0]);
  ASSERT_EQ(first["answers"].size(), 2u);
  EXPECT_EQ(first["answers"][1]["question"], "Why, \"really\"?");

  const ProgramRun csv = Kestra({"--export", "csv", "--state", "pending"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_TRUE(csv.out.starts_with("id,state,caller,user_number,")) << csv.out;
  // The CSV form of Sample's second answer: fields with a comma or quote are enclosed, quotes
  // inside are doubled, and the row ends in CR LF.
  EXPECT_NE(csv.out.find(",2,\"Why, \"\"really\"\"?\",\"line, with comma\"\r\n"),
            std::string::npos)
      << csv.out;
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 7);  // a heading, 3 x 2 answers

  Register reg = Open();
  const std::vector<RegisterEvent> history = reg.History("20270101T000000Z-1-1-aaaa").value();
  // Exporting leaves an event in the history of each application that went out, so reading the
  // answers is itself on record.
  EXPECT_EQ(history.back().kind, RegisterEventKind::kExported);

  const ProgramRun forget = Kestra({"--forget", "20270101T000000Z-1-1-aaaa", "--by", "Sue"});
  ASSERT_EQ(forget.status, 0) << forget.err;
  EXPECT_NE(forget.out.find("the sysop's to remove"), std::string::npos);
  // A removed application is reported as gone, while its history below can still be read and names
  // who removed it.
  EXPECT_EQ(Open().Get("20270101T000000Z-1-1-aaaa").failure().kind, FailureKind::kGone);
  EXPECT_EQ(Open().History("20270101T000000Z-1-1-aaaa")->back().by, "Sue");
  // One heading and the two applications left.
  EXPECT_EQ(LinesOf(Kestra({"--applications"}).out).size(), 3u);
  EXPECT_NE(door_.Read("kestra.log")
                .find("application 20270101T000000Z-1-1-aaaa removed from the register by Sue"),
            std::string::npos)
      << door_.Read("kestra.log");
}

// A register of another user is refused by its path, so the sysop knows
// which file to look at.
TEST_F(RegisterCommands, ARefusedRegisterIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give kestra.db to another user";
  // The expected message names the owner, so the system's user database has to know user 65534 as
  // nobody.
  ASSERT_EQ(chown(door_.File("kestra.db").c_str(), 65534, 65534), 0);
  const ProgramRun listed = Kestra({"--applications"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_NE(listed.err.find("kestra.db belongs to nobody"),
            std::string::npos)
      << listed.err;
}

TEST_F(RegisterCommands, TheDecisionToolIsToldTheDecisionAndItsOutcomeIsKept) {
  tool_.Write("tool",
              "#!/bin/sh\n"
              // What the door gives the tool, not what the test's own
              // environment (./dev's KESTRA_BUILD_DIR, say) passes on.
              "env | grep -E '^KESTRA_(APPLICATION_ID|APPLICATION_JSON|DECISION|DECISION_REASON|"
              "DECIDED_BY|CALLER_NAME|USER_NUMBER|USER_HANDLE|BBS|FORM|FORM_NUMBER)=' | sort > "
              "\"$OUT/env.txt\"\n"
              "cat \"$KESTRA_APPLICATION_JSON\" > \"$OUT/record.json\"\n"
              "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done > \"$OUT/fds.txt\"\n"
              "exit \"${TOOL_EXIT:-0}\"\n");
  // The tool's command has a space in it, so it is quoted to stay one setting. OUT passes through
  // the program's environment to the tool.
  const std::string settings =
      "OUT=" + Quoted(tool_.path()) + " KESTRA_DECISION_TOOL=" + Quoted("sh " + tool_.File("tool"));
  const std::string id = "20270102T000000Z-1-1-bbbb";
  ProgramRun run = Kestra({"--decide", id, "accept", "--reason", "Welcome, Bob", "--by", "Sue"}, settings);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, id + ": accepted by Sue; applied (tool exit 0)\n");
  // The program passes the path with symbolic links resolved, so the expected one is resolved too;
  // otherwise a linked temporary directory would make them differ.
  const std::string record = fs::canonical(door_.path()).string() + "/decision-records/" + id + ".json";
  // The lines stand in the order sort gives them, so an added variable belongs at its sorted
  // place.
  EXPECT_EQ(tool_.Read("env.txt"),
            "KESTRA_APPLICATION_ID=" + id + "\nKESTRA_APPLICATION_JSON=" + record +
                "\nKESTRA_BBS=The Nest\nKESTRA_CALLER_NAME=Bob Mid\nKESTRA_DECIDED_BY=Sue\n"
                "KESTRA_DECISION=accepted\nKESTRA_DECISION_REASON=Welcome, Bob\n"
                "KESTRA_FORM=Co-sysop\nKESTRA_FORM_NUMBER=2\nKESTRA_USER_HANDLE=h5\n"
                "KESTRA_USER_NUMBER=5\n");
  // This is the copy the tool made while it ran, as the record itself is removed afterwards.
  const Json json = Json::parse(tool_.Read("record.json"));
  EXPECT_EQ(json["state"], "accepted");
  EXPECT_EQ(json["reason"], "Welcome, Bob");
  EXPECT_EQ(json["answers"].size(), 2u);
  EXPECT_FALSE(fs::exists(record));  // gone once the tool has run
  // Standard input, output and error (and the shell's own): never the
  // register's descriptors.
  EXPECT_EQ(tool_.Read("fds.txt").find("kestra.db"), std::string::npos) << tool_.Read("fds.txt");
  // The shell holds its own script open, so finding it proves that the descriptors really were
  // listed. Without this, an empty file would pass the check above.
  EXPECT_NE(tool_.Read("fds.txt").find("/tool\n"), std::string::npos);
  EXPECT_EQ(Open().Get(id)->applied, std::optional<bool>(true));
  EXPECT_EQ(Open().History(id)->back().kind, RegisterEventKind::kApplied);

  // A tool that fails, hangs or is missing: decided, not applied, told.
  const struct {
    // One way for the tool to fail, the settings that bring it about, and the reason that must
    // stand in brackets after "not applied".
    const char* name;
    std::string settings;
    const char* status;
  } faults[] = {
      {"fails", settings + " TOOL_EXIT=3", "tool exit 3"},
      {"hangs", "KESTRA_MAIL_TOOL_TIMEOUT=1 KESTRA_DECISION_TOOL='sleep 60'",
       "tool still running after 1 s, ended"},
      {"missing", "KESTRA_DECISION_TOOL=/nonexistent/decision-tool",
       "tool exit 127 (command not found)"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    const auto start = std::chrono::steady_clock::now();
    run = Kestra({"--decide", id, "decline", "--reason", "Sorry", "--again"}, fault.settings);
    // The hanging tool would sleep for 60 seconds, so finishing within 30 shows that the
    // one-second limit ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // The decision itself is in the register, so the command succeeds even though the tool did
    // not.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(std::string("not applied (") + fault.status + ")"), std::string::npos)
        << run.out;
    const RegisteredApplication now = Open().Get(id).value();
    EXPECT_EQ(now.state, ApplicationState::kDeclined);
    EXPECT_EQ(now.applied, std::optional<bool>(false));
    EXPECT_NE(Kestra({"--applications"}).out.find("declined, not applied"), std::string::npos);
    const ProgramRun check = Kestra({"--check"}, fault.settings);
    // The count stays at 1 in every round because the same application is decided again each time.
    EXPECT_NE(check.out.find("warn  1 decision not applied by the decision tool"),
              std::string::npos)
        << check.out;
  }
  EXPECT_NE(door_.Read("kestra.log").find("--decide: decision declined of application " + id +
                                          " not applied: decision tool sleep 60: tool still"),
            std::string::npos)
      << door_.Read("kestra.log");

  // Without a tool, --post-pending says so; with the mended tool it applies.
  run = Kestra({"--post-pending"});
  // The last round left a declined decision not applied. With no tool to retry it, the command
  // reports failure.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("1 decision is not applied, and KESTRA_DECISION_TOOL is not set"),
            std::string::npos)
      << run.out;
  // These settings have no TOOL_EXIT, so the same script now exits with 0.
  run = Kestra({"--post-pending"}, settings);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find(id + ": decision declined applied (tool exit 0)"), std::string::npos)
      << run.out;
  EXPECT_EQ(Open().Get(id)->applied, std::optional<bool>(true));
  EXPECT_TRUE(Open().NotApplied()->empty());
  EXPECT_EQ(tool_.Read("env.txt").find("KESTRA_DECISION=declined") != std::string::npos, true);
}

// What the decision tool says on its standard error reaches the log with its
// exit status, from --decide and from --post-pending's retry alike.
TEST_F(RegisterCommands, TheDecisionToolsWordsReachTheLog) {
  const std::string failing = "KESTRA_DECISION_TOOL=" + Quoted(UnreachableWebhook());
  const std::string id = "20270102T000000Z-1-1-bbbb";
  const struct {
    // The order matters: --decide leaves a decision that was not applied, and that is what
    // --post-pending then finds to retry.
    const char* name;
    std::vector<std::string> words;
  } runs[] = {{"--decide", {"--decide", id, "accept"}}, {"--post-pending", {"--post-pending"}}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    // Starting each round without a log leaves only that round's lines to compare.
    fs::remove(door_.File("kestra.log"));
    const ProgramRun ran = Kestra(run.words, failing);
    EXPECT_NE(ran.out.find("not applied (tool exit 7)"), std::string::npos) << ran.out;
    // The sysop who runs the command sees it too.
    EXPECT_NE(ran.err.find("Failed to connect"), std::string::npos) << ran.err;
    // Each line the tool says must be logged under the name of the command that ran it, in the
    // same order and with nothing added.
    std::vector<std::string> expected;
    for (const std::string& said : UnreachableWebhookSaid()) {
      expected.push_back(std::string(run.name) + ": " + said);
    }
    EXPECT_EQ(LoggedTexts(door_.Read("kestra.log"), "node - (no caller yet)",
                          std::string(run.name) + ": decision tool said"),
              expected);
  }
}

TEST_F(RegisterCommands, PostPendingForgetsWhatWasDecidedLongAgo) {
  Register reg = Open();
  // The clock is set back only in this connection, which dates the decisions 40 days ago. The
  // program runs with the real time and so sees them as older than its 30 days.
  reg.SetClock([] { return std::time(nullptr) - 40 * 86400; });
  ASSERT_TRUE(reg.Decide("20270101T000000Z-1-1-aaaa", ApplicationState::kDeclined, "", "Sue").ok());
  ASSERT_TRUE(reg.Decide("20270102T000000Z-1-1-bbbb", ApplicationState::kAsked, "Why?", "Sue").ok());
  // Ten days is within the limit, so this decision must stay.
  reg.SetClock([] { return std::time(nullptr) - 10 * 86400; });
  ASSERT_TRUE(reg.Decide("20270103T000000Z-1-1-cccc", ApplicationState::kAccepted, "", "Sue").ok());

  ProgramRun run = Kestra({"--post-pending"});
  EXPECT_EQ(Open().List()->size(), 3u) << run.out;  // kept for good without the setting
  run = Kestra({"--post-pending"}, "KESTRA_KEEP_DAYS=30");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("1 decided application older than 30 days removed from the register"),
            std::string::npos)
      << run.out;
  const std::vector<RegisteredApplication> left = Open().List().value();
  // Of the three, only the declined one is both old enough and finished with; the accepted one is
  // just 10 days old.
  ASSERT_EQ(left.size(), 2u);  // the asked one awaits its answer
  EXPECT_EQ(Open().History("20270101T000000Z-1-1-aaaa")->back().by, "--post-pending");
}

// Forms kept for resuming longer than KESTRA_RESUME_DAYS are no longer
// offered: --post-pending abandons them, once their records are written, and
// leaves one a node is taking up; --check counts only those still offered.
TEST_F(RegisterCommands, PostPendingAbandonsFormsKeptLongerThanTheyAreOffered) {
  const std::time_t now = std::time(nullptr);
  struct Kept {
    const char* id;
    // The ages of 40, 31 and 2 days lie on both sides of the 30-day limit, the second only a day
    // beyond it.
    std::time_t startedAt;
    bool written;  // its door wrote its records before the call ended
  } const kept[] = {
      {"20261101T000000Z-1-1-old1", now - 40 * 86400, false},  // its door died
      {"20261102T000000Z-1-1-old2", now - 31 * 86400, true},
      {"20270103T000000Z-1-1-new1", now - 2 * 86400, true},
  };
  {
    Register door = Open();
    for (const Kept& k : kept) {
      FormRunRecord run;
      run.id = k.id;
      run.caller = "Ed";
      run.node = 2;
      run.formNumber = 1;
      run.resultPath = door_.File("member-answers.txt");
      run.postPath = door_.File("post.dat");
      run.append = 1;
      run.questionCount = 8;
      run.startedAt = k.startedAt;
      run.resumable = true;
      RegisteredApplication unfinished;
      unfinished.id = run.id;
      unfinished.caller = "Ed";
      ASSERT_TRUE(door.BeginRun(run, unfinished).ok());
      ASSERT_TRUE(door.RecordRunAnswer(run.id, {1, "Name?", "Ed"}, {1, "Name?", "Ed"},
                                      RunEnd::kRunning)
                      .ok());
      // Without these two calls the run stays marked as running with its records unwritten, which
      // is what a door that died leaves behind.
      if (k.written) {
        ASSERT_TRUE(door.EndRun(run.id, RunEnd::kEnded).ok());
        ASSERT_TRUE(door.RunWritten(run.id).ok());
      }
    }
  }
  // Opens the register anew at each call, because the program changes the state between the
  // checks.
  const auto state = [&](const char* id) { return Open().Get(id)->state; };
  const auto abandonedLines = [&] {
    int lines = 0;
    for (const std::string& line : LinesOf(door_.Read("kestra.log"))) {
      if (line.find("unfinished form 1 abandoned, not continued within 30 days "
                    "(KESTRA_RESUME_DAYS)") != std::string::npos) {
        ++lines;
      }
    }
    return lines;
  };

  // A node taking up the second holds its lock meanwhile.
  RunLock takingUp;
  ASSERT_TRUE(takingUp.Take(door_.path(), kept[1].id).ok());
  ProgramRun round = Kestra({"--post-pending"});
  EXPECT_EQ(round.status, 0) << round.out;
  // Only the first form had its records outstanding, so the file holds exactly one answer record.
  // The other two were marked as written without a file, and a second record here would mean that
  // one was written again.
  EXPECT_EQ(door_.Read("member-answers.txt"), AnswerRecord(1, "Name?", "Ed")) << round.out;
  EXPECT_EQ(state(kept[0].id), ApplicationState::kAbandoned) << round.out;
  EXPECT_EQ(state(kept[1].id), ApplicationState::kUnfinished);
  EXPECT_EQ(state(kept[2].id), ApplicationState::kUnfinished);
  // The form under lock is 31 days old and is still passed over for this round.
  EXPECT_EQ(abandonedLines(), 1) << door_.Read("kestra.log");
  const std::vector<RegisterEvent> history = Open().History(kept[0].id).value();
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.back().kind, RegisterEventKind::kAbandoned);
  EXPECT_EQ(history.back().by, "--post-pending");

  takingUp.Release();
  round = Kestra({"--post-pending"});
  // With the lock released, the next round takes the form it skipped. The log carries on from the
  // first round, so it now has two such lines.
  EXPECT_EQ(state(kept[1].id), ApplicationState::kAbandoned) << round.out;
  EXPECT_EQ(state(kept[2].id), ApplicationState::kUnfinished);
  EXPECT_EQ(abandonedLines(), 2) << door_.Read("kestra.log");
  EXPECT_NE(Kestra({"--check"}).out.find("note  1 unfinished form kept for resuming\n"),
            std::string::npos);
}

TEST_F(RegisterCommands, CheckNamesTheRegister) {
  Register reg = Open();
  // Leaves two of the three pending and one accepted, the counts expected below.
  ASSERT_TRUE(reg.Decide("20270103T000000Z-1-1-cccc", ApplicationState::kAccepted, "", "Sue").ok());
  ProgramRun check = Kestra({"--check"});
  const std::string path = fs::canonical(door_.path()).string() + "/kestra.db";
  // The version comes from the constant, so raising the schema version does not break this check.
  EXPECT_NE(check.out.find("ok    register " + path + ", schema version " +
                           std::to_string(kRegisterSchemaVersion) + "\n"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("note  applications: 2 pending, 1 accepted\n"), std::string::npos);
  EXPECT_NE(check.out.find("note  the oldest pending application has waited 3 days\n"),
            std::string::npos);
  // The accepted application never had a tool to apply it, and that must not count as a tool's
  // failure.
  EXPECT_EQ(check.out.find("decision not applied"), std::string::npos);

  // A record waiting for the register fails the check until it goes in.
  ASSERT_TRUE(KeepForRegister(door_.path(), "20270104T000000Z-1-1-dddd.json",
                              "{\"id\": \"20270104T000000Z-1-1-dddd\", \"caller\": \"Di\"}")
                  .ok());
  check = Kestra({"--check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("FAIL  1 record waits in"), std::string::npos) << check.out;
  const ProgramRun round = Kestra({"--post-pending"});
  EXPECT_NE(round.out.find("1 record from register-pending/ added to the register"),
            std::string::npos)
      << round.out;
  EXPECT_EQ(Kestra({"--check"}).out.find("record waits"), std::string::npos);
  EXPECT_EQ(Open().Get("20270104T000000Z-1-1-dddd")->caller, "Di");

  // A form whose door died after its first answer: --check warns of it until
  // the next door (here --post-pending) has written its records, and then
  // counts it among those kept for resuming.
  EXPECT_NE(Kestra({"--check"}).out.find("note  0 unfinished forms kept for resuming\n"),
            std::string::npos);
  FormRunRecord run;
  run.id = "20270104T000000Z-1-1-eeee";
  run.caller = "Ed";
  run.formNumber = 1;
  run.resultPath = door_.File("member-answers.txt");
  run.postPath = door_.File("post.dat");
  run.append = 1;
  run.questionCount = 8;
  run.startedAt = std::time(nullptr);
  run.resumable = true;
  RegisteredApplication unfinished;
  unfinished.id = run.id;
  unfinished.caller = "Ed";
  {
    // The run is left running, with neither EndRun nor RunWritten, and the block closes the
    // connection as a door's death would.
    Register door = Open();
    ASSERT_TRUE(door.BeginRun(run, unfinished).ok());
    ASSERT_TRUE(door.RecordRunAnswer(run.id, {1, "Name?", "Ed"}, {1, "Name?", "Ed"},
                                    RunEnd::kRunning)
                    .ok());
  }
  check = Kestra({"--check"});
  EXPECT_NE(check.out.find("warn  application " + run.id + ": its door has gone"),
            std::string::npos)
      << check.out;
  Kestra({"--post-pending"});
  check = Kestra({"--check"});
  EXPECT_EQ(check.out.find("its door has gone"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("note  1 unfinished form kept for resuming\n"), std::string::npos);
  // The answer was written once, by --post-pending, from what the register had kept.
  EXPECT_EQ(door_.Read("member-answers.txt"), AnswerRecord(1, "Name?", "Ed"));
}

}  // namespace
