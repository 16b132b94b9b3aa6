// kestra-show: what the sysop's local screen shows after a screen file.
//
//   kestra-show [--cells] [--plain] [--no-avatar] [--mono] FILE
//   kestra-show --results FILE
//
// The file ("-" for standard input) goes through the local screen emulation
// from a freshly reset screen, as the door shows a screen file, and the
// door's rows 1 to 23 are printed: by default as UTF-8 with the attributes as
// terminal colours; --plain without colours; --cells as the cursor and one
// CCAA token (character code and attribute, hex) per cell. With --results
// the file is a form's result file (or post.dat), printed as UTF-8 text
// application by application, so that a sysop needs no iconv.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "app/forms/record_files.h"
#include "door/local_screen.h"
#include "platform/pc/pc_colours.h"
#include "platform/pc/video_ops.h"
#include "platform/text/cp437.h"
#include "platform/video_buffer.h"

namespace {

constexpr int kDoorRows = 23;

void PrintCells(const kestra::VideoBuffer& video, int cursorRow, int cursorColumn) {
  std::printf("cursor %d %d\n", cursorRow, cursorColumn);
  for (int row = 1; row <= kDoorRows; ++row) {
    std::printf("r%02d", row);
    for (int column = 1; column <= kestra::VideoBuffer::kColumns; ++column) {
      const kestra::VideoCell& cell = video.At(row, column);
      std::printf(" %02X%02X", cell.character, cell.attribute);
    }
    std::printf("\n");
  }
}

void PrintRows(const kestra::VideoBuffer& video, bool colours) {
  std::string out;
  for (int row = 1; row <= kDoorRows; ++row) {
    int shown = -1;
    for (int column = 1; column <= kestra::VideoBuffer::kColumns; ++column) {
      const kestra::VideoCell& cell = video.At(row, column);
      if (colours && cell.attribute != shown) {
        out += kestra::AttributeSgr(cell.attribute);
        shown = cell.attribute;
      }
      out += kestra::Cp437ToUtf8(cell.character);
    }
    if (colours) out += "\x1b[0m";
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

int Usage() {
  std::fprintf(stderr,
               "usage: kestra-show [--cells] [--plain] [--no-avatar] [--mono] FILE\n"
               "       kestra-show --results FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool cells = false;
  bool colours = true;
  bool avatar = true;
  bool monochrome = false;
  bool results = false;
  const char* path = nullptr;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (argument == "--cells") {
      cells = true;
    } else if (argument == "--plain") {
      colours = false;
    } else if (argument == "--no-avatar") {
      avatar = false;
    } else if (argument == "--mono") {
      monochrome = true;
    } else if (argument == "--results") {
      results = true;
    } else if (path == nullptr && (argument == "-" || !argument.starts_with("-"))) {
      path = argv[index];
    } else {
      return Usage();
    }
  }
  if (path == nullptr) return Usage();

  std::string text;
  if (std::string_view(path) == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "kestra-show: cannot read %s\n", path);
      return 1;
    }
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  if (results) {
    const std::string applications = kestra::ApplicationsText(text);
    std::fwrite(applications.data(), 1, applications.size(), stdout);
    return 0;
  }

  kestra::VideoBuffer video;
  kestra::VideoClearAll(video);
  kestra::LocalScreen screen;
  screen.video = &video;
  screen.avatarSwitch = avatar;
  screen.monochrome = monochrome;
  kestra::ResetLocalScreen(screen);
  kestra::LocalShow(screen, text);

  if (cells) {
    PrintCells(video, video.cursorRow, video.cursorColumn);
  } else {
    PrintRows(video, colours);
  }
  return 0;
}
