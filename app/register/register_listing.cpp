/*
 * Turns applications already read from the register into text, as JSON lines, an aligned table or
 * CSV, and returns it as a string. The code reads no file and no clock: the table's caller passes
 * the present time in. JSON goes through a small writer that adds members in call order and does
 * the escaping. The table and CSV build rows of plain strings, which are then padded to width or
 * quoted. A time of zero counts as not set in each format, and is tested before it is formatted so
 * that it does not come out as 1970.
 */
#include "app/register/register_listing.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "app/forms/application_record.h"
#include "platform/text/cp437.h"

namespace kestra {

namespace {

// One JSON object, written as it is built: thousands of applications a
// listing, each a line, so no document is built in between. Text that is no
// UTF-8 is mended (U+FFFD), as the register's own text is.
class JsonLine {
 public:
  // The value is decoded to whole characters and encoded again, so escaping works on characters
  // and not on stray bytes. The key goes out as it stands: it must need no escaping, as the
  // literals used here do.
  JsonLine& Text(const char* key, std::string_view value) {
    Key(key);
    text_ += '"';
    Utf8Decoder decoder;
    for (const char c : value) {
      const long decoded = decoder.Feed(static_cast<std::uint8_t>(c));
      // This byte has completed no character, so there is nothing to write yet.
      if (decoded < 0) continue;
      const auto character = static_cast<char32_t>(decoded);
      if (character == '"' || character == '\\') {
        text_ += '\\';
        text_ += static_cast<char>(character);
      } else if (character < 0x20) {
        static const char kHex[] = "0123456789abcdef";
        text_ += "\\u00";
        text_ += kHex[character >> 4];
        text_ += kHex[character & 0xf];
      } else {
        AppendUtf8(text_, character);
      }
    }
    // The text ended inside a character, such as a lone 0xC3: one replacement stands for the
    // unfinished bytes.
    if (decoder.Pending()) AppendUtf8(text_, Utf8Decoder::kReplacement);
    text_ += '"';
    return *this;
  }
  JsonLine& Number(const char* key, long long value) { return Raw(key, std::to_string(value)); }
  JsonLine& Bool(const char* key, bool value) { return Raw(key, value ? "true" : "false"); }
  JsonLine& Null(const char* key) { return Raw(key, "null"); }
  // A time as ISO 8601 with its offset; null while not set.
  JsonLine& Time(const char* key, std::time_t time) {
    return time == 0 ? Null(key) : Text(key, IsoLocalTime(time));
  }
  // The json must be a complete JSON value already, since nothing is escaped or checked here.
  JsonLine& Raw(const char* key, const std::string& json) {
    Key(key);
    text_ += json;
    return *this;
  }
  std::string Close() { return text_ + "}"; }

