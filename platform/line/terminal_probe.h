// Asking a caller's terminal what it shows (KESTRA_CHARSET=auto): where the
// cursor stands before and after a two-byte UTF-8 character tells a UTF-8
// terminal (one column) from a CP437 one (two), and the cursor sent to the
// far corner gives the size. The terminal answers with cursor-position
// reports, which are no keys while they are awaited and a short time after
// (a terminal on a slow line answers late); from then on the caller's own
// keys that look like one (xterm's Shift+F3 is ESC "[1;2R") reach the door.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestra {

// What the door writes on the line, and only there: save the cursor, ask
// where it is, a two-byte UTF-8 character (e acute), ask again.
inline constexpr std::string_view kProbeOpening =
    "\x1b"
    "7\x1b[6n\xc3\xa9\x1b[6n";
// Once the first report has come: the cursor to the far corner, ask again.
inline constexpr std::string_view kProbeSizeRequest = "\x1b[999;999H\x1b[6n";
// How long the terminal has for every answer, in all.
inline constexpr std::chrono::milliseconds kProbeTime{500};
// The cursor put back, the columns the character drew blanked (both, when the
// terminal did not say), and the cursor put back again.
std::string ProbeClosing(int columnsDrawn);

struct CursorReport {
  int row = 0;
  int column = 0;
};

struct TerminalFindings {
  enum class Charset : std::uint8_t {
    kNoAnswer,  // no report within the time
    kUntold,    // answered, but the cursor's move tells nothing
    kUtf8,
    kCp437,
  };
  Charset charset = Charset::kNoAnswer;
  int columnsDrawn = 0;  // by the character; 0 when not known
  int columns = 0;       // the size; 0 when not reported
  int rows = 0;
};

// The reports in the order the probe asked for them: before the character,
// after it, the far corner.
TerminalFindings JudgeTerminal(const std::vector<CursorReport>& reports);
// For the sysop's log: "terminal: UTF-8, 80x25", or that it did not answer.
std::string DescribeTerminal(const TerminalFindings& findings);

// How long after the probe's own time the terminal's late reports are still
// taken out.
inline constexpr std::chrono::milliseconds kLateReportTime{2000};

// Takes cursor-position reports (ESC "[" row ";" column "R") out of what the
// caller sends while it listens (ListenUntil); every other byte goes on as it
// came. While it listens, an ESC and what follows it are held as long as they
// can still be a report, however slowly its bytes come. When it stops, a lone
// ESC (or ESC "[") held goes on as the caller's key, and a begun report is
// dropped: the terminal's, cut short. From then on every byte goes on at once.
// One read at a time; a report split across reads is finished by the next one.
class CursorReportFilter {
 public:
  using Clock = std::chrono::steady_clock;
  // A report's numbers: a screen is never wider or taller than this.
  static constexpr int kMostDigits = 4;

  // Reports are taken out until `end`.
  void ListenUntil(Clock::time_point end) { listenEnd_ = end; }
  void Feed(std::string_view bytes, Clock::time_point now, std::string& keys);
  // Once it has stopped listening: what it still holds goes on, or is dropped.
  void Expire(Clock::time_point now, std::string& keys);
  // When what it holds is let go; nullopt when nothing is held.
  std::optional<Clock::time_point> Due() const;
  // The reports taken out since the last call.
  std::vector<CursorReport> TakeReports();

 private:
  enum class Stage : std::uint8_t { kNone, kEscape, kBracket, kRow, kColumnStart, kColumn };

  void Take(std::uint8_t byte, std::string& keys);
  void Release(std::string& keys);

  Clock::time_point listenEnd_{};
  Stage stage_ = Stage::kNone;
  std::string held_;
  int digits_ = 0;
  CursorReport report_;
  std::vector<CursorReport> reports_;
};

}  // namespace kestra
