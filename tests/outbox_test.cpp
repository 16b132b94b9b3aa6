// The data directory's outbox on real folders: entries made whole and
// private, their lock held across processes, and what is refused.
#include "platform/outbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fd_reading.h"

namespace kestra {
namespace {

namespace fs = std::filesystem;

using ::kestra::testing::Slurp;

std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A tool that inherited the lock through that descriptor and runs until it
// is killed.
pid_t ToolHolding(int lockDescriptor) {
  int ready[2];
  EXPECT_EQ(pipe(ready), 0);
  const pid_t tool = fork();
  EXPECT_GE(tool, 0);
  if (tool == 0) {
    close(ready[0]);
    const int kept = dup(lockDescriptor);  // as the spawn hands it on
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(kept >= 0 ? 0 : 1);
  }
  close(ready[1]);
  char byte;
  EXPECT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  return tool;
}

const std::vector<OutboxFile> kFiles = {{"post.dat", "answers\r\n\xB3 box\r\n"},
                                        {"application.json", "{}"}};

class OutboxTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestra-outbox-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    data_ = fs::canonical(pattern);
  }
  void TearDown() override { fs::remove_all(data_); }

  fs::path Outbox() const { return data_ / "outbox"; }

  // Writes an entry of that id and lets it go.
  void Write(const std::string& id) {
    const Result<OutboxEntry> entry = WriteOutboxEntry(data_.string(), id, kFiles);
    ASSERT_TRUE(entry) << entry.failure().text;
  }

  // The kind of failure opening that entry gives; kOpened when it opens.
  static constexpr int kOpened = -1;
  int OpenKind(const std::string& id) const {
    const Result<OutboxEntry> entry = OpenOutboxEntry(data_.string(), id);
    return entry ? kOpened : static_cast<int>(entry.failure().kind);
  }

  fs::path data_;
};

TEST(ApplicationId, TimePidCountAndRandomInASafeAlphabet) {
  std::set<std::string> ids;
  for (int count : {1, 2, 2, 17}) {
    const std::string id = NewApplicationId(count);
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9]{8}T[0-9]{6}Z-" + std::to_string(getpid()) +
                                                "-" + std::to_string(count) + "-[0-9A-Za-z]{8}")))
        << id;
    EXPECT_TRUE(IsApplicationId(id));
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 4u) << "the same count in the same second still differs";
  for (const char* name : {"", ".tmp-x", "a/b", "..", "a b", "x\n"}) {
    EXPECT_FALSE(IsApplicationId(name)) << name;
  }
}

