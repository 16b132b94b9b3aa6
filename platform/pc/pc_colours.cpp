/*
 * Turns a PC attribute byte into a terminal colour sequence whose leading 0 drops earlier blink or
 * colours.
 */
#include "platform/pc/pc_colours.h"

namespace kestra {

std::string AttributeSgr(std::uint8_t attribute) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  std::string sequence = "\x1b[0;";
  // 0x1E gives 93 here, then 44.
  sequence += std::to_string((foreground < 8 ? 30 : 90) + kPcAnsiColour[foreground & 7]);
  sequence += ';';
  sequence += std::to_string(40 + kPcAnsiColour[background]);
  if (attribute & 0x80) sequence += ";5";
  sequence += 'm';
  return sequence;
}

}  // namespace kestra
