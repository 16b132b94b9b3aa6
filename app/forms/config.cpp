// kestra.ini: read once per call and checked before the menu is drawn; any
// fault is shown to the caller and ends the call.
#include "app/forms/config.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/forms/screen_files.h"
#include "app/numbers.h"
#include "platform/codec/ascii_case.h"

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

void ReadLines(const NameTables& names, const std::string& text, IniConfig& config) {
  int group = kGroupGlobal;
  for (std::string line : TextLines(text)) {
    line.erase(0, std::min(line.find_first_not_of(' '), line.size()));  // tabs stay
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      group = HeaderGroup(names, line);
      continue;
    }
    // Only key lines set values: a stray line without "=" must not replace
    // the value of a key named further up.
    const std::size_t equals = line.find('=');
    if (line.size() <= 1 || equals == std::string::npos) continue;
    // Blanks are part of the key: "Caption =x" names no key.
    const std::string key = Upper(line.substr(0, equals));
    for (int k = 1; k < kPositions; ++k) {
      if (Upper(names.key[group][k]) == key) {
        config.value[group][k] = line.substr(equals + 1);
        break;
      }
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

std::string CheckConfiguration(const NameTables& names, const IniConfig& config, int n) {
  std::string message;
  for (int key : kMandatoryGlobal) {
    if (config.Global(key).empty()) {
      message =
          "mandatory option " + Upper(names.key[kGroupGlobal][key]) + " is blank in group [Global]";
    }
  }
  for (int g = 2; g <= n; ++g) {
    for (int key : kMandatoryForm) {
      if (config.Get(g, key).empty()) {
        message = "mandatory option " + Upper(names.key[g][key]) + " is blank in group " +
                  std::to_string(g - 1);
      }
    }
  }
  if (n >= 1) {
    for (int key = 1; key <= 2; ++key) {
      if (config.Get(n, key).empty()) {
        message = "option " + names.key[n][key] + " is blank in group " + std::to_string(n);
      }
    }
  }
  // Without an entry count there is no menu, so no way for the caller to
  // leave it; a negative count is as useless as none.
  if (n <= 0) message = "file is incomplete";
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
  ReturnToBbs(door);
}

}  // namespace

void LoadConfiguration(Door& door, IniConfig& config) {
  DoorClearScreen(door);
  DoorColour(door, 7, 0);
  DoorPrint(door, "loading...");
  door.machine.WaitTicks(6);

  const NameTables names = BuildNameTables();
  config = IniConfig{};
  const std::string text = ReadFileCreatingEmpty("kestra.ini");
  if (text.empty()) ShowIniError(door, "file does not exist");

  ReadLines(names, text, config);
  NormaliseDirectory(config.value[kGroupGlobal][kKeyDirectory]);
  std::string& quit = config.value[kGroupGlobal][kKeyQuitString];
  if (quit.empty()) quit = kDefaultQuitString;

  std::string& captions = config.value[kGroupGlobal][kKeyCaptions];
  if (LeadingNumber(captions) > kMaxCaptions) captions = std::to_string(kMaxCaptions);
  const int n = LeadingNumber(captions);

  const std::string message = CheckConfiguration(names, config, n);
  if (!message.empty()) ShowIniError(door, message);
}

}  // namespace kestra
