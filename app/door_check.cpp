/*
 * Looks over a door's set-up without taking a call and writes the findings as a text report.
 * CheckDoorDirectory reads kestra.ini first, because the configuration decides which screens,
 * question files, outbox and register are looked at; the mail tool, log path and drop file come
 * from the settings passed in. The checks append to one Report, which remembers whether a line was
 * marked FAIL, and that alone decides the closing sentence and the return value. Probes such as
 * running the tool's own check or trying the caller's line go through HostInspection, while files
 * are read with the same functions a call uses.
 */
#include "app/door_check.h"

#include "app/forms/questionnaire.h"
#include "app/forms/run_records.h"
#include "platform/register.h"
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <limits>
#include <system_error>
#include <vector>

#include "app/call_log.h"
#include "app/drop_file.h"
#include "app/forms/config.h"
#include "app/forms/posting.h"
#include "app/forms/run_records.h"
#include "app/forms/screen_files.h"
#include "app/numbers.h"
#include "app/register/register_listing.h"
#include "door/local_screen.h"
#include "door/program_end.h"
#include "platform/register.h"
#include "platform/dos_services.h"
#include "platform/outbox.h"
#include "platform/register.h"
#include "platform/record_file.h"
#include "platform/result.h"
#include "platform/text/cp437.h"
#include "platform/video_buffer.h"

namespace kestra {

namespace {

namespace fs = std::filesystem;

// The order is that of kMarks in Report::Add, which is indexed by these values; a new mark needs
// its text at the same position there.
enum class Mark { kOk, kFail, kWarn, kNote };

// Collects the report's lines in a string owned by the caller. Once a FAIL has been added, failed_
// stays set, so later good findings cannot hide it.
class Report {
 public:
  // Keeps a reference, so the string has to outlive the report; CheckDoorDirectory also appends to
  // it directly, before and after the checks.
  explicit Report(std::string& out) : out_(out) {}
  void Heading(const std::string& text) { out_ += "\n" + text + "\n"; }
  void Add(Mark mark, const std::string& text) {
    // Four characters each, so that the texts line up whichever mark stands before them.
    static const char* const kMarks[] = {"ok  ", "FAIL", "warn", "note"};
    out_ += "  ";
    out_ += kMarks[static_cast<int>(mark)];
    out_ += "  " + text + "\n";
    if (mark == Mark::kFail) failed_ = true;
  }
  // A Finding knows just good or bad. A check that wants a warning or a note takes finding.text
  // and calls the other Add.
  void Add(const Finding& finding) { Add(finding.ok ? Mark::kOk : Mark::kFail, finding.text); }
  bool Failed() const { return failed_; }

 private:
  std::string& out_;
  bool failed_ = false;
};

// The drop-file reader's view of the host for --check: files are searched as
// a call searches them, and its error line is kept for the report instead of
// being printed on a console.
class CheckMachine final : public MachineServices {
 public:
  // The reader of a drop file needs hardly anything of the machine, so these overrides answer with
  // idle values: no time passes, no key waits and nothing is drawn.
  std::int32_t TickCount() override { return 0; }
  void WaitTicks(std::int32_t) override {}
  int DetectMultitasker() override { return 0; }
  void GiveUpTimeSlice() override {}
  bool AltHeld() override { return false; }
  int ReadLocalKey() override { return 0; }
  bool LocalKeyWaiting() override { return false; }
  VideoBuffer& Video() override { return video_; }
  void WriteToVideo(std::string_view, int, int, std::uint8_t) override {}
  void ConsoleClear() override {}
  void ConsoleCursor(int, int, bool) override {}
  // Several prints become one report line: "A" followed by "B" is kept as "A; B". Empty prints are
  // dropped so that they leave no stray separator.
  void ConsolePrint(std::string_view text) override {
    if (text.empty()) return;
    if (!printed.empty()) printed += "; ";
    printed += text;
  }
  // Passed on to the host, unlike the calls around it, because the reader has to find the real
  // drop file.
  bool FileExists(const std::string& pattern) override { return HostFileExists(pattern); }
  // Refusing the change keeps the check in the door directory, on which the relative paths of the
  // later checks depend.
  bool ChangeDirectory(const std::string&) override { return false; }
  CommandResult RunCommand(const CommandRequest&) override { return {}; }

  // Read by CheckDropFile after the reader has ended with ProgramEnd; it then holds the reason.
  std::string printed;

