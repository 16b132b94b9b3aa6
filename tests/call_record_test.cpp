#include "app/call_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/testing/test_machine.h"

namespace kestra {
namespace {

const std::string kCrLf = "\r\n";

// The mode tag does not hang on the first character alone: "1" gives (ANSI) but "10" gives blanks,
// while "2x" still counts as (AVT). A multitasker number outside 1 to 5, such as 6 or -1, falls
// back to (DOS).
TEST(CallRecord, StatusTemplateTags) {
  const struct {
    const char* graphicsCode;
    int multitasker;
    const char* modeTag;  // columns 66..72
    const char* taskTag;  // columns 74..79
  } cases[] = {
      {.graphicsCode = "0", .multitasker = 0, .modeTag = "(ASCII)", .taskTag = " (DOS)"},
      {.graphicsCode = "1", .multitasker = 1, .modeTag = " (ANSI)", .taskTag = " (WIN)"},
      {.graphicsCode = "2", .multitasker = 2, .modeTag = "  (AVT)", .taskTag = "  (DV)"},
      {.graphicsCode = "3", .multitasker = 3, .modeTag = "  (AVT)", .taskTag = "(DDOS)"},
      {.graphicsCode = "9", .multitasker = 4, .modeTag = "  (AVT)", .taskTag = " (PCM)"},
      {.graphicsCode = "10", .multitasker = 5, .modeTag = "       ", .taskTag = "(OS/2)"},
      {.graphicsCode = "", .multitasker = 6, .modeTag = "       ", .taskTag = " (DOS)"},
      {.graphicsCode = "2x", .multitasker = -1, .modeTag = "  (AVT)", .taskTag = " (DOS)"},
      {.graphicsCode = " 1", .multitasker = 0, .modeTag = "       ", .taskTag = " (DOS)"},
  };
  for (const auto& c : cases) {
    const std::string line = StatusTemplate(c.graphicsCode, c.multitasker);
    // Must be an ASSERT: on a shorter line the substr calls below could throw and line[79] would
    // read out of range.
    ASSERT_EQ(line.size(), 80u) << c.graphicsCode;
    EXPECT_EQ(line.substr(0, 65), std::string(65, ' ')) << c.graphicsCode;
    // Offsets count from 0 and columns from 1, so offset 65 is column 66. The parts add up to the
    // full line: 65 + 7 + 1 + 6 + 1 = 80.
    EXPECT_EQ(line.substr(65, 7), c.modeTag) << c.graphicsCode;
    EXPECT_EQ(line[72], ' ') << c.graphicsCode;
    EXPECT_EQ(line.substr(73, 6), c.taskTag) << c.multitasker;
    EXPECT_EQ(line[79], ' ') << c.graphicsCode;
  }
}

// A letter is capitalised at the start and after a space, an apostrophe or a hyphen. An empty name
// stays empty and leaves the greeting as "Hello , this is the Sysop."
TEST(CallRecord, UserNameInProperCase) {
  const struct {
    const char* dropFile;
    const char* proper;
  } cases[] = {{"JOHN O'BRIEN-SMITH", "John O'Brien-Smith"}, {"mary jo", "Mary Jo"}, {"", ""}};
  for (const auto& c : cases) {
    TestMachine machine;
    CallRecord record;
    record.userName = c.dropFile;
    const DoorTables tables = BuildDoorTables(record, machine);
    // The record itself is changed, not just the table, so code that reads userName after the call
    // sees the proper-case form.
    EXPECT_EQ(record.userName, c.proper);
    EXPECT_EQ(tables.messages[kMsgUserName], c.proper);
    EXPECT_EQ(tables.messages[kMsgChatGreeting],
              kCrLf + "Hello " + c.proper + ", this is the Sysop." + kCrLf);
  }
}

TEST(CallRecord, DoorTablesForALocalCall) {
  TestMachine machine;
  CallRecord record;  // the local defaults
  const DoorTables tables = BuildDoorTables(record, machine);

  std::string statusTemplate(80, ' ');
  statusTemplate.replace(65, 7, "  (AVT)");
  statusTemplate.replace(73, 6, " (DOS)");
  const struct {
    int slot;
    std::string text;
  } messages[] = {
      {1, "\x0c" + kCrLf + kCrLf + "Sysop Chat Mode Entered..."},
      {2, "\xfe ESC to End Chat Mode" + kCrLf},
      {3, kCrLf + "Hello Unknown, this is the Sysop." + kCrLf},
      {4, ""},
      {5, ""},
      {6, kCrLf + kCrLf + "Sysop Chat Mode Ended." + kCrLf},
      {7, kCrLf + kCrLf + "**** Warning - User inactivity timeout in 30 seconds."},
      {8, kCrLf + "**** User inactivity timeout, Hanging Up..."},
      {14, "Hanging Up..."},
      {15, "No Carrier, communication lost."},
      {17, "  Returning to BBS..."},
      {18, "Exceeded  "},
      {19, kCrLf + kCrLf + "**** Time Limit Exceeded. Call Back Tomorrow ****" + kCrLf + kCrLf},
      {24, statusTemplate},
      {25, " Paused   "},
      {26, kCrLf + "The Sysop has shelled to DOS..."},
      {27, "Sysop DOS Shell Function:" + kCrLf + kCrLf + "Type EXIT to return to door"},
      {28, kCrLf + "The Sysop has Returned from DOS, Thanks for Waiting!"},
      {29, kCrLf + "**** Warning: Less than 2 minutes remaining this call." + kCrLf},
      {30, "Unknown"},
      {32, "0 BAUD,N,8,1"},
      {33, "0"},
      {34, "2"},
      {35, "180"},
      {36, "Local Mode"},
      {37, " min. "},
  };
  for (const auto& m : messages) EXPECT_EQ(tables.messages[m.slot], m.text) << "message " << m.slot;

  // Entry 0 is filler so that the index equals the option number. If kCount grows, options without
  // a value here are expected to be 0.
  const std::int16_t options[DoorOptions::kCount + 1] = {0, 0, 15,  120, 18, 72, 23, 1,  78, 1, 0,
                                                         5, 1, 120, 1,   0,  0,  1,  42, 1,  1};
  for (int n = 1; n <= DoorOptions::kCount; ++n) {
    EXPECT_EQ(tables.options[n], options[n]) << "option " << n;
  }
}

// Fields reach their slots unaltered: " 75" keeps its leading space, and an empty graphics code
// stays empty instead of becoming the default "2".
TEST(CallRecord, TablesCarryTheDropFilesFields) {
  TestMachine machine;
  machine.multitasker = 1;
  CallRecord record;
  record.userName = "ALICE LIDDELL";
  record.connectText = "9600 Baud";
  record.commPort = "4";
  record.graphicsCode = "";
  record.minutesLeft = " 75";
  const DoorTables tables = BuildDoorTables(record, machine);
  EXPECT_EQ(tables.messages[kMsgConnectText], "9600 Baud");
  EXPECT_EQ(tables.messages[kMsgCommPort], "4");
  EXPECT_EQ(tables.messages[kMsgGraphicsCode], "");
  EXPECT_EQ(tables.messages[kMsgMinutesLeft], " 75");
  // The 73 spaces are the 65 leading blanks, the 7 of the empty mode tag and the separator; "
  // (WIN) " fills the last 7 columns.
  EXPECT_EQ(tables.messages[kMsgStatusTemplate], std::string(73, ' ') + " (WIN) ");
}

// KESTRA_NODE fills in only a node the drop file left at 0, and only with a
// node number.
TEST(CallRecord, NodeSettingNamesOnlyAMissingNode) {
  const struct {
    const char* setting;
    std::int16_t fromDropFile;
    NodeSetting outcome;
    std::int16_t node;
  } cases[] = {
      {"", 0, NodeSetting::kUnset, 0},
      {"5", 0, NodeSetting::kTaken, 5},
      {"005", 0, NodeSetting::kTaken, 5},
      {"0", 0, NodeSetting::kTaken, 0},
      {"32767", 0, NodeSetting::kTaken, 32767},
      {"5", 3, NodeSetting::kDropFiles, 3},
      {"32768", 0, NodeSetting::kRefused, 0},
      {"123456", 0, NodeSetting::kRefused, 0},
      {"-1", 0, NodeSetting::kRefused, 0},
      {" 5", 0, NodeSetting::kRefused, 0},
      {"node2", 3, NodeSetting::kRefused, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    CallRecord record;
    record.nodeNumber = c.fromDropFile;
    EXPECT_EQ(TakeNodeSetting(record, c.setting), c.outcome);
    EXPECT_EQ(record.nodeNumber, c.node);
    EXPECT_EQ(NodeSettingNotice(c.outcome, c.setting, record).empty(),
              c.outcome == NodeSetting::kUnset || c.outcome == NodeSetting::kTaken);
  }
}

}  // namespace
}  // namespace kestra
