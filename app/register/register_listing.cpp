#include "app/register/register_listing.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "app/forms/application_record.h"

namespace kestra {

namespace {

using Json = nlohmann::ordered_json;

Json TimeValue(std::time_t time) {
  if (time == 0) return nullptr;
  return IsoLocalTime(time);
}

std::string TimeText(std::time_t time) {
  return time == 0 ? std::string() : IsoLocalTime(time);
}

// The applicant as the table shows them: the name, with the user number.
std::string ApplicantText(const RegisteredApplication& application) {
  return application.userNumber.empty() ? application.caller
                                        : application.caller + " #" + application.userNumber;
}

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

std::string Padded(const std::string& text, std::size_t width) {
  const std::size_t used = Width(text);
  return used >= width ? text : text + std::string(width - used, ' ');
}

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
  Json json = {
      {"id", application.id},
      {"state", StateName(application.state)},
      {"caller", application.caller},
      {"user_number", application.userNumber},
      {"handle", application.handle},
      {"bbs", application.bbs},
      {"node", application.node},
      {"form_number", application.formNumber},
      {"form", application.form},
      {"started_at", TimeValue(application.startedAt)},
      {"finished_at", TimeValue(application.finishedAt)},
      {"posted_at", TimeValue(application.postedAt)},
      {"decided_at", TimeValue(application.decidedAt)},
      {"decided_by", application.decidedBy},
      {"reason", application.reason},
      {"applied", application.applied.has_value() ? Json(*application.applied) : Json(nullptr)},
      {"shown", application.shown},
  };
  if (withAnswers) {
    json["note"] = application.note;
    Json answers = Json::array();
    for (const RegisteredAnswer& answer : application.answers) {
      answers.push_back(
          {{"number", answer.number}, {"question", answer.question}, {"answer", answer.answer}});
    }
    json["answers"] = answers;
  }
  return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string ApplicationTable(const std::vector<RegisteredApplication>& applications,
                             std::time_t now) {
  constexpr std::size_t kColumns = 6;
  std::vector<std::array<std::string, kColumns>> rows;
  rows.push_back({"ID", "FINISHED", "FORM", "APPLICANT", "STATE", "AGE"});
  for (const RegisteredApplication& application : applications) {
    rows.push_back({application.id, TimeText(application.finishedAt).substr(0, 16),
                    std::to_string(application.formNumber) + " " + application.form,
                    ApplicantText(application), StateText(application),
                    AgeText(static_cast<std::int64_t>(now - application.finishedAt))});
  }
  std::array<std::size_t, kColumns> widths{};
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < kColumns; ++i) widths[i] = std::max(widths[i], Width(row[i]));
  }
  std::string table;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < kColumns; ++i) {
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
    const std::array<std::string, 16> fields = {
        a.id, StateName(a.state), a.caller, a.userNumber, a.handle, a.bbs,
        std::to_string(a.node), std::to_string(a.formNumber), a.form, TimeText(a.startedAt),
        TimeText(a.finishedAt), TimeText(a.postedAt), TimeText(a.decidedAt), a.decidedBy,
        a.reason, a.note};
    std::string common;
    for (const std::string& field : fields) common += CsvField(field) + ",";
    if (a.answers.empty()) csv += common + ",,\r\n";
    for (const RegisteredAnswer& answer : a.answers) {
      csv += common + std::to_string(answer.number) + "," + CsvField(answer.question) + "," +
             CsvField(answer.answer) + "\r\n";
    }
  }
  return csv;
}

}  // namespace kestra
