/*
 * Works out a caller's character set and screen size from cursor position reports, and takes those
 * reports out of the incoming keys. CursorReportFilter runs each byte through a small state
 * machine, holding back what may be a report (ESC [ row ; column R) until it is complete or proves
 * to be something else. Completed reports queue up in arrival order, and JudgeTerminal reads
 * meaning from that order: before the test character, after it, then the screen size. The filter
 * acts only until listenEnd_; later bytes pass straight through.
 */
#include "platform/line/terminal_probe.h"

#include <utility>

namespace kestra {

namespace {

constexpr std::uint8_t kEscape = 27;

bool IsDigit(std::uint8_t byte) {
  return byte >= '0' && byte <= '9';
}

}  // namespace

std::string ProbeClosing(int columnsDrawn) {
  // With no measured width, two blanks cover the wider of the two outcomes JudgeTerminal knows.
  const int blanks = columnsDrawn > 0 ? columnsDrawn : 2;
  // ESC 8 puts the cursor back where it was saved, the blanks wipe the test character, and the
  // second ESC 8 undoes their movement.
  return "\x1b" "8" + std::string(static_cast<std::size_t>(blanks), ' ') + "\x1b" "8";
}

TerminalFindings JudgeTerminal(const std::vector<CursorReport>& reports) {
  TerminalFindings found;
  if (reports.empty()) return found;
  if (reports.size() >= 3) {
    found.rows = reports[2].row;
    found.columns = reports[2].column;
  }
  found.charset = TerminalFindings::Charset::kUntold;
  if (reports.size() < 2) return found;
  const CursorReport& before = reports[0];
  const CursorReport& after = reports[1];
  // At the right edge the character meets the margin, and the move says
  // nothing about how wide it was.
  const bool room = found.columns == 0 || before.column + 2 <= found.columns;
  if (after.row != before.row || !room) return found;
  // From column 1, a report of column 2 means one glyph, so UTF-8; column 3 means two bytes drawn
  // singly, so CP437. Other distances leave the set untold.
  const int moved = after.column - before.column;
  if (moved == 1) found.charset = TerminalFindings::Charset::kUtf8;
  if (moved == 2) found.charset = TerminalFindings::Charset::kCp437;
  if (moved == 1 || moved == 2) found.columnsDrawn = moved;
  return found;
}

std::string DescribeTerminal(const TerminalFindings& findings) {
  using Charset = TerminalFindings::Charset;
  if (findings.charset == Charset::kNoAnswer) {
    return "terminal: no answer within " + std::to_string(kProbeTime.count()) + " ms, CP437";
  }
  std::string text = "terminal: ";
  switch (findings.charset) {
    case Charset::kUtf8:
      text += "UTF-8";
      break;
    case Charset::kCp437:
      text += "CP437";
      break;
    default:
      text += "character set not told, CP437";
      break;
  }
  if (findings.columns > 0) {
    text += ", " + std::to_string(findings.columns) + "x" + std::to_string(findings.rows);
  } else {
    text += ", size not reported";
  }
  return text;
}

void CursorReportFilter::Feed(std::string_view bytes, Clock::time_point now, std::string& keys) {
  // Must come first, so that held bytes released as keys stay ahead of the new ones.
  Expire(now, keys);
  if (now >= listenEnd_) {
    keys.append(bytes);
    return;
  }
  for (char c : bytes) Take(static_cast<std::uint8_t>(c), keys);
}

void CursorReportFilter::Expire(Clock::time_point now, std::string& keys) {
  if (stage_ == Stage::kNone || now < listenEnd_) return;
  // A lone ESC or ESC [ may be the caller's own key, so it is handed on; once a row digit has
  // followed, the held bytes are dropped as an unfinished report.
  if (stage_ == Stage::kEscape || stage_ == Stage::kBracket) {
    Release(keys);
    return;
  }
  held_.clear();
  stage_ = Stage::kNone;
}

std::optional<CursorReportFilter::Clock::time_point> CursorReportFilter::Due() const {
  if (stage_ == Stage::kNone) return std::nullopt;
  return listenEnd_;
}

std::vector<CursorReport> CursorReportFilter::TakeReports() {
  return std::exchange(reports_, {});
}

void CursorReportFilter::Release(std::string& keys) {
  keys += held_;
  held_.clear();
  stage_ = Stage::kNone;
}

void CursorReportFilter::Take(std::uint8_t byte, std::string& keys) {
  const auto hold = [&](Stage next) {
    held_ += static_cast<char>(byte);
    stage_ = next;
  };
  const auto digit = [&](int& number, Stage next) {
    // Refusing a digit past the limit ends the match, which bounds both the number and held_.
    if (digits_ == kMostDigits) return false;
    number = number * 10 + (byte - '0');
    ++digits_;
    hold(next);
    return true;
  };
  switch (stage_) {
    case Stage::kNone:
      if (byte == kEscape) {
        report_ = {};
        digits_ = 0;
        hold(Stage::kEscape);
        return;
      }
      keys += static_cast<char>(byte);
      return;
    case Stage::kEscape:
      if (byte == '[') {
        hold(Stage::kBracket);
        return;
      }
      break;
    case Stage::kBracket:
    case Stage::kRow:
      if (IsDigit(byte) && digit(report_.row, Stage::kRow)) return;
      // Requiring kRow here, and kColumn before "R", rejects a report with an empty number, such
      // as ESC [ ; 5 R.
      if (byte == ';' && stage_ == Stage::kRow) {
        digits_ = 0;
        hold(Stage::kColumnStart);
        return;
      }
      break;
    case Stage::kColumnStart:
    case Stage::kColumn:
      if (IsDigit(byte) && digit(report_.column, Stage::kColumn)) return;
      if (byte == 'R' && stage_ == Stage::kColumn) {
        reports_.push_back(report_);
        held_.clear();
        stage_ = Stage::kNone;
        return;
      }
      break;
  }
  // Not a report after all: what was held goes on as keys, and this byte is
  // read afresh (it may begin a report of its own).
  Release(keys);
  // Release has set the stage to kNone, so this recurses only once: in ESC ESC [ the first ESC
  // becomes a key and the second is held.
  Take(byte, keys);
}

}  // namespace kestra
