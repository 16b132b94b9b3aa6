#include "app/drop_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "door/program_end.h"
#include "platform/testing/test_machine.h"

namespace kestra {
namespace {

namespace fs = std::filesystem;

const std::string kData = std::string(KESTRA_TEST_DATA) + "/dropfiles/";

struct Expected {
  int kind;
  std::string userName;
  std::string connectText;
  std::string commPort;
  std::string graphicsCode;
  std::string minutesLeft;
  int nodeNumber = 0;
  std::string lineHint = "";
};

void ExpectRecord(const CallRecord& r, const Expected& e, const std::string& name) {
  EXPECT_EQ(r.dropFileKind, e.kind) << name;
  EXPECT_EQ(r.userName, e.userName) << name;
  EXPECT_EQ(r.connectText, e.connectText) << name;
  EXPECT_EQ(r.commPort, e.commPort) << name;
  EXPECT_EQ(r.graphicsCode, e.graphicsCode) << name;
  EXPECT_EQ(r.minutesLeft, e.minutesLeft) << name;
  EXPECT_EQ(r.nodeNumber, e.nodeNumber) << name;
  EXPECT_EQ(r.lineHint, e.lineHint) << name;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Runs the reader; nullopt when it ended the program.
std::optional<CallRecord> Read(TestMachine& machine, const std::string& commandLine) {
  try {
    return ReadDropFile(machine, commandLine);
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.exitCode, 0);
    return std::nullopt;
  }
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kestra-drop-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string Path(const std::string& name) const {
    const fs::path p = fs::path(path_) / name;
    fs::create_directories(p.parent_path());
    return p.string();
  }

 private:
  std::string path_;
};

std::vector<std::string> FixtureLines(const std::string& name) {
  std::ifstream in(kData + name, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void WriteLines(const std::string& path, const std::vector<std::string>& lines,
                const char* end = "\r\n") {
  std::ofstream out(path, std::ios::binary);
  for (const std::string& line : lines) out << line << end;
}

std::string FixtureBytes(const std::string& name) {
  std::ifstream in(kData + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(DropFile, ReadsEveryFormatAsBbsPackagesWriteIt) {
  const struct {
    const char* name;
    const char* file;
    Expected expected;
  } cases[] = {
      {"dorinfo",
       "DORINFO1.DEF",
       {kDropFileDorinfo, "JOHN O'BRIEN-SMITH", "2400 BAUD,N,8,1", "2", "1", "45", 3}},
      {"door.sys", "DOOR.SYS", {kDropFileDoorSys, "mary jo", "38400 Baud", "1", "1", "60"}},
      {"info.bbs", "INFO.BBS", {kDropFileInfoBbs, "PETER PAN", "14400", "3", "1", "90"}},
      {"callinfo.bbs is callinfo",
       "CALLINFO.BBS",
       {kDropFileCallinfo, "ALICE LIDDELL", "9600 Baud", "4", "1", "75"}},
      {"sfdoors.dat", "SFDOORS.DAT", {kDropFileSfDat, "BOB BUILDER", "19200 Baud", "2", "1", "33"}},
      {"wwiv chain.txt with decimal seconds",
       "wwiv/CHAIN.TXT",
       {kDropFileChainTxt, "James Hook", "28800", "1", "1", "45"}},
      {"synchronet chain.txt of 30 lines, LF ends",
       "synchronet/CHAIN.TXT",
       {kDropFileChainTxt, "Tinker Bell", "115200", "1", "1", "59"}},
      {"pcboard.sys padded with NULs",
       "PCBOARD.SYS",
       {kDropFilePcboardSys, "JANE DOE", "9600", "2", "1", "300"}},
      {"door32.sys from synchronet: socket handle",
       "synchronet/DOOR32.SYS",
       {kDropFileDoor32Sys, "Captain Hook", "115200 Baud", "1", "1", "44", 3, "fd:5"}},
      {"door32.sys from mystic: handle 0, alias, RIP",
       "mystic/DOOR32.SYS",
       {kDropFileDoor32Sys, "smee", "38400 Baud", "1", "1", "60", 2}},
      {"door32.sys from enigma: handle -1, LF ends",
       "enigma/door32.sys",
       {kDropFileDoor32Sys, "Wendy Darling", "115200 Baud", "1", "1", "120", 4}},
  };
  for (const auto& c : cases) {
    TestMachine machine;
    const std::string path = kData + c.file;
    const auto record = Read(machine, path);
    ASSERT_TRUE(record) << c.name;
    EXPECT_EQ(record->dropFilePath, Upper(path)) << c.name;
    ExpectRecord(*record, c.expected, c.name);
  }
}

TEST(DropFile, CommandLineRules) {
  const std::string dorinfo = kData + "DORINFO1.DEF";
  const struct {
    const char* name;
    std::string commandLine;
    std::string dropFilePath;
    int kind;
  } cases[] = {
      {"empty", "", "No file Name", kDropFileLocal},
      {"blanks only", "   ", "No file Name", kDropFileLocal},
      {"tab first", "\t" + dorinfo, "No file Name", kDropFileLocal},
      {"leading blanks, words after", "  " + dorinfo + " 3 extra", Upper(dorinfo),
       kDropFileDorinfo},
      {"cut at a tab", dorinfo + "\tX", Upper(dorinfo), kDropFileDorinfo},
      // The file is DORINFO1.DEF; the name as typed still finds it.
      {"typed in lower case", kData + "dorinfo1.def", Upper(kData + "dorinfo1.def"),
       kDropFileDorinfo},
      {"DOS separators", kData + "wwiv\\chain.txt", Upper(kData + "wwiv\\chain.txt"),
       kDropFileChainTxt},
  };
  for (const auto& c : cases) {
    TestMachine machine;
    const auto record = Read(machine, c.commandLine);
    ASSERT_TRUE(record) << c.name;
    EXPECT_EQ(record->dropFilePath, c.dropFilePath) << c.name;
    EXPECT_EQ(record->dropFileKind, c.kind) << c.name;
  }
}

TEST(DropFile, LocalCallDefaults) {
  TestMachine machine;
  const auto record = Read(machine, "");
  ASSERT_TRUE(record);
  ExpectRecord(*record, {kDropFileLocal, "Unknown", "0 BAUD,N,8,1", "0", "2", "180"}, "local");
  EXPECT_TRUE(machine.consoleLines.empty());
}

TEST(DropFile, LaterRecognitionTestWins) {
  TempDir dir;
  const std::string pcboard = FixtureBytes("PCBOARD.SYS");
  const std::vector<std::string> sf = FixtureLines("SFDOORS.DAT");
  const struct {
    const char* name;
    std::string file;
    int kind;
  } cases[] = {
      {"door.sys in a PCBOARD directory", dir.Path("PCBOARD/DOOR.SYS"), kDropFilePcboardSys},
      {"SF directory, .DAT file", dir.Path("SF/USER.DAT"), kDropFileSfDat},
      {"DAT before SF", dir.Path("X.DAT.SF"), kDropFileSfDat},
      {"chain.txt under dorinfo", dir.Path("DORINFO/CHAIN.TXT"), kDropFileChainTxt},
      {"door32.sys under a DOOR.SYS directory", dir.Path("DOOR.SYS/DOOR32.SYS"),
       kDropFileDoor32Sys},
      {"door32.sys in a PCBOARD directory", dir.Path("PCBOARD/DOOR32.SYS"), kDropFilePcboardSys},
  };
  for (const auto& c : cases) {
    if (c.kind == kDropFilePcboardSys) {
      WriteBytes(c.file, pcboard);
    } else if (c.kind == kDropFileSfDat) {
      WriteLines(c.file, sf);
    } else if (c.kind == kDropFileDoor32Sys) {
      WriteLines(c.file, FixtureLines("synchronet/DOOR32.SYS"));
    } else {
      WriteLines(c.file, FixtureLines("wwiv/CHAIN.TXT"));
    }
    TestMachine machine;
    const auto record = Read(machine, c.file);
    ASSERT_TRUE(record) << c.name;
    EXPECT_EQ(record->dropFileKind, c.kind) << c.name;
  }
}

TEST(DropFile, NumbersInLines) {
  TempDir dir;
  const struct {
    const char* name;
    const char* fixture;
    int line;  // replaced, from 1
    const char* text;
    Expected expected;
  } cases[] = {
      {"dorinfo node not a number",
       "DORINFO1.DEF",
       6,
       "none",
       {kDropFileDorinfo, "JOHN O'BRIEN-SMITH", "2400 BAUD,N,8,1", "2", "1", "45", 0}},
      {"dorinfo node beyond 16 bits",
       "DORINFO1.DEF",
       6,
       "70000",
       {kDropFileDorinfo, "JOHN O'BRIEN-SMITH", "2400 BAUD,N,8,1", "2", "1", "45", 0}},
      {"dorinfo node rounded",
       "DORINFO1.DEF",
       6,
       " 4.5",
       {kDropFileDorinfo, "JOHN O'BRIEN-SMITH", "2400 BAUD,N,8,1", "2", "1", "45", 4}},
      {"callinfo speed 4",
       "CALLINFO.BBS",
       2,
       "4",
       {kDropFileCallinfo, "ALICE LIDDELL", "2400 Baud", "4", "1", "75"}},
      {"callinfo speed 5 stays",
       "CALLINFO.BBS",
       2,
       "5",
       {kDropFileCallinfo, "ALICE LIDDELL", "5", "4", "1", "75"}},
      {"callinfo speed 1.5 rounds to 2",
       "CALLINFO.BBS",
       2,
       "1.5",
       {kDropFileCallinfo, "ALICE LIDDELL", "1200 Baud", "4", "1", "75"}},
      {"callinfo speed beyond 16 bits",
       "CALLINFO.BBS",
       2,
       "115200",
       {kDropFileCallinfo, "ALICE LIDDELL", "115200", "4", "1", "75"}},
      {"callinfo speed none",
       "CALLINFO.BBS",
       2,
       "fast",
       {kDropFileCallinfo, "ALICE LIDDELL", "0", "4", "1", "75"}},
      {"callinfo mono",
       "CALLINFO.BBS",
       6,
       "MONO",
       {kDropFileCallinfo, "ALICE LIDDELL", "9600 Baud", "4", "", "75"}},
      {"callinfo local",
       "CALLINFO.BBS",
       28,
       "LOCAL",
       {kDropFileCallinfo, "ALICE LIDDELL", "9600 Baud", "0", "1", "75"}},
      {"chain two hours",
       "wwiv/CHAIN.TXT",
       16,
       "7200",
       {kDropFileChainTxt, "James Hook", "28800", "1", "1", "120"}},
      {"chain negative toward zero",
       "wwiv/CHAIN.TXT",
       16,
       "-90",
       {kDropFileChainTxt, "James Hook", "28800", "1", "1", "-1"}},
      {"chain beyond 32 bits clamped",
       "wwiv/CHAIN.TXT",
       16,
       "99999999999",
       {kDropFileChainTxt, "James Hook", "28800", "1", "1", "35791394"}},
      {"door.sys RIP",
       "DOOR.SYS",
       20,
       "RIP",
       {kDropFileDoorSys, "mary jo", "38400 Baud", "1", "1", "60"}},
      {"door.sys NG",
       "DOOR.SYS",
       20,
       "NG",
       {kDropFileDoorSys, "mary jo", "38400 Baud", "1", "", "60"}},
      {"door.sys gr in lower case",
       "DOOR.SYS",
       20,
       "gr",
       {kDropFileDoorSys, "mary jo", "38400 Baud", "1", "", "60"}},
      {"door.sys short port line",
       "DOOR.SYS",
       1,
       "COM",
       {kDropFileDoorSys, "mary jo", "38400 Baud", "", "1", "60"}},
      {"info.bbs local",
       "INFO.BBS",
       5,
       "TRUE",
       {kDropFileInfoBbs, "PETER PAN", "14400", "0", "1", "90"}},
      {"door32 ascii",
       "synchronet/DOOR32.SYS",
       10,
       "0",
       {kDropFileDoor32Sys, "Captain Hook", "115200 Baud", "1", "0", "44", 3, "fd:5"}},
      {"door32 avatar",
       "synchronet/DOOR32.SYS",
       10,
       "2",
       {kDropFileDoor32Sys, "Captain Hook", "115200 Baud", "1", "2", "44", 3, "fd:5"}},
      {"door32 maxgfx is ansi",
       "synchronet/DOOR32.SYS",
       10,
       "4",
       {kDropFileDoor32Sys, "Captain Hook", "115200 Baud", "1", "1", "44", 3, "fd:5"}},
      {"door32 local",
       "synchronet/DOOR32.SYS",
       1,
       "0",
       {kDropFileDoor32Sys, "Captain Hook", "115200 Baud", "0", "1", "44", 3}},
      {"door32 serial keeps no handle",
       "synchronet/DOOR32.SYS",
       1,
       "1",
       {kDropFileDoor32Sys, "Captain Hook", "115200 Baud", "1", "1", "44", 3}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = FixtureLines(c.fixture);
    lines[c.line - 1] = c.text;
    const std::string path = dir.Path(c.fixture);
    WriteLines(path, lines);
    TestMachine machine;
    const auto record = Read(machine, path);
    ASSERT_TRUE(record) << c.name;
    ExpectRecord(*record, c.expected, c.name);
  }
}

TEST(DropFile, PcboardMinutesAreSignedLittleEndian) {
  TempDir dir;
  std::string bytes = FixtureBytes("PCBOARD.SYS");
  bytes[11] = 'N';
  bytes[109] = '\xff';
  bytes[110] = '\xff';
  bytes.resize(127);  // exactly the block that is read
  const std::string path = dir.Path("PCBOARD.SYS");
  WriteBytes(path, bytes);
  TestMachine machine;
  const auto record = Read(machine, path);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->minutesLeft, "-1");
  EXPECT_EQ(record->graphicsCode, "");
}

TEST(DropFile, ErrorOnTheConsoleWhenMissingShortOrUnknown) {
  TempDir dir;
  auto truncated = [&](const char* fixture, std::size_t lineCount) {
    std::vector<std::string> lines = FixtureLines(fixture);
    lines.resize(lineCount);
    const std::string path = dir.Path(std::string("short/") + fixture);
    WriteLines(path, lines);
    return path;
  };
  const std::string shortPcboard = dir.Path("short/PCBOARD.SYS");
  WriteBytes(shortPcboard, FixtureBytes("PCBOARD.SYS").substr(0, 126));
  const std::string unknown = dir.Path("USERS.TXT");
  WriteLines(unknown, {"A", "B"});
  fs::create_directories(dir.Path("DOOR.SYS/x"));

  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing", dir.Path("nowhere/dorinfo1.def")},
      {"kind not recognised", unknown},
      {"a directory is no file", dir.Path("DOOR.SYS")},
      {"dorinfo without minutes", truncated("DORINFO1.DEF", 11)},
      {"door.sys without graphics line", truncated("DOOR.SYS", 19)},
      {"door32.sys without node line", truncated("synchronet/DOOR32.SYS", 10)},
      {"chain.txt without port line", truncated("wwiv/CHAIN.TXT", 20)},
      {"pcboard.sys shorter than the block", shortPcboard},
  };
  for (const auto& c : cases) {
    TestMachine machine;
    machine.ConsolePrint("left from the BBS");
    EXPECT_FALSE(Read(machine, c.path)) << c.name;
    const std::vector<std::string> expected = {
        "left from the BBS", "",
        "ERROR: " + c.path + " not found or BBS type not recognized"};
    EXPECT_EQ(machine.consoleLines, expected) << c.name;
    // The console was cleared before the message.
    EXPECT_EQ(machine.RowText(1), std::string(80, ' ')) << c.name;
  }
}

TEST(DropFile, SkippedLinesMayBeMissing) {
  TempDir dir;
  const struct {
    const char* fixture;
    std::size_t lines;
  } cases[] = {{"wwiv/CHAIN.TXT", 21}, {"INFO.BBS", 8}, {"SFDOORS.DAT", 10}, {"DOOR.SYS", 20}};
  for (const auto& c : cases) {
    std::vector<std::string> lines = FixtureLines(c.fixture);
    lines.resize(c.lines);
    const std::string path = dir.Path(c.fixture);
    WriteLines(path, lines, "\n");
    TestMachine machine;
    EXPECT_TRUE(Read(machine, path)) << c.fixture;
  }
}

TEST(DropFile, FexistMatchesRegularFilesWithWildcards) {
  TestMachine machine;
  EXPECT_TRUE(FEXIST(machine, kData + "DORINFO1.DEF"));
  EXPECT_TRUE(FEXIST(machine, kData + "DORINFO?.DEF"));
  EXPECT_TRUE(FEXIST(machine, kData + "*.BBS"));
  EXPECT_FALSE(FEXIST(machine, kData + "wwiv"));
  EXPECT_FALSE(FEXIST(machine, kData + "DORINFO2.DEF"));
}

}  // namespace
}  // namespace kestra
