/*
 * Checks how the drop file a BBS leaves for a door is found, recognised and parsed into a
 * CallRecord. Tests are mostly tables of rows: a row names a fixture, or a copy altered in a
 * temporary directory, and a loop runs it through Read on a fresh TestMachine. Read turns
 * ProgramEnd into an empty optional, so refused files are tested like parsed ones, with the
 * machine's console lines as the evidence. File names matter as much as contents, because the
 * format is picked from the path; altered copies therefore keep a name the reader recognises.
 */
#include "app/drop_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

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

// Ends in a slash because the tests append fixture names, some with a subdirectory, straight onto
// it.
const std::string kData = std::string(KESTRA_TEST_DATA) + "/dropfiles/";

// The fields a row must state come first; nodeNumber and lineHint have defaults, so a row that
// omits them still asserts node 0 and an empty hint. Keep the order of the members: designated
// initialisers must follow it, and LocalCallDefaults fills the struct by position.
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

// Uses EXPECT throughout, so one bad row reports all its wrong fields and the loop goes on to the
// next. The name is streamed into each failure because the line number is the same for all rows.
// userNumber, userHandle and bbsName are not compared here; they have a test of their own.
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

// Gives the form in which the reader stores dropFilePath. Only a to z change, whatever the locale,
// so other bytes and the separators stay as they are. The whole path is raised, directories
// included, which is why tests pass the full path and not just the file name.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Runs the reader; nullopt when it ended the program.
std::optional<CallRecord> Read(TestMachine& machine, const std::vector<std::string>& arguments) {
  try {
    return ReadDropFile(machine, arguments);
  } catch (const ProgramEnd& end) {
    // A refused drop file still ends the program with code 0, so the exit code cannot tell the two
    // outcomes apart; tests look at the console instead. This has to be EXPECT, since the ASSERT
    // macros return void and do not compile in a function that returns a value.
    EXPECT_EQ(end.exitCode, 0);
    return std::nullopt;
  }
}
// The command line as one argument, as a BBS passes a drop file's path.
std::optional<CallRecord> Read(TestMachine& machine, const std::string& argument) {
  // The vector type is spelled out to reach the overload above. A bare brace list around the
  // argument could also initialise a std::string and so select this same function again.
  return Read(machine, std::vector<std::string>{argument});
}

