// kestra.ini: read once per call and checked before the menu is drawn; any
// fault is shown to the caller and ends the call.
#include "app/forms/config.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/forms/screen_files.h"
#include "app/numbers.h"
#include "platform/text/ascii_case.h"

namespace kestra {

namespace {

constexpr int kPositions = 13;  // group and key positions 1..12; 0 unused
constexpr int kMaxCaptions = 12;

const char* const kGlobalKeys[kPositions] = {
    "",           "Directory",         "QuitString",         "Captions", "AppendAnsi",
    "MenuScreen", "CloseScreenNormal", "CloseScreenFillout", "SBBS",     "CaptionFile",
    "CursorPosX", "CursorPosY",        "CursorColour"};
const char* const kSelectionKeys[kPositions] = {
    "",           "Caption", "Xpos",      "Ypos",      "AppMain",      "AppClose",    "Questfile",
    "Resultfile", "Append",  "CompleteX", "CompleteY", "CompleteFore", "CompleteBack"};

// Global keys that must not be blank, in the order they are checked.
constexpr int kMandatoryGlobal[] = {kKeyCaptions, kKeyMenuScreen, kKeyCursorPosX, kKeyCursorPosY,
                                    kKeyCursorColour};
// Keys every form needs, in the order they are checked.
constexpr int kMandatoryForm[] = {kKeyCaption, kKeyXpos,      kKeyYpos,
                                  kKeyAppMain, kKeyQuestfile, kKeyResultfile};

const char* const kDefaultQuitString = "Coded by Quill/KX";

struct NameTables {
  std::string group[kPositions];
  std::string key[kPositions][kPositions];
};

std::string Upper(std::string text) {
  return AsciiUpperCase(std::move(text));
}

NameTables BuildNameTables() {
  NameTables names;
  names.group[kGroupGlobal] = "Global";
  for (int g = 2; g < kPositions; ++g) names.group[g] = "Selection" + std::to_string(g - 1);
  for (int g = 1; g < kPositions; ++g) {
    for (int k = 1; k < kPositions; ++k) {
      names.key[g][k] = g == kGroupGlobal ? kGlobalKeys[k] : kSelectionKeys[k];
    }
  }
  return names;
}

// A header selects the first group its name matches, ignoring case; a name
// that matches none (also one with anything after "]") falls back to Global.
int HeaderGroup(const NameTables& names, const std::string& line) {
  std::string name = line.substr(1);
  if (!name.empty()) name.pop_back();
  name = Upper(name);
  for (int g = 1; g < kPositions; ++g) {
    if (Upper(names.group[g]) == name) return g;
  }
  return kGroupGlobal;
}

// Where each value came from, for the sysop's reports: the line that set a
// key, and the line of each group's first header.
struct LineNumbers {
  int key[kPositions][kPositions] = {};
  int header[kPositions] = {};
};

std::string GroupName(const NameTables& names, int group) {
  return "[" + names.group[group] + "]";
}

void ReadLines(const NameTables& names, const std::string& text, IniReading& reading,
               LineNumbers& numbers) {
  IniConfig& config = reading.config;
  int group = kGroupGlobal;
  int lineNumber = 0;
  for (std::string line : TextLines(text)) {
    ++lineNumber;
    line.erase(0, std::min(line.find_first_not_of(' '), line.size()));  // tabs stay
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      group = HeaderGroup(names, line);
      if (group == kGroupGlobal && Upper(line) != "[GLOBAL]") {
        reading.problems.push_back({lineNumber, line, false,
                                    "names no group (a blank or anything after \"]\" counts); "
                                    "the keys after it count as [Global]"});
      } else if (numbers.header[group] == 0) {
        numbers.header[group] = lineNumber;
      }
      continue;
    }
    // Only key lines set values: a stray line without "=" must not replace
    // the value of a key named further up.
    const std::size_t equals = line.find('=');
    if (line.size() <= 1 || equals == std::string::npos) {
      reading.problems.push_back({lineNumber, line, false, "holds no \"=\"; ignored"});
      continue;
    }
    // Blanks are part of the key: "Caption =x" names no key.
    const std::string key = Upper(line.substr(0, equals));
    bool known = false;
    for (int k = 1; k < kPositions; ++k) {
      if (Upper(names.key[group][k]) == key) {
        const std::string where = GroupName(names, group) + " " + names.key[group][k];
        if (numbers.key[group][k] != 0) {
          reading.problems.push_back(
              {lineNumber, where, false,
               "given again; replaces the value of line " + std::to_string(numbers.key[group][k])});
        }
        config.value[group][k] = line.substr(equals + 1);
        numbers.key[group][k] = lineNumber;
        known = true;
        break;
      }
    }
    if (!known) {
      reading.problems.push_back({lineNumber, "\"" + line.substr(0, equals) + "\"", false,
                                  "is no key of " + GroupName(names, group) +
                                      " (keys are taken exactly as written, "
                                      "blanks included); ignored"});
    }
  }
}

// A Directory written with "/" gets "/"; any other gets "\" as on DOS. "\"
// alone means the current directory, "/" alone the root.
void NormaliseDirectory(std::string& directory) {
  const bool posix =
      directory.find('/') != std::string::npos && directory.find('\\') == std::string::npos;
  const char separator = posix ? '/' : '\\';
  if (directory.empty() || directory.back() != separator) directory.push_back(separator);
  if (directory == "\\") directory.clear();
}

// A blank key is reported where it was written blank, or else at its group's
// header (line 0 when the group has none).
IniProblem BlankKey(const NameTables& names, const LineNumbers& numbers, int group, int key,
                    const std::string& message) {
  const std::string where = GroupName(names, group) + " " + names.key[group][key];
  if (numbers.key[group][key] != 0) {
    return {numbers.key[group][key], where, true, "is blank (" + message + ")"};
  }
  if (numbers.header[group] != 0 || group == kGroupGlobal) {
    return {numbers.header[group], where, true, "is missing (" + message + ")"};
  }
  return {0, where, true,
          "is missing: there is no " + GroupName(names, group) + " group (" + message + ")"};
}

// Every failing check is listed for the sysop; the caller is told only the
// last one's message, as the checks replace each other's.
std::string CheckConfiguration(const NameTables& names, const IniConfig& config, int n,
                               const LineNumbers& numbers, std::vector<IniProblem>& problems) {
  std::string message;
  const auto fail = [&](int group, int key, const std::string& text) {
    message = text;
    problems.push_back(BlankKey(names, numbers, group, key, text));
  };
  for (int key : kMandatoryGlobal) {
    if (config.Global(key).empty()) {
      fail(kGroupGlobal, key,
           "mandatory option " + Upper(names.key[kGroupGlobal][key]) +
               " is blank in group [Global]");
    }
  }
  for (int g = 2; g <= n; ++g) {
    for (int key : kMandatoryForm) {
      if (config.Get(g, key).empty()) {
        fail(g, key,
             "mandatory option " + Upper(names.key[g][key]) + " is blank in group " +
                 std::to_string(g - 1));
      }
    }
  }
  if (n >= 1) {
    for (int key = 1; key <= 2; ++key) {
      if (config.Get(n, key).empty()) {
        fail(n, key, "option " + names.key[n][key] + " is blank in group " + std::to_string(n));
      }
    }
  }
  // Without an entry count there is no menu, so no way for the caller to
  // leave it; a negative count is as useless as none.
  if (n <= 0) {
    message = "file is incomplete";
    problems.push_back({numbers.key[kGroupGlobal][kKeyCaptions], "[Global] Captions", true,
                        "gives no menu entry (file is incomplete)"});
  }
  return message;
}

[[noreturn]] void ShowIniError(Door& door, const std::string& message) {
  DoorPrintLine(door, "");
  DoorPrintLine(door, "");
  DoorColour(door, 12, 0);
  DoorPrintLine(door, "INI file error: " + message);
  DoorColour(door, 15, 0);
  DoorPrint(door, "Press ENTER...");
  WaitForEnter(door);
  DoorEvent(door, "call ended: kestra.ini error");
  ReturnToBbs(door);
}

}  // namespace

