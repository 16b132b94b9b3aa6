// The door library's message and option tables, built once from the call
// record before the library starts.
#include "app/call_record.h"

#include <limits>
#include <string>

#include "door/door.h"

namespace kestra {

namespace {

// A std::string rather than a char pointer, so that the messages below can join it to a literal
// with +.
const std::string kCrLf = "\r\n";

// One start value for a numbered option. The slot is used directly as the index into
// DoorTables::options, so the order of rows does not matter, but a slot given twice would keep the
// later value.
struct OptionValue {
  int slot;
  std::int16_t value;
};

// Every option slot with the value the door program always starts with.
constexpr OptionValue kOptionValues[] = {
    {kOptDtrLowTicks, 0},
    {2, 15},
    {kOptInactivitySeconds, 120},
    {kOptCarrierPauseTicks, 18},
    {5, 72},
    {kOptLastDoorRow, 23},
    {kOptWatchCarrier, 1},
    {kOptStatusColour, 0x4E},
    {kOptClockRuns, 1},
    {10, 0},
    {kOptShellCursorRow, 5},
    {kOptExitKeys, 1},
    {kOptWarningSeconds, 120},
    {kOptTimeKeys, 1},
    {kOptSysopBusy, 0},
    {kOptInChat, 0},
    {kOptStatusShown, 1},
    {kOptConnectColumn, 42},
    {kOptAvatarSwitch, 1},
    {kOptTimeSlices, 1},
};

// Multitasker tags by detection result; anything unknown is plain DOS.
const char* MultitaskerTag(int multitasker) {
  // Each tag is six characters wide, padded on the left where the name is short, because
  // StatusTemplate lays it over exactly that many columns.
  switch (multitasker) {
    case 1:
      return " (WIN)";
    case 2:
      return "  (DV)";
    case 3:
      return "(DDOS)";
    case 4:
      return " (PCM)";
    case 5:
      return "(OS/2)";
    default:
      return " (DOS)";
  }
}

}  // namespace

bool IsLocalCall(const CallRecord& record) {
  return static_cast<std::int16_t>(ParseNumber(record.commPort)) == 0;
}

bool TakeNamedLine(CallRecord& record) {
  // A record without a drop file stays local, and one with a port already is left alone, so a true
  // answer means the port was really changed from local.
  if (record.dropFileKind == kDropFileLocal || !IsLocalCall(record)) return false;
  record.commPort = "1";
  return true;
}

NodeSetting TakeNodeSetting(CallRecord& record, const std::string& setting) {
  if (setting.empty()) return NodeSetting::kUnset;
  // The checks run in this order for a reason: at most five digits are let through to std::stoi,
  // which therefore can neither throw nor overflow. "32768" passes the first two and is refused by
  // the third; "-1" is refused for its sign.
  if (setting.size() > 5 || setting.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(setting) > std::numeric_limits<std::int16_t>::max()) {
    return NodeSetting::kRefused;
  }
  // A malformed setting has been refused by now even where the drop file gives a node. A setting
  // of "0" on a record with node 0 counts as taken and changes nothing.
  if (record.nodeNumber != 0) return NodeSetting::kDropFiles;
  record.nodeNumber = static_cast<std::int16_t>(std::stoi(setting));
  return NodeSetting::kTaken;
}

std::string NodeSettingNotice(NodeSetting outcome, const std::string& setting,
                              const CallRecord& record) {
  // Expects the record as TakeNodeSetting left it, since the node number quoted is the one that
  // stands afterwards.
  switch (outcome) {
    case NodeSetting::kRefused:
      return "KESTRA_NODE \"" + setting + "\" is no node number (0 to 32767); node " +
             std::to_string(record.nodeNumber) + " stays";
    case NodeSetting::kDropFiles:
      return "KESTRA_NODE " + setting + " is not used: the drop file gives node " +
             std::to_string(record.nodeNumber);
    default:
      return {};
  }
}

std::string StatusTemplate(const std::string& graphicsCode, int multitasker) {
  // Starts as 80 blanks; both replacements below put in as many characters as they take out, so
  // the length stays 80 whichever tags are chosen.
  std::string line(80, ' ');
  // The emulation is chosen by comparing texts, not numbers, so "10" sorts
  // before "2" and gets no tag.
  std::string mode;
  if (graphicsCode == "0") {
    mode = "(ASCII)";
  } else if (graphicsCode == "1") {
    mode = " (ANSI)";
  } else if (graphicsCode >= "2") {
    mode = "  (AVT)";
  }
  // Offset 65 is column 66, counted from 1. The three emulation tags are seven wide and fill
  // columns 66 to 72; an empty mode replaces nothing and leaves them blank.
  line.replace(65, mode.size(), mode);
  const std::string tag = MultitaskerTag(multitasker);
  line.replace(73, tag.size(), tag);
  return line;
}

DoorTables BuildDoorTables(CallRecord& record, MachineServices& machine) {
  // Must come before the tables are filled: the chat greeting and the user name message copy the
  // name as it is at that moment. The caller's record keeps the changed name too.
  ProperName(record.userName);
  DoorTables tables;
  DoorMessages& m = tables.messages;
  m[kMsgChatEntered] = "\x0c" + kCrLf + kCrLf + "Sysop Chat Mode Entered...";
  m[kMsgChatHelp] = "\xfe ESC to End Chat Mode" + kCrLf;
  m[kMsgChatGreeting] = kCrLf + "Hello " + record.userName + ", this is the Sysop." + kCrLf;
  m[kMsgSysopTyping] = "";
  m[kMsgCallerTyping] = "";
  m[kMsgChatEnded] = kCrLf + kCrLf + "Sysop Chat Mode Ended." + kCrLf;
  m[kMsgInactivityWarning] =
      kCrLf + kCrLf + "**** Warning - User inactivity timeout in 30 seconds.";
  m[kMsgInactivityHangUp] = kCrLf + "**** User inactivity timeout, Hanging Up...";
  m[kMsgHangingUp] = "Hanging Up...";
  m[kMsgNoCarrier] = "No Carrier, communication lost.";
  m[kMsgReturningToBbs] = "  Returning to BBS...";
  m[kMsgExceeded] = "Exceeded  ";
  m[kMsgTimeLimitExceeded] =
      kCrLf + kCrLf + "**** Time Limit Exceeded. Call Back Tomorrow ****" + kCrLf + kCrLf;
  m[kMsgStatusTemplate] = StatusTemplate(record.graphicsCode, machine.DetectMultitasker());
  m[kMsgPaused] = " Paused   ";
  m[kMsgShellNotice] = kCrLf + "The Sysop has shelled to DOS...";
  m[kMsgShellBanner] = "Sysop DOS Shell Function:" + kCrLf + kCrLf + "Type EXIT to return to door";
  m[kMsgShellReturned] = kCrLf + "The Sysop has Returned from DOS, Thanks for Waiting!";
  m[kMsgTwoMinuteWarning] =
      kCrLf + "**** Warning: Less than 2 minutes remaining this call." + kCrLf;
  m[kMsgUserName] = record.userName;
  m[kMsgConnectText] = record.connectText;
  m[kMsgCommPort] = record.commPort;
  m[kMsgGraphicsCode] = record.graphicsCode;
  m[kMsgMinutesLeft] = record.minutesLeft;
  m[kMsgLocalMode] = "Local Mode";
  m[kMsgMinutesSuffix] = " min. ";
  // Slots missing from kOptionValues keep whatever DoorOptions starts with.
  for (const OptionValue& option : kOptionValues) tables.options[option.slot] = option.value;
  return tables;
}

}  // namespace kestra