 private:
  VideoBuffer video_;
};

// Read as a call reads it: what is no regular file is refused unopened, so a
// named pipe in a file's place cannot hold the check either.
Result<std::string> ReadBytes(const std::string& hostPath) {
  return ReadDataFile(hostPath);
}

// " is a named pipe" (the door's own refusal), " cannot be read: Permission
// denied" (the system's, after what could not be done).
std::string WhyNot(const Failure& failure, const std::string& cannot) {
  // Both forms begin with a blank, so callers can append the result straight after a path.
  return failure.code == 0 ? " " + failure.text : " " + cannot + ": " + failure.text;
}

std::string WhyUnread(const Failure& failure) {
  return WhyNot(failure, "cannot be read");
}

// The error_code form does not throw. A lookup that fails, or a link that leads nowhere, answers
// false and so counts as missing.
bool Exists(const std::string& hostPath) {
  std::error_code error;
  return fs::exists(hostPath, error);
}

// A file the door only reads and would create empty when missing: a screen
// file or the caption file.
void CheckReadFile(Report& report, const std::string& what, const std::string& dosPath,
                   bool screen) {
  // Made absolute so that the report names the very file looked at, whatever directory the sysop
  // reads it from.
  const std::string path = HostAbsolutePath(HostPath(dosPath));
  if (!Exists(path)) {
    report.Add(Mark::kFail,
               what + " " + path + " is missing; a call would create it empty and show nothing");
    return;
  }
  // Missing, unreadable and too large are told apart in this order, and a file gets one line for
  // the first that applies. The size test is for screens; the caption file passes screen as false
  // and is finished once it can be read.
  const Result<std::string> bytes = ReadBytes(path);
  if (!bytes) {
    report.Add(Mark::kFail, what + " " + path + WhyUnread(bytes.failure()));
  } else if (screen && !ScreenFitsWindow(bytes.value())) {
    report.Add(Mark::kFail, what + " " + path +
                                " is larger than the door's 80x23 area: showing it scrolls the "
                                "window (check it with kestra-show)");
  } else {
    report.Add(Mark::kOk, what + " " + path);
  }
}

void CheckQuestionFile(Report& report, const std::string& dosPath) {
  const std::string path = HostAbsolutePath(HostPath(dosPath));
  if (!Exists(path)) {
    report.Add(Mark::kFail, "question file " + path + " is missing");
    return;
  }
  const Result<std::string> bytes = ReadBytes(path);
  if (!bytes) {
    // Sorted out before the count below, which takes one off the number of lines.
    report.Add(Mark::kFail, "question file " + path + WhyUnread(bytes.failure()));
  } else if (bytes->empty()) {
    report.Add(Mark::kFail, "question file " + path + " is empty");
  } else {
    // The last line closes the file and is not asked.
    const std::size_t questions = TextLines(bytes.value()).size() - 1;
    // A file of eleven lines is reported as 10 questions, one of two lines as "1 question".
    report.Add(Mark::kOk, "question file " + path + ": " + std::to_string(questions) +
                              (questions == 1 ? " question" : " questions"));
  }
}

// A record file the door writes: in a writable directory it is created; an
// existing one must be writable itself.
void CheckWrittenFile(Report& report, const std::string& what, const std::string& dosPath) {
  const std::string path = HostAbsolutePath(HostPath(dosPath));
  // Neither a missing file nor a writable one adds a line; the report mentions a written file when
  // there is something wrong with it.
  if (!Exists(path)) return;
  // Opened for appending, which changes nothing, to see that it could be
  // written.
  if (const Result<Done> writable = CanAppendTo(path); !writable) {
    report.Add(Mark::kFail, what + " " + path + WhyNot(writable.failure(), "cannot be written"));
  }
}

// The command's words as the shell splits them at blanks; a part in single
// quotes (a path with a blank, as the door quotes one) and a character after
// a backslash stay in their word.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  // Skips the blanks between words, so leading, trailing or doubled blanks make no empty words. An
  // empty or blank command gives an empty list, which CheckMailTool reports.
  while ((at = text.find_first_not_of(" \t", at)) != std::string::npos) {
    std::string word;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t') {
      // Quoted text is appended to the word being built, not made a word of its own, so a quote
      // may begin in the middle of a word. Between the quotes a backslash is an ordinary
      // character.
      if (text[at] == '\'') {
        const std::size_t close = text.find('\'', at + 1);
        // A quote that is never closed takes the rest of the text.
        const std::size_t end = close == std::string::npos ? text.size() : close;
        word += text.substr(at + 1, end - at - 1);
        // Steps over the closing quote when there is one; stepping past the end of the text would
        // put the position out of range for the next search.
        at = end == text.size() ? end : end + 1;
      } else if (text[at] == '\\' && at + 1 < text.size()) {
        word += text[at + 1];
        at += 2;
      } else {
        // Also reached by a backslash that is the last character, which has nothing to escape and
        // is kept.
        word += text[at++];
      }
    }
    words.push_back(word);
  }
  return words;
}

