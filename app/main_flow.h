// The door program's spine: from the call record to the return to the BBS.
#pragma once

#include <string>

#include "app/call_record.h"
#include "app/forms/config.h"
#include "app/menu.h"
#include "door/door.h"

namespace kestra {

// What the node marker file says to the BBS about this node's caller.
inline constexpr const char* kNodeMarkerLine = "Applying to KX\r\n";

// "userdoes." followed by the node number, for example userdoes.3.
std::string NodeMarkerFileName(int nodeNumber);

// Runs the whole call: the door tables and DoorStart, kestra.ini, the node
// marker file, the menu passes with their forms, and the exit sequence. Every
// way out, the normal one included, ends in ReturnToBbs, so it never returns.
// The record's userName is rewritten in proper case on the way.
[[noreturn]] void RunDoor(Door& door, CallRecord& record);

// The leave item's way out: completed forms counted, the node marker file
// (markerPath) removed even when it was never written, the closing screen,
// the quit text and ReturnToBbs.
[[noreturn]] void ExitSequence(Door& door, const IniConfig& config, const FormDoneFlags& formDone,
                               const std::string& markerPath);

// Writes the text one character at a time, each flashing bright white, then
// yellow, before it settles in light red (red after a blank); then a dark
// grey "!" and a pause of 18 ticks.
void ShowQuitText(Door& door, const std::string& text);

}  // namespace kestra
