// kestra: a BBS door that takes applications to the group running the board.
#include <cstdio>
#include <cstring>
#include <string>

#include "build_settings.h"
#include "door/program_end.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kestra %s\n", kestra::build::kVersion);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("usage: kestra [DROPFILE]\n");
    return 0;
  }
  try {
    // The door's main flow is wired in as its parts land.
    return 0;
  } catch (const kestra::ProgramEnd& end) {
    return end.exitCode;
  }
}