bool IsShell(const std::string& program) {
  // Compares the file name without its directory, so "/bin/sh" and "sh" are both taken for a
  // shell.
  const std::string name = fs::path(program).filename().string();
  return name == "sh" || name == "bash" || name == "dash" || name == "ksh" || name == "zsh";
}

// A tool says it has a check mode (the word "check" alone: it tells what it
// would do, changes nothing and exits 1 when a posting would fail) with
// this line in its file; a tool that does not say so is never run by a check.
constexpr std::string_view kCheckModeLine = "# kestra-tool: check";
// Given to ToolCheck as its limit and again to ToolStatus for the wording, so that both speak of
// the same time.
constexpr std::int32_t kToolCheckSeconds = 10;
// What of a tool's check the report shows.
constexpr int kToolCheckLines = 5;

bool HasCheckMode(const std::string& toolFile) {
  const Result<std::string> bytes = ReadBytes(toolFile);
  // An unreadable file counts as having no check mode; CheckMailTool then leaves the tool
  // unstarted.
  if (!bytes) return false;
  // A view into bytes, which must stay alive until the loop has ended.
  std::string_view text = bytes.value();
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // On a last line without a line feed, end is npos and substr takes the whole rest, so the
    // marker is found there too.
    std::string_view line = text.substr(0, end);
    // Lets a script with CR LF line ends match. Otherwise the line must be equal to the marker: an
    // indent or a trailing blank means no check mode.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line == kCheckModeLine) return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

// Each line the tool's check wrote, as it wrote it (control characters
// removed): ok when it exited 0, FAIL otherwise, and how it ended when it
// did not simply exit.
void ReportToolCheck(Report& report, const ToolAnswer& answer) {
  // One mark for the whole run: a tool that fails has its harmless lines marked FAIL as well,
  // since the exit says nothing about which line is to blame.
  const Mark mark = answer.result.Succeeded() ? Mark::kOk : Mark::kFail;
  std::string_view text = answer.output;
  int shown = 0;
  while (!text.empty() && shown < kToolCheckLines) {
    const std::size_t end = text.find('\n');
    const std::string line = WithoutControls(text.substr(0, end));
    // A line that is empty once its controls are gone is neither shown nor counted, so blank lines
    // do not use up the limit of five.
    if (!line.empty()) {
      report.Add(mark, "mail tool check: " + line);
      ++shown;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  // A tool that exits 0 after seven lines gives five ok lines and nothing more. The status line is
  // added for a silent tool, which would otherwise leave no trace, and for one that ended in some
  // way other than exiting.
  if (shown == 0 || answer.result.end != CommandResult::End::kExited) {
    report.Add(mark, "mail tool check: " + ToolStatus(answer.result, kToolCheckSeconds));
  }
}

// Works without a configuration: config is null when kestra.ini cannot be used, and then just the
// command line note is left out.
void CheckMailTool(Report& report, HostInspection& host, const IniConfig* config,
                   const MailToolSettings& mail) {
  report.Heading("Posting");
  std::string directory;
  // No directory set means the tool is started where the door itself stands.
  if (mail.directory.empty()) {
    std::error_code error;
    directory = fs::current_path(error).string();
    report.Add(Mark::kOk, "the mail tool runs in the door directory " + directory);
  } else {
    directory = HostAbsolutePath(HostPath(mail.directory));
    std::error_code error;
    if (fs::is_directory(directory, error)) {
      report.Add(Mark::kOk, "mail tool directory " + directory);
    } else {
      report.Add(Mark::kFail, "mail tool directory " + mail.directory +
                                  " does not exist; every application would be \"not posted\"");
      // An empty directory marks the place as unusable from here on: a relative script path is
      // then tried as written, and the tool's own check is not started.
      directory.clear();
    }
  }
  const std::vector<std::string> words = Words(mail.command);
  // The tool's file (the script a shell runs, or the program itself) and
  // the words that start it: what its own check mode is asked with.
  std::string toolFile;
  std::vector<std::string> start;
  if (words.empty()) {
    report.Add(Mark::kFail, "the mail tool command is empty");
  } else {
    // When the finding is ok its text serves as the program's path below; when it is not, it is
    // the explanation.
    const Finding program = host.Executable(words[0], directory);
    if (!program.ok) {
      report.Add(Mark::kFail, "mail tool " + program.text);
    } else if (IsShell(words[0]) && words.size() > 1 && !words[1].starts_with("-")) {
      // "sh ./file-application": the script needs only to be readable.
      const std::string script = words[1][0] == '/' || directory.empty()
                                     ? words[1]
                                     : (fs::path(directory) / words[1]).lexically_normal().string();
      // With the tool directory /bbs/door, "sh ./post" is looked for as /bbs/door/post: the path
      // is joined and the "./" taken out. An absolute script path is used unchanged.
      if (ReadBytes(script)) {
        report.Add(Mark::kOk, "mail tool script " + script + " (run by " + program.text + ")");
        toolFile = script;
        // The script keeps the spelling of the command here, because ToolCheck is given the same
        // directory.
        start = {program.text, words[1]};
      } else {
        report.Add(Mark::kFail, "mail tool script " + script + " cannot be read");
      }
    } else {
      // A shell started with an option, such as "sh -c", comes here too: the shell is then the
      // program looked at, not what it is told to run.
      report.Add(Mark::kOk, "mail tool " + program.text + " is executable");
      toolFile = program.text;
      start = {program.text};
    }
  }
  // Three conditions must hold: a tool was found, its directory exists, and its file carries the
  // marker line. The marker is what permits starting it at all.
  if (!toolFile.empty() && !directory.empty() && HasCheckMode(toolFile)) {
    // The check is asked with the program, the script if there is one, and this word; further
    // words of the configured command are not passed.
    start.push_back("check");
    ReportToolCheck(report, host.ToolCheck(start, directory, kToolCheckSeconds));
  }
  if (config != nullptr) {
    // The tool reads the copy kept in the application's outbox entry.
    report.Add(Mark::kNote,
               "command line (ID: the application's id): " +
                   MailToolCommandLine(mail, config->Directory() + kOutboxFolder + "/ID/"));
  }
  // Left empty, there is no directory to change to after posting and so nothing to report.
  if (!mail.doorHomeDirectory.empty()) {
    std::error_code error;
    if (fs::is_directory(HostPath(mail.doorHomeDirectory), error)) {
      report.Add(Mark::kOk, "after posting the door changes to " + mail.doorHomeDirectory);
    } else {
      report.Add(Mark::kFail, "door home directory " + mail.doorHomeDirectory +
                                  " does not exist; after each posting the door stays where it "
                                  "was and says so");
    }
  }
}

// The applications the outbox still holds: every folder but those being
// written (".tmp-") or removed (".done-") and names that are no id, which
// are counted apart. Only names and times are read, so a
// check never touches an entry a tool or a node has locked. The ids begin
// with the UTC time, so the first name is the oldest application.
void CheckPending(Report& report, const IniConfig& config) {
  const std::string outbox = HostAbsolutePath(HostPath(config.Directory() + kOutboxFolder));
  // The private copies lie beside the outbox, in the data directory, so they are looked for even
  // when there is no outbox yet.
  const std::string data = HostDirectoryOf(outbox);
  if (const std::size_t copies = CountAbandonedPrivateCopies(data); copies > 0) {
    report.Add(Mark::kWarn, std::to_string(copies) + " private " +
                                (copies == 1 ? "copy" : "copies") + " of post.dat (" +
                                kPrivateCopyPrefix + ") left in " + data +
                                " by a posting that ended, holding a caller's answers (kestra "
                                "--post-pending removes them)");
  }
  std::error_code error;
  // Looks at the entry itself without following a link. A link that leads nowhere is therefore not
  // reported as "no outbox yet"; it fails at the iterator below and gets the warning.
  if (!fs::exists(fs::symlink_status(outbox, error))) {
    report.Add(Mark::kOk, "no applications pending (no outbox yet)");
    return;
  }
  fs::directory_iterator entries(outbox, error);
  if (error) {
    report.Add(Mark::kWarn, "outbox " + outbox + " cannot be read: " + error.message());
    return;
  }
  std::size_t count = 0, unfinished = 0, posted = 0;
  std::string oldest;
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    // Files and links are passed over, even a link to a directory: an entry is a real folder.
    if (!fs::is_directory(entry.symlink_status(error))) continue;
    if (name.starts_with(kUnfinishedPrefix)) ++unfinished;
    if (name.starts_with(kPostedPrefix)) ++posted;
    if (!IsApplicationId(name)) continue;
    ++count;
    // Comparing names as text finds the earliest time because the ids begin with it; no file times
    // are needed for this.
    if (oldest.empty() || name < oldest) oldest = name;
  }
  if (unfinished + posted > 0) {
    report.Add(Mark::kWarn, "left in " + outbox + " by a door that ended mid-way: " +
                                std::to_string(unfinished) + " unfinished (" + kUnfinishedPrefix +
                                ") and " + std::to_string(posted) + " posted (" + kPostedPrefix +
                                ") (kestra --post-pending finishes or removes them)");
  }
  // Tested after the leftovers, so an outbox can get both the warning about them and this ok line.
  if (count == 0) {
    report.Add(Mark::kOk, "no applications pending in " + outbox);
    return;
  }
  std::string waited;
  // The entry may have been posted and removed since it was listed. The age is then left out,
  // while the count and the id are still reported.
  const fs::file_time_type written = fs::last_write_time(fs::path(outbox) / oldest, error);
  if (!error) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now() - written);
    waited = ", has waited " + AgeText(seconds.count());
  }
  report.Add(Mark::kWarn, std::to_string(count) +
                              (count == 1 ? " application" : " applications") + " pending in " +
                              outbox + "; the oldest, " + WithoutControls(oldest) + waited +
                              " (kestra --post-pending tries them again)");
}

