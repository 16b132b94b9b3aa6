// The sysop's review and the applicant told, each through the built door
// started as a sysop or a BBS starts it, over a real register in the door
// directory; libvterm reads what the screen shows.
#include "app/review.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "platform/register.h"
#include "tests/support/running_door.h"
#include "tests/support/vt_terminal.h"

namespace {

using namespace kestra::testing;
using kestra::ApplicationState;
using kestra::Register;
using kestra::RegisteredApplication;

namespace fs = std::filesystem;

constexpr std::time_t kDay = 86400;

// The same time for every application sent that many days ago in a test, to
// the minute the screens show.
std::time_t FinishedDaysAgo(int days) {
  static const std::time_t now = std::time(nullptr) / 60 * 60;
  return now - days * kDay;
}

// An application as a call would have registered it, sent `daysAgo` days ago.
RegisteredApplication Application(const std::string& id, const std::string& caller,
                                  const std::string& userNumber, int formNumber,
                                  const std::string& form, int daysAgo) {
  RegisteredApplication application;
  application.id = id;
  application.caller = caller;
  application.userNumber = userNumber;
  application.bbs = "Test BBS 1.0";
  application.node = 3;
  application.formNumber = formNumber;
  application.form = form;
  application.finishedAt = FinishedDaysAgo(daysAgo);
  application.startedAt = application.finishedAt - 300;
  application.answers = {{1, "Your handle?", caller + "'s handle"},
                         {2, "Where do you call from?", "Springfield"}};
  return application;
}

// What the door's terminal shows, fed with everything the door sent.
class Screen {
 public:
  Screen(RunningDoor& door, bool utf8) : door_(door), vt_(25, 80, utf8) {}

  // Waits until the row shows the text.
  bool Shows(int row, const std::string& text) {
    return door_.WaitUntil([&] {
      Follow();
      return vt_.RowText(row).find(text) != std::string::npos;
    });
  }
  // Waits until some row of the door's shows the text; its row, 0 when none.
  int Find(const std::string& text) {
    int found = 0;
    door_.WaitUntil([&] {
      Follow();
      for (int row = 1; row <= 23 && found == 0; ++row) {
        if (vt_.RowText(row).find(text) != std::string::npos) found = row;
      }
      return found != 0;
    });
    return found;
  }
  std::string Row(int row) {
    Follow();
    return vt_.RowText(row);
  }
  int Attribute(int row, int column) {
    Follow();
    return vt_.Cell(row, column).attribute;
  }

 private:
  void Follow() {
    vt_.Feed(std::string_view(door_.Received()).substr(fed_));
    fed_ = door_.Received().size();
  }

  RunningDoor& door_;
  VtTerminal vt_;
  std::size_t fed_ = 0;
};

class Review : public DoorCall {
 protected:
  Register Open() {
    kestra::Result<Register> opened = Register::Open(door_.path());
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.failure().text);
    return std::move(opened.value());
  }

  // Three applications: two pending (the older first in the list), one
  // declined before either.
  void Seed() {
    Register book = Open();
    ASSERT_TRUE(book.Submit(Application("ann", "Ann Able", "12", 1, "Member application", 3)));
    ASSERT_TRUE(book.Submit(Application("bob", "Bob Baker", "13", 3, "Artist and musician", 1)));
    ASSERT_TRUE(book.Submit(Application("cat", "Cat Cole", "14", 2, "Co-sysop application", 5)));
    ASSERT_TRUE(book.Decide("cat", ApplicationState::kDeclined, "No co-sysops wanted", "Sam"));
  }

  // `kestra --review` at the door's own terminal, by the sysop "kay".
  Launch ReviewAtTheTerminal() {
    Launch launch;
    launch.directory = door_.path();
    launch.arguments = {"--review"};
    launch.environment = {"SUDO_USER=", "LOGNAME=kay", "USER=kay"};
    return launch;
  }
};

