// Real AVATAR screens made by others, each with the screen an AVATAR terminal
// shows after it: the local screen must match in every cell of the door's
// rows and in the cursor, whether the file arrives whole or in pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "door/local_screen.h"
#include "platform/video_buffer.h"
#include "tests/support/screen_helpers.h"

namespace kestra {
namespace {

// Only these rows are compared. An expected screen with more or fewer rows fails outright, and
// cells below row 23 are not looked at.
constexpr int kDoorRows = 23;

// Binary mode keeps line ends and control bytes as they are in the file. A file that cannot be
// opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string SamplePath(const std::string& name) {
  return std::string(KESTRA_TEST_DATA) + "/avatar/" + name;
}

// "cursor ROW COL", then per row "rNN" and 80 tokens CCAA (hex).
struct ExpectedScreen {
  int cursorRow = 0;
  int cursorColumn = 0;
  std::vector<std::vector<VideoCell>> rows;
};

// Splitting on white space makes line ends irrelevant. Row labels are read and dropped, so rows
// count by their order alone, the first landing in rows[0].
ExpectedScreen ParseScreen(const std::string& text) {
  ExpectedScreen screen;
  std::istringstream lines(text);
  std::string word;
  lines >> word >> screen.cursorRow >> screen.cursorColumn;
  // This has to be an EXPECT, since the ASSERT macros return without a value and compile only in
  // void functions.
  EXPECT_EQ(word, "cursor");
  while (lines >> word) {
    std::vector<VideoCell> row;
    // The column limit is tested first, so after the last cell of a row the next label is left for
    // the outer loop. Input that ends early gives a short row.
    for (int column = 0; column < VideoBuffer::kColumns && lines >> word; ++column) {
      // The token 411E becomes character 0x41 and attribute 0x1E. A token that does not start as
      // hex makes std::stoul throw.
      const unsigned long cell = std::stoul(word, nullptr, 16);
      row.push_back(
          VideoCell{static_cast<std::uint8_t>(cell >> 8), static_cast<std::uint8_t>(cell & 0xFF)});
    }
    screen.rows.push_back(row);
  }
  return screen;
}

bool IsBlank(std::uint8_t character) {
  return character == 0x00 || character == 0x20 || character == 0xFF;
}

// Terminals differ on the foreground of blanks, so those match on background.
void ExpectSameScreen(const VideoBuffer& video, const ExpectedScreen& expected) {
  // The row count, and below it each row's length, must hold before the cells are indexed. A
  // failed ASSERT leaves only this function, not the calling test.
  ASSERT_EQ(expected.rows.size(), static_cast<std::size_t>(kDoorRows));
  EXPECT_EQ(video.cursorRow, expected.cursorRow);
  EXPECT_EQ(video.cursorColumn, expected.cursorColumn);
  int mismatches = 0;
  for (int row = 1; row <= kDoorRows; ++row) {
    ASSERT_EQ(expected.rows[row - 1].size(), static_cast<std::size_t>(VideoBuffer::kColumns));
    for (int column = 1; column <= VideoBuffer::kColumns; ++column) {
      const VideoCell& want = expected.rows[row - 1][column - 1];
      const VideoCell& got = video.At(row, column);
      // With two blanks only the high four bits count: 0x20/0x07 matches 0x00/0x0F but not
      // 0x20/0x17. A blank against a visible character falls to the full comparison and fails.
      const bool same = IsBlank(want.character) && IsBlank(got.character)
                            ? (want.attribute & 0xF0) == (got.attribute & 0xF0)
                            : want == got;
      // Every mismatch is counted but only the first five are printed, so a shifted screen does
      // not flood the log. The total is checked after the loops.
      if (!same && ++mismatches <= 5) {
        ADD_FAILURE() << "row " << row << " column " << column << ": got " << std::hex
                      << int(got.character) << "/" << int(got.attribute) << ", want "
                      << int(want.character) << "/" << int(want.attribute);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

struct SampleCase {
  const char* name;
  std::size_t piece;  // bytes per LocalShow call; 0 for the whole file
};

void PrintTo(const SampleCase& c, std::ostream* out) {
  *out << c.name << "/" << c.piece;
}

class AvatarSampleTest : public testing::TestWithParam<SampleCase> {};

TEST_P(AvatarSampleTest, ShowsWhatAnAvatarTerminalShows) {
  const std::string name = GetParam().name;
  const std::string bytes = ReadFile(SamplePath(name + ".avt"));
  ASSERT_FALSE(bytes.empty());
  const ExpectedScreen expected = ParseScreen(ReadFile(SamplePath(name + ".screen")));

  TestScreen screen;
  // The step must not be 0, or the loop below would never advance. The last piece may be shorter,
  // because substr stops at the end of the bytes.
  const std::size_t piece = GetParam().piece == 0 ? bytes.size() : GetParam().piece;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    LocalShow(screen.screen, std::string_view(bytes).substr(at, piece));
  }
  ExpectSameScreen(screen.video, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, AvatarSampleTest,
    testing::Values(SampleCase{"Members01", 0}, SampleCase{"parrot2", 0}, SampleCase{"wild1", 0},
                    SampleCase{"Members01", 2}, SampleCase{"parrot2", 7}, SampleCase{"wild1", 1}),
    [](const auto& param_info) {
      return std::string(param_info.param.name) +
             (param_info.param.piece == 0 ? "Whole" : "InPiecesOf" + std::to_string(param_info.param.piece));
    });

// The preview tool prints the same screen in the samples' own format.
TEST(KestraShowTest, CellsModeMatchesTheSample) {
  const std::filesystem::path tool =
      std::filesystem::path(KESTRA_BINARY).parent_path() / "kestra-show";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "kestra-show not built";
  const std::string command = tool.string() + " --cells '" + SamplePath("wild1.avt") + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  // The output is read to its end first, so the tool cannot stall on a full pipe. pclose then
  // waits for it and returns its exit status.
  ASSERT_EQ(pclose(pipe), 0);

  const ExpectedScreen shown = ParseScreen(output);
  // Copying the parsed output into a buffer lets ExpectSameScreen apply the same rule for blanks
  // here. Cells the tool did not print keep the buffer's initial value.
  VideoBuffer video;
  for (int row = 1; row <= kDoorRows && row <= static_cast<int>(shown.rows.size()); ++row) {
    for (int column = 1; column <= static_cast<int>(shown.rows[row - 1].size()); ++column) {
      video.At(row, column) = shown.rows[row - 1][column - 1];
    }
  }
  video.cursorRow = shown.cursorRow;
  video.cursorColumn = shown.cursorColumn;
  ExpectSameScreen(video, ParseScreen(ReadFile(SamplePath("wild1.screen"))));
}

}  // namespace
}  // namespace kestra