// The forms callers are in the middle of, or left for resuming; a run whose
// door has gone with its records not yet written is the next door's to
// write (or --post-pending's).
void CheckRuns(Report& report, Register& reg, const std::string& data) {
  // Those KESTRA_RESUME_DAYS still offers; none when it turns resuming off.
  const int days = ResumeDaysFromEnvironment();
  // With 7 days the bound lies 604800 seconds back. The days are widened to time_t before
  // multiplying, so a large setting is not limited by int. With resuming off, the largest time_t
  // serves as the bound, a moment no run reaches.
  const std::time_t since = days > 0 ? std::time(nullptr) - std::time_t{days} * 24 * 60 * 60
                                     : std::numeric_limits<std::time_t>::max();
  const Result<RunCensus> census = CountRuns(reg, data, since);
  if (!census) {
    report.Add(Mark::kWarn, "runs of forms in the register cannot be counted: " +
                                census.failure().text);
    return;
  }
  report.Add(Mark::kNote, std::to_string(census->kept) +
                              (census->kept == 1 ? " unfinished form" : " unfinished forms") +
                              " kept for resuming");
  // Named one by one rather than counted, so that the sysop can tell which applications still lack
  // their records.
  for (const std::string& id : census->unwritten) {
    report.Add(Mark::kWarn, "application " + WithoutControls(id) +
                                ": its door has gone and its records are not yet in the result "
                                "file and post.dat (the next door or kestra --post-pending "
                                "writes them)");
  }
}