TEST_F(Review, ListOpenDecideFilterAndLeave) {
  Seed();
  RunningDoor door(ReviewAtTheTerminal());
  Screen screen(door, true);
  ASSERT_TRUE(screen.Shows(22, "3 applications")) << door.Errors();
  EXPECT_NE(screen.Row(1).find("Applications"), std::string::npos);
  EXPECT_NE(screen.Row(4).find("Ann Able #12"), std::string::npos);
  EXPECT_NE(screen.Row(4).find("pending"), std::string::npos);
  EXPECT_NE(screen.Row(4).find("3d"), std::string::npos);
  EXPECT_NE(screen.Row(5).find("Bob Baker #13"), std::string::npos);
  EXPECT_NE(screen.Row(6).find("Cat Cole #14"), std::string::npos);
  EXPECT_NE(screen.Row(6).find("declined"), std::string::npos);
  EXPECT_NE(screen.Row(23).find("Enter open"), std::string::npos);
  EXPECT_EQ(screen.Attribute(4, 3), 0x70);  // the bar stands on the first

  door.Send("\x1b[B");
  ASSERT_TRUE(door.WaitUntil([&] { return screen.Attribute(5, 3) == 0x70; }));
  EXPECT_EQ(screen.Attribute(4, 3) & 0xF0, 0);

  door.Send("\r");
  ASSERT_TRUE(screen.Shows(23, "Esc back"));
  EXPECT_NE(screen.Row(1).find("Artist and musician"), std::string::npos);
  EXPECT_NE(screen.Row(2).find("From Bob Baker #13 on Test BBS 1.0, node 3"), std::string::npos);
  EXPECT_NE(screen.Row(3).find("pending"), std::string::npos);
  EXPECT_NE(screen.Row(6).find("1. Your handle?"), std::string::npos);
  EXPECT_NE(screen.Row(7).find("Bob Baker's handle"), std::string::npos);
  EXPECT_NE(screen.Row(8).find("2. Where do you call from?"), std::string::npos);
  EXPECT_GT(screen.Find("submitted"), 0);  // the history follows the answers

  door.Send("d");
  ASSERT_TRUE(screen.Shows(21, "the reason the applicant will read"));
  door.Send("Not this year\r");
  ASSERT_TRUE(screen.Shows(22, "Declined."));
  ASSERT_TRUE(screen.Shows(3, "declined by kay"));
  EXPECT_GT(screen.Find("decided by kay: declined: Not this year"), 0) << screen.Row(12);
  kestra::Result<RegisteredApplication> bob = Open().Get("bob");
  ASSERT_TRUE(bob.ok());
  EXPECT_EQ(bob->state, ApplicationState::kDeclined);
  EXPECT_EQ(bob->reason, "Not this year");
  EXPECT_EQ(bob->decidedBy, "kay");

  // A note is the staff's own.
  door.Send("n");
  ASSERT_TRUE(screen.Shows(21, "Note for the staff"));
  door.Send("Knows the sysop\r");
  ASSERT_TRUE(screen.Shows(22, "Note kept."));
  EXPECT_EQ(Open().Get("bob")->note, "Knows the sysop");

  // Back on the list the decided application goes below the pending one.
  door.Send("\x1b");
  ASSERT_TRUE(screen.Shows(1, "Applications"));
  ASSERT_TRUE(screen.Shows(6, "Bob Baker"));
  EXPECT_NE(screen.Row(4).find("Ann Able"), std::string::npos);
  EXPECT_NE(screen.Row(5).find("Cat Cole"), std::string::npos);

  door.Send("f");
  ASSERT_TRUE(screen.Shows(22, "1 application"));
  EXPECT_NE(screen.Row(1).find("showing pending"), std::string::npos);
  EXPECT_NE(screen.Row(4).find("Ann Able"), std::string::npos);
  EXPECT_EQ(screen.Row(5).find_first_not_of(' '), std::string::npos) << screen.Row(5);

  door.Send("\x1b");
  EXPECT_EQ(door.WaitForExit(), 0);
  const std::vector<std::string> logged =
      LoggedTexts(door_.Read("kestra.log"), "node 0 \"Unknown\"", "review");
  EXPECT_EQ(logged, (std::vector<std::string>{"review begun by kay", "review ended"}));
}

