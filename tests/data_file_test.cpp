// The one opener of the door's data files: what is not a regular file is
// refused unopened and named, so nothing put in a file's place can hold the
// door in open().
#include "platform/linux/files/data_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/posix/unique_fd.h"
#include "tests/support/app_door.h"

namespace kestra {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

// A socket file in the directory, as a stray program might leave one.
void BindSocket(const std::string& path, UniqueFd& holder) {
  holder.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
}

TEST(OpenDataFile, WhatIsNoRegularFileIsRefusedUnopenedAndNamed) {
  ScratchDirectory dir;
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
  fs::create_directory(dir.File("folder"));
  fs::create_symlink("/dev/null", dir.File("device"));  // the test's own link: followed
  UniqueFd socketHolder;
  BindSocket(dir.File("socket"), socketHolder);

  const struct {
    const char* name;
    const char* refusal;  // for a data file
    bool streamTaken;     // as the log takes it
  } cases[] = {
      {.name = "pipe", .refusal = "is a named pipe", .streamTaken = true},
      {.name = "folder", .refusal = "is a directory", .streamTaken = false},
      {.name = "device", .refusal = "is a character device", .streamTaken = true},
      {.name = "socket", .refusal = "is a socket", .streamTaken = false},
  };
  const int accesses[] = {O_RDONLY, O_WRONLY | O_APPEND, O_WRONLY | O_TRUNC};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const int access : accesses) {
      for (const bool create : {false, true}) {
        const Result<OpenedFile> opened =
            OpenDataFile(dir.File(c.name), {.access = access, .create = create});
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.failure().text, c.refusal);
      }
    }
    const Result<DataFileLook> look = LookAtDataFile(dir.File(c.name));
    ASSERT_FALSE(look.ok());
    EXPECT_EQ(look.failure().text, c.refusal);
    EXPECT_EQ(LookAtDataFile(dir.File(c.name), true).ok(), c.streamTaken);
  }
  // A pipe the log may be: opened without waiting for a reader (no reader
  // here, so the system says so at once).
  const Result<OpenedFile> log =
      OpenDataFile(dir.File("pipe"), {.access = O_WRONLY | O_APPEND, .streams = true});
  ASSERT_FALSE(log.ok());
  EXPECT_EQ(log.failure().code, ENXIO);
  const Result<OpenedFile> null =
      OpenDataFile(dir.File("device"), {.access = O_WRONLY | O_APPEND, .streams = true});
  EXPECT_TRUE(null.ok());
}

TEST(OpenDataFile, CreatesOnlyWhatIsMissingAndEmptiesOnlyWhatItLookedAt) {
  ScratchDirectory dir;
  const Result<OpenedFile> made =
      OpenDataFile(dir.File("new.txt"), {.access = O_WRONLY | O_APPEND, .create = true});
  ASSERT_TRUE(made.ok()) << made.failure().text;
  EXPECT_TRUE(made->created);
  EXPECT_EQ(made->info.st_mode & 0777, 0600u);

  dir.Write("old.txt", "an earlier application\r\n");
  Result<OpenedFile> kept =
      OpenDataFile(dir.File("old.txt"), {.access = O_WRONLY | O_APPEND, .create = true});
  ASSERT_TRUE(kept.ok());
  EXPECT_FALSE(kept->created);
  EXPECT_EQ(dir.Read("old.txt"), "an earlier application\r\n");
  const Result<OpenedFile> emptied =
      OpenDataFile(dir.File("old.txt"), {.access = O_WRONLY | O_TRUNC});
  ASSERT_TRUE(emptied.ok());
  EXPECT_EQ(dir.Read("old.txt"), "");

  const Result<OpenedFile> missing = OpenDataFile(dir.File("none.txt"), {.access = O_RDONLY});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.failure().code, ENOENT);
  EXPECT_FALSE(dir.Exists("none.txt"));

  // A regular file is opened without blocking flags left in the way of reading.
  dir.Write("read.txt", "abc");
  const Result<OpenedFile> read = OpenDataFile(dir.File("read.txt"), {.access = O_RDONLY});
  ASSERT_TRUE(read.ok());
  char bytes[4] = {};
  EXPECT_EQ(::read(read->fd.get(), bytes, sizeof bytes), 3);
  EXPECT_EQ((fcntl(read->fd.get(), F_GETFD) & FD_CLOEXEC), FD_CLOEXEC);
}

TEST(LookAtDataFile, TellsMissingFromBehindALinkWithoutCreatingAnything) {
  ScratchDirectory dir;
  fs::create_symlink(dir.File("nothing"), dir.File("dangling"));
  const Result<DataFileLook> missing = LookAtDataFile(dir.File("new.log"));
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->exists);
  EXPECT_TRUE(missing->creatable);
  const Result<DataFileLook> dangling = LookAtDataFile(dir.File("dangling"));
  ASSERT_TRUE(dangling.ok());
  EXPECT_FALSE(dangling->exists);
  EXPECT_FALSE(dangling->creatable);
  EXPECT_FALSE(dir.Exists("new.log"));
  EXPECT_FALSE(dir.Exists("nothing"));
}

}  // namespace
}  // namespace kestra
