/*
 * Turns a finished application into indented JSON and holds the helpers that convert or check its
 * parts. ApplicationJson sends the descriptive text through ToolText and both times through
 * IsoLocalTime, while the id goes in unchanged. TimeOfIsoText reverses IsoLocalTime to the second,
 * using the offset in the text and not the machine's time zone. The helpers report failure by
 * their return value: false, empty or 0.
 */
#include "app/forms/application_record.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/text/cp437.h"

namespace kestra {

bool IsApplicationJson(const std::string& text) {
  // With exceptions off, broken text parses to a discarded value, which is no object, so a
  // truncated record gives false instead of throwing.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  // contains must come before the lookup: on a const value, operator[] may not be given an absent
  // key.
  return json.is_object() && json.contains("id") && json["id"].is_string();
}

std::string ToolText(const std::string& cp437) {
  return Cp437TextToUtf8(WithoutControls(cp437));
}

std::string IsoLocalTime(std::time_t time) {
  const std::tm* local = std::localtime(&time);
  if (local == nullptr) return {};
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", local);
  if (length < 5) return {};
  // %z gives +0100; ISO 8601's extended form, as the date, wants +01:00.
  return std::string(text, length - 2) + ":" + std::string(text + length - 2, 2);
}

std::time_t TimeOfIsoText(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offsetHours = 0,
      offsetMinutes = 0;
  char sign = 0;
  int length = 0;
  // %n is not counted among the 9 conversions; it stores how many characters were read, so text
  // after the offset is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d%n", &year, &month, &day, &hour,
                  &minute, &second, &sign, &offsetHours, &offsetMinutes, &length) != 9 ||
      static_cast<std::size_t>(length) != text.size() || (sign != '+' && sign != '-')) {
    return 0;
  }
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Refuses days the calendar lacks, such as 30 February.
  if (!date.ok()) return 0;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // The offset is subtracted to reach UTC: 22:07:25+01:00 gives 3600, hence 21:07:25.
  const std::int64_t offset = (sign == '-' ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
  return static_cast<std::time_t>(days * 86400 + hour * 3600 + minute * 60 + second - offset);
}

std::string ApplicationJson(const ApplicationRecord& record) {
  // ordered_json keeps the keys in the order written here; the plain json type would sort them.
  nlohmann::ordered_json answers = nlohmann::ordered_json::array();
  for (const ApplicationRecord::Answer& answer : record.answers) {
    answers.push_back({{"number", answer.number},
                       {"question", ToolText(answer.question)},
                       {"answer", ToolText(answer.answer)}});
  }
  const nlohmann::ordered_json json = {
      {"id", record.id},
      {"caller", ToolText(record.caller)},
      {"user_number", ToolText(record.userNumber)},
      {"handle", ToolText(record.handle)},
      {"bbs", ToolText(record.bbs)},
      {"node", record.node},
      {"form_number", record.formNumber},
      {"form", ToolText(record.form)},
      {"started_at", IsoLocalTime(record.startedAt)},
      {"finished_at", IsoLocalTime(record.finishedAt)},
      {"answers", answers},
  };
  // The id is the door's own; were a byte of it ever not UTF-8, the record is
  // still written rather than lost.
  return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace kestra
