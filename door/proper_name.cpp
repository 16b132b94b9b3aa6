// NumberText and ProperName: the two text helpers of the output operations.
#include <string>

#include "door/door.h"

namespace kestra {

std::string NumberText(std::int32_t n) {
  return std::to_string(n);
}

std::string ProperName(std::string& name) {
  if (name.empty()) return name;
  auto lower = [](char& c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  };
  auto upper = [](char& c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  };
  for (char& c : name) lower(c);
  upper(name[0]);
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    const char c = name[i];
    if (c == '\'' || c == ' ' || c == '-' || c == '.') upper(name[i + 1]);
  }
  return name;
}

}  // namespace kestra