TEST_F(Review, TheSecondOfTwoReviewersIsToldAndTheFirstDecisionStands) {
  Seed();
  RunningDoor door(ReviewAtTheTerminal());
  Screen screen(door, true);
  ASSERT_TRUE(screen.Shows(4, "Ann Able"));
  door.Send("\r");
  ASSERT_TRUE(screen.Shows(1, "Member application"));
  // Another reviewer decides while this one reads.
  ASSERT_TRUE(Open().Decide("ann", ApplicationState::kAccepted, "Welcome", "Lee"));
  door.Send("d");
  ASSERT_TRUE(screen.Shows(21, "the reason"));
  door.Send("Too late\r");
  ASSERT_TRUE(screen.Shows(22, "Not changed: meanwhile accepted by Lee."));
  EXPECT_NE(screen.Row(3).find("accepted by Lee"), std::string::npos);
  kestra::Result<RegisteredApplication> ann = Open().Get("ann");
  EXPECT_EQ(ann->state, ApplicationState::kAccepted);
  EXPECT_EQ(ann->reason, "Welcome");

  // Deciding it again is the reviewer's choice, asked first.
  door.Send("q");
  ASSERT_TRUE(screen.Shows(21, "Already accepted by Lee. Decide again? (Y/N)"));
  door.Send("y");
  ASSERT_TRUE(screen.Shows(21, "Ask:"));
  door.Send("Which board do you run?\r");
  ASSERT_TRUE(screen.Shows(22, "Asked."));
  ann = Open().Get("ann");
  EXPECT_EQ(ann->state, ApplicationState::kAsked);
  EXPECT_EQ(ann->reason, "Which board do you run?");
  door.Send("\x1b");
  ASSERT_TRUE(screen.Shows(1, "Applications"));
  door.Send("\x1b");
  EXPECT_EQ(door.WaitForExit(), 0);
}

// `kestra --review DROPFILE` on the caller's line: only for a caller named in
// KESTRA_REVIEWERS, by user number where the drop file has one.
struct ReviewerCase {
  const char* name;
  const char* dropFileName;
  std::string dropFile;
  LineKind line;
  const char* reviewers;  // nullptr: unset
  bool allowed;
  const char* loggedAs;
  bool utf8 = false;  // KESTRA_CHARSET=utf-8: the reviewer's terminal shows UTF-8
};

void PrintTo(const ReviewerCase& c, std::ostream* out) {
  *out << c.name;
}

class Reviewers : public Review, public ::testing::WithParamInterface<ReviewerCase> {};

TEST_P(Reviewers, OnlyANamedReviewerReviewsFromACall) {
  const ReviewerCase& c = GetParam();
  Seed();
  Launch launch = CallWith(c.dropFileName, c.dropFile);
  launch.arguments.insert(launch.arguments.begin(), "--review");
  launch.line = c.line;
  if (c.reviewers != nullptr) {
    launch.environment.push_back(std::string("KESTRA_REVIEWERS=") + c.reviewers);
  }
  if (c.utf8) launch.environment.push_back("KESTRA_CHARSET=utf-8");
  RunningDoor door(launch);
  Screen screen(door, c.utf8);
  const std::vector<std::string> logged = [&] {
    if (c.allowed) {
      EXPECT_TRUE(screen.Shows(4, "Ann Able")) << door.Errors();
      // The caller's own cursor key and a lone Escape, told apart by time.
      door.Send("\x1b[B\r");
      EXPECT_TRUE(screen.Shows(1, "Artist and musician"));
      // The rule under the header, as the terminal's character set has it.
      EXPECT_TRUE(door.WaitFor(c.utf8 ? "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80" : "\xc4\xc4\xc4"));
      if (c.utf8) {
        EXPECT_TRUE(screen.Shows(5, std::string(40, '\xc4')));
      }
      door.Send("\x1b");
      EXPECT_TRUE(screen.Shows(1, "Applications"));
      door.Send("\x1b");
    } else {
      EXPECT_TRUE(door.WaitFor("the review of applications is for the sysop's reviewers only"));
      EXPECT_EQ(door.Received().find("Ann Able"), std::string::npos);
      door.Send("\r");
    }
    EXPECT_EQ(door.WaitForExit(), 0);
    return LoggedTexts(door_.Read("kestra.log"), c.loggedAs, "review");
  }();
  if (c.allowed) {
    EXPECT_EQ(logged, (std::vector<std::string>{"review begun by John Smith", "review ended"}));
  } else {
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with("review refused: ")) << logged[0];
  }
  // A refused caller changed nothing; an allowed one only looked.
  EXPECT_EQ(Open().Get("ann")->state, ApplicationState::kPending);
}

