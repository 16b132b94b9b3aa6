// The sysop's functions on the local keyboard: Alt hot keys, chat with the
// caller and a command shell.
#include <exception>
#include <memory>
#include <string>

#include "door/door.h"
#include "platform/text/ascii_case.h"

namespace kestra {
namespace {

constexpr int kAltX = 45;
constexpr int kAltR = 19;
constexpr int kAltH = 35;
constexpr int kAltJ = 36;
constexpr int kAltC = 46;
constexpr int kAltMinus = 130;
constexpr int kAltEquals = 131;

constexpr int kChatLineLength = 80;
constexpr int kSideNone = 0;
constexpr int kSideSysop = 1;
constexpr int kSideCaller = 2;

constexpr std::string_view kLineEnd = "\r\n";

bool TimeKeysAllowed(const Door& door) {
  return door.options[kOptTimeKeys] == 1 && door.options[kOptClockRuns] != 0;
}

// Leaves the shell flag down on every way out of the shell, the end of the
// program included.
struct ShellFlag {
  explicit ShellFlag(Door& d) : door(d) { door.shellActive = true; }
  ~ShellFlag() { door.shellActive = false; }
  Door& door;
};

// Keeps the caller's own picture while the chat runs, and lets go of it on
// every way out of the chat.
struct CallerViewDuringChat {
  explicit CallerViewDuringChat(Door& d) : door(d) {
    if (door.graphicsMode >= 1) door.callerView = std::make_unique<Door::CallerView>(door.screen);
  }
  ~CallerViewDuringChat() { door.callerView.reset(); }
  Door& door;
};

// A VT100-rule terminal takes a form feed for a line feed: an ANSI caller
// gets a clear that homes after it, in the cyan on black that the form feed
// sets, which leaves the local picture as the form feed alone does and
// clears the caller's screen to black, not to the colour last used.
std::string ChatEnteredText(const Door& door) {
  const std::string& message = door.messages[kMsgChatEntered];
  if (door.graphicsMode != 1) return message;
  std::string text;
  for (const char c : message) {
    text += c;
    if (c == '\f') text += "\x1b[0;36m\x1b[2J\x1b[H";
  }
  return text;
}

// A notice for the sysop on the status line, left there a door second to be
// read; it begins with a capital there.
void ShowForAMoment(Door& door, std::string text) {
  if (!text.empty()) text[0] = AsciiUpper(text[0]);
  StatusMessage(door, text);
  door.machine.WaitTicks(18);
}

}  // namespace

bool HotKeyTakesScreen(int scanCode) {
  return scanCode == kAltC || scanCode == kAltJ;
}

namespace {

// The log's words for where a hot key came from, so the log tells a
// sysop's key from one that reached the sysop's keyboard some other way.
std::string KeyFrom(const Door& door) {
  return "key from " + door.machine.KeyboardName();
}

}  // namespace

void DispatchHotKey(Door& door, int scanCode) {
  switch (scanCode) {
    case kAltX:
    case kAltR:
      if (door.options[kOptExitKeys] == 1) {
        DoorCallEnded(door, "sysop",
                      std::string("call ended: the sysop pressed ") +
                          (scanCode == kAltX ? "Alt+X" : "Alt+R") + " (back to the BBS, " +
                          KeyFrom(door) + ")");
        ReturnToBbs(door);
      }
      break;
    case kAltH:
      DoorCallEnded(door, "sysop",
                    "call ended: the sysop pressed Alt+H (hang-up, " + KeyFrom(door) + ")");
      HangUp(door);
      ReturnToBbs(door);
      break;
    case kAltJ:
      if (const std::string why = door.machine.ShellRefusal(); !why.empty()) {
        DoorEvent(door, "sysop shell refused: " + why + " (" + KeyFrom(door) + ")");
        ShowForAMoment(door, why);
        DrawStatusLine(door);
        break;
      }
      DoorEvent(door, "sysop shell opened (" + KeyFrom(door) + ")");
      SysopShell(door);
      break;
    case kAltC:
      if (door.options[kOptInChat] == 0) {
        DoorEvent(door, "sysop chat started (" + KeyFrom(door) + ")");
        SysopChat(door);
      }
      break;
    case kAltMinus:
      // Taken from the start second down to the same bound the allowance has,
      // so the clock's arithmetic never leaves 32 bits.
      if (TimeKeysAllowed(door) && door.clock.startSecond >= 60 - kMostSecondsAllowed) {
        door.clock.startSecond -= 60;
        DoorEvent(door, "sysop took a minute (" + KeyFrom(door) + ")");
      }
      break;
    case kAltEquals:
      if (TimeKeysAllowed(door) && door.clock.allowedSeconds <= kMostSecondsAllowed - 60) {
        // Added to the allowance rather than by moving the start second on:
        // a start second later than now would read as a pass through
        // midnight and end the call as time exceeded.
        door.clock.allowedSeconds += 60;
        door.clock.warningGiven = false;
        DoorEvent(door, "sysop added a minute (" + KeyFrom(door) + ")");
      }
      break;
    default:
      break;  // any other Alt key is dropped
  }
}

namespace {

// One pass's key of the chat, the sysop's before the caller's: the sysop has
// the floor, and a caller's byte of the same pass is dropped. An extended key
// comes as two bytes (a zero and its scan code). A side that starts typing is
// announced first with its typing message; `side` is who typed last. Empty
// when nobody typed.
std::string ReadChatKey(Door& door, int& side) {
  PollLocalKeys(door);
  std::string callerKey;
  if (!door.local && door.line.InputWaiting()) {
    callerKey.assign(1, static_cast<char>(door.line.ReadByte()));
  }
  std::string localKey;
  if (!door.machine.AltHeld()) {
    const int code = door.machine.ReadLocalKey();
    if (code > 0) {
      localKey.assign(1, static_cast<char>(code));
    } else if (code < 0) {
      localKey = std::string{'\0', static_cast<char>(-code)};
    }
  }
  if (!localKey.empty()) {
    if (side != kSideSysop) {
      DoorPrint(door, door.messages[kMsgSysopTyping]);
      side = kSideSysop;
    }
    return localKey;
  }
  if (!callerKey.empty()) {
    if (side != kSideCaller) {
      DoorPrint(door, door.messages[kMsgCallerTyping]);
      side = kSideCaller;
    }
  }
  return callerKey;
}

// A typed key on both screens: Enter starts a new line, Backspace takes back
// the line's last character, and a line that reaches the screen's width
// wraps, its unfinished word moved down to the next line. With no key this
// is an empty print, which still ticks the clock.
void EchoChatKey(Door& door, const std::string& key, std::string& chatLine) {
  if (key == "\r") {
    chatLine.clear();
    DoorNewLine(door, 1);
    return;
  }
  if (key == "\b") {
    if (!chatLine.empty()) {
      chatLine.pop_back();
      DoorBackspace(door, 1);
    }
    return;
  }
  chatLine += key;
  if (static_cast<int>(chatLine.size()) < kChatLineLength) {
    DoorPrint(door, key);
    return;
  }
  const std::size_t blank = chatLine.rfind(' ', kChatLineLength - 1);
  if (blank == std::string::npos) {
    chatLine.clear();
    DoorPrint(door, key);
    return;
  }
  const int p = static_cast<int>(blank) + 1;
  DoorBackspace(door, kChatLineLength - 1 - p);
  DoorNewLine(door, 1);
  chatLine = chatLine.substr(static_cast<std::size_t>(p));
  DoorPrint(door, chatLine);
}

}  // namespace

void SysopChat(Door& door) {
  const DoorScreenCopy before = CopyDoorScreen(door);
  door.options[kOptInChat] = 1;
  door.options[kOptSysopBusy] = 1;
  DoorPrintLine(door, ChatEnteredText(door));
  // From here the caller's screen lacks the help line: a shell from chat
  // puts back each screen as its viewer had it.
  CallerViewDuringChat callerView(door);
  LocalShow(door.screen, door.messages[kMsgChatHelp]);
  DoorPrintLine(door, door.messages[kMsgChatGreeting]);
  FlushInput(door);

  int side = kSideNone;
  std::string chatLine;
  for (;;) {
    const std::string key = ReadChatKey(door, side);
    if (key.size() == 2) continue;
    if (key == "\x1b") {
      if (side == kSideSysop) break;  // only the sysop ends the chat
    } else {
      EchoChatKey(door, key, chatLine);
    }
    // Nobody typed: let the machine rest instead of spinning.
    if (key.empty() && door.options[kOptTimeSlices] == 1) door.machine.GiveUpTimeSlice();
  }

  DoorEvent(door, "sysop chat ended");
  DoorPrintLine(door, door.messages[kMsgChatEnded]);
  // The form or menu goes on where it stood, on the screen it had drawn.
  DoorRepaint(door, before);
  door.options[kOptInChat] = 0;
  ++door.sysopSessions;
}

void SysopShell(Door& door) {
  // Taken before the notices, which scroll the caller's screen at the bottom.
  const DoorScreenCopy before = CopyDoorScreen(door);
  ShellFlag shellFlag(door);
  door.options[kOptSysopBusy] = 1;
  std::string notice(kLineEnd);
  notice += door.messages[kMsgShellNotice];
  DoorPrintLine(door, notice);

  door.machine.ConsoleClear();
  std::string banner(kLineEnd);
  banner += door.messages[kMsgShellBanner];
  LocalShow(door.screen, banner);
  door.machine.ConsoleCursor(door.options[kOptShellCursorRow], 1, true);

  // The caller's hang-up and the BBS's terminate signal end the shell too:
  // a node must not stay taken while the sysop's shell sits at a prompt.
  CommandResult result;
  try {
    CommandRequest shell;
    shell.endOnCarrierLoss = true;
    result = door.machine.RunCommand(shell);
  } catch (const std::exception&) {
    result = {};
  }
  DoorEvent(door, result.end == CommandResult::End::kNotStarted
                      ? "sysop shell not started (no command shell)"
                      : "sysop shell closed");
  if (result.CallEnded()) {
    ++door.sysopSessions;
    CarrierLost(door);
  }
  if (result.end == CommandResult::End::kNotStarted) {
    // The call goes on; the sysop sees why there was no prompt.
    constexpr std::string_view kNoShell = "Could not start the command shell.";
    if (door.diagnostic) door.diagnostic(std::string(kNoShell));
    ShowForAMoment(door, std::string(kNoShell));
  }

  DrawStatusLine(door);
  StatusTick(door, 0);
  door.machine.ConsoleCursor(1, 1, true);
  std::string back(kLineEnd);
  back += door.messages[kMsgShellReturned];
  back += kLineEnd;
  ++door.sysopSessions;
  DoorPrintLine(door, back);
  DoorRepaint(door, before);
}

}  // namespace kestra
