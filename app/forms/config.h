// kestra.ini: the Global group and Selection1..Selection11, twelve keys each,
// values kept as text.
#pragma once

#include <string>
#include <vector>

#include "door/door.h"
#include "platform/result.h"

namespace kestra {

inline constexpr int kGroupGlobal = 1;
// Menu entry i (1..11) is group "Selection" i, at group position i + 1.
inline constexpr int SelectionGroup(int entry) {
  return entry + 1;
}

// Global keys.
inline constexpr int kKeyDirectory = 1;
inline constexpr int kKeyQuitString = 2;
inline constexpr int kKeyCaptions = 3;
inline constexpr int kKeyAppendAnsi = 4;
inline constexpr int kKeyMenuScreen = 5;
inline constexpr int kKeyCloseScreenNormal = 6;
inline constexpr int kKeyCloseScreenFillout = 7;
inline constexpr int kKeySbbs = 8;
inline constexpr int kKeyCaptionFile = 9;
inline constexpr int kKeyCursorPosX = 10;
inline constexpr int kKeyCursorPosY = 11;
inline constexpr int kKeyCursorColour = 12;
// Selection keys.
inline constexpr int kKeyCaption = 1;
inline constexpr int kKeyXpos = 2;
inline constexpr int kKeyYpos = 3;
inline constexpr int kKeyAppMain = 4;
inline constexpr int kKeyAppClose = 5;
inline constexpr int kKeyQuestfile = 6;
inline constexpr int kKeyResultfile = 7;
inline constexpr int kKeyAppend = 8;
inline constexpr int kKeyCompleteX = 9;
inline constexpr int kKeyCompleteY = 10;
inline constexpr int kKeyCompleteFore = 11;
inline constexpr int kKeyCompleteBack = 12;

struct IniConfig {
  std::string value[13][13];  // [group position][key position], 0 unused
  const std::string& Get(int group, int key) const { return value[group][key]; }
  const std::string& Global(int key) const { return value[kGroupGlobal][key]; }
  // Directory, already normalised: empty or ending in a separator.
  const std::string& Directory() const { return value[kGroupGlobal][kKeyDirectory]; }
};

inline constexpr const char* kIniFile = "kestra.ini";

// One thing wrong in kestra.ini, for the sysop: where, which key, what.
struct IniProblem {
  int line = 0;        // counted from 1; 0: the file as a whole, or no line to point at
  std::string key;     // "[Selection3] Questfile", or the line's own text; may be empty
  bool fatal = false;  // the call ends with an "INI file error: " (else the line is ignored)
  std::string text;
};

struct IniReading {
  IniConfig config;
  // The caller's "INI file error: " message; empty when the configuration is
  // complete.
  std::string message;
  std::vector<IniProblem> problems;  // in the order they were found
};

// Reads and checks the text of kestra.ini; empty text is a missing file.
IniReading ReadConfiguration(const std::string& text);
// kestra.ini as the door found it: created because it was missing ("file does
// not exist"), read (then as ReadConfiguration), or not readable, which the
// message names ("kestra.ini is empty", "kestra.ini is a directory").
IniReading ReadConfigurationFile(bool created, const Result<std::string>& bytes);
// "FILE:LINE: KEY TEXT", as the sysop's log and --check show a problem.
std::string IniProblemText(const std::string& file, const IniProblem& problem);

// Reads and checks kestra.ini in the current directory. Returns only with a
// complete configuration; on an error it shows it, waits for Enter and ends
// the call through ReturnToBbs.
void LoadConfiguration(Door& door, IniConfig& config);

}  // namespace kestra
