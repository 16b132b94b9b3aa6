// The application menu: a lightbar over the configured forms and the leave
// item, drawn over the sysop's menu screen.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "app/forms/config.h"
#include "door/door.h"

namespace kestra {

// formDone[i] is 1 once form i (1..10) has been run to its end; index 0 unused.
using FormDoneFlags = std::array<std::int16_t, 11>;

// Room for Captions 12; entry 12 has no selection group of its own.
inline constexpr int kMaxMenuEntries = 12;

// Kept for the whole call: the current entry and the key history carry over
// from one menu pass to the next.
struct MenuState {
  bool built = false;  // tables are built at the first pass
  int builtCount = 0;  // entries the tables were built with
  int N = 0;           // entry count as the last pass left it; entry N is the leave item
  std::array<std::string, kMaxMenuEntries + 1> caption{};  // index 0 unused
  std::array<int, kMaxMenuEntries + 1> column{};
  std::array<int, kMaxMenuEntries + 1> row{};
  int current = 1;
  std::string keyHistory;  // the last three characters from GetKey
};

// One menu pass: shows the menu screen, lets the caller move the highlight
// and returns the chosen entry (1..state.N) when Enter is pressed.
int RunMenu(Door& door, const IniConfig& config, MenuState& state, const FormDoneFlags& formDone);

}  // namespace kestra