 private:
  void Key(const char* key) {
    // The text starts as "{", so a size of 1 means no member yet and no comma before this one.
    text_ += text_.size() > 1 ? ",\"" : "\"";
    text_ += key;
    text_ += "\":";
  }
  std::string text_ = "{";
};

std::string TimeText(std::time_t time) {
  return time == 0 ? std::string() : IsoLocalTime(time);
}

// The applicant as the table shows them: the name, with the user number.
std::string ApplicantText(const RegisteredApplication& application) {
  return application.userNumber.empty() ? application.caller
                                        : application.caller + " #" + application.userNumber;
}

// The applied mark has three states: only a known false adds words, while an absent one leaves the
// state alone.
std::string StateText(const RegisteredApplication& application) {
  std::string text = StateName(application.state);
  if (application.applied.has_value() && !*application.applied) text += ", not applied";
  return text;
}

// Characters, not bytes, for a column of the table: UTF-8 continuation bytes
// take no room.
std::size_t Width(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// A text wider than the column is returned whole, not cut. The test also keeps the unsigned
// subtraction from wrapping round.
std::string Padded(const std::string& text, std::size_t width) {
  const std::size_t used = Width(text);
  return used >= width ? text : text + std::string(width - used, ' ');
}

// Quotes a field only where a comma, quote or line break would confuse a reader, and doubles the
// quotes inside: a "b" becomes "a ""b""".
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

// Every unit is rounded down. 11100 s is 185 min, so "3 h 5 min"; hours run on to 47 h 59 min, and
// 172800 s is the first to read "2 days". A negative span, from a clock set back, counts as 0 s.
std::string AgeText(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds < 60) return std::to_string(seconds) + " s";
  const std::int64_t minutes = seconds / 60;
  if (minutes < 60) return std::to_string(minutes) + " min";
  const std::int64_t hours = minutes / 60;
  if (hours < 48) return std::to_string(hours) + " h " + std::to_string(minutes % 60) + " min";
  return std::to_string(hours / 24) + " days";
}

std::string ApplicationJsonLine(const RegisteredApplication& application, bool withAnswers) {
  JsonLine json;
  json.Text("id", application.id)
      .Text("state", StateName(application.state))
      .Text("caller", application.caller)
      .Text("user_number", application.userNumber)
      .Text("handle", application.handle)
      .Text("bbs", application.bbs)
      .Number("node", application.node)
      .Number("form_number", application.formNumber)
      .Text("form", application.form)
      .Time("started_at", application.startedAt)
      .Time("finished_at", application.finishedAt)
      .Time("posted_at", application.postedAt)
      .Time("decided_at", application.decidedAt)
      .Text("decided_by", application.decidedBy)
      .Text("reason", application.reason);
  // The key is written in both cases, so a script finds it on every line.
  if (application.applied.has_value()) {
    json.Bool("applied", *application.applied);
  } else {
    json.Null("applied");
  }
  json.Bool("shown", application.shown);
  if (withAnswers) {
    json.Text("note", application.note);
    std::string answers = "[";
    for (const RegisteredAnswer& answer : application.answers) {
      JsonLine one;
      one.Number("number", answer.number).Text("question", answer.question).Text("answer", answer.answer);
      // The same test as for the object's members: "[" alone means no answer is in yet.
      if (answers.size() > 1) answers += ",";
      answers += one.Close();
    }
    json.Raw("answers", answers + "]");
  }
  return json.Close() + "\n";
}

std::time_t AgeFrom(const RegisteredApplication& application) {
  return application.finishedAt != 0 ? application.finishedAt : application.startedAt;
}

std::string ApplicationTable(const std::vector<RegisteredApplication>& applications,
                             std::time_t now) {
  constexpr std::size_t kColumns = 6;
  std::vector<std::array<std::string, kColumns>> rows;
  // The heading is a row like the others, so a column is at least as wide as its title.
  rows.push_back({"ID", "FINISHED", "FORM", "APPLICANT", "STATE", "AGE"});
  for (const RegisteredApplication& application : applications) {
    // Sixteen characters keep the date and time to the minute, as in 2031-05-04T09:30, and drop
    // seconds and offset. For an unset time substr from 0 on the empty text is valid and stays
    // empty.
    rows.push_back({application.id, TimeText(application.finishedAt).substr(0, 16),
                    std::to_string(application.formNumber) + " " + application.form,
                    ApplicantText(application), StateText(application),
                    AgeText(static_cast<std::int64_t>(now - AgeFrom(application)))});
  }
  // Widths need every row first, hence one pass to measure and a second to write.
  std::array<std::size_t, kColumns> widths{};
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < kColumns; ++i) widths[i] = std::max(widths[i], Width(row[i]));
  }
  std::string table;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < kColumns; ++i) {
      // The last column is not padded, so lines carry no trailing blanks.
      line += i + 1 < kColumns ? Padded(row[i], widths[i]) + "  " : row[i];
    }
    table += line + "\n";
  }
  return table;
}

std::string ApplicationCsv(const std::vector<RegisteredApplication>& applications) {
  std::string csv =
      "id,state,caller,user_number,handle,bbs,node,form_number,form,started_at,finished_at,"
      "posted_at,decided_at,decided_by,reason,note,number,question,answer\r\n";
  for (const RegisteredApplication& a : applications) {
    // These sixteen must stay in the heading's order; the three answer columns follow them. A new
    // column means changing the heading, this array and its size together.
    const std::array<std::string, 16> fields = {
        a.id, StateName(a.state), a.caller, a.userNumber, a.handle, a.bbs,
        std::to_string(a.node), std::to_string(a.formNumber), a.form, TimeText(a.startedAt),
        TimeText(a.finishedAt), TimeText(a.postedAt), TimeText(a.decidedAt), a.decidedBy,
        a.reason, a.note};
    std::string common;
    for (const std::string& field : fields) common += CsvField(field) + ",";
    // The common part already ends with a comma, so two more make the three empty answer columns.
    if (a.answers.empty()) csv += common + ",,\r\n";
    for (const RegisteredAnswer& answer : a.answers) {
      csv += common + std::to_string(answer.number) + "," + CsvField(answer.question) + "," +
             CsvField(answer.answer) + "\r\n";
    }
  }
  return csv;
}

}  // namespace kestra