IniReading ReadConfiguration(const std::string& text) {
  IniReading reading;
  if (text.empty()) {
    reading.message = "file does not exist";
    reading.problems.push_back({0, "", true, "is missing or empty (file does not exist)"});
    return reading;
  }
  const NameTables names = BuildNameTables();
  LineNumbers numbers;
  IniConfig& config = reading.config;
  ReadLines(names, text, reading, numbers);
  NormaliseDirectory(config.value[kGroupGlobal][kKeyDirectory]);
  std::string& quit = config.value[kGroupGlobal][kKeyQuitString];
  if (quit.empty()) quit = kDefaultQuitString;

  std::string& captions = config.value[kGroupGlobal][kKeyCaptions];
  if (LeadingNumber(captions) > kMaxCaptions) captions = std::to_string(kMaxCaptions);
  const int n = LeadingNumber(captions);

  reading.message = CheckConfiguration(names, config, n, numbers, reading.problems);
  return reading;
}

IniReading ReadConfigurationFile(bool created, const Result<std::string>& bytes) {
  if (created || (bytes && !bytes->empty())) return ReadConfiguration(created ? "" : bytes.value());
  // An empty file, or one in a directory's or a pipe's place, is no missing
  // one: the sysop is told what it is.
  std::string why = "is empty";
  if (!bytes) {
    const Failure& failure = bytes.failure();
    why = failure.code == 0 ? failure.text : "cannot be read: " + failure.text;
  }
  IniReading reading;
  reading.message = std::string(kIniFile) + " " + why;
  reading.problems.push_back({0, "", true, why});
  return reading;
}

std::string IniProblemText(const std::string& file, const IniProblem& problem) {
  std::string text = file;
  if (problem.line > 0) text += ":" + std::to_string(problem.line);
  text += ": ";
  if (!problem.key.empty()) text += problem.key + " ";
  return text + problem.text;
}

void LoadConfiguration(Door& door, IniConfig& config) {
  DoorClearScreen(door);
  DoorColour(door, 7, 0);
  DoorPrint(door, "loading...");
  door.machine.WaitTicks(6);

  const SysopFile file = ReadSysopFile(door, kIniFile);
  IniReading reading = ReadConfigurationFile(file.created, file.bytes);
  if (door.diagnostic) {
    std::error_code error;
    const std::string iniPath = std::filesystem::absolute(kIniFile, error).string();
    for (const IniProblem& problem : reading.problems) {
      door.diagnostic(IniProblemText(iniPath, problem));
    }
  }
  config = reading.config;
  if (!reading.message.empty()) ShowIniError(door, reading.message);
}

}  // namespace kestra