void CheckRegister(Report& report, const IniConfig& config, const CheckSettings& settings) {
  report.Heading("Register");
  // An empty directory setting means the current one; "." gives the path functions something to
  // join to.
  const std::string data = config.Directory().empty() ? "." : HostPath(config.Directory());
  const std::string path = HostAbsolutePath(HostJoinPath(data, kRegisterFile));
  Result<Register> reg = Register::OpenToLook(data);
  // A register that does not exist is normal before the first application, so this kind of failure
  // is told apart from the others, which are marked FAIL.
  if (!reg && reg.failure().kind == FailureKind::kGone) {
    report.Add(Mark::kOk, "register " + path + ": none yet; the first application makes it");
  } else if (!reg) {
    report.Add(Mark::kFail, "register " + path + " cannot be used: " + reg.failure().text +
                                "; applications would wait in " + kRegisterPendingFolder + "/");
  } else if (const Result<RegisterSummary> summary = reg->Summary(); !summary) {
    report.Add(Mark::kFail, "register " + path + " cannot be read: " + summary.failure().text);
  } else {
    report.Add(Mark::kOk, "register " + path + ", schema version " +
                              std::to_string(summary->schemaVersion));
    // An older schema is a note, not a failure, as the next call upgrades it.
    if (summary->schemaVersion < kRegisterSchemaVersion) {
      report.Add(Mark::kNote, "the next call brings its schema to version " +
                                  std::to_string(kRegisterSchemaVersion));
    }
    std::string counts;
    // Builds a list such as "3 pending, 1 accepted"; the comma goes before every part but the
    // first. It stays empty for a register without applications.
    for (const auto& [state, count] : summary->counts) {
      counts += (counts.empty() ? "" : ", ") + std::to_string(count) + " " + StateName(state);
    }
    report.Add(Mark::kNote, counts.empty() ? "no applications yet" : "applications: " + counts);
    // Zero stands for no pending application; without the test the age would be counted from 1970.
    if (summary->oldestPending != 0) {
      report.Add(Mark::kNote, "the oldest pending application has waited " +
                                  AgeText(static_cast<std::int64_t>(std::time(nullptr) -
                                                                    summary->oldestPending)));
    }
    // The runs are counted once the schema is at least at the current version; for an older one
    // this part of the report is left out.
    if (summary->schemaVersion >= kRegisterSchemaVersion) CheckRuns(report, reg.value(), data);
    if (summary->notApplied > 0) {
      report.Add(Mark::kWarn,
                 std::to_string(summary->notApplied) +
                     (summary->notApplied == 1 ? " decision" : " decisions") +
                     " not applied by the decision tool (kestra --post-pending tries again)");
    }
  }
  // Done whatever became of the register above, since records can be waiting precisely because it
  // could not be opened.
  const Result<std::vector<std::string>> waiting = RecordsForRegister(data);
  if (!waiting) {
    report.Add(Mark::kFail, std::string(kRegisterPendingFolder) + "/: " + waiting.failure().text);
  } else if (!waiting->empty()) {
    report.Add(Mark::kFail, std::to_string(waiting->size()) +
                                (waiting->size() == 1 ? " record waits" : " records wait") +
                                " in " + HostAbsolutePath(HostJoinPath(data, kRegisterPendingFolder)) +
                                " for the register (the next call or kestra --post-pending adds "
                                "them)");
  }
  if (settings.decisionTool.empty()) {
    report.Add(Mark::kNote, "KESTRA_DECISION_TOOL is not set: decisions are applied by hand");
  } else {
    report.Add(Mark::kNote, "decision tool: " + settings.decisionTool);
  }
}

