// NumberText and ProperName: the two text helpers of the output operations.
#include <string>

#include "door/door.h"
#include "platform/text/ascii_case.h"

namespace kestra {

std::string NumberText(std::int32_t n) {
  return std::to_string(n);
}

std::string ProperName(std::string& name) {
  if (name.empty()) return name;
  for (char& c : name) c = AsciiLower(c);
  name[0] = AsciiUpper(name[0]);
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    const char c = name[i];
    if (c == '\'' || c == ' ' || c == '-' || c == '.') name[i + 1] = AsciiUpper(name[i + 1]);
  }
  return name;
}

}  // namespace kestra
