// The door program's fixed order of steps: start the door library, load the
// configuration, announce the caller to the BBS, run menu passes until the
// caller leaves, then the closing screen, the quit text and the way back.
#include "app/main_flow.h"

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/applicant_status.h"
#include "app/forms/questionnaire.h"
#include "app/forms/run_records.h"
#include "app/forms/screen_files.h"
#include "app/numbers.h"
#include "app/register/call_register.h"
#include "platform/dos_services.h"
#include "platform/record_file.h"
#include "platform/text/cp437.h"

namespace kestra {

namespace {

// DoorStart's line mode 0 asks for a FOSSIL driver when one answers, else the
// port itself; flow-control code 2 is RTS/CTS.
constexpr int kLineModeFossilFirst = 0;
constexpr int kFlowControlRtsCts = 2;

constexpr int kDoorColourLightGreen = 10;
constexpr int kQuitFlashFirst = 15;   // bright white
constexpr int kQuitFlashSecond = 14;  // yellow
constexpr int kQuitAfterBlank = 4;    // red
constexpr int kQuitSettled = 12;      // light red
constexpr int kQuitMark = 8;          // dark grey
constexpr int kQuitPauseTicks = 18;
constexpr const char* kCursorLeft = "\x1b[1D";

// The marker is named once, in the directory the door started in, so that it
// is removed where it was written even when a posting has since left another
// directory current.
std::string NodeMarkerPath(int nodeNumber) {
  const std::string start = HostCurrentDirectory();
  const std::string name = NodeMarkerFileName(nodeNumber);
  return start.empty() ? name : (std::filesystem::path(start) / name).string();
}

// A marker that cannot be written (a named pipe or a directory in its place)
// leaves the call as it is; the sysop learns why the BBS sees no one.
void WriteNodeMarker(Door& door, const std::string& path) {
  std::string error;
  if (!WriteWholeFile(path, kNodeMarkerLine, error) && door.diagnostic) {
    door.diagnostic("node marker " + path + " not written: " + error);
  }
}

// Also when the call never wrote it: a marker left by an earlier call on this
// node must not outlive this one.
void RemoveNodeMarker(const std::string& path) {
  HostRemoveFile(path);
}

// The entry's caption as the menu shows it, without the blanks around it.
std::string CaptionOf(const MenuState& menu, int entry) {
  if (entry < 1 || entry >= static_cast<int>(menu.caption.size())) return {};
  const std::string& caption = menu.caption[entry];
  const std::size_t first = caption.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return caption.substr(first, caption.find_last_not_of(' ') - first + 1);
}

// What the register could not take on earlier calls goes in at the start of
// this one; what still cannot is the sysop's to hear of.
void CatchUpRegister(Door& door, const IniConfig& config) {
  const std::string& directory = config.Directory();
  const RegisterCatchUp catchUp =
      AddPendingToRegister(directory.empty() ? "." : HostPath(directory), "door");
  if (catchUp.added > 0) {
    DoorEvent(door, std::to_string(catchUp.added) + (catchUp.added == 1 ? " record" : " records") +
                        " from " + kRegisterPendingFolder + "/ added to the register");
  }
  if (door.diagnostic) {
    for (const std::string& line : TextLines(catchUp.report)) door.diagnostic(line);
  }
  // Forms whose door died: their records go into the files now.
  const DeadRunReport dead =
      WriteDeadRunsNow(directory.empty() ? "." : HostPath(directory));
  for (const std::string& line : dead.lines) DoorEvent(door, line);
}

int CompletedForms(const FormDoneFlags& formDone) {
  int count = 0;
  for (int i = 1; i <= 10; ++i) {
    if (formDone[i] == 1) ++count;
  }
  return count;
}

void RunForm(Door& door, const IniConfig& config, const MenuState& menu, int entry,
             const CallRecord& caller, int countInCall, FormDoneFlags& formDone) {
  const int group = SelectionGroup(entry);
  // With Captions at 12 the eleventh entry is a form that has no completed
  // flag of its own; its run is then never recorded.
  std::int16_t unrecorded = 0;
  std::int16_t& completed =
      entry < static_cast<int>(formDone.size()) ? formDone[entry] : unrecorded;
  RunQuestionnaire(door, config, config.Get(group, kKeyQuestfile),
                   config.Get(group, kKeyResultfile), config.Get(group, kKeyAppMain),
                   config.Get(group, kKeyAppClose), LeadingNumber(config.Get(group, kKeyAppend)),
                   completed,
                   {.number = entry,
                    .caption = CaptionOf(menu, entry),
                    .node = caller.nodeNumber,
                    .countInCall = countInCall,
                    .userNumber = caller.userNumber,
                    .userHandle = caller.userHandle,
                    .bbsName = caller.bbsName,
                    .resumeDays = ResumeDaysFromEnvironment(),
                    .localCall = IsLocalCall(caller)});
}

// A caller with a drop file is told of the decisions on their applications
// they have not seen; the forms they applied for are held back. A local call
// is nobody's, and a register that cannot be opened holds nothing back.
FormDoneFlags ApplicantsForms(Door& door, const IniConfig& config, const CallRecord& record,
                              const CallServices& services) {
  if (record.dropFileKind == kDropFileLocal || !services.applicantStatus || !services.openBook) {
    return {};
  }
  const std::string directory = config.Directory();
  Result<std::unique_ptr<ApplicationBook>> book =
      services.openBook(directory.empty() ? "." : HostPath(directory));
  if (!book) {
    if (door.diagnostic) {
      door.diagnostic("register: the applicant's decisions cannot be shown: " +
                      book.failure().text);
    }
    return {};
  }
  return TellApplicant(door, config, *book.value(), {record.userNumber, record.userName});
}

}  // namespace

std::string NodeMarkerFileName(int nodeNumber) {
  return "userdoes." + NumberText(nodeNumber);
}

void StartDoorLibrary(Door& door, const DoorTables& tables) {
  int lineMode = kLineModeFossilFirst;
  int driverStatus = 0;
  DoorStart(door, tables.messages, tables.options, lineMode, kFlowControlRtsCts, driverStatus);
}

void RunDoor(Door& door, CallRecord& record, const CallServices& services) {
  StartDoorLibrary(door, BuildDoorTables(record, door.machine));

  IniConfig config;
  LoadConfiguration(door, config);
  CatchUpRegister(door, config);
  const FormDoneFlags held = ApplicantsForms(door, config, record, services);

  DoorClearScreen(door);
  DoorColour(door, kDoorColourLightGreen, 0);

  const std::string markerPath = NodeMarkerPath(record.nodeNumber);
  if (LeadingNumber(config.Global(kKeySbbs)) == 1) WriteNodeMarker(door, markerPath);

  door.machine.ConsoleCursor(door.screen.row, door.screen.column, true);

  MenuState menu;
  FormDoneFlags formDone{};
  // Each form begun in the call counts towards its application's id.
  int formsBegun = 0;
  for (;;) {
    const int chosen = RunMenu(door, config, menu, DoneForTheMenu(formDone, held));
    if (chosen >= menu.N) ExitSequence(door, config, formDone, markerPath);
    RunForm(door, config, menu, chosen, record, ++formsBegun, formDone);
  }
}

void ExitSequence(Door& door, const IniConfig& config, const FormDoneFlags& formDone,
                  const std::string& markerPath) {
  const int completed = CompletedForms(formDone);
  RemoveNodeMarker(markerPath);
  if (completed > 0) {
    const std::string& fillout = config.Global(kKeyCloseScreenFillout);
    if (!fillout.empty()) ShowScreenFile(door, config, fillout, 0);
  } else {
    DoorClearScreen(door);
    const std::string& normal = config.Global(kKeyCloseScreenNormal);
    if (!normal.empty()) ShowScreenFile(door, config, normal, 0);
  }
  ShowQuitText(door, config.Global(kKeyQuitString));
  // Only now: a carrier lost on a closing screen ends the call that way.
  DoorEvent(door, "call ended: the caller left through the menu, " + std::to_string(completed) +
                      (completed == 1 ? " form" : " forms") + " completed");
  ReturnToBbs(door);
}

void ShowQuitText(Door& door, const std::string& text) {
  bool afterBlank = false;  // the first character follows no blank
  for (const char c : text) {
    const std::string character(1, c);
    DoorColour(door, kQuitFlashFirst, 0);
    DoorPrint(door, character);
    DoorPrint(door, kCursorLeft);
    DoorColour(door, kQuitFlashSecond, 0);
    DoorPrint(door, character);
    DoorPrint(door, kCursorLeft);
    DoorColour(door, afterBlank ? kQuitAfterBlank : kQuitSettled, 0);
    DoorPrint(door, character);
    afterBlank = c == ' ';
  }
  DoorColour(door, kQuitMark, 0);
  DoorPrint(door, "!");
  door.machine.WaitTicks(kQuitPauseTicks);
}

}  // namespace kestra