// Returns the configuration a call would use, or null when a call would end on kestra.ini. The
// pointer leads into the reading passed in, so the caller must keep that alive. Even after null,
// reading may hold problems and a partly filled configuration, which CheckDoorDirectory uses.
const IniConfig* CheckIni(Report& report, IniReading& reading) {
  report.Heading("kestra.ini");
  const std::string path = HostAbsolutePath(kIniFile);
  if (!Exists(path)) {
    report.Add(Mark::kFail, path +
                                " is missing; a call would create it empty and end with "
                                "\"INI file error: file does not exist\"");
    return nullptr;
  }
  const Result<std::string> text = ReadBytes(path);
  if (!text) {
    // The failed read is handed to ReadConfigurationFile so that the report quotes the message a
    // call would end with instead of a second wording of it.
    report.Add(Mark::kFail, path + WhyUnread(text.failure()) +
                                "; a call would end with \"INI file error: " +
                                ReadConfigurationFile(false, text).message + "\"");
    return nullptr;
  }
  reading = ReadConfigurationFile(false, text);
  for (const IniProblem& problem : reading.problems) {
    // Every problem is listed before the decision below, so the sysop can mend them in one go; one
    // that is not fatal is a warning.
    report.Add(problem.fatal ? Mark::kFail : Mark::kWarn, IniProblemText(path, problem));
  }
  // The message, not the list of problems, decides whether the configuration can be used.
  if (!reading.message.empty()) {
    report.Add(Mark::kFail, "a call would end with \"INI file error: " + reading.message + "\"");
    return nullptr;
  }
  const int n = LeadingNumber(reading.config.Global(kKeyCaptions));
  report.Add(Mark::kOk, path + ": " + std::to_string(n) +
                            " menu entries, the last one the "
                            "leave item");
  return &reading.config;
}

void CheckFiles(Report& report, HostInspection& host, const IniConfig& config) {
  // File names are appended to this directly, so it has to be empty or end with its separator.
  const std::string& directory = config.Directory();
  report.Heading("Files");
  const std::string data = directory.empty() ? "." : HostPath(directory);
  const Finding writable = host.WritableDirectory(HostAbsolutePath(data));
  report.Add(writable.ok ? Mark::kOk : Mark::kFail, "data directory " + writable.text);
  CheckWrittenFile(report, "post.dat", directory + "post.dat");

  CheckReadFile(report, "menu screen", directory + config.Global(kKeyMenuScreen) + ".ans", true);
  for (const int key : {kKeyCloseScreenNormal, kKeyCloseScreenFillout}) {
    const std::string& name = config.Global(key);
    // A closing screen is optional: an empty name means none and is not reported, whereas the menu
    // screen above is checked in every case.
    if (!name.empty()) CheckReadFile(report, "closing screen", directory + name + ".ans", true);
  }
  if (!config.Global(kKeyCaptionFile).empty()) {
    CheckReadFile(report, "caption file", directory + config.Global(kKeyCaptionFile), false);
  }
  // The count includes the leave item, which has no files of its own, so the loop stops one short:
  // 5 captions give forms 1 to 4. A count of 20 is cut to 12 and gives forms 1 to 11; zero or one
  // gives none.
  const int n = std::min(LeadingNumber(config.Global(kKeyCaptions)), 12);
  for (int entry = 1; entry < n && entry <= 11; ++entry) {
    const int group = SelectionGroup(entry);
    std::string caption = WithoutControls(config.Get(group, kKeyCaption));
    // Trims the menu's padding for the heading. For a caption of blanks alone the search finds
    // nothing, npos + 1 wraps to 0 and the whole text is erased, which the next line then leaves
    // empty.
    caption.erase(caption.find_last_not_of(' ') + 1);
    caption.erase(0, caption.find_first_not_of(' '));
    report.Heading("Form " + std::to_string(entry) + ": " + Cp437TextToUtf8(caption));
    CheckReadFile(report, "screen", directory + config.Get(group, kKeyAppMain) + ".ans", true);
    if (!config.Get(group, kKeyAppClose).empty()) {
      CheckReadFile(report, "closing screen", directory + config.Get(group, kKeyAppClose) + ".ans",
                    true);
    }
    // Unlike the closing screen, the question file is looked at even when its name is empty, as a
    // form cannot be filled in without one.
    CheckQuestionFile(report, directory + config.Get(group, kKeyQuestfile));
    CheckWrittenFile(report, "result file", directory + config.Get(group, kKeyResultfile));
  }
}

