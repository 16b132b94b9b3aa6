/*
 * Builds the caller's line settings from environment variables, an unset one counting as empty.
 */
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/host.h"
#include "platform/text/ascii_case.h"

namespace kestra {

namespace {

std::string Lowered(std::string_view text) {
  return AsciiLowerCase(std::string(text));
}

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

LineSettings LineSettingsFromEnvironment(const std::string& fallbackLine) {
  LineSettings settings;
  std::string line = Variable("KESTRA_LINE");
  settings.named = !line.empty();
  // KESTRA_LINE wins over fallbackLine; with both empty the line is stdio and named stays false.
  settings.line = settings.named ? line : (!fallbackLine.empty() ? fallbackLine : "stdio");
  settings.telnet = Variable("KESTRA_TELNET") == "1";
  // Lowered first, so "UTF-8" matches too; "auto" leaves utf8 false and sets askTerminal.
  std::string charset = Lowered(Variable("KESTRA_CHARSET"));
  settings.utf8 = charset == "utf-8" || charset == "utf8";
  settings.askTerminal = charset == "auto";
  return settings;
}

}  // namespace kestra
