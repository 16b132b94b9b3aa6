#include "app/forms/application_record.h"

#include <nlohmann/json.hpp>

#include "platform/text/cp437.h"

namespace kestra {

bool IsApplicationJson(const std::string& text) {
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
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

std::string ApplicationJson(const ApplicationRecord& record) {
  nlohmann::ordered_json answers = nlohmann::ordered_json::array();
  for (const ApplicationRecord::Answer& answer : record.answers) {
    answers.push_back({{"number", answer.number},
                       {"question", ToolText(answer.question)},
                       {"answer", ToolText(answer.answer)}});
  }
  const nlohmann::ordered_json json = {
      {"id", record.id},
      {"caller", ToolText(record.caller)},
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