void CheckDropFile(Report& report, HostInspection& host, const CheckSettings& settings) {
  report.Heading("Drop file");
  CheckMachine machine;
  CallRecord record;
  try {
    // The reader reports an unusable file by printing to the machine and throwing ProgramEnd, as
    // in a call. Caught here, it becomes one FAIL line and the check goes on to its closing
    // sentence.
    record = ReadDropFile(machine, settings.dropFile);
  } catch (const ProgramEnd&) {
    report.Add(Mark::kFail, machine.printed);
    return;
  }
  report.Add(Mark::kOk, DropFileKindName(record.dropFileKind) + " " +
                            DropFilePathAsGiven(machine, settings.dropFile));
  const std::string mended = MendWritersQuirks(record);
  // Applied before the fields are put together, so the node shown is the one a call would have,
  // with "(KESTRA_NODE)" after it when the setting supplied it.
  const NodeSetting node = TakeNodeSetting(record, settings.nodeSetting);
  const struct {
    const char* name;
    std::string value;
  } fields[] = {
      {"caller", Cp437TextToUtf8(WithoutControls(record.userName))},
      {"connection", WithoutControls(record.connectText)},
      {"port", WithoutControls(record.commPort)},
      {"emulation", EmulationName(record.graphicsCode) + " (graphics code \"" +
                        WithoutControls(record.graphicsCode) + "\")"},
      {"minutes left", WithoutControls(record.minutesLeft)},
      {"node", std::to_string(record.nodeNumber) +
                   (node == NodeSetting::kTaken ? " (KESTRA_NODE)" : "")},
  };
  for (const auto& field : fields)
    report.Add(Mark::kNote, std::string(field.name) + ": " + field.value);
  if (const std::string notice =
          NodeSettingNotice(node, WithoutControls(settings.nodeSetting), record);
      !notice.empty()) {
    // A malformed setting is a mistake to correct and gets a warning; one overruled by the drop
    // file is merely worth knowing.
    report.Add(node == NodeSetting::kRefused ? Mark::kWarn : Mark::kNote, notice);
  }
  // The writer member is null when the BBS is not recognised, so each use below tests it first.
  const Door32WriterFound writer = FindDoor32Writer(record);
  if (record.dropFileKind == kDropFileDoor32Sys) {
    const std::string line4 = "DOOR32.SYS line 4 \"" + Cp437TextToUtf8(WithoutControls(record.bbsName)) + "\"";
    report.Add(Mark::kNote, writer.writer != nullptr
                                ? "BBS: " + std::string(writer.writer->leadingWord) + " " +
                                      writer.version + " (" + line4 + ")"
                                : "BBS: not one the door knows from " + line4 +
                                      " (ENiGMA writes the board's own name there)");
  }
  // Empty when MendWritersQuirks has nothing to tell.
  if (!mended.empty()) report.Add(Mark::kNote, mended);
  if (writer.writer != nullptr && writer.writer->telnetHandled && settings.telnet) {
    report.Add(Mark::kWarn,
               "KESTRA_TELNET=1, but " + std::string(writer.writer->leadingWord) + " " +
                   writer.version +
                   " takes telnet out of the caller's input and escapes byte 255 for a socket "
                   "door itself: the caller would see the door's telnet offer as stray bytes, "
                   "the door would wait half a second for answers that never come and every "
                   "byte 255 would be doubled; leave KESTRA_TELNET unset");
  }

  report.Heading("The caller's line");
  // Needs the port as the drop file gave it, so it stands before TakeNamedLine, which would turn
  // port 0 into 1.
  if (IsLocalCall(record) && !settings.lineNamed) {
    report.Add(Mark::kOk, "port 0: a local call, no line is opened");
    // For such a BBS "local" says nothing about where the caller is, so this is a FAIL. With
    // another writer the call may truly be local, and the general warning is enough.
    if (writer.writer != nullptr && writer.writer->localForStandardIo) {
      report.Add(Mark::kFail, std::string(writer.writer->leadingWord) +
                                  " writes comm type 0 (local) for every caller of a door on its "
                                  "standard I/O: without KESTRA_LINE every caller would be taken "
                                  "for the sysop, with the sysop's keys (all but the shell, which "
                                  "needs KESTRA_CONSOLE); put KESTRA_LINE=stdio (or the line it "
                                  "hands over) in the door's command");
    } else {
      report.Add(Mark::kWarn, LocalDropFileWarning());
    }
    return;
  }
  // The order of the two conditions matters: TakeNamedLine changes the record, so it may run just
  // when the sysop has named a line. It answers true when the drop file had said local, which is
  // when the note is due.
  if (settings.lineNamed && TakeNamedLine(record)) {
    report.Add(Mark::kNote,
               "the drop file says local, but KESTRA_LINE names the caller's line: a remote call "
               "on it, the sysop's keys only on KESTRA_CONSOLE or an attached viewer");
  }
  // The settings may come without a function for choosing the line; standard I/O is then assumed.
  // Otherwise the function is given the drop file's hint to decide with.
  const std::string line = settings.lineFor ? settings.lineFor(record.lineHint) : "stdio";
  report.Add(Mark::kNote, "KESTRA_LINE or the drop file give " + line);
  report.Add(host.CallerLine(line));
}

}  // namespace

