// The data directory's outbox on real folders: entries made whole and
// private, their lock held across processes, and what is refused.
#include "platform/outbox.h"
#include "tests/support/fd_reading.h"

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
    OutboxEntry entry;
    std::string error;
    ASSERT_TRUE(WriteOutboxEntry(data_.string(), id, kFiles, entry, error)) << error;
  }

  fs::path data_;
};

TEST(ApplicationId, TimePidCountAndRandomInASafeAlphabet) {
  std::set<std::string> ids;
  for (int count : {1, 2, 2, 17}) {
    const std::string id = NewApplicationId(count);
    EXPECT_TRUE(std::regex_match(
        id, std::regex("[0-9]{8}T[0-9]{6}Z-" + std::to_string(getpid()) + "-" +
                       std::to_string(count) + "-[0-9A-Za-z]{8}")))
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
  OutboxEntry entry;
  std::string error;
  ASSERT_TRUE(WriteOutboxEntry(data_.string() + "/", "A-1", kFiles, entry, error)) << error;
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
    std::string bytes;
    EXPECT_TRUE(entry.Read(file.name, bytes, error)) << error;
    EXPECT_EQ(bytes, file.bytes);
  }

  OutboxEntry other;
  std::string why;
  EXPECT_EQ(OpenOutboxEntry(data_.string(), "A-1", other, why), OutboxOpen::kBusy);
  entry.Release();
  EXPECT_EQ(OpenOutboxEntry(data_.string(), "A-1", other, why), OutboxOpen::kOpened) << why;
  ASSERT_TRUE(other.Remove(error)) << error;
  EXPECT_TRUE(fs::is_empty(Outbox()));
  EXPECT_EQ(OpenOutboxEntry(data_.string(), "A-1", other, why), OutboxOpen::kGone);
}

// A mail tool that inherited the lock keeps the entry from everyone else,
// even once the door that started it is gone.
TEST_F(OutboxTest, LockLivesInAProcessThatInheritedIt) {
  OutboxEntry entry;
  std::string error;
  ASSERT_TRUE(WriteOutboxEntry(data_.string(), "B-1", kFiles, entry, error)) << error;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t tool = fork();
  ASSERT_GE(tool, 0);
  if (tool == 0) {
    close(ready[0]);
    const int kept = dup(entry.LockDescriptor());  // as the spawn hands it on
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(kept >= 0 ? 0 : 1);
  }
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  entry.Release();  // the door is gone

  OutboxEntry other;
  std::string why;
  EXPECT_EQ(OpenOutboxEntry(data_.string(), "B-1", other, why), OutboxOpen::kBusy);
  kill(tool, SIGKILL);
  waitpid(tool, nullptr, 0);
  EXPECT_EQ(OpenOutboxEntry(data_.string(), "B-1", other, why), OutboxOpen::kOpened) << why;
}

TEST_F(OutboxTest, UntrustedEntriesAreRefused) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& entry)> spoil;
    std::string why;
    bool needsRoot = false;
  } cases[] = {
      {"folder writable by its group",
       [](const fs::path& entry) { chmod(entry.c_str(), 0770); }, "writable by others"},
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
    OutboxEntry entry;
    std::string why;
    EXPECT_EQ(OpenOutboxEntry(data_.string(), "C-1", entry, why), OutboxOpen::kRefused);
    EXPECT_EQ(why, c.why);
    EXPECT_FALSE(entry.Held());
  }
}

TEST_F(OutboxTest, OutboxOfOthersIsNeitherWrittenNorRead) {
  fs::create_directory(Outbox());
  chmod(Outbox().c_str(), 0777);
  OutboxEntry entry;
  std::string error;
  EXPECT_FALSE(WriteOutboxEntry(data_.string(), "D-1", kFiles, entry, error));
  EXPECT_EQ(error, "outbox " + Outbox().string() + " refused: writable by others");
  EXPECT_TRUE(fs::is_empty(Outbox()));
  std::vector<std::string> ids;
  EXPECT_FALSE(PendingApplicationIds(data_.string(), ids, error));
  EXPECT_NE(error.find("writable by others"), std::string::npos) << error;
}

TEST_F(OutboxTest, AnEntryThatCannotBeWrittenLeavesNothing) {
  struct Case {
    const char* name;
    std::function<void(OutboxTest&)> arrange;
    std::string id;
    std::string error;  // part of it
  } cases[] = {
      {"no such data directory", [](OutboxTest& t) { fs::remove_all(t.data_); }, "E-1",
       "No such file or directory"},
      {"a file where the outbox goes",
       [](OutboxTest& t) { std::ofstream(t.Outbox()) << "x"; }, "E-1", "refused: not a folder"},
      {"the id is taken", [](OutboxTest& t) { t.Write("E-1"); }, "E-1", "E-1: File exists"},
      {"not an id", [](OutboxTest&) {}, "../E-1", "is no application id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(data_);
    fs::remove_all(Outbox());
    c.arrange(*this);
    const bool hadOutbox = fs::is_directory(Outbox());
    const std::vector<std::string> before = hadOutbox ? NamesIn(Outbox()) : std::vector<std::string>{};
    OutboxEntry entry;
    std::string error;
    EXPECT_FALSE(WriteOutboxEntry(data_.string(), c.id, kFiles, entry, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_FALSE(entry.Held());
    if (hadOutbox) {
      EXPECT_EQ(NamesIn(Outbox()), before);
    }
  }
}

TEST_F(OutboxTest, PendingIdsOldestFirstWithoutUnfinishedFolders) {
  std::vector<std::string> ids;
  std::string error;
  EXPECT_TRUE(PendingApplicationIds(data_.string(), ids, error)) << "no outbox: none pending";
  EXPECT_TRUE(ids.empty());
  for (const char* id : {"20261231T020000Z-9-1-b", "20261230T235959Z-7-1-a", "20261231T020000Z-8-2-c"}) {
    Write(id);
  }
  fs::create_directory(Outbox() / ".tmp-20261229T000000Z-1-1-x");
  EXPECT_TRUE(PendingApplicationIds(data_.string(), ids, error)) << error;
  EXPECT_EQ(ids, (std::vector<std::string>{"20261230T235959Z-7-1-a", "20261231T020000Z-8-2-c",
                                           "20261231T020000Z-9-1-b"}));
}

TEST_F(OutboxTest, UnfinishedFoldersGoOnceUnlockedAndAnHourOld) {
  Write("F-1");
  const auto make = [&](const std::string& name, int ageSeconds) {
    const fs::path folder = Outbox() / (".tmp-" + name);
    fs::create_directory(folder);
    std::ofstream(folder / "post.dat") << "half";
    const timespec times[2] = {{time(nullptr) - ageSeconds, 0}, {time(nullptr) - ageSeconds, 0}};
    utimensat(AT_FDCWD, folder.c_str(), times, 0);
    return folder;
  };
  make("old", 3700);
  make("new", 60);
  const fs::path busy = make("busy", 3700);
  const int held = open(busy.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  EXPECT_EQ(RemoveAbandonedEntries(data_.string(), 3600), 1);
  EXPECT_EQ(NamesIn(Outbox()), (std::vector<std::string>{".tmp-busy", ".tmp-new", "F-1"}));
  close(held);
  EXPECT_EQ(RemoveAbandonedEntries(data_.string(), 3600), 1);
  EXPECT_EQ(NamesIn(Outbox()), (std::vector<std::string>{".tmp-new", "F-1"}));
}

}  // namespace
}  // namespace kestra