TEST_F(OutboxTest, EntryIsWholePrivateAndLockedWhileHeld) {
  Result<OutboxEntry> written = WriteOutboxEntry(data_.string() + "/", "A-1", kFiles);
  ASSERT_TRUE(written) << written.failure().text;
  OutboxEntry& entry = written.value();
  EXPECT_TRUE(entry.Held());
  EXPECT_EQ(entry.Id(), "A-1");
  EXPECT_EQ(entry.Folder(), (Outbox() / "A-1").string());
  EXPECT_EQ(NamesIn(Outbox()), std::vector<std::string>{"A-1"}) << "no unfinished folder left";
  EXPECT_EQ(fs::status(Outbox()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(Outbox() / "A-1").permissions(), fs::perms::owner_all);
  for (const OutboxFile& file : kFiles) {
    EXPECT_EQ(Slurp(Outbox() / "A-1" / file.name), file.bytes);
    EXPECT_EQ(fs::status(Outbox() / "A-1" / file.name).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    const Result<std::string> bytes = entry.Read(file.name);
    ASSERT_TRUE(bytes) << bytes.failure().text;
    EXPECT_EQ(bytes.value(), file.bytes);
  }
  EXPECT_EQ(entry.Read("details.txt").failure().kind, FailureKind::kGone);

  EXPECT_EQ(OpenKind("A-1"), static_cast<int>(FailureKind::kBusy));
  entry.Release();
  Result<OutboxEntry> other = OpenOutboxEntry(data_.string(), "A-1");
  ASSERT_TRUE(other) << other.failure().text;
  const Result<Done> removed = other->Remove();
  ASSERT_TRUE(removed) << removed.failure().text;
  EXPECT_FALSE(other->Held());
  EXPECT_TRUE(fs::is_empty(Outbox()));
  EXPECT_EQ(OpenKind("A-1"), static_cast<int>(FailureKind::kGone));
}

// A mail tool that inherited the lock keeps the entry from everyone else,
// even once the door that started it is gone.
TEST_F(OutboxTest, LockLivesInAProcessThatInheritedIt) {
  Result<OutboxEntry> written = WriteOutboxEntry(data_.string(), "B-1", kFiles);
  ASSERT_TRUE(written) << written.failure().text;
  OutboxEntry& entry = written.value();
  pid_t tool = -1;
  ASSERT_NO_FATAL_FAILURE(tool = ToolHolding(entry.LockDescriptor()));
  entry.Release();  // the door is gone

  EXPECT_EQ(OpenKind("B-1"), static_cast<int>(FailureKind::kBusy));
  kill(tool, SIGKILL);
  waitpid(tool, nullptr, 0);
  EXPECT_EQ(OpenKind("B-1"), kOpened);
}

TEST_F(OutboxTest, UntrustedEntriesAreRefused) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& entry)> spoil;
    std::string why;
    bool needsRoot = false;
  } cases[] = {
      {"folder writable by its group", [](const fs::path& entry) { chmod(entry.c_str(), 0770); },
       "writable by others"},
      {"file writable by others",
       [](const fs::path& entry) { chmod((entry / "post.dat").c_str(), 0606); },
       "post.dat: writable by others"},
      {"file is a link",
       [](const fs::path& entry) {
         fs::remove(entry / "post.dat");
         fs::create_symlink("/etc/passwd", entry / "post.dat");
       },
       "post.dat: a link"},
      {"folder is a link",
       [](const fs::path& entry) {
         fs::rename(entry, entry.string() + "-real");
         fs::create_directory_symlink(entry.string() + "-real", entry);
       },
       "a link"},
      {"folder of another user",
       [](const fs::path& entry) { (void)!chown(entry.c_str(), 65534, 65534); },
       "not owned by the door's user", true},
      {"file of another user",
       [](const fs::path& entry) { (void)!chown((entry / "post.dat").c_str(), 65534, 65534); },
       "post.dat: not owned by the door's user", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;  // only root can give a file away
    fs::remove_all(Outbox());
    Write("C-1");
    c.spoil(Outbox() / "C-1");
    const Result<OutboxEntry> entry = OpenOutboxEntry(data_.string(), "C-1");
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.failure().kind, FailureKind::kRefused);
    EXPECT_EQ(entry.failure().text, c.why);
  }
}

TEST_F(OutboxTest, OutboxOfOthersIsNeitherWrittenNorRead) {
  fs::create_directory(Outbox());
  chmod(Outbox().c_str(), 0777);
  const Result<OutboxEntry> entry = WriteOutboxEntry(data_.string(), "D-1", kFiles);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.failure().kind, FailureKind::kRefused);
  EXPECT_EQ(entry.failure().text, "outbox " + Outbox().string() + " refused: writable by others");
  EXPECT_TRUE(fs::is_empty(Outbox()));
  const Result<std::vector<std::string>> ids = PendingApplicationIds(data_.string());
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.failure().kind, FailureKind::kRefused);
  EXPECT_NE(ids.failure().text.find("writable by others"), std::string::npos);
}