// Plays the screen into a scratch display one byte at a time and compares the cursor before and
// after each. That follows colour and cursor sequences as the door's own screen code does, which
// counting lines and characters could not.
bool ScreenFitsWindow(const std::string& bytes) {
  VideoBuffer video;
  LocalScreen screen;
  screen.video = &video;
  ResetLocalScreen(screen);
  for (const char byte : bytes) {
    // Taken before the byte is shown. A byte inside an escape sequence finds the state other than
    // kText and is skipped below, as it draws nothing.
    const bool idle = screen.state == LocalState::kText;
    const int row = screen.row;
    const int column = screen.column;
    LocalShow(screen, std::string_view(&byte, 1));
    if (!idle || row != screen.window.lastRow) continue;
    // A line feed on the last row, or a glyph that wraps off it, scrolls.
    if (byte == '\n') return false;
    // A glyph in the last column of the last row scrolls the window: the cursor returns to column
    // 1 while the row stays the same. Both must be seen, as a cursor merely standing in that
    // corner has not scrolled anything.
    if (column == screen.window.lastColumn && screen.row == row && screen.column == 1 &&
        static_cast<unsigned char>(byte) >= 0x20) {
      // The comparison above goes through unsigned char because char may be signed: a box-drawing
      // byte such as 0xC4 would otherwise be negative and pass for a control.
      return false;
    }
  }
  return true;
}

int CheckDoorDirectory(HostInspection& host, const CheckSettings& settings, std::string& out) {
  Report report(out);
  std::error_code error;
  out += "Door directory " + fs::current_path(error).string() + "\n";
  // Declared here because config points into it; it has to last as long as the checks that use
  // config.
  IniReading reading;
  const IniConfig* config = CheckIni(report, reading);
  // Files named by a faulty kestra.ini are still looked at where they are
  // named.
  if (config != nullptr || !reading.problems.empty()) CheckFiles(report, host, reading.config);
  // Runs whatever kestra.ini holds, since the tool's settings do not come from it. The outbox and
  // the register below lie in the directory it names and are left out without a usable
  // configuration.
  CheckMailTool(report, host, config, settings.mail);
  if (config != nullptr) CheckPending(report, *config);
  if (config != nullptr) CheckRegister(report, *config, settings);
  report.Heading("Log");
  if (settings.logPath.empty()) {
    report.Add(Mark::kNote, "KESTRA_LOG is none: calls keep no log");
  } else {
    report.Add(host.WritableLog(settings.logPath));
  }
  // Optional: without a drop file neither the call's details nor the caller's line are looked at.
  if (!settings.dropFile.empty()) CheckDropFile(report, host, settings);
  // Warnings and notes do not count here: a report with several warnings and no FAIL still ends
  // with the second sentence and returns 0.
  out += report.Failed() ? "\nA call would not run cleanly.\n" : "\nA call would run cleanly.\n";
  return report.Failed() ? 1 : 0;
}

}  // namespace kestra