INSTANTIATE_TEST_SUITE_P(
    Callers, Reviewers,
    ::testing::Values(ReviewerCase{"NumberNamed", "DOOR32.SYS", kDoor32Socket, LineKind::kSocket,
                                   "3, 007", true, "node 3 \"John Smith\""},
                      ReviewerCase{"NumberNamedOnAUtf8Terminal", "DOOR32.SYS", kDoor32Socket,
                                   LineKind::kSocket, "7", true, "node 3 \"John Smith\"", true},
                      ReviewerCase{"NameOnlyWhereTheDropFileHasANumber", "DOOR32.SYS",
                                   kDoor32Socket, LineKind::kSocket, "John Smith", false,
                                   "node 3 \"John Smith\""},
                      ReviewerCase{"NobodyNamed", "DOOR32.SYS", kDoor32Socket, LineKind::kSocket,
                                   nullptr, false, "node 3 \"John Smith\""},
                      ReviewerCase{"NameWhereTheDropFileHasNoNumber", "DORINFO1.DEF", Dorinfo("30"),
                                   LineKind::kPseudoTerminal, "sysop,JOHN SMITH", true,
                                   "node 3 \"John Smith\""},
                      ReviewerCase{"NumberWhereTheDropFileHasNone", "DORINFO1.DEF", Dorinfo("30"),
                                   LineKind::kPseudoTerminal, "7", false, "node 3 \"John Smith\""}),
    [](const ::testing::TestParamInfo<ReviewerCase>& test) { return test.param.name; });

// What the decision tool says reaches the log from either review, and never
// the line of a caller who reviews from a call.
TEST_F(Review, TheDecisionToolsWordsReachTheLogNeverTheCallersLine) {
  const struct {
    const char* name;
    bool fromACall;
    const char* loggedAs;
  } reviews[] = {{"AtTheTerminal", false, "node 0 \"Unknown\""},
                 {"FromACall", true, "node 3 \"John Smith\""}};
  for (const auto& review : reviews) {
    SCOPED_TRACE(review.name);
    for (const char* name : {"kestra.db", "kestra.db-wal", "kestra.db-shm", "kestra.log"}) {
      fs::remove(door_.File(name));
    }
    Seed();
    Launch launch = ReviewAtTheTerminal();
    if (review.fromACall) {
      launch = CallWith("DOOR32.SYS", kDoor32Socket);
      launch.arguments.insert(launch.arguments.begin(), "--review");
      launch.line = LineKind::kSocket;
      launch.environment.push_back("KESTRA_REVIEWERS=7");
    }
    launch.environment.push_back("KESTRA_DECISION_TOOL=" + UnreachableWebhook());
    RunningDoor door(launch);
    Screen screen(door, false);
    ASSERT_TRUE(screen.Shows(4, "Ann Able")) << door.Errors();
    door.Send("\r");
    ASSERT_TRUE(screen.Shows(23, "Esc back"));
    door.Send("a");
    ASSERT_TRUE(screen.Shows(21, "Accepted: a word to the applicant"));
    door.Send("\r");
    ASSERT_TRUE(screen.Shows(22, "Accepted. The decision tool did not apply it: see the log."));
    EXPECT_TRUE(screen.Shows(3, "State accepted (not applied) by ")) << screen.Row(3);
    door.Send("\x1b");
    ASSERT_TRUE(screen.Shows(1, "Applications"));
    // The list marks it, and says what the mark means.
    const int row = screen.Find("accepted!");
    ASSERT_NE(row, 0) << screen.Row(4);
    EXPECT_NE(screen.Row(row).find("Ann Able"), std::string::npos) << screen.Row(row);
    EXPECT_TRUE(screen.Shows(22, "(! not applied by the decision tool)")) << screen.Row(22);
    door.Send("\x1b");
    EXPECT_EQ(door.WaitForExit(), 0);
    // At the door's own terminal the sysop sees it too; a caller never does.
    if (review.fromACall) {
      EXPECT_EQ(door.Received().find("Failed to connect"), std::string::npos);
    }
    EXPECT_EQ(LoggedTexts(door_.Read("kestra.log"), review.loggedAs, "decision tool said"),
              UnreachableWebhookSaid());
    EXPECT_EQ(Open().Get("ann")->applied, std::optional<bool>(false));
  }
}

