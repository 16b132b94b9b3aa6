// The drop-file reader. Each text format is a table of the lines it takes a
// field from; lines it only skips may be missing, since real BBS packages end
// their files early (CHAIN.TXT of 30 lines where 32 are documented).
#include "app/drop_file.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "app/forms/screen_files.h"
#include "app/numbers.h"
#include "door/door.h"
#include "door/program_end.h"
#include "platform/dos_services.h"
#include "platform/record_file.h"
#include "platform/text/ascii_case.h"

namespace kestra {

namespace {

// What one read of a text drop file carries from line to line besides the
// record: fields that are only whole after a later line.
struct Reading {
  explicit Reading(CallRecord& r) : record(r) {}
  CallRecord& record;
  std::string firstName;       // DORINFO line 7
  std::string connectionType;  // CALLINFO line 28
  std::int32_t commType = 0;   // DOOR32.SYS line 1
  std::int32_t handle = 0;     // DOOR32.SYS line 2
};

using LineUse = void (*)(Reading& reading, const std::string& line);

struct LineRule {
  int line;  // counted from 1
  LineUse use;
  // False for a line only of who the caller is to the BBS: a file that ends
  // before it is still the BBS's, the field stays unknown.
  bool needed = true;
};

struct TextLayout {
  int kind;
  std::vector<LineRule> rules;  // in line order
};

std::string LastCharacter(const std::string& line) {
  return line.empty() ? std::string() : line.substr(line.size() - 1);
}

// A node number outside 16 bits, or none at all, is node 0.
std::int16_t NodeNumber(const std::string& line) {
  const std::int32_t n = LeadingNumber(line);
  if (n < std::numeric_limits<std::int16_t>::min() ||
      n > std::numeric_limits<std::int16_t>::max()) {
    return 0;
  }
  return static_cast<std::int16_t>(n);
}

std::string CallinfoSpeed(const std::string& line) {
  const std::string code = NumberText(LeadingNumber(line));
  if (code == "1") return "300 Baud";
  if (code == "2") return "1200 Baud";
  if (code == "3") return "9600 Baud";
  if (code == "4") return "2400 Baud";
  return code;
}

// A user record number as the BBS wrote it, leading zeros and blanks aside;
// empty (unknown) when the line holds anything but digits.
std::string UserNumber(const std::string& line) {
  const std::size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const std::size_t last = line.find_last_not_of(' ');
  const std::string digits = line.substr(first, last - first + 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return {};
  const std::size_t nonZero = digits.find_first_not_of('0');
  return nonZero == std::string::npos ? "0" : digits.substr(nonZero);
}

// DOOR32.SYS emulation: the door has no RIP or MaxGfx, so both get ANSI.
std::string Door32Graphics(const std::string& line) {
  switch (LeadingNumber(line)) {
    case 1:
    case 3:
    case 4:
      return "1";
    case 2:
      return "2";
    default:
      return "0";
  }
}

const TextLayout kTextLayouts[] = {
    {kDropFileDorinfo,
     {
         {4, [](Reading& r, const std::string& l) { r.record.commPort = LastCharacter(l); }},
         {5, [](Reading& r, const std::string& l) { r.record.connectText = l; }},
         {6, [](Reading& r, const std::string& l) { r.record.nodeNumber = NodeNumber(l); }},
         {7, [](Reading& r, const std::string& l) { r.firstName = l; }},
         {8, [](Reading& r, const std::string& l) { r.record.userName = r.firstName + " " + l; }},
         {10, [](Reading& r, const std::string& l) { r.record.graphicsCode = l; }},
         {12, [](Reading& r, const std::string& l) { r.record.minutesLeft = l; }},
     }},
    {kDropFileDoorSys,
     {
         {1,
          [](Reading& r, const std::string& l) {
            r.record.commPort = l.size() >= 4 ? l.substr(3, 1) : std::string();
          }},
         {2, [](Reading& r, const std::string& l) { r.record.connectText = l + " Baud"; }},
         {10, [](Reading& r, const std::string& l) { r.record.userName = l; }},
         {19, [](Reading& r, const std::string& l) { r.record.minutesLeft = l; }},
         {20,
          [](Reading& r, const std::string& l) {
            r.record.graphicsCode = (l == "GR" || l == "RIP") ? "1" : "";
          }},
         {26, [](Reading& r, const std::string& l) { r.record.userNumber = UserNumber(l); },
          false},
     }},
    {kDropFileInfoBbs,
     {
         {1, [](Reading& r, const std::string& l) { r.record.userName = l; }},
         {2, [](Reading& r, const std::string& l) { r.record.connectText = l; }},
         {3, [](Reading& r, const std::string& l) { r.record.commPort = l; }},
         {5,
          [](Reading& r, const std::string& l) {
            if (l == "TRUE") r.record.commPort = "0";
          }},
         {7, [](Reading& r, const std::string& l) { r.record.minutesLeft = l; }},
         {8,
          [](Reading& r, const std::string& l) { r.record.graphicsCode = l == "TRUE" ? "1" : ""; }},
     }},
    {kDropFileCallinfo,
     {
         {1, [](Reading& r, const std::string& l) { r.record.userName = l; }},
         {2, [](Reading& r, const std::string& l) { r.record.connectText = CallinfoSpeed(l); }},
         {5, [](Reading& r, const std::string& l) { r.record.minutesLeft = l; }},
         {6,
          [](Reading& r, const std::string& l) { r.record.graphicsCode = l == "MONO" ? "" : "1"; }},
         {28, [](Reading& r, const std::string& l) { r.connectionType = l; }},
         {29,
          [](Reading& r, const std::string& l) {
            r.record.commPort = r.connectionType == "LOCAL" ? "0" : LastCharacter(l);
          }},
     }},
    {kDropFileSfDat,
     {
         {1, [](Reading& r, const std::string& l) { r.record.userNumber = UserNumber(l); }},
         {2, [](Reading& r, const std::string& l) { r.record.userName = l; }},
         {5, [](Reading& r, const std::string& l) { r.record.connectText = l + " Baud"; }},
         {6, [](Reading& r, const std::string& l) { r.record.commPort = l; }},
         {7, [](Reading& r, const std::string& l) { r.record.minutesLeft = l; }},
         {10,
          [](Reading& r, const std::string& l) { r.record.graphicsCode = l == "TRUE" ? "1" : ""; }},
     }},
    {kDropFileChainTxt,
     {
         {1, [](Reading& r, const std::string& l) { r.record.userNumber = UserNumber(l); }},
         {2, [](Reading& r, const std::string& l) { r.record.userHandle = l; }},
         {3, [](Reading& r, const std::string& l) { r.record.userName = l; }},
         {14, [](Reading& r, const std::string& l) { r.record.graphicsCode = l; }},
         // Seconds left; WWIV writes them with decimals ("    2700.00").
         {16,
          [](Reading& r, const std::string& l) {
            r.record.minutesLeft = NumberText(LeadingNumber(l) / 60);
          }},
         {20, [](Reading& r, const std::string& l) { r.record.connectText = l; }},
         {21, [](Reading& r, const std::string& l) { r.record.commPort = l; }},
     }},
    {kDropFileDoor32Sys,
     {
         {1,
          [](Reading& r, const std::string& l) {
            r.commType = LeadingNumber(l);
            r.record.commPort = r.commType == 0 ? "0" : "1";
          }},
         {2, [](Reading& r, const std::string& l) { r.handle = LeadingNumber(l); }},
         {3, [](Reading& r, const std::string& l) { r.record.connectText = l + " Baud"; }},
         // The software and version (WWIV, Synchronet), or the board's own name
         // (ENiGMA), in the BBS's own bytes.
         {4, [](Reading& r, const std::string& l) { r.record.bbsName = l; }},
         {5, [](Reading& r, const std::string& l) { r.record.userNumber = UserNumber(l); }},
         {6, [](Reading& r, const std::string& l) { r.record.userName = l; }},
         // The alias stands in when the BBS keeps no real name.
         {7,
          [](Reading& r, const std::string& l) {
            r.record.userHandle = l;
            if (r.record.userName.empty()) r.record.userName = l;
          }},
         {9, [](Reading& r, const std::string& l) { r.record.minutesLeft = l; }},
         {10, [](Reading& r, const std::string& l) { r.record.graphicsCode = Door32Graphics(l); }},
         {11, [](Reading& r, const std::string& l) { r.record.nodeNumber = NodeNumber(l); }},
     }},
};

bool Contains(const std::string& path, const char* word) {
  return path.find(word) != std::string::npos;
}

struct Recognition {
  int kind;
  bool (*matches)(const std::string& upperPath);
};

// In this order, and every match overrides the one before: a DOOR.SYS in a
// directory named PCBOARD is read as PCBOARD.SYS.
const Recognition kRecognitions[] = {
    {kDropFileDorinfo, [](const std::string& p) { return Contains(p, "DORINFO"); }},
    {kDropFileDoorSys, [](const std::string& p) { return Contains(p, "DOOR.SYS"); }},
    {kDropFileDoor32Sys, [](const std::string& p) { return Contains(p, "DOOR32.SYS"); }},
    {kDropFileInfoBbs,
     [](const std::string& p) {
       return p.size() >= 8 && p.compare(p.size() - 8, 8, "INFO.BBS") == 0;
     }},
    {kDropFileCallinfo, [](const std::string& p) { return Contains(p, "CALLINF"); }},
    {kDropFileSfDat, [](const std::string& p) { return Contains(p, "SF") && Contains(p, ".DAT"); }},
    {kDropFileChainTxt, [](const std::string& p) { return Contains(p, "CHAIN.TXT"); }},
    {kDropFilePcboardSys, [](const std::string& p) { return Contains(p, "PCBOARD"); }},
};

// Reads the lines the layout needs. False when the file ends before a line a
// field comes from.
bool ReadTextDropFile(const std::string& bytes, const TextLayout& layout, CallRecord& record) {
  // Linux BBS packages end lines with LF alone; DOS ones with CR LF.
  const std::vector<std::string> lines = TextLines(bytes);
  Reading reading(record);
  for (const LineRule& rule : layout.rules) {
    if (rule.line > static_cast<int>(lines.size())) {
      if (rule.needed) return false;
      continue;
    }
    rule.use(reading, lines[rule.line - 1]);
  }
  if (layout.kind == kDropFileDoor32Sys && reading.commType == 2 && reading.handle > 0) {
    record.lineHint = "fd:" + NumberText(reading.handle);
  }
  return true;
}

// Writers pad PCBOARD.SYS fields with blanks, some with NULs.
std::string TrimmedField(const std::string& block, int firstByte, int length) {
  std::string field = block.substr(firstByte - 1, length);
  const auto end = field.find_last_not_of(std::string(" \0", 2));
  field.erase(end == std::string::npos ? 0 : end + 1);
  return field;
}

bool ReadPcboardSys(std::string block, CallRecord& record) {
  constexpr std::size_t kBlockSize = 127;
  if (block.size() < kBlockSize) return false;
  block.resize(kBlockSize);
  record.graphicsCode = block[11] == 'Y' ? "1" : "";
  record.connectText = TrimmedField(block, 19, 5);
  record.userName = TrimmedField(block, 85, 25);
  const auto low = static_cast<std::uint8_t>(block[109]);
  const auto high = static_cast<std::uint8_t>(block[110]);
  record.minutesLeft = NumberText(static_cast<std::int16_t>(low | (high << 8)));
  record.commPort = block.substr(125, 1);
  return true;
}

// Names the path as the sysop wrote it: on Linux the upper-cased name is not
// the file to look for.
// why, when given, follows on a line of its own for the sysop.
[[noreturn]] void DropFileError(MachineServices& machine, const std::string& givenPath,
                                const std::string& why = {}) {
  machine.ConsoleClear();
  machine.ConsolePrint("");
  machine.ConsolePrint("ERROR: " + givenPath + " not found or BBS type not recognized");
  if (!why.empty()) machine.ConsolePrint(why);
  throw ProgramEnd{0};
}

// Every BBS package the door knows from DOOR32.SYS line 4, from their
// sources: WWIV writes "WWIV " and its version, Synchronet "Synchronet BBS for
// " its platform, "  Version " and its version with a revision letter, Mystic
// "Mystic BBS v" and its version. Synchronet's socket doors have had the
// caller's telnet handled by the BBS since 3.18.
const Door32Writer kDoor32Writers[] = {
    {.leadingWord = "WWIV",
     .from = {5, 0},
     .before = {6, 0},
     .secondsInLine9 = true,
     .localForStandardIo = true,
     .telnetHandled = false},
    {.leadingWord = "Synchronet",
     .from = {3, 18},
     .before = {1000, 0},
     .secondsInLine9 = false,
     .localForStandardIo = true,
     .telnetHandled = true},
    {.leadingWord = "Synchronet",
     .from = {0, 0},
     .before = {3, 18},
     .secondsInLine9 = false,
     .localForStandardIo = true,
     .telnetHandled = false},
    {.leadingWord = "Mystic",
     .from = {0, 0},
     .before = {1000, 0},
     .secondsInLine9 = false,
     .localForStandardIo = false,
     .telnetHandled = false},
};

bool Before(const Door32Writer::Version& a, const Door32Writer::Version& b) {
  return a.major < b.major || (a.major == b.major && a.minor < b.minor);
}

// The first word after the leading one that is a version ("5.9.0", "3.20a",
// "v1.12"), and its major and minor numbers; empty when there is none.
std::string VersionWord(const std::string& line, Door32Writer::Version& version) {
  std::size_t at = line.find(' ');
  while (at != std::string::npos) {
    const std::size_t start = line.find_first_not_of(' ', at);
    if (start == std::string::npos) return {};
    at = line.find(' ', start);
    std::string word = line.substr(start, at == std::string::npos ? std::string::npos : at - start);
    const std::size_t digits = word.front() == 'v' ? 1 : 0;
    if (word.size() <= digits || word[digits] < '0' || word[digits] > '9') continue;
    std::size_t end = digits;
    version.major = 0;
    version.minor = 0;
    while (end < word.size() && word[end] >= '0' && word[end] <= '9' && version.major < 10000) {
      version.major = version.major * 10 + (word[end++] - '0');
    }
    if (end < word.size() && word[end] == '.') {
      ++end;
      while (end < word.size() && word[end] >= '0' && word[end] <= '9' && version.minor < 10000) {
        version.minor = version.minor * 10 + (word[end++] - '0');
      }
    }
    return word.substr(digits);
  }
  return {};
}

// Far beyond any real drop file (the largest hold a few hundred bytes): a
// larger one is not what the BBS wrote, and is not read into memory whole.
constexpr std::size_t kDropFileMostBytes = 64 * 1024;

}  // namespace

Door32WriterFound FindDoor32Writer(const CallRecord& record) {
  if (record.dropFileKind != kDropFileDoor32Sys) return {};
  const std::string& line = record.bbsName;
  const std::string leading = line.substr(0, line.find(' '));
  Door32Writer::Version version;
  const std::string word = VersionWord(line, version);
  if (word.empty()) return {};
  for (const Door32Writer& writer : kDoor32Writers) {
    if (leading == writer.leadingWord && !Before(version, writer.from) &&
        Before(version, writer.before)) {
      return {&writer, word};
    }
  }
  return {};
}

std::string MendWritersQuirks(CallRecord& record) {
  const Door32WriterFound found = FindDoor32Writer(record);
  if (found.writer == nullptr || !found.writer->secondsInLine9) return {};
  const std::string seconds = record.minutesLeft;
  // Toward zero, as CHAIN.TXT's seconds are taken.
  record.minutesLeft = NumberText(LeadingNumber(seconds) / 60);
  return "DOOR32.SYS line 9 from " + std::string(found.writer->leadingWord) + " " + found.version +
         " holds seconds: " + seconds + " taken as " + record.minutesLeft +
         (record.minutesLeft == "1" ? " minute" : " minutes");
}

bool FEXIST(MachineServices& machine, const std::string& path) {
  return machine.FileExists(path);
}

std::string DropFilePathAsGiven(MachineServices& machine, const std::vector<std::string>& arguments) {
  if (!arguments.empty() && FEXIST(machine, arguments[0])) return arguments[0];
  std::string commandLine;
  for (const std::string& argument : arguments) {
    if (!commandLine.empty()) commandLine += ' ';
    commandLine += argument;
  }
  const std::size_t start = std::min(commandLine.find_first_not_of(' '), commandLine.size());
  const std::size_t end = std::min(commandLine.find_first_of(" \t", start), commandLine.size());
  return commandLine.substr(start, end - start);
}

CallRecord ReadDropFile(MachineServices& machine, const std::vector<std::string>& arguments) {
  // On DOS upper-casing never changed which file opened; here it would, so the
  // file is found under the name as typed and only the record is upper-cased.
  const std::string givenPath = DropFilePathAsGiven(machine, arguments);
  const std::string upperPath = AsciiUpperCase(givenPath);

  CallRecord record;
  if (upperPath.empty()) return record;
  record.dropFilePath = upperPath;
  record.dropFileKind = kDropFileMissing;

  if (FEXIST(machine, givenPath)) {
    for (const Recognition& test : kRecognitions) {
      if (test.matches(upperPath)) record.dropFileKind = test.kind;
    }
  }
  if (record.dropFileKind == kDropFileMissing) {
    // A name that is there but no file (a named pipe, a directory) is named
    // as what it is; the look opens nothing of that kind.
    const Result<std::string> look = ReadDataFile(HostPath(givenPath), kDropFileMostBytes);
    const bool refused = !look && look.failure().code == 0;
    DropFileError(machine, givenPath, refused ? givenPath + " " + look.failure().text : "");
  }

  const Result<std::string> bytes = ReadDataFile(HostPath(givenPath), kDropFileMostBytes);
  if (!bytes) {
    const Failure& why = bytes.failure();
    DropFileError(machine, givenPath, givenPath + (why.code == 0 ? " " : ": ") + why.text);
  }
  bool read = false;
  if (record.dropFileKind == kDropFilePcboardSys) {
    read = ReadPcboardSys(bytes.value(), record);
  } else {
    const auto layout =
        std::find_if(std::begin(kTextLayouts), std::end(kTextLayouts),
                     [&](const TextLayout& l) { return l.kind == record.dropFileKind; });
    read = ReadTextDropFile(bytes.value(), *layout, record);
  }
  if (!read) DropFileError(machine, givenPath);
  return record;
}

}  // namespace kestra
