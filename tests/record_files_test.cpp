// The answer records, the two record files and the data directory lock that
// keeps two nodes apart.
#include "app/forms/record_files.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/linux/host.h"
#include "platform/record_file.h"
#include "tests/support/fd_reading.h"

namespace kestra {
namespace {

namespace fs = std::filesystem;

using ::kestra::testing::Slurp;

// The stream is a temporary, so it is flushed and closed before the call returns and the bytes can
// be read back at once. Opening without an append flag empties an existing file, so a second call
// on the same path resets it.
void Put(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class TempDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters in place, so the pattern has to be
    // a writable string, and only after the call does it hold the directory's real path.
    std::string pattern = (fs::temp_directory_path() / "kestra-records-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string At(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST(AnswerRecord, SixLinesByteForByte) {
  const std::string answer55(55, 'x');
  struct Case {
    const char* name;
    int number;
    std::string question;
    std::string answer;
    // The expected bytes are spelled out instead of being built by a helper, so a change in line
    // ends or padding shows. With an empty answer the space after \xB3 is still expected before
    // the line end.
    std::string bytes;
  } cases[] = {
      {.name = "question 3, empty answer",
       .number = 3,
       .question = "Your handle?",
       .answer = "",
       .bytes =
           std::string("\x2E\x0D\x0A\x3A\x20\x33\x2F") + "Your handle?" +
           "\x0D\x0A\xC0\xC4\xC2\xC4\xC4\xC4\x0D\x0A\x20\x20\xB3\x20\x0D\x0A\x20\x20\xC0\x0D\x0A"
           "\x0D\x0A"},
      {.name = "question 12",
       .number = 12,
       .question = "Groups before?",
       .answer = "none",
       .bytes =
           ".\r\n: 12/Groups before?\r\n\xC0\xC4\xC2\xC4\xC4\xC4\r\n  \xB3 none\r\n  \xC0\r\n\r\n"},
      {.name = "55-character answer whole",
       .number = 1,
       .question = "Why?",
       .answer = answer55,
       .bytes = ".\r\n: 1/Why?\r\n\xC0\xC4\xC2\xC4\xC4\xC4\r\n  \xB3 " + answer55 +
                "\r\n  \xC0\r\n\r\n"},
      {.name = "empty question",
       .number = 7,
       .question = "",
       .answer = "a",
       .bytes = ".\r\n: 7/\r\n\xC0\xC4\xC2\xC4\xC4\xC4\r\n  \xB3 a\r\n  \xC0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnswerRecord(c.number, c.question, c.answer), c.bytes) << c.name;
  }
}

using RecordFileTest = TempDirectory;

// Replacing is checked in two stages: Open must leave the nine earlier bytes alone, and Start must
// empty the file. Append mode goes through the same calls, so its old bytes must survive Start as
// well.
TEST_F(RecordFileTest, ReplaceEmptiesOnlyAtStartAppendKeeps) {
  Put(At("r.txt"), "earlier\r\n");
  Put(At("a.txt"), "earlier\r\n");
  RecordFile replace, append;
  ASSERT_TRUE(replace.Open(At("r.txt"), RecordFile::Mode::kReplace));
  ASSERT_TRUE(append.Open(At("a.txt"), RecordFile::Mode::kAppend));
  EXPECT_FALSE(replace.Created());
  EXPECT_EQ(Slurp(At("r.txt")), "earlier\r\n");  // opened, not yet started
  ASSERT_TRUE(replace.Start());
  ASSERT_TRUE(append.Start());
  // The && keeps Sync from running after a failed Write, and the ASSERT then stops the test before
  // it compares file contents.
  ASSERT_TRUE(replace.Write("new\r\n") && replace.Sync());
  ASSERT_TRUE(append.Write("new\r\n") && append.Sync());
  replace.Close();
  append.Close();
  EXPECT_EQ(Slurp(At("r.txt")), "new\r\n");
  EXPECT_EQ(Slurp(At("a.txt")), "earlier\r\nnew\r\n");
}

// Both files are opened in replace mode but never started, so the old one still has its text when
// Discard is called. The difference between the two outcomes rests on Created: true for new.txt,
// whose name was free, and not for old.txt.
TEST_F(RecordFileTest, DiscardRemovesOnlyAFileItCreated) {
  Put(At("old.txt"), "kept");
  RecordFile made, existing;
  ASSERT_TRUE(made.Open(At("new.txt"), RecordFile::Mode::kReplace));
  ASSERT_TRUE(existing.Open(At("old.txt"), RecordFile::Mode::kReplace));
  EXPECT_TRUE(made.Created());
  made.Discard();
  existing.Discard();
  EXPECT_FALSE(fs::exists(At("new.txt")));
  EXPECT_EQ(Slurp(At("old.txt")), "kept");
}

TEST_F(RecordFileTest, WholeFilesWrittenOverAndReadBack) {
  // The old text is 36 bytes and its replacement 7, so a write that failed to shorten the file
  // would leave a tail that the read below would find.
  Put(At("marker.txt"), "a longer text from an earlier call\r\n");
  std::string error;
  ASSERT_TRUE(WriteWholeFile(At("marker.txt"), "short\r\n", error));
  // The length is given because a string built from the bare literal would end at the leading NUL
  // and be empty. The pair checks that neither NUL nor 0xFF is changed on the way to the disk and
  // back.
  ASSERT_TRUE(WriteWholeFile(At("new.txt"), std::string("\0\xFF", 2), error));
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(At("marker.txt"), bytes, error));
  EXPECT_EQ(bytes, "short\r\n");
  // bytes still holds the seven characters of the first read. Expecting exactly two afterwards
  // shows that ReadWholeFile replaces the content of its output string and does not add to it.
  ASSERT_TRUE(ReadWholeFile(At("new.txt"), bytes, error));
  EXPECT_EQ(bytes, std::string("\0\xFF", 2));
  EXPECT_FALSE(WriteWholeFile(At("nowhere/x.txt"), "x", error));
  EXPECT_EQ(error, "No such file or directory");
}

// The directory case expects "is a directory" with a small i, which differs from the C library's
// "Is a directory", so the comparison is tied to the exact wording and not just to the kind of
// error.
TEST_F(RecordFileTest, OpenFailuresCarryTheSystemsReason) {
  fs::create_directory(dir_ / "folder");
  struct Case {
    const char* name;
    std::string path;
    const char* error;
  } cases[] = {
      {"missing directory", At("nowhere/x.txt"), "No such file or directory"},
      {"a directory", At("folder"), "is a directory"},
  };
  for (const auto& c : cases) {
    RecordFile file;
    EXPECT_FALSE(file.Open(c.path, RecordFile::Mode::kAppend)) << c.name;
    EXPECT_EQ(file.Error(), c.error) << c.name;
    EXPECT_FALSE(file.IsOpen()) << c.name;
  }
}

// Applications are private: a file the door creates is the owner's alone,
// whatever the umask lets through; a file that exists keeps its mode.
TEST_F(RecordFileTest, NewFilesAreTheOwnersOnlyExistingOnesKeepTheirMode) {
  // Under this mask a file created with 0666 would end up as 0644, readable by others. An outcome
  // of 0600 therefore has to come from the mode asked for at creation. The mask belongs to the
  // whole process, which is why the old one is put back at the end.
  const mode_t savedMask = umask(022);
  Put(At("existing.txt"), "");
  // The mode is set explicitly so that the last check for this file does not depend on how Put
  // created it. Opening and starting it in replace mode must then leave 0644 in place.
  fs::permissions(At("existing.txt"), static_cast<fs::perms>(0644));
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> create;
    std::string file;
    mode_t mode;
  } cases[] = {
      {.name = "result file appended to",
       .create =
           [](const std::string& path) {
             RecordFile file;
             return file.Open(path, RecordFile::Mode::kAppend);
           },
       .file = "result.txt",
       .mode = 0600},
      {.name = "post.dat written anew",
       .create =
           [](const std::string& path) {
             RecordFile file;
             return file.Open(path, RecordFile::Mode::kReplace) && file.Start();
           },
       .file = "post.dat",
       .mode = 0600},
      {.name = "the node marker",
       .create =
           [](const std::string& path) {
             std::string error;
             return WriteWholeFile(path, "Applying to KX\r\n", error);
           },
       .file = "userdoes.1",
       .mode = 0600},
      {.name = "an existing file keeps its mode",
       .create =
           [](const std::string& path) {
             RecordFile file;
             return file.Open(path, RecordFile::Mode::kReplace) && file.Start();
           },
       .file = "existing.txt",
       .mode = 0644},
      {.name = "a missing screen is created as before, for anyone to read",
       .create = CreateFileIfMissing,
       .file = "menu.ans",
       .mode = 0644},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.create(At(c.file))) << c.name;
    struct stat info {};
    ASSERT_EQ(stat(At(c.file).c_str(), &info), 0) << c.name;
    // st_mode also carries the file type, so it is masked down to the nine permission bits before
    // the comparison.
    EXPECT_EQ(info.st_mode & 0777, c.mode) << c.name;
  }
  umask(savedMask);
}

// A world-writable door directory: anyone may plant a link there that points
// at a file of the BBS's user. Such a link is refused as an unwritable file
// would be; a link of the door's own user (or root) is followed, but nothing
// is ever created through a link that points nowhere.
TEST_F(RecordFileTest, LinksAreFollowedOnlyWhenTheDoorsUserOrRootOwnsThem) {
  fs::create_directory(dir_ / "open");
  fs::permissions(dir_ / "open", static_cast<fs::perms>(01777));
  Put(At("victim"), "the BBS user's own file\n");
  // lchown changes the link itself where chown would change its target, and a group of -1 leaves
  // the group as it is. The link is created even when the change of owner fails, so callers must
  // look at the result before they treat it as somebody else's.
  const auto plant = [&](const std::string& name, const std::string& target, uid_t owner) {
    const std::string link = At("open/" + name);
    fs::create_symlink(target, link);
    return lchown(link.c_str(), owner, static_cast<gid_t>(-1)) == 0;
  };
  constexpr uid_t kSomeoneElse = 65534;
  // If the test itself runs under that user id, the link would count as its own, so nothing is
  // planted. For an ordinary user lchown to another id fails, and planted is false in that case
  // too.
  const bool planted = geteuid() != kSomeoneElse && plant("foreign", At("victim"), kSomeoneElse);
  ASSERT_TRUE(plant("own", At("victim"), geteuid()));
  ASSERT_TRUE(plant("dangling", At("nothing-here"), geteuid()));
  // A relative target is resolved from the directory that holds the link, so "../victim" inside
  // open/ leads to the same file as the absolute link above.
  ASSERT_TRUE(plant("relative", "../victim", geteuid()));

  struct Opener {
    const char* name;
    std::function<bool(const std::string& path, std::string& error)> open;
  } openers[] = {
      {"result file appended",
       [](const std::string& path, std::string& error) {
         // The RecordFile dies with the lambda, so its error text is copied out before the return.
         // The write makes a followed link visible in the victim file, which grows by five bytes.
         RecordFile file;
         const bool opened = file.Open(path, RecordFile::Mode::kAppend) && file.Write("more\n");
         error = file.Error();
         return opened;
       }},
      {"post.dat written anew",
       [](const std::string& path, std::string& error) {
         RecordFile file;
         const bool opened = file.Open(path, RecordFile::Mode::kReplace);
         error = file.Error();
         return opened;
       }},
      {"question file read",
       [](const std::string& path, std::string& error) {
         std::string bytes;
         return ReadWholeFile(path, bytes, error);
       }},
      {"node marker written",
       [](const std::string& path, std::string& error) { return WriteWholeFile(path, "", error); }},
  };
  for (const auto& opener : openers) {
    SCOPED_TRACE(opener.name);
    std::string error;
    if (planted) {
      EXPECT_FALSE(opener.open(At("open/foreign"), error));
      EXPECT_EQ(error, "Permission denied");
      // The first 24 characters are the whole original line. They would be gone if an opener had
      // emptied the file before it noticed who owned the link.
      EXPECT_EQ(Slurp(At("victim")).substr(0, 24), "the BBS user's own file\n");
    }
    // The refusal alone is not enough here: an open with a create flag could make the missing
    // target through the link, so the absence of nothing-here is checked after every opener.
    EXPECT_FALSE(opener.open(At("open/dangling"), error));
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_FALSE(fs::exists(At("nothing-here")));
    EXPECT_TRUE(opener.open(At("open/own"), error)) << error;
    EXPECT_TRUE(opener.open(At("open/relative"), error)) << error;
    // Through the two accepted links the append opener has added "more\n" twice, and the marker
    // opener has emptied the file. Restoring the line gives the next opener the same starting
    // point whatever the order of the table.
    Put(At("victim"), "the BBS user's own file\n");
  }
  EXPECT_FALSE(CreateFileIfMissing(At("open/dangling")));
  EXPECT_FALSE(fs::exists(At("nothing-here")));
  // The skip comes last, so without the right to change owners the checks of own, relative and
  // dangling links have still run, and a failure among them still counts.
  if (!planted) GTEST_SKIP() << "only root can plant a link that belongs to another user";
}

using RecordFilesTest = TempDirectory;

// Both files begin with old text, which shows the two modes side by side: result.txt keeps its
// line before the new records, while post.dat holds the new records and nothing else. The second
// record has an empty answer and must still be written.
TEST_F(RecordFilesTest, EachRecordGoesToBothFilesInOrder) {
  Put(At("result.txt"), "old\r\n");
  Put(At("post.dat"), "last caller\r\n");
  RecordFiles files;
  FileProblem problem;
  ASSERT_TRUE(OpenRecordFiles(files, At("result.txt"), At("post.dat"), 1, problem));
  ASSERT_TRUE(StartRecordFiles(files, problem));
  ASSERT_TRUE(WriteAnswerRecord(files, 1, "Name?", "Sam", problem));
  // On the disk before the next field opens.
  EXPECT_EQ(Slurp(At("post.dat")), AnswerRecord(1, "Name?", "Sam"));
  ASSERT_TRUE(WriteAnswerRecord(files, 2, "Age?", "", problem));
  CloseRecordFiles(files);
  const std::string both = AnswerRecord(1, "Name?", "Sam") + AnswerRecord(2, "Age?", "");
  EXPECT_EQ(Slurp(At("result.txt")), "old\r\n" + both);
  EXPECT_EQ(Slurp(At("post.dat")), both);
}

// Neither file exists as a regular file beforehand. Should result.txt have been created before
// post.dat turned out to be a directory, it has to be removed again, or an abandoned call would
// leave an empty file behind.
TEST_F(RecordFilesTest, AFailedOpenLeavesNoNewFileAndNamesTheFile) {
  fs::create_directory(dir_ / "post.dat");  // post.dat cannot be written
  RecordFiles files;
  FileProblem problem;
  EXPECT_FALSE(OpenRecordFiles(files, At("result.txt"), At("post.dat"), 0, problem));
  EXPECT_EQ(problem.what, "post.dat");
  EXPECT_EQ(problem.path, At("post.dat"));
  EXPECT_EQ(problem.error, "is a directory");
  EXPECT_FALSE(fs::exists(At("result.txt")));
}

// Runs body in a child process; the child's exit status is body's result.
pid_t Fork(const std::function<int()>& body) {
  const pid_t pid = fork();
  // _exit ends the child without running exit handlers or flushing stdio buffers inherited from
  // the parent, so the test program's own output and clean-up are not repeated. An exit status
  // keeps eight bits, so body has to return a value from 0 to 255.
  if (pid == 0) _exit(body());
  return pid;
}

// A child killed by a signal yields -1, which no exit status can equal, so a crash is not mistaken
// for a result returned by body.
int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using DirectoryLockTest = TempDirectory;

TEST_F(DirectoryLockTest, OneProcessAtATimeAndReleasedWhenTheHolderEnds) {
  // The two pipes put the steps in a fixed order without sleeps: the child takes the lock and
  // sends a byte, the parent tries and finds it busy, the parent sends a byte back, and the child
  // ends.
  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  const std::string dir = dir_.string();
  const pid_t child = Fork([&] {
    // Each side keeps only its own ends, so a side that dies is seen at once.
    close(fromChild[0]);
    close(toChild[1]);
    DirectoryLock lock;
    if (lock.TryTake(dir) != DirectoryLock::Result::kTaken) return 1;
    char c = 'L';
    if (write(fromChild[1], &c, 1) != 1) return 2;
    if (read(toChild[0], &c, 1) != 1) return 3;  // holds the lock until told
    return 0;                                    // ends without releasing it
  });
  close(fromChild[1]);
  close(toChild[0]);
  char c = 0;
  // This read blocks until the child has the lock. If the child fails first, its end of the pipe
  // closes and the read returns 0, which stops the test instead of hanging it.
  ASSERT_EQ(read(fromChild[0], &c, 1), 1);
  DirectoryLock lock;
  EXPECT_EQ(lock.TryTake(dir), DirectoryLock::Result::kBusy);
  EXPECT_FALSE(lock.Held());
  ASSERT_EQ(write(toChild[1], &c, 1), 1);
  // The child must be gone before the second try, since its end is what frees the lock. The same
  // DirectoryLock object is used again, so a busy answer must not spoil it for later attempts.
  EXPECT_EQ(Wait(child), 0);
  EXPECT_EQ(lock.TryTake(dir), DirectoryLock::Result::kTaken);
  EXPECT_TRUE(lock.Held());
  for (int fd : {toChild[1], fromChild[0]}) close(fd);
}

TEST_F(DirectoryLockTest, AMissingDirectoryFails) {
  DirectoryLock lock;
  // A directory that cannot be opened must be told apart from one that is held: a caller that
  // loops while the result is kBusy would otherwise never stop.
  EXPECT_EQ(lock.TryTake(At("nowhere")), DirectoryLock::Result::kFailed);
  EXPECT_EQ(lock.Error(), "No such file or directory");
}

// Two nodes write whole applications into one result file and post.dat at the
// same time; with the lock each application stays in one piece.
TEST_F(DirectoryLockTest, TwoProcessesLeaveTwoWholeApplications) {
  const std::string dir = dir_.string();
  const std::string result = At("result.txt");
  const std::string post = At("post.dat");
  auto node = [&](const std::string& answer) {
    // The inner lambda copies the paths and the answer, so it does not depend on the argument
    // passed to node still being there when it runs.
    return [=] {
      DirectoryLock lock;
      // The loop repeats for kBusy alone. A kFailed result leaves it as well, and the Held check
      // then turns that into exit status 1.
      while (lock.TryTake(dir) == DirectoryLock::Result::kBusy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (!lock.Held()) return 1;
      // The files are opened after the lock is held, so emptying post.dat cannot hit the other
      // process in the middle of its run. Being declared after the lock, files is also destroyed
      // before it.
      RecordFiles files;
      FileProblem problem;
      if (!OpenRecordFiles(files, result, post, 1, problem)) return 2;
      if (!StartRecordFiles(files, problem)) return 3;
      for (int n = 1; n <= 5; ++n) {
        if (!WriteAnswerRecord(files, n, "Q", answer, problem)) return 4;
        // The pause stretches one application over some 25 milliseconds, which gives the other
        // process ample time to mix its records in if the lock did not hold it back.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return 0;
    };
  };
  const pid_t first = Fork(node("first"));
  const pid_t second = Fork(node("second"));
  EXPECT_EQ(Wait(first), 0);
  EXPECT_EQ(Wait(second), 0);

  auto application = [](const std::string& answer) {
    std::string bytes;
    for (int n = 1; n <= 5; ++n) bytes += AnswerRecord(n, "Q", answer);
    return bytes;
  };
  const std::string a = application("first");
  const std::string b = application("second");
  const std::string stored = Slurp(result);
  EXPECT_TRUE(stored == a + b || stored == b + a);
  const std::string lastPost = Slurp(post);
  EXPECT_TRUE(lastPost == a || lastPost == b);
  // Whoever wrote last must be last in both files. Were the result file to end with "second" and
  // post.dat to hold "first", each file would look whole but the two would disagree.
  EXPECT_EQ(stored.substr(stored.size() - lastPost.size()), lastPost);
}

// Where a record stops fitting: the file size limit, or a file system that is
// full. The child that writes the run ignores SIGXFSZ as the door does; a
// size limit would kill it otherwise.
struct TornRecordCase {
  const char* name;
  // In the child, before the files are opened; false: the case cannot be
  // set up here (why on stderr), and the child ends with kCannotSetUp.
  std::function<bool(const std::string& dir)> limit;
  const char* postDirectory;  // under the temp dir; "" for the temp dir itself
  const char* failedFile;
  const char* error;
};

// The child's exit status otherwise carries 1, 2 or the number of records written, which is at
// most 10, so 100 cannot be confused with any of them.
constexpr int kCannotSetUp = 100;

// A small file system of its own for post.dat, mounted in a mount namespace of
// the child's own, so nothing is left mounted whatever the child does.
bool MountSmallFileSystem(const std::string& where) {
  // The order matters: the process first gets its own mount namespace, then marks every mount
  // private so that nothing spreads back to the parent's, and then mounts. The || stops at the
  // first failure, so perror reports the errno of that call.
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("kestra-test", where.c_str(), "tmpfs", 0, "size=4k") != 0) {
    std::perror("mounting a small tmpfs");
    return false;
  }
  return true;
}

TEST_F(RecordFilesTest, ARecordThatCannotBeWrittenWholeIsCutFromBoth) {
  // Each record about a kilobyte: the fourth goes past either limit.
  const std::string answer(1000, 'a');
  const std::string earlier = AnswerRecord(1, "Earlier?", "yes") + AnswerRecord(2, "More?", "no");
  const TornRecordCase cases[] = {
      {.name = "result file at its size limit",
       .limit =
           [&](const std::string&) {
             // The two earlier records take 41 and 37 bytes and each long one 1031, so the limit
             // is 78 + 3093 + 100 = 3271. The fourth record would end at 4202, yet its first 100
             // bytes fit, which leaves a torn piece to be cut off.
             const rlim_t most = earlier.size() + 3 * AnswerRecord(1, "Q", answer).size() + 100;
             const rlimit limit{most, most};
             return setrlimit(RLIMIT_FSIZE, &limit) == 0;
           },
       .postDirectory = "",
       .failedFile = "result file",
       .error = "File too large"},
      {.name = "post.dat on a full file system",
       .limit = [](const std::string& dir) { return MountSmallFileSystem(dir + "/small"); },
       .postDirectory = "small",
       .failedFile = "post.dat",
       .error = "No space left on device"},
  };
  for (const TornRecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(dir_ / "small");
    Put(At("result.txt"), earlier);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const std::string dir = dir_.string();
    // An empty postDirectory adds no path component, so the first case puts post.dat directly in
    // the temporary directory.
    const std::string post = (dir_ / c.postDirectory / "post.dat").string();
    const pid_t child = Fork([&] {
      close(report[0]);
      const SignalWake wake;
      InstallHostSignalHandlers(wake);
      // The limit goes on in the child, where it cannot affect the test program, and before the
      // files are opened: a post.dat opened before the mount would lie in the directory underneath
      // and never fill up.
      if (!c.limit(dir)) return kCannotSetUp;
      RecordFiles files;
      FileProblem problem;
      if (!OpenRecordFiles(files, At("result.txt"), post, 1, problem) ||
          !StartRecordFiles(files, problem)) {
        return 1;
      }
      int written = 0;
      while (written < 10 && WriteAnswerRecord(files, written + 1, "Q", answer, problem)) ++written;
      // Whatever the child leaves in post.dat is read back through the pipe:
      // a mount of its own is gone with it.
      std::string bytes;
      std::string error;
      ReadWholeFile(post, bytes, error);
      // One line with the failed file and its error comes first, then the raw bytes of post.dat.
      // The parent splits at the first newline, so later newlines inside the records do no harm.
      const std::string text = problem.what + ": " + problem.error + "\n" + bytes;
      if (write(report[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 2;
      return written;
    });
    // While the parent still held its own copy of the write end, the read loop below would never
    // see the end of the data. Reading also comes before Wait, because a child blocked on a full
    // pipe could not exit.
    close(report[1]);
    std::string reported;
    char buffer[4096];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) {
      reported.append(buffer, static_cast<std::size_t>(n));
    }
    close(report[0]);
    const int written = Wait(child);
    fs::remove_all(dir_ / "small");
    fs::remove(At("post.dat"));
    if (written == kCannotSetUp) {
      std::cout << "skipped " << c.name << ": it cannot be set up here\n";
      continue;
    }
    // The codes 1 and 2 for a failed child look like short counts, but either way they are not 3,
    // and the reported text is printed to tell which it was.
    ASSERT_EQ(written, 3) << reported;
    const std::size_t end = reported.find('\n');
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(reported.substr(0, end), std::string(c.failedFile) + ": " + c.error);

    std::string run;
    for (int n = 1; n <= written; ++n) run += AnswerRecord(n, "Q", answer);
    EXPECT_EQ(reported.substr(end + 1), run) << "post.dat";
    const std::string stored = Slurp(At("result.txt"));
    // Only one of the two files ran into its limit, yet both must end after the third record;
    // result.txt is then 78 + 3093 = 3171 bytes long.
    EXPECT_EQ(stored, earlier + run);
    // The earlier application reads back whole, the unfinished one apart.
    const auto applications = ReadApplications(stored);
    // The question numbers in the file run 1, 2, 1, 2, 3, and the new application is expected to
    // begin at the second 1.
    ASSERT_EQ(applications.size(), 2u);
    EXPECT_EQ(applications[0].size(), 2u);
    EXPECT_EQ(applications[1].size(), 3u);
  }
}

}  // namespace
}  // namespace kestra

namespace kestra {
namespace {

// Two runs of a form appended to one result file, the second given up after
// the first answer, read back as the sysop reads them.
TEST(ResultFileReading, ApplicationByApplicationAsUtf8) {
  const std::string file = AnswerRecord(1, "Your handle?", "J\x94rg") +
                           AnswerRecord(2, "Where from?", "") +
                           AnswerRecord(3,
                                        "Why \xAE"
                                        "us\xAF?",
                                        "Art \xB0 music") +
                           AnswerRecord(1, "Your handle?", "Bob");
  const std::vector<std::vector<ReadAnswer>> applications = ReadApplications(file);
  // The numbers run 1, 2, 3, 1, so the lone last record forms an application of its own although
  // its form was never finished.
  ASSERT_EQ(applications.size(), 2u);
  ASSERT_EQ(applications[0].size(), 3u);
  EXPECT_EQ(applications[0][2].questionNumber, 3);
  // ReadApplications hands the bytes back as stored. The conversion shows up in ApplicationsText,
  // where for instance 0x94 becomes U+00F6 and 0xAE becomes U+00AB.
  EXPECT_EQ(applications[0][2].question,
            "Why \xAE"
            "us\xAF?");
  EXPECT_EQ(applications[0][2].answer, "Art \xB0 music");
  EXPECT_EQ(ApplicationsText(file),
            "Application 1\n"
            "  1. Your handle?\n"
            "     J\u00F6rg\n"
            "  2. Where from?\n"
            "     \n"
            "  3. Why \u00ABus\u00BB?\n"
            "     Art \u2591 music\n"
            "\n"
            "Application 2\n"
            "  1. Your handle?\n"
            "     Bob\n");
}

// A file a sysop has edited by hand still shows every line.
TEST(ResultFileReading, LinesThatAreNoRecordAreKept) {
  // The loose line stands before any record, so it becomes an application of its own, and the
  // record numbered 1 after it starts the second. The line's own CR LF does not appear in the
  // text.
  const std::string file = "checked by the sysop\r\n" + AnswerRecord(1, "Name?", "Ann");
  EXPECT_EQ(ApplicationsText(file),
            "Application 1\n  checked by the sysop\n\nApplication 2\n  1. Name?\n     Ann\n");
}

}  // namespace
}  // namespace kestra