// The applicant's next call: John Smith, user 7 on the DOOR32.SYS, has an
// accepted member application and an asked artist one; another John Smith,
// user 8, was declined for the co-sysop form.
class ApplicantTold : public Review {
 protected:
  void SeedJohns() {
    Register book = Open();
    ASSERT_TRUE(book.Submit(Application("mine1", "John Smith", "7", 1, "Member application", 2)));
    ASSERT_TRUE(book.Submit(Application("mine3", "John Smith", "7", 3, "Artist and musician", 1)));
    ASSERT_TRUE(book.Submit(Application("other", "John Smith", "8", 2, "Co-sysop application", 1)));
    ASSERT_TRUE(book.Decide("mine1", ApplicationState::kAccepted, "Welcome aboard", "Sam"));
    ASSERT_TRUE(book.Decide("mine3", ApplicationState::kAsked, "Which tracker do you use?", "Sam"));
    ASSERT_TRUE(book.Decide("other", ApplicationState::kDeclined, "Not you, the other", "Sam"));
  }

  Launch JohnCalls() {
    Launch launch = CallWith("DOOR32.SYS", kDoor32Socket);
    launch.line = LineKind::kSocket;
    return launch;
  }

  // The menu's caption rows (the example's) and whether each is dimmed.
  static void ExpectMenu(Screen& screen, const std::vector<bool>& dimmed) {
    const int rows[] = {12, 14, 16};
    for (std::size_t i = 0; i < dimmed.size(); ++i) {
      EXPECT_EQ(screen.Attribute(rows[i], 28) == 0x08, dimmed[i]) << "form " << i + 1;
    }
  }
};

