// The door program's spine: from the call record to the return to the BBS.
#pragma once

#include <string>

#include "app/application_book.h"
#include "app/call_record.h"
#include "app/forms/config.h"
#include "app/menu.h"
#include "door/door.h"

namespace kestra {

// What the node marker file says to the BBS about this node's caller.
inline constexpr const char* kNodeMarkerLine = "Applying to KX\r\n";

// "userdoes." followed by the node number, for example userdoes.3.
std::string NodeMarkerFileName(int nodeNumber);

// DoorStart with the tables as the door program starts every run: line mode
// 0 (a FOSSIL driver first), RTS/CTS.
void StartDoorLibrary(Door& door, const DoorTables& tables);

// What a call may use beyond the door library: the register of applications,
// and whether the applicant is told of decisions (KESTRA_APPLICANT_STATUS).
struct CallServices {
  BookOpener openBook;  // unset: no register
  bool applicantStatus = true;
};

// Runs the whole call: the door tables and DoorStart, kestra.ini, the
// applicant's decisions, the node marker file, the menu passes with their
// forms, and the exit sequence. Every way out, the normal one included, ends
// in ReturnToBbs, so it never returns. The record's userName is rewritten in
// proper case on the way.
[[noreturn]] void RunDoor(Door& door, CallRecord& record, const CallServices& services = {});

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
