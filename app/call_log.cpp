/*
 * Words the pieces of text the sysop's log and the check report share: the line for an event, the
 * warning about a local call, and names for the drop file kind and the emulation. The functions
 * keep no state and write nowhere; they return strings to be logged or shown by the caller.
 */
#include "app/call_log.h"

#include <cstdint>

#include "platform/machine_services.h"
#include "platform/text/cp437.h"

namespace kestra {

namespace {

struct KindName {
  int kind;
  const char* name;
};

const KindName kKindNames[] = {
    {kDropFileMissing, "no drop file"},   {kDropFileLocal, "local call"},
    {kDropFileDorinfo, "DORINFO"},        {kDropFileDoorSys, "DOOR.SYS"},
    {kDropFileInfoBbs, "INFO.BBS"},       {kDropFileCallinfo, "CALLINFO"},
    {kDropFileSfDat, "SF...DAT"},         {kDropFileChainTxt, "CHAIN.TXT"},
    {kDropFilePcboardSys, "PCBOARD.SYS"}, {kDropFileDoor32Sys, "DOOR32.SYS"},
};

}  // namespace

std::string CallEventLine(const CallRecord* record, std::string_view text) {
  std::string line;
  if (record == nullptr) {
    line = "node - (no caller yet)";
  } else {
    // The name is converted to UTF-8 here, but the text below is only stripped of controls, so it
    // must arrive in the log's encoding.
    line = "node " + std::to_string(record->nodeNumber) + " \"" +
           Cp437TextToUtf8(WithoutControls(record->userName)) + "\"";
  }
  line += ": ";
  line += WithoutControls(text);
  return line;
}

std::string LocalDropFileWarning() {
  return "the drop file says the call is local, so the door's terminal has the sysop's keys "
         "(all but the shell, which needs KESTRA_CONSOLE): a BBS that writes \"local\" for "
         "remote callers hands them the sysop's keys unless KESTRA_LINE is set in its door "
         "command";
}

std::string DropFileKindName(int kind) {
  // A kind without a row in the table still gets a name made from its number, so 12 reads "drop
  // file kind 12".
  for (const KindName& entry : kKindNames) {
    if (entry.kind == kind) return entry.name;
  }
  return "drop file kind " + std::to_string(kind);
}

std::string EmulationName(const std::string& graphicsCode) {
  // As the door library reads the code: a 16-bit number, 1 ANSI, 2 and
  // more AVATAR, anything else ASCII.
  const auto mode = static_cast<std::int16_t>(ParseNumber(graphicsCode));
  // "10" is AVATAR here because the code is compared as a number; StatusTemplate compares text and
  // gives it no tag.
  if (mode > 1) return "AVATAR";
  return mode == 1 ? "ANSI" : "ASCII";
}

}  // namespace kestra
