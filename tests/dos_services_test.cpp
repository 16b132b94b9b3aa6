// DOS paths, find-first, change of directory and the command shell on real
// files in a temporary directory.
#include "platform/dos_services.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/host_internal.h"

namespace kestra {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A door directory as a sysop copies it over from DOS, with the door's
// directory current:
//   Doors/Kestra/{KESTRA.INI, menu.ans, readme, Screens/, subdir.txt/}
class DosServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestra-dos-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = fs::canonical(pattern);
    const fs::path door = root_ / "Doors" / "Kestra";
    fs::create_directories(door / "Screens");
    fs::create_directories(door / "subdir.txt");
    for (const char* name : {"KESTRA.INI", "menu.ans", "readme"}) std::ofstream(door / name) << "x";
    previous_ = fs::current_path();
    fs::current_path(root_);
    for (const char* name : {"COMSPEC", "SHELL"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    fs::current_path(previous_);
    fs::remove_all(root_);
  }

  // A stand-in for the command shell that records how it was called.
  std::string FakeShell(const std::string& name, const std::string& exitCode) {
    const fs::path script = root_ / name;
    std::ofstream(script) << "#!/bin/sh\necho \"$# $*\" > " << (root_ / (name + ".args")).string()
                          << "\nexit " << exitCode << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }

  fs::path root_;
  fs::path previous_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DosServicesTest, HostPathResolvesDosNames) {
  struct Case {
    const char* name;
    std::string dos;
    std::string host;
  } cases[] = {
      {"exact posix", "Doors/Kestra/menu.ans", "Doors/Kestra/menu.ans"},
      {"backslashes", "Doors\\Kestra\\menu.ans", "Doors/Kestra/menu.ans"},
      {"case ignored per component", "DOORS\\KESTRA\\MENU.ANS", "Doors/Kestra/menu.ans"},
      {"upper-case file found lower", "doors\\kestra\\kestra.ini", "Doors/Kestra/KESTRA.INI"},
      {"new file keeps its name", "doors\\kestra\\New.Dat", "Doors/Kestra/New.Dat"},
      {"missing directory kept as written", "doors\\Missing\\MENU.ANS", "Doors/Missing/MENU.ANS"},
      {"trailing separator kept", "doors\\kestra\\", "Doors/Kestra/"},
      {"dot components", ".\\doors\\..\\DOORS\\kestra", "./Doors/../Doors/Kestra"},
      {"absolute", root_.string() + "\\DOORS\\kestra", root_.string() + "/Doors/Kestra"},
      {"drive letter before the root", "e:" + root_.string() + "\\doors",
       root_.string() + "/Doors"},
      {"drive letter before a relative path", "E:doors\\kestra", "Doors/Kestra"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostPath(c.dos), c.host) << c.name;
}

TEST_F(DosServicesTest, DriveLetterKeptWhenSuchADirectoryExists) {
  fs::create_directories(root_ / "e:" / "Doors");
  EXPECT_EQ(HostPath("E:\\DOORS"), "e:/Doors");
}

TEST_F(DosServicesTest, FileExistsFindsRegularFilesOnly) {
  struct Case {
    const char* pattern;
    bool found;
  } cases[] = {
      {"doors\\kestra\\MENU.ANS", true},
      {"Doors/Kestra/menu.ans", true},
      {"doors\\kestra\\*.ans", true},
      {"doors\\kestra\\*.ANS", true},
      {"doors\\kestra\\m?nu.*", true},
      {"doors\\kestra\\m?.ans", false},
      {"doors\\kestra\\*.*", true},
      {"doors\\kestra\\readme.*", true},  // DOS: "NAME.*" finds a name without extension
      {"doors\\kestra\\k*.i?i", true},
      {"doors\\kestra\\*.txt", false},       // only a directory has that name
      {"doors\\kestra\\subdir.txt", false},  // a directory
      {"doors\\kestra\\screens", false},
      {"doors\\*", false},  // Doors holds only a directory
      {"doors\\kestra\\nothing.dat", false},
      {"nowhere\\*.ans", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HostFileExists(c.pattern), c.found) << c.pattern;
}

TEST_F(DosServicesTest, ChangeDirectoryTakesDosPaths) {
  EXPECT_FALSE(HostChangeDirectory("doors\\missing"));
  EXPECT_EQ(fs::current_path(), root_);
  ASSERT_TRUE(HostChangeDirectory("DOORS\\KESTRA\\SCREENS"));
  EXPECT_EQ(fs::current_path(), root_ / "Doors" / "Kestra" / "Screens");
  EXPECT_FALSE(HostChangeDirectory(""));
}

TEST_F(DosServicesTest, RunCommandReturnsTheExitStatus) {
  unsetenv("COMSPEC");
  struct Case {
    const char* command;
    int status;
  } cases[] = {{"true", 0}, {"exit 3", 3}, {"kill -KILL $$", 128 + 9}};
  for (const Case& c : cases) EXPECT_EQ(HostRunCommand(c.command), c.status) << c.command;
}

TEST_F(DosServicesTest, RunCommandRunsInTheCurrentDirectory) {
  unsetenv("COMSPEC");
  ASSERT_TRUE(HostChangeDirectory("doors\\kestra"));
  EXPECT_EQ(HostRunCommand("pwd > where.txt"), 0);
  EXPECT_EQ(ReadAll(root_ / "Doors" / "Kestra" / "where.txt"),
            (root_ / "Doors" / "Kestra").string() + "\n");
}

TEST_F(DosServicesTest, RunCommandGoesThroughComspecWithDashC) {
  setenv("COMSPEC", FakeShell("comspec", "7").c_str(), 1);
  EXPECT_EQ(HostRunCommand("imthings post /F data\\post.dat"), 7);
  EXPECT_EQ(ReadAll(root_ / "comspec.args"), "2 -c imthings post /F data\\post.dat\n");
}

TEST_F(DosServicesTest, EmptyCommandStartsTheShellWithoutArguments) {
  setenv("COMSPEC", FakeShell("comspec", "0").c_str(), 1);
  EXPECT_EQ(HostRunCommand(""), 0);
  EXPECT_EQ(ReadAll(root_ / "comspec.args"), "0 \n");
}

TEST_F(DosServicesTest, ShellThatCannotStartGivesMinusOne) {
  setenv("COMSPEC", (root_ / "no-such-shell").c_str(), 1);
  EXPECT_EQ(HostRunCommand("true"), -1);
  EXPECT_EQ(HostRunCommand(""), -1);
}

TEST_F(DosServicesTest, ShellChoice) {
  struct Case {
    const char* name;
    const char* comspec;
    const char* shell;
    std::string command;
    std::string interactive;
  } cases[] = {
      {"comspec wins", "/opt/cmd", "/bin/zsh", "/opt/cmd", "/opt/cmd"},
      {"then the login shell for the sysop", nullptr, "/bin/zsh", "/bin/sh", "/bin/zsh"},
      {"else sh", nullptr, nullptr, "/bin/sh", "/bin/sh"},
      {"empty counts as unset", "", "", "/bin/sh", "/bin/sh"},
  };
  for (const Case& c : cases) {
    c.comspec ? setenv("COMSPEC", c.comspec, 1) : unsetenv("COMSPEC");
    c.shell ? setenv("SHELL", c.shell, 1) : unsetenv("SHELL");
    EXPECT_EQ(CommandShell(), c.command) << c.name;
    EXPECT_EQ(InteractiveShell(), c.interactive) << c.name;
  }
}

}  // namespace
}  // namespace kestra
