// The two tables the door program hands to the door library at start-up: the
// numbered texts the library shows in its own services, and its numbered
// integer options. Both are 1-based, as the door program fills them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kestra {

struct DoorMessages {
  static constexpr int kCount = 37;
  std::array<std::string, kCount + 1> slot{};  // slot 0 unused
  std::string& operator[](int n) { return slot[n]; }
  const std::string& operator[](int n) const { return slot[n]; }
};

struct DoorOptions {
  static constexpr int kCount = 20;
  std::array<std::int16_t, kCount + 1> slot{};  // slot 0 unused
  std::int16_t& operator[](int n) { return slot[n]; }
  std::int16_t operator[](int n) const { return slot[n]; }
};

// Door message slots.
inline constexpr int kMsgChatEntered = 1;
inline constexpr int kMsgChatHelp = 2;
inline constexpr int kMsgChatGreeting = 3;
inline constexpr int kMsgSysopTyping = 4;
inline constexpr int kMsgCallerTyping = 5;
inline constexpr int kMsgChatEnded = 6;
inline constexpr int kMsgInactivityWarning = 7;
inline constexpr int kMsgInactivityHangUp = 8;
inline constexpr int kMsgHangingUp = 14;
inline constexpr int kMsgNoCarrier = 15;
inline constexpr int kMsgReturningToBbs = 17;
inline constexpr int kMsgExceeded = 18;
inline constexpr int kMsgTimeLimitExceeded = 19;
inline constexpr int kMsgStatusTemplate = 24;
inline constexpr int kMsgPaused = 25;
inline constexpr int kMsgShellNotice = 26;
inline constexpr int kMsgShellBanner = 27;
inline constexpr int kMsgShellReturned = 28;
inline constexpr int kMsgTwoMinuteWarning = 29;
inline constexpr int kMsgUserName = 30;
inline constexpr int kMsgConnectText = 32;
inline constexpr int kMsgCommPort = 33;
inline constexpr int kMsgGraphicsCode = 34;
inline constexpr int kMsgMinutesLeft = 35;
inline constexpr int kMsgLocalMode = 36;
inline constexpr int kMsgMinutesSuffix = 37;

// Door option slots.
inline constexpr int kOptDtrLowTicks = 1;
inline constexpr int kOptInactivitySeconds = 3;
inline constexpr int kOptCarrierPauseTicks = 4;
inline constexpr int kOptLastDoorRow = 6;
inline constexpr int kOptWatchCarrier = 7;
inline constexpr int kOptStatusColour = 8;
inline constexpr int kOptClockRuns = 9;
inline constexpr int kOptShellCursorRow = 11;
inline constexpr int kOptExitKeys = 12;
inline constexpr int kOptWarningSeconds = 13;
inline constexpr int kOptTimeKeys = 14;
inline constexpr int kOptSysopBusy = 15;
inline constexpr int kOptInChat = 16;
inline constexpr int kOptStatusShown = 17;
inline constexpr int kOptConnectColumn = 18;
inline constexpr int kOptAvatarSwitch = 19;
inline constexpr int kOptTimeSlices = 20;

}  // namespace kestra