// A private directory for one test, removed with its contents when the object goes out of scope.
// Keep a single object per test and hand out paths, not copies, since a copy's destructor would
// remove the same directory.
class TempDir {
 public:
  TempDir() {
    // mkdtemp needs the six X characters at the end and overwrites them in place, hence a mutable
    // local string. The pointer it returns points into that string, so path_ takes its own copy
    // before the string is gone.
    std::string pattern = (fs::temp_directory_path() / "kestra-drop-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string Path(const std::string& name) const {
    // Creates the directories above the name but not the last component, so a path can be written
    // to at once, or left unwritten to stand for a missing file in a directory that exists. For
    // "My BBS/node 1/DOOR32.SYS" it makes "My BBS" and "node 1". The name must be relative,
    // because joining an absolute one would replace path_.
    const fs::path p = fs::path(path_) / name;
    fs::create_directories(p.parent_path());
    return p.string();
  }

 private:
  std::string path_;
};

// Drops one trailing carriage return per line, so CRLF and LF fixtures give the same list and
// WriteLines alone decides the endings of the copy. Line n of the file is element n - 1. Callers
// index and shorten the result without checks, so a fixture must have at least the lines they
// name.
std::vector<std::string> FixtureLines(const std::string& name) {
  std::ifstream in(kData + name, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Writes the ending after the last line too, and replaces what the file held, which lets loops
// reuse one path for row after row. The stream closes on return, so the reader that runs next sees
// the whole file.
void WriteLines(const std::string& path, const std::vector<std::string>& lines,
                const char* end = "\r\n") {
  std::ofstream out(path, std::ios::binary);
  for (const std::string& line : lines) out << line << end;
}

// Keeps the bytes untouched, NULs and line ends included, which PCBOARD.SYS needs because its
// fields sit at fixed offsets.
std::string FixtureBytes(const std::string& name) {
  std::ifstream in(kData + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is flushed and closed at the end of the statement. Streaming a std::string
// writes its full length, so embedded NULs do not cut the file short.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// One row per format, and several for the two whose writers differ. The DOOR32.SYS rows show when
// a socket reaches lineHint: Synchronet's handle 5 becomes "fd:5", while handles 0 and -1 leave
// the hint empty. The two CHAIN.TXT rows end with CRLF or LF and differ in how they write the
// seconds, yet both must give whole minutes.
TEST(DropFile, ReadsEveryFormatAsBbsPackagesWriteIt) {
  const struct {
    const char* name;
    const char* file;
    Expected expected;
  } cases[] = {
      {"dorinfo",
       "DORINFO1.DEF",
       {.kind = kDropFileDorinfo,
        .userName = "JOHN O'BRIEN-SMITH",
        .connectText = "2400 BAUD,N,8,1",
        .commPort = "2",
        .graphicsCode = "1",
        .minutesLeft = "45",
        .nodeNumber = 3}},
      {"door.sys",
       "DOOR.SYS",
       {.kind = kDropFileDoorSys,
        .userName = "mary jo",
        .connectText = "38400 Baud",
        .commPort = "1",
        .graphicsCode = "1",
        .minutesLeft = "60"}},
      {"info.bbs",
       "INFO.BBS",
       {.kind = kDropFileInfoBbs,
        .userName = "PETER PAN",
        .connectText = "14400",
        .commPort = "3",
        .graphicsCode = "1",
        .minutesLeft = "90"}},
      {"callinfo.bbs is callinfo",
       "CALLINFO.BBS",
       {.kind = kDropFileCallinfo,
        .userName = "ALICE LIDDELL",
        .connectText = "9600 Baud",
        .commPort = "4",
        .graphicsCode = "1",
        .minutesLeft = "75"}},
      {"sfdoors.dat",
       "SFDOORS.DAT",
       {.kind = kDropFileSfDat,
        .userName = "BOB BUILDER",
        .connectText = "19200 Baud",
        .commPort = "2",
        .graphicsCode = "1",
        .minutesLeft = "33"}},
      {"wwiv chain.txt with decimal seconds",
       "wwiv/CHAIN.TXT",
       {.kind = kDropFileChainTxt,
        .userName = "James Hook",
        .connectText = "28800",
        .commPort = "1",
        .graphicsCode = "1",
        .minutesLeft = "45"}},
      {"synchronet chain.txt of 30 lines, LF ends",
       "synchronet/CHAIN.TXT",
       {.kind = kDropFileChainTxt,
        .userName = "Tinker Bell",
        .connectText = "115200",
        .commPort = "1",
        .graphicsCode = "1",
        .minutesLeft = "59"}},
      {"pcboard.sys padded with NULs",
       "PCBOARD.SYS",
       {.kind = kDropFilePcboardSys,
        .userName = "JANE DOE",
        .connectText = "9600",
        .commPort = "2",
        .graphicsCode = "1",
        .minutesLeft = "300"}},
      {"door32.sys from synchronet: socket handle",
       "synchronet/DOOR32.SYS",
       {.kind = kDropFileDoor32Sys,
        .userName = "Captain Hook",
        .connectText = "115200 Baud",
        .commPort = "1",
        .graphicsCode = "1",
        .minutesLeft = "44",
        .nodeNumber = 3,
        .lineHint = "fd:5"}},
      {"door32.sys from mystic: handle 0, alias, RIP",
       "mystic/DOOR32.SYS",
       {.kind = kDropFileDoor32Sys,
        .userName = "smee",
        .connectText = "38400 Baud",
        .commPort = "1",
        .graphicsCode = "1",
        .minutesLeft = "60",
        .nodeNumber = 2}},
      {"door32.sys from enigma: handle -1, LF ends",
       "enigma/door32.sys",
       {.kind = kDropFileDoor32Sys,
        .userName = "Wendy Darling",
        .connectText = "115200 Baud",
        .commPort = "1",
        .graphicsCode = "1",
        .minutesLeft = "120",
        .nodeNumber = 4}},
  };
  for (const auto& c : cases) {
    TestMachine machine;
    const std::string path = kData + c.file;
    const auto record = Read(machine, path);
    // ASSERT and not EXPECT, because the next lines dereference the optional. It leaves the whole
    // test, so rows after a refused one are not run.
    ASSERT_TRUE(record) << c.name;
    EXPECT_EQ(record->dropFilePath, Upper(path)) << c.name;
    ExpectRecord(*record, c.expected, c.name);
  }
}

// Who the caller is to the BBS. Each fixture's number differs from the lines
// beside it, so a rule one line off reads something else.
TEST(DropFile, ReadsWhoTheCallerIsToTheBbs) {
  const struct {
    const char* file;
    std::string userNumber;
    std::string userHandle;
    // Of these files only the DOOR32.SYS ones give a name. In the enigma row \xab is a single
    // byte, as the escape stops at the hyphen, and it must arrive unconverted. If such a byte is
    // ever followed by a letter from a to f or a digit, split the literal, or the escape will
    // swallow it.
    std::string bbsName;  // CP437 as written
  } cases[] = {
      {"DOOR.SYS", "5", "", ""},
      {"SFDOORS.DAT", "17", "", ""},
      {"wwiv/CHAIN.TXT", "23", "HOOK", ""},
      {"synchronet/CHAIN.TXT", "9", "Tinker", ""},
      {"wwiv/door32.sys", "23", "HOOK", "WWIV 5.9.0"},
      {"synchronet/DOOR32.SYS", "7", "hook", "Synchronet BBS for Linux  Version 3.20a"},
      {"enigma/door32.sys", "12", "wendy", "The \xab-Way Tavern"},
      {"mystic/DOOR32.SYS", "3", "smee", "Mystic BBS v1.12 A48"},
      // Formats that carry none of it.
      {"DORINFO1.DEF", "", "", ""},
      {"INFO.BBS", "", "", ""},
      {"CALLINFO.BBS", "", "", ""},
      {"PCBOARD.SYS", "", "", ""},
  };
  for (const auto& c : cases) {
    TestMachine machine;
    const auto record = Read(machine, kData + c.file);
    ASSERT_TRUE(record) << c.file;
    EXPECT_EQ(record->userNumber, c.userNumber) << c.file;
    EXPECT_EQ(record->userHandle, c.userHandle) << c.file;
    EXPECT_EQ(record->bbsName, c.bbsName) << c.file;
  }
}

// A user number is the BBS's digits; anything else leaves it unknown rather
// than a number the register would take for someone. A DOOR.SYS that ends
// before its line 26 is still read, with no number.
TEST(DropFile, UserNumberIsDigitsOrUnknown) {
  TempDir dir;
  // Blanks around the digits are dropped and so are leading zeros, so " 42 " and "0042" both give
  // "42", while a lone "0" stays "0". A sign, a decimal point or a word makes the result empty
  // instead of a partial number: "4.5" does not become 4.
  const struct {
    const char* line;
    std::string userNumber;
  } cases[] = {
      {"42", "42"}, {" 42 ", "42"}, {"0042", "42"}, {"0", "0"},
      {"", ""},     {"-1", ""},     {"4.5", ""},    {"Mary", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = FixtureLines("synchronet/DOOR32.SYS");
    lines[4] = c.line;
    const std::string path = dir.Path("DOOR32.SYS");
    WriteLines(path, lines);
    TestMachine machine;
    const auto record = Read(machine, path);
    ASSERT_TRUE(record) << c.line;
    EXPECT_EQ(record->userNumber, c.userNumber) << "line 5 \"" << c.line << "\"";
  }
  std::vector<std::string> lines = FixtureLines("DOOR.SYS");
  lines.resize(25);
  const std::string path = dir.Path("DOOR.SYS");
  WriteLines(path, lines);
  TestMachine machine;
  const auto record = Read(machine, path);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->userName, "mary jo");
  EXPECT_EQ(record->userNumber, "");
}

// DOOR32.SYS line 4 names a package of the writers' table by its leading
// word and a version; only the table's quirks are mended, and only for the
// versions its rows cover. Nothing is guessed for any other writer.
TEST(DropFile, WritersQuirksByLineFoursLeadingWordAndVersion) {
  const struct {
    std::string line4;
    const char* writer;  // nullptr: none of the table
    std::string version;
    // Only the WWIV 5.x rows change: 14880 seconds / 60 = 248 minutes. WWIV 4.30 and 6.0 lie on
    // either side of the covered versions and keep 14880, as do a name with no version after the
    // word and the same word in lower case.
    std::string minutesLeft;  // what line 9's 14880 becomes
    // Read through the writer found, so Synchronet 3.17b and 3.18a must lead to different rows of
    // the table although they share a leading word. The flag has no effect on the minutes, which
    // stay 14880 for both.
    bool telnetHandled;
  } cases[] = {
      {"WWIV 5.9.0", "WWIV", "5.9.0", "248", false},
      {"WWIV 5.2", "WWIV", "5.2", "248", false},
      {"WWIV 4.30", nullptr, "", "14880", false},
      {"WWIV 6.0", nullptr, "", "14880", false},
      {"WWIV Fans of Neverland", nullptr, "", "14880", false},
      {"wwiv 5.9.0", nullptr, "", "14880", false},
      {"Synchronet BBS for Linux  Version 3.20a", "Synchronet", "3.20a", "14880", true},
      {"Synchronet BBS for Linux  Version 3.18a", "Synchronet", "3.18a", "14880", true},
      {"Synchronet BBS for Win32  Version 3.17b", "Synchronet", "3.17b", "14880", false},
      {"Synchronet", nullptr, "", "14880", false},
      {"Mystic BBS v1.12 A48", "Mystic", "1.12", "14880", false},
      {"The \xab-Way Tavern", nullptr, "", "14880", false},
      {"", nullptr, "", "14880", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line4);
    // The record is built by hand with just the kind, the name and the minutes, so the table is
    // tested apart from the parsing of files.
    CallRecord record;
    record.dropFileKind = kDropFileDoor32Sys;
    record.bbsName = c.line4;
    record.minutesLeft = "14880";
    const Door32WriterFound found = FindDoor32Writer(record);
    // Stops the row before the pointer is used: past this line found.writer is null exactly when
    // c.writer is, so the checks inside the if may dereference it.
    ASSERT_EQ(found.writer != nullptr, c.writer != nullptr);
    if (c.writer != nullptr) {
      EXPECT_STREQ(found.writer->leadingWord, c.writer);
      EXPECT_EQ(found.version, c.version);
      EXPECT_EQ(found.writer->telnetHandled, c.telnetHandled);
    }
    const std::string note = MendWritersQuirks(record);
    EXPECT_EQ(record.minutesLeft, c.minutesLeft);
    // The note and the change go together: a record that was left alone gives an empty note, and a
    // mended one must say so.
    EXPECT_EQ(note.empty(), c.minutesLeft == "14880") << note;
  }
  // The line is DOOR32.SYS's only: another kind's record names no writer.
  CallRecord chain;
  chain.dropFileKind = kDropFileChainTxt;
  chain.bbsName = "WWIV 5.9.0";
  chain.minutesLeft = "45";
  EXPECT_EQ(FindDoor32Writer(chain).writer, nullptr);
  EXPECT_EQ(MendWritersQuirks(chain), "");
  EXPECT_EQ(chain.minutesLeft, "45");

  TestMachine machine;
  auto read = Read(machine, kData + "wwiv/door32.sys");
  ASSERT_TRUE(read);
  EXPECT_EQ(MendWritersQuirks(*read),
            "DOOR32.SYS line 9 from WWIV 5.9.0 holds seconds: 15180 taken as 253 minutes");
  EXPECT_EQ(read->minutesLeft, "253");
  // A last minute is one minute.
  read->minutesLeft = "60";
  EXPECT_EQ(MendWritersQuirks(*read),
            "DOOR32.SYS line 9 from WWIV 5.9.0 holds seconds: 60 taken as 1 minute");
}

// Leading blanks are skipped but a tab ends the name, so a tab in front leaves nothing and the
// call counts as local, while a tab behind the name just cuts off the X. Arguments after the first
// are ignored. The stored path is the typed one in capitals, even where the file was found under
// another case or with backslashes turned to slashes: "wwiv\chain.txt" is kept as
// "WWIV\CHAIN.TXT".
TEST(DropFile, CommandLineRules) {
  const std::string dorinfo = kData + "DORINFO1.DEF";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string dropFilePath;
    int kind;
  } cases[] = {
      {.name = "none", .arguments = {}, .dropFilePath = "No file Name", .kind = kDropFileLocal},
      {.name = "empty", .arguments = {""}, .dropFilePath = "No file Name", .kind = kDropFileLocal},
      {.name = "blanks only",
       .arguments = {"   "},
       .dropFilePath = "No file Name",
       .kind = kDropFileLocal},
      {.name = "tab first",
       .arguments = {"\t" + dorinfo},
       .dropFilePath = "No file Name",
       .kind = kDropFileLocal},
      {.name = "leading blanks, words after",
       .arguments = {"  " + dorinfo, "3", "extra"},
       .dropFilePath = Upper(dorinfo),
       .kind = kDropFileDorinfo},
      {.name = "cut at a tab",
       .arguments = {dorinfo + "\tX"},
       .dropFilePath = Upper(dorinfo),
       .kind = kDropFileDorinfo},
      // The file is DORINFO1.DEF; the name as typed still finds it.
      {.name = "typed in lower case",
       .arguments = {kData + "dorinfo1.def"},
       .dropFilePath = Upper(kData + "dorinfo1.def"),
       .kind = kDropFileDorinfo},
      {.name = "DOS separators",
       .arguments = {kData + "wwiv\\chain.txt"},
       .dropFilePath = Upper(kData + "wwiv\\chain.txt"),
       .kind = kDropFileChainTxt},
  };
  for (const auto& c : cases) {
    TestMachine machine;
    const auto record = Read(machine, c.arguments);
    ASSERT_TRUE(record) << c.name;
    EXPECT_EQ(record->dropFilePath, c.dropFilePath) << c.name;
    EXPECT_EQ(record->dropFileKind, c.kind) << c.name;
  }
}

// A BBS on Linux passes the path as one argument, blanks and all: when that
// argument names a file, it is the drop file. One that names none is cut at
// its first blank, as a DOS command tail was, and the error names the cut.
TEST(DropFile, APathWithABlankIsOneArgument) {
  TempDir dir;
  const std::string path = dir.Path("My BBS/node 1/DOOR32.SYS");
  // Eleven lines, the least DOOR32.SYS may have, since the last one is the node number.
  WriteLines(path, {"0", "0", "38400", "Test BBS", "7", "John Smith", "Johnny", "100", "30", "1",
                    "3"});
  TestMachine machine;
  const auto record = Read(machine, {path, "extra"});
  ASSERT_TRUE(record);
  EXPECT_EQ(record->dropFilePath, Upper(path));
  EXPECT_EQ(record->userName, "John Smith");
  EXPECT_EQ(DropFilePathAsGiven(machine, {path}), path);

  // Path creates the "node 2" directory but no file, so the argument as a whole names nothing and
  // the cut applies. The first blank is the one in "My BBS", so the name that is left ends in
  // "/My".
  const std::string missing = dir.Path("My BBS/node 2/DOOR32.SYS");
  const std::string cut = missing.substr(0, missing.find(' '));
  EXPECT_EQ(DropFilePathAsGiven(machine, {missing}), cut);
  TestMachine other;
  EXPECT_FALSE(Read(other, missing));
  // Guards back(), which has no defined result on an empty vector.
  ASSERT_FALSE(other.consoleLines.empty());
  EXPECT_EQ(other.consoleLines.back(), "ERROR: " + cut + " not found or BBS type not recognized");
}

TEST(DropFile, LocalCallDefaults) {
  TestMachine machine;
  const auto record = Read(machine, "");
  ASSERT_TRUE(record);
  // Filled by position: kind, name, connect text, port, graphics code, minutes. Node 0 and the
  // empty hint come from the defaults of Expected. A local call has graphics code "2" and 180
  // minutes, and prints nothing.
  ExpectRecord(*record, {kDropFileLocal, "Unknown", "0 BAUD,N,8,1", "0", "2", "180"}, "local");
  EXPECT_TRUE(machine.consoleLines.empty());
}

// The kind is looked for in the whole path, directories included, and when several names match,
// the later test decides. So PCBOARD beats both DOOR.SYS and DOOR32.SYS, DOOR32.SYS beats
// DOOR.SYS, and CHAIN.TXT beats DORINFO. Changing the order of the tests in the reader changes
// which format these paths are parsed as.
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
    // The contents follow the expected kind, not the file's own name: PCBOARD/DOOR.SYS holds a
    // PCBOARD.SYS block. The right choice can then parse the file to the end, and PCBOARD.SYS is
    // copied as bytes because its offsets must not move.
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

// Each row changes a single line of a good fixture and then compares the full record, so it also
// shows that the neighbouring fields are unaffected.
TEST(DropFile, NumbersInLines) {
  TempDir dir;
  const struct {
    const char* name;
    const char* fixture;
    int line;  // replaced, from 1
    // Small numbers are rounded with halves going to the even side: " 4.5" gives node 4 and "1.5"
    // gives speed code 2, "1200 Baud". What does not fit 16 bits is not wrapped: node 70000
    // becomes 0, and speed 115200 stays as text. A speed code without a meaning, such as 5, also
    // stays, while a word like "fast" gives "0".
    const char* text;
    // For CHAIN.TXT the seconds become minutes by division toward zero: 7200 gives 120 and -90
    // gives -1, not -2. 99999999999 is first clamped to 2147483647, and that / 60 is 35791394.
    Expected expected;
  } cases[] = {
      {.name = "dorinfo node not a number",
       .fixture = "DORINFO1.DEF",
       .line = 6,
       .text = "none",
       .expected = {.kind = kDropFileDorinfo,
                    .userName = "JOHN O'BRIEN-SMITH",
                    .connectText = "2400 BAUD,N,8,1",
                    .commPort = "2",
                    .graphicsCode = "1",
                    .minutesLeft = "45",
                    .nodeNumber = 0}},
      {.name = "dorinfo node beyond 16 bits",
       .fixture = "DORINFO1.DEF",
       .line = 6,
       .text = "70000",
       .expected = {.kind = kDropFileDorinfo,
                    .userName = "JOHN O'BRIEN-SMITH",
                    .connectText = "2400 BAUD,N,8,1",
                    .commPort = "2",
                    .graphicsCode = "1",
                    .minutesLeft = "45",
                    .nodeNumber = 0}},
      {.name = "dorinfo node rounded",
       .fixture = "DORINFO1.DEF",
       .line = 6,
       .text = " 4.5",
       .expected = {.kind = kDropFileDorinfo,
                    .userName = "JOHN O'BRIEN-SMITH",
                    .connectText = "2400 BAUD,N,8,1",
                    .commPort = "2",
                    .graphicsCode = "1",
                    .minutesLeft = "45",
                    .nodeNumber = 4}},
      {.name = "callinfo speed 4",
       .fixture = "CALLINFO.BBS",
       .line = 2,
       .text = "4",
       .expected = {.kind = kDropFileCallinfo,
                    .userName = "ALICE LIDDELL",
                    .connectText = "2400 Baud",
                    .commPort = "4",
                    .graphicsCode = "1",
                    .minutesLeft = "75"}},
      {.name = "callinfo speed 5 stays",
       .fixture = "CALLINFO.BBS",
       .line = 2,
       .text = "5",
       .expected = {.kind = kDropFileCallinfo,
                    .userName = "ALICE LIDDELL",
                    .connectText = "5",
                    .commPort = "4",
                    .graphicsCode = "1",
                    .minutesLeft = "75"}},
      {.name = "callinfo speed 1.5 rounds to 2",
       .fixture = "CALLINFO.BBS",
       .line = 2,
       .text = "1.5",
       .expected = {.kind = kDropFileCallinfo,
                    .userName = "ALICE LIDDELL",
                    .connectText = "1200 Baud",
                    .commPort = "4",
                    .graphicsCode = "1",
                    .minutesLeft = "75"}},
      {.name = "callinfo speed beyond 16 bits",
       .fixture = "CALLINFO.BBS",
       .line = 2,
       .text = "115200",
       .expected = {.kind = kDropFileCallinfo,
                    .userName = "ALICE LIDDELL",
                    .connectText = "115200",
                    .commPort = "4",
                    .graphicsCode = "1",
                    .minutesLeft = "75"}},
      {.name = "callinfo speed none",
       .fixture = "CALLINFO.BBS",
       .line = 2,
       .text = "fast",
       .expected = {.kind = kDropFileCallinfo,
                    .userName = "ALICE LIDDELL",
                    .connectText = "0",
                    .commPort = "4",
                    .graphicsCode = "1",
                    .minutesLeft = "75"}},
      {.name = "callinfo mono",
       .fixture = "CALLINFO.BBS",
       .line = 6,
       .text = "MONO",
       .expected = {.kind = kDropFileCallinfo,
                    .userName = "ALICE LIDDELL",
                    .connectText = "9600 Baud",
                    .commPort = "4",
                    .graphicsCode = "",
                    .minutesLeft = "75"}},
      {.name = "callinfo local",
       .fixture = "CALLINFO.BBS",
       .line = 28,
       .text = "LOCAL",
       .expected = {.kind = kDropFileCallinfo,
                    .userName = "ALICE LIDDELL",
                    .connectText = "9600 Baud",
                    .commPort = "0",
                    .graphicsCode = "1",
                    .minutesLeft = "75"}},
      {.name = "chain two hours",
       .fixture = "wwiv/CHAIN.TXT",
       .line = 16,
       .text = "7200",
       .expected = {.kind = kDropFileChainTxt,
                    .userName = "James Hook",
                    .connectText = "28800",
                    .commPort = "1",
                    .graphicsCode = "1",
                    .minutesLeft = "120"}},
      {.name = "chain negative toward zero",
       .fixture = "wwiv/CHAIN.TXT",
       .line = 16,
       .text = "-90",
       .expected = {.kind = kDropFileChainTxt,
                    .userName = "James Hook",
                    .connectText = "28800",
                    .commPort = "1",
                    .graphicsCode = "1",
                    .minutesLeft = "-1"}},
      {.name = "chain beyond 32 bits clamped",
       .fixture = "wwiv/CHAIN.TXT",
       .line = 16,
       .text = "99999999999",
       .expected = {.kind = kDropFileChainTxt,
                    .userName = "James Hook",
                    .connectText = "28800",
                    .commPort = "1",
                    .graphicsCode = "1",
                    .minutesLeft = "35791394"}},
      {.name = "door.sys RIP",
       .fixture = "DOOR.SYS",
       .line = 20,
       .text = "RIP",
       .expected = {.kind = kDropFileDoorSys,
                    .userName = "mary jo",
                    .connectText = "38400 Baud",
                    .commPort = "1",
                    .graphicsCode = "1",
                    .minutesLeft = "60"}},
      {.name = "door.sys NG",
       .fixture = "DOOR.SYS",
       .line = 20,
       .text = "NG",
       .expected = {.kind = kDropFileDoorSys,
                    .userName = "mary jo",
                    .connectText = "38400 Baud",
                    .commPort = "1",
                    .graphicsCode = "",
                    .minutesLeft = "60"}},
      {.name = "door.sys gr in lower case",
       .fixture = "DOOR.SYS",
       .line = 20,
       .text = "gr",
       .expected = {.kind = kDropFileDoorSys,
                    .userName = "mary jo",
                    .connectText = "38400 Baud",
                    .commPort = "1",
                    .graphicsCode = "",
                    .minutesLeft = "60"}},
      {.name = "door.sys short port line",
       .fixture = "DOOR.SYS",
       .line = 1,
       .text = "COM",
       .expected = {.kind = kDropFileDoorSys,
                    .userName = "mary jo",
                    .connectText = "38400 Baud",
                    .commPort = "",
                    .graphicsCode = "1",
                    .minutesLeft = "60"}},
      {.name = "info.bbs local",
       .fixture = "INFO.BBS",
       .line = 5,
       .text = "TRUE",
       .expected = {.kind = kDropFileInfoBbs,
                    .userName = "PETER PAN",
                    .connectText = "14400",
                    .commPort = "0",
                    .graphicsCode = "1",
                    .minutesLeft = "90"}},
      {.name = "door32 ascii",
       .fixture = "synchronet/DOOR32.SYS",
       .line = 10,
       .text = "0",
       .expected = {.kind = kDropFileDoor32Sys,
                    .userName = "Captain Hook",
                    .connectText = "115200 Baud",
                    .commPort = "1",
                    .graphicsCode = "0",
                    .minutesLeft = "44",
                    .nodeNumber = 3,
                    .lineHint = "fd:5"}},
      {.name = "door32 avatar",
       .fixture = "synchronet/DOOR32.SYS",
       .line = 10,
       .text = "2",
       .expected = {.kind = kDropFileDoor32Sys,
                    .userName = "Captain Hook",
                    .connectText = "115200 Baud",
                    .commPort = "1",
                    .graphicsCode = "2",
                    .minutesLeft = "44",
                    .nodeNumber = 3,
                    .lineHint = "fd:5"}},
      {.name = "door32 maxgfx is ansi",
       .fixture = "synchronet/DOOR32.SYS",
       .line = 10,
       .text = "4",
       .expected = {.kind = kDropFileDoor32Sys,
                    .userName = "Captain Hook",
                    .connectText = "115200 Baud",
                    .commPort = "1",
                    .graphicsCode = "1",
                    .minutesLeft = "44",
                    .nodeNumber = 3,
                    .lineHint = "fd:5"}},
      {.name = "door32 local",
       .fixture = "synchronet/DOOR32.SYS",
       .line = 1,
       .text = "0",
       .expected = {.kind = kDropFileDoor32Sys,
                    .userName = "Captain Hook",
                    .connectText = "115200 Baud",
                    .commPort = "0",
                    .graphicsCode = "1",
                    .minutesLeft = "44",
                    .nodeNumber = 3}},
      {.name = "door32 serial keeps no handle",
       .fixture = "synchronet/DOOR32.SYS",
       .line = 1,
       .text = "1",
       .expected = {.kind = kDropFileDoor32Sys,
                    .userName = "Captain Hook",
                    .connectText = "115200 Baud",
                    .commPort = "1",
                    .graphicsCode = "1",
                    .minutesLeft = "44",
                    .nodeNumber = 3}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = FixtureLines(c.fixture);
    lines[c.line - 1] = c.text;
    // Keeps the fixture's name and subdirectory, because a copy under another name would be taken
    // for another format or for none.
    const std::string path = dir.Path(c.fixture);
    WriteLines(path, lines);
    TestMachine machine;
    const auto record = Read(machine, path);
    ASSERT_TRUE(record) << c.name;
    ExpectRecord(*record, c.expected, c.name);
  }
}

// Two 0xff bytes must read as -1 and not 65535, which proves the sign. They cannot prove the byte
// order, being equal; the untouched fixture does that with its 300 minutes, 0x012c, which would
// come out as 11265 with the bytes swapped. An 'N' at offset 11 clears the graphics code.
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
  // Writes the first lineCount lines under "short/", with the file name kept so that the format is
  // still recognised and only the length is at fault. The counts used below stop one line before a
  // line the reader needs; SkippedLinesMayBeMissing has the matching lengths that pass, 20 for
  // DOOR.SYS and 21 for CHAIN.TXT.
  auto truncated = [&](const char* fixture, std::size_t lineCount) {
    std::vector<std::string> lines = FixtureLines(fixture);
    lines.resize(lineCount);
    const std::string path = dir.Path(std::string("short/") + fixture);
    WriteLines(path, lines);
    return path;
  };
  const std::string shortPcboard = dir.Path("short/PCBOARD.SYS");
  // One byte less than the 127 that PcboardMinutesAreSignedLittleEndian reads successfully.
  WriteBytes(shortPcboard, FixtureBytes("PCBOARD.SYS").substr(0, 126));
  const std::string unknown = dir.Path("USERS.TXT");
  WriteLines(unknown, {"A", "B"});
  // Makes DOOR.SYS a directory with something in it. Its name would be recognised, so the refusal
  // comes from what it is and not from what it is called.
  fs::create_directories(dir.Path("DOOR.SYS/x"));

  const std::string pipe = dir.Path("pipe/DORINFO1.DEF");
  fs::create_directories(dir.Path("pipe"));
  // Opening a pipe for reading waits until something opens it for writing, so a reader that tried
  // would hang this test. It is an ASSERT because without the pipe the row would only repeat the
  // missing-file case.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

  const struct {
    const char* name;
    std::string path;
    const char* why;  // the line after the error, for what is there but no file
  } cases[] = {
      {"missing", dir.Path("nowhere/dorinfo1.def"), nullptr},
      {"kind not recognised", unknown, nullptr},
      {"a directory is no file", dir.Path("DOOR.SYS"), "is a directory"},
      {"a named pipe is not opened", pipe, "is a named pipe"},
      {"dorinfo without minutes", truncated("DORINFO1.DEF", 11), nullptr},
      {"door.sys without graphics line", truncated("DOOR.SYS", 19), nullptr},
      {"door32.sys without node line", truncated("synchronet/DOOR32.SYS", 10), nullptr},
      {"chain.txt without port line", truncated("wwiv/CHAIN.TXT", 20), nullptr},
      {"pcboard.sys shorter than the block", shortPcboard, nullptr},
  };
  for (const auto& c : cases) {
    TestMachine machine;
    // Puts text on the screen first, so that the clearing can be seen. consoleLines still lists it
    // after the clear, which is why the expected list starts with it and the clear itself is
    // checked through RowText.
    machine.ConsolePrint("left from the BBS");
    EXPECT_FALSE(Read(machine, c.path)) << c.name;
    std::vector<std::string> expected = {
        "left from the BBS", "", "ERROR: " + c.path + " not found or BBS type not recognized"};
    if (c.why != nullptr) expected.push_back(c.path + " " + c.why);
    EXPECT_EQ(machine.consoleLines, expected) << c.name;
    // The console was cleared before the message.
    EXPECT_EQ(machine.RowText(1), std::string(80, ' ')) << c.name;
  }
}

// A drop file far larger than any BBS writes is not read into memory: it
// takes the drop-file error, and the sysop's line after it says why.
TEST(DropFile, OneOver64KiBIsRefusedWithItsSize) {
  TempDir dir;
  const struct {
    const char* name;
    std::size_t padding;  // blank lines after a whole DORINFO1.DEF
    bool read;
  } cases[] = {
      {"64 KiB is read", 64 * 1024, true},
      {"one byte more is refused", 64 * 1024 + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = FixtureBytes("DORINFO1.DEF");
    // resize sets the total length, so padding is the size of the whole file, fixture included:
    // 65536 bytes pass and 65537 are refused. The fixture is far shorter than that, so its lines
    // stay whole and newlines fill the rest.
    bytes.resize(c.padding, '\n');
    const std::string path = dir.Path("big/DORINFO1.DEF");
    WriteBytes(path, bytes);
    TestMachine machine;
    EXPECT_EQ(Read(machine, path).has_value(), c.read);
    // The file that is read leaves no message to compare, so only the refused one goes on to the
    // console check.
    if (c.read) continue;
    const std::vector<std::string> expected = {
        "", "ERROR: " + path + " not found or BBS type not recognized",
        path + " is 65537 bytes long, more than the door reads (65536)"};
    EXPECT_EQ(machine.consoleLines, expected);
  }
}

// The opposite of the truncated files above: the lines cut here are ones the reader passes over or
// can do without, such as the user number of DOOR.SYS. They are written with LF ends, so a short
// file and bare line feeds are accepted together. A count must not exceed the fixture's length, or
// resize would add blank lines instead of cutting.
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

// A pattern is true when at least one regular file matches it; "wwiv" exists but is a directory,
// so it does not count. The last line relies on there being no DORINFO2.DEF among the fixtures, so
// adding one breaks this test.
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