TEST_F(ApplicantTold, EachUnseenDecisionOnceThenTheMenuHoldsTheFormsBack) {
  SeedJohns();
  door_.Write("decided.ans", "\x1b[2;1HTHE SYSOP HAS DECIDED");
  {
    RunningDoor door(JohnCalls());
    Screen screen(door, false);
    ASSERT_TRUE(door.WaitFor("THE SYSOP HAS DECIDED")) << door.Errors();
    ASSERT_TRUE(door.WaitFor("Your application: Member application"));
    ASSERT_TRUE(door.WaitFor("Sent:             " + kestra::ShownTime(FinishedDaysAgo(2))));
    ASSERT_TRUE(door.WaitFor("Decision:         "));
    ASSERT_TRUE(door.WaitFor("accepted"));
    ASSERT_TRUE(door.WaitFor("The sysop's words: Welcome aboard"));
    ASSERT_TRUE(door.WaitFor(kPrompt));
    door.Send("\r");
    ASSERT_TRUE(door.WaitFor("THE SYSOP HAS DECIDED"));
    ASSERT_TRUE(door.WaitFor("Your application: Artist and musician"));
    ASSERT_TRUE(door.WaitFor("the sysop has a question"));
    ASSERT_TRUE(door.WaitFor("The sysop asks: Which tracker do you use?"));
    ASSERT_TRUE(door.WaitFor("Your answer:"));
    door.Send("Renoise\r");
    ASSERT_TRUE(door.WaitFor(kPrompt));
    door.Send("\r");
    ASSERT_TRUE(door.WaitFor(kMenuShown));
    door.Pump(100);
    // The other John Smith's decision is not this caller's.
    EXPECT_EQ(door.Received().find("Not you, the other"), std::string::npos);
    std::size_t screens = 0;
    for (std::size_t at = 0; (at = door.Received().find("Decision:", at)) != std::string::npos;
         ++at) {
      ++screens;
    }
    EXPECT_EQ(screens, 2u);
    // Accepted and asked (now pending again) are held back; the other's
    // declined form is open to this caller.
    ExpectMenu(screen, {true, false, true});
    door.HangUp();
    EXPECT_EQ(door.WaitForExit(), 0);
  }
  Register book = Open();
  EXPECT_TRUE(book.Get("mine1")->shown);
  EXPECT_FALSE(book.Get("other")->shown);
  kestra::Result<RegisteredApplication> asked = book.Get("mine3");
  EXPECT_EQ(asked->state, ApplicationState::kPending);
  const auto history = book.History("mine3");
  ASSERT_TRUE(history.ok());
  // The question was shown, then answered: the sysop reads it in that order.
  std::vector<std::string> lastEvents;
  for (const kestra::RegisterEvent& event : history.value()) {
    lastEvents.push_back(std::string(kestra::EventName(event.kind)) + ": " + event.detail);
  }
  ASSERT_GE(lastEvents.size(), 2u);
  lastEvents.erase(lastEvents.begin(), lastEvents.end() - 2);
  EXPECT_EQ(lastEvents[0].substr(0, lastEvents[0].find(':')),
            kestra::EventName(kestra::RegisterEventKind::kShown));
  EXPECT_EQ(lastEvents[1],
            std::string(kestra::EventName(kestra::RegisterEventKind::kAnswered)) + ": Renoise");

  // The next call goes straight to the menu: every decision has been seen.
  RunningDoor again(JohnCalls());
  Screen screen(again, false);
  ASSERT_TRUE(again.WaitFor(kMenuShown));
  again.Pump(100);
  EXPECT_EQ(again.Received().find("Decision:"), std::string::npos);
  ExpectMenu(screen, {true, false, true});
  again.HangUp();
  EXPECT_EQ(again.WaitForExit(), 0);
}

// Where nobody is told: the sysop turned it off, or the call is the sysop's
// own (no drop file: nobody's).
struct UntoldCase {
  const char* name;
  std::function<Launch(ApplicantTold&)> launch;
};

class Untold : public ApplicantTold, public ::testing::WithParamInterface<UntoldCase> {
 public:
  Launch Call() { return JohnCalls(); }
  Launch Local() {
    Launch launch;
    launch.directory = door_.path();
    return launch;
  }
};

TEST_P(Untold, NoDecisionScreenAndNoFormHeldBack) {
  SeedJohns();
  const Launch launch = GetParam().launch(*this);
  RunningDoor door(launch);
  // A local call's screen is the console's, in UTF-8.
  Screen screen(door, launch.arguments.empty());
  // The indicator is the menu's last stroke; the bar stands on form 1.
  ASSERT_TRUE(screen.Shows(21, "[1]")) << door.Errors() << screen.Row(21);
  door.Pump(200);
  EXPECT_EQ(door.Received().find("Decision:"), std::string::npos);
  ExpectMenu(screen, {false, false, false});
  door.HangUp();
  EXPECT_EQ(door.WaitForExit(), 0);
  EXPECT_FALSE(Open().Get("mine1")->shown);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Untold,
    ::testing::Values(UntoldCase{"StatusTurnedOff",
                                 [](ApplicantTold& test) {
                                   Launch launch = static_cast<Untold&>(test).Call();
                                   launch.environment.push_back("KESTRA_APPLICANT_STATUS=0");
                                   return launch;
                                 }},
                      UntoldCase{
                          "LocalCallIsNobodys",
                          [](ApplicantTold& test) { return static_cast<Untold&>(test).Local(); }}),
    [](const ::testing::TestParamInfo<UntoldCase>& test) { return test.param.name; });

}  // namespace