TEST_F(OutboxTest, AnEntryThatCannotBeWrittenLeavesNothing) {
  struct Case {
    const char* name;
    std::function<void(OutboxTest&)> arrange;
    std::string id;
    std::string error;  // part of it
    FailureKind kind;
  } cases[] = {
      {"no such data directory", [](OutboxTest& t) { fs::remove_all(t.data_); }, "E-1",
       "No such file or directory", FailureKind::kGone},
      {"a file where the outbox goes", [](OutboxTest& t) { std::ofstream(t.Outbox()) << "x"; },
       "E-1", "refused: not a folder", FailureKind::kRefused},
      {"the id is taken", [](OutboxTest& t) { t.Write("E-1"); }, "E-1", "E-1: File exists",
       FailureKind::kFailed},
      {"not an id", [](OutboxTest&) {}, "../E-1", "is no application id", FailureKind::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(data_);
    fs::remove_all(Outbox());
    c.arrange(*this);
    const bool hadOutbox = fs::is_directory(Outbox());
    const std::vector<std::string> before =
        hadOutbox ? NamesIn(Outbox()) : std::vector<std::string>{};
    const Result<OutboxEntry> entry = WriteOutboxEntry(data_.string(), c.id, kFiles);
    ASSERT_FALSE(entry);
    EXPECT_NE(entry.failure().text.find(c.error), std::string::npos) << entry.failure().text;
    EXPECT_EQ(entry.failure().kind, c.kind);
    if (hadOutbox) {
      EXPECT_EQ(NamesIn(Outbox()), before);
    }
  }
}

TEST_F(OutboxTest, PendingIdsOldestFirstWithoutUnfinishedFolders) {
  Result<std::vector<std::string>> ids = PendingApplicationIds(data_.string());
  ASSERT_TRUE(ids) << "no outbox: none pending";
  EXPECT_TRUE(ids->empty());
  for (const char* id :
       {"20261231T020000Z-9-1-b", "20261230T235959Z-7-1-a", "20261231T020000Z-8-2-c"}) {
    Write(id);
  }
  fs::create_directory(Outbox() / ".tmp-20261229T000000Z-1-1-x");
  fs::create_directory(Outbox() / ".done-20261229T000000Z-1-1-y");
  ids = PendingApplicationIds(data_.string());
  ASSERT_TRUE(ids) << ids.failure().text;
  EXPECT_EQ(ids.value(),
            (std::vector<std::string>{"20261230T235959Z-7-1-a", "20261231T020000Z-8-2-c",
                                      "20261231T020000Z-9-1-b"}));
}

// A posted entry leaves the outbox in one rename, to a name that is no id,
// before anything in it is deleted; what a tool left in it goes too, but
// nothing a link in it points at.
TEST_F(OutboxTest, APostedEntryIsRenamedAwayThenDeletedWithWhatTheToolLeft) {
  Result<OutboxEntry> written = WriteOutboxEntry(data_.string(), "G-1", kFiles);
  ASSERT_TRUE(written) << written.failure().text;
  const fs::path folder = Outbox() / "G-1";
  const fs::path outside = data_ / "keep-me";
  fs::create_directories(outside / "inner");
  std::ofstream(outside / "inner" / "file") << "the sysop's";
  fs::create_directories(folder / "tool" / "deeper");
  std::ofstream(folder / "tool" / "deeper" / "spool") << "the tool's";
  fs::create_directory_symlink(outside, folder / "tool" / "link");
  fs::create_symlink(outside / "inner" / "file", folder / "file-link");

  // Between the rename and the deletion (a kill, a failing disk) only a
  // .done- folder is left, which no round posts and the tidying removes.
  const int heldElsewhere = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(rename(folder.c_str(), (Outbox() / ".done-G-1").c_str()), 0);
  const Result<std::vector<std::string>> ids = PendingApplicationIds(data_.string());
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->empty());
  ASSERT_EQ(rename((Outbox() / ".done-G-1").c_str(), folder.c_str()), 0);
  close(heldElsewhere);

  const Result<Done> removed = written->Remove();
  ASSERT_TRUE(removed) << removed.failure().text;
  EXPECT_TRUE(fs::is_empty(Outbox()));
  EXPECT_EQ(Slurp(outside / "inner" / "file"), "the sysop's");

  // An entry that is not the one held (renamed away meanwhile) is not taken.
  Result<OutboxEntry> again = WriteOutboxEntry(data_.string(), "G-2", kFiles);
  ASSERT_TRUE(again);
  fs::rename(Outbox() / "G-2", Outbox() / "G-3");
  Write("G-2");
  const Result<Done> wrong = RemovePostedEntry(again->Folder(), again->LockDescriptor());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.failure().kind, FailureKind::kGone);
  EXPECT_EQ(NamesIn(Outbox()), (std::vector<std::string>{"G-2", "G-3"}));
}

// What a process that died left: an unfinished folder that is whole goes
// into place, an incomplete one and a posted one's leftover go; a folder
// still locked, or unfinished and young, is left alone.
TEST_F(OutboxTest, LeftoversAreFinishedWhenWholeAndRemovedWhenNot) {
  Write("F-1");
  const auto make = [&](const std::string& name, int ageSeconds, bool whole) {
    const fs::path folder = Outbox() / name;
    fs::create_directory(folder);
    std::ofstream(folder / "post.dat") << "answers";
    if (whole) std::ofstream(folder / "details.txt") << "id=x\n";
    const timespec times[2] = {{time(nullptr) - ageSeconds, 0}, {time(nullptr) - ageSeconds, 0}};
    utimensat(AT_FDCWD, folder.c_str(), times, 0);
    return folder;
  };
  make(".tmp-whole", 3700, true);
  make(".tmp-torn", 3700, false);
  make(".tmp-young", 60, true);
  make(".done-posted", 60, false);
  const fs::path busy = make(".tmp-busy", 3700, true);
  const int held = open(busy.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::vector<std::string> checked;
  const auto whole = [&](const OutboxEntry& entry) {
    checked.push_back(entry.Id() + " " + fs::path(entry.Folder()).filename().string());
    return entry.Read("details.txt").ok();
  };

  struct Seen {
    std::string name, id;
    Leftover::Fate fate;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  for (const Leftover& leftover : TidyOutbox(data_.string(), 3600, whole)) {
    seen.push_back({leftover.name, leftover.id, leftover.fate});
  }
  EXPECT_EQ(seen, (std::vector<Seen>{{".done-posted", "posted", Leftover::Fate::kRemoved},
                                     {".tmp-torn", "torn", Leftover::Fate::kRemoved},
                                     {".tmp-whole", "whole", Leftover::Fate::kFinished}}));
  EXPECT_EQ(checked, (std::vector<std::string>{"torn .tmp-torn", "whole .tmp-whole"}));
  EXPECT_EQ(NamesIn(Outbox()),
            (std::vector<std::string>{".tmp-busy", ".tmp-young", "F-1", "whole"}));
  EXPECT_EQ(Slurp(Outbox() / "whole" / "post.dat"), "answers");
  close(held);
  ASSERT_EQ(TidyOutbox(data_.string(), 3600, whole).size(), 1u);
  EXPECT_EQ(NamesIn(Outbox()), (std::vector<std::string>{".tmp-young", "F-1", "busy", "whole"}));
}

// A private copy of post.dat is held for as long as the door or a tool that
// inherited its lock lives; one that nobody holds any more (its posting was
// killed) holds a caller's answers and is removed by the next round, and
// nothing else in the data directory is.
TEST_F(OutboxTest, APrivateCopyNobodyHoldsIsRemovedAndAHeldOneKept) {
  Result<PrivateCopy> written = WritePrivateCopy(data_.string(), {"post.dat", "answers"});
  ASSERT_TRUE(written) << written.failure().text;
  const fs::path folder = fs::path(written->Path()).parent_path();
  EXPECT_EQ(folder.parent_path(), data_);
  EXPECT_EQ(Slurp(written->Path()), "answers");

  // The door holds it, then only its tool, which outlives the door.
  EXPECT_EQ(CountAbandonedPrivateCopies(data_.string()), 0u);
  EXPECT_TRUE(TidyPrivateCopies(data_.string()).empty());
  pid_t tool = -1;
  ASSERT_NO_FATAL_FAILURE(tool = ToolHolding(written->LockDescriptor()));
  // A door killed with kill -9 runs no destructor: only its descriptor goes
  // (replaced here, so that the copy's own end later closes nothing else).
  const int null = open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  ASSERT_EQ(dup2(null, written->LockDescriptor()), written->LockDescriptor());
  close(null);
  EXPECT_TRUE(TidyPrivateCopies(data_.string()).empty());
  EXPECT_TRUE(fs::exists(written->Path()));

  // Left beside it: what is no copy of the door user's own.
  fs::create_directory(data_ / "elsewhere");
  fs::create_directory_symlink(data_ / "elsewhere", data_ / ".kestra-post-link");
  std::ofstream(data_ / ".kestra-post-file") << "not a folder";
  fs::create_directory(data_ / "kestra-post-other");

  kill(tool, SIGKILL);
  waitpid(tool, nullptr, 0);
  EXPECT_EQ(CountAbandonedPrivateCopies(data_.string()), 1u);
  const std::vector<Leftover> removed = TidyPrivateCopies(data_.string());
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].name, folder.filename().string());
  EXPECT_EQ(removed[0].fate, Leftover::Fate::kRemoved);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(NamesIn(data_), (std::vector<std::string>{".kestra-post-file", ".kestra-post-link",
                                                      "elsewhere", "kestra-post-other"}));
  EXPECT_EQ(CountAbandonedPrivateCopies(data_.string()), 0u);
}

}  // namespace
}  // namespace kestra
