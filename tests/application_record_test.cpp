// The structured record of an application: UTF-8 JSON of the caller, the
// form and every answer as the result file stores them.
#include "app/forms/application_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/forms/record_files.h"

namespace kestra {
namespace {

using nlohmann::json;

// The times are shown in the zone the door runs in: pinned for the test.
class ApplicationRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* zone = std::getenv("TZ");
    if (zone != nullptr) savedZone_ = zone;
    hadZone_ = zone != nullptr;
    SetZone("CET-1");
  }
  void TearDown() override {
    if (hadZone_) {
      setenv("TZ", savedZone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  std::string savedZone_;
  bool hadZone_ = false;
};

// 2026-12-23 21:07:25 UTC and 21:19:02 UTC.
constexpr std::time_t kStarted = 1798060045;
constexpr std::time_t kFinished = kStarted + 697;

TEST_F(ApplicationRecordTest, ShapeNamesAndTypesInOrder) {
  ApplicationRecord record;
  record.id = "20261223T210725Z-4711-1-a9Xq";
  record.caller = "J\x94rg M\x81ller";  // CP437 o- and u-umlaut
  record.node = 3;
  record.formNumber = 2;
  record.form = "Co-sysop application";
  record.startedAt = kStarted;
  record.finishedAt = kFinished;
  record.answers = {{1, "Your name?", "J\x94rg"}, {2, "Why?", ""}};

  const std::string text = ApplicationJson(record);
  const json parsed = json::parse(text);
  EXPECT_EQ(parsed, json::parse(R"({
    "id": "20261223T210725Z-4711-1-a9Xq",
    "caller": "Jörg Müller",
    "user_number": "",
    "handle": "",
    "bbs": "",
    "node": 3,
    "form_number": 2,
    "form": "Co-sysop application",
    "started_at": "2026-12-23T22:07:25+01:00",
    "finished_at": "2026-12-23T22:19:02+01:00",
    "answers": [
      {"number": 1, "question": "Your name?", "answer": "Jörg"},
      {"number": 2, "question": "Why?", "answer": ""}
    ]})"));
  // A sysop reading the file sees the fields in this order and the letters
  // themselves, not \u escapes; the file ends with a line end.
  std::vector<std::size_t> at;
  for (const char* key : {"\"id\"", "\"caller\"", "\"node\"", "\"form_number\"", "\"form\"",
                          "\"started_at\"", "\"finished_at\"", "\"answers\""}) {
    at.push_back(text.find(key));
    ASSERT_NE(at.back(), std::string::npos) << key;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
  EXPECT_NE(text.find("Jörg Müller"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(ApplicationRecordTest, TimesCarryTheOffsetOfTheDoorsZone) {
  const struct {
    const char* zone;
    std::time_t time;
    const char* shown;
  } cases[] = {
      {"UTC0", kStarted, "2026-12-23T21:07:25+00:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kStarted + 183 * 86400, "2027-06-24T23:07:25+02:00"},
      {"<-0330>3:30", kStarted, "2026-12-23T17:37:25-03:30"},
  };
  for (const auto& c : cases) {
    SetZone(c.zone);
    EXPECT_EQ(IsoLocalTime(c.time), c.shown) << c.zone;
  }
}

// The mail tool's rule for text: each CP437 glyph as UTF-8, control bytes
// left out; what JSON itself must escape still comes back whole.
TEST(ToolText, Cp437GlyphsWithoutControlBytes) {
  const struct {
    std::string cp437;
    std::string utf8;
  } cases[] = {
      {"\x84\x94\x81\x8E\x99\x9A\xE1", "äöüÄÖÜß"},
      {"\xC0\xC4\xC2\xB3\xDA\xBF\xD9\xC9\xCD\xBB\xB0\xDB", "└─┬│┌┐┘╔═╗░█"},
      {"Sam\r\nBcc: x\x1b[5m\t\x10\x7F", "SamBcc: x[5m"},
      {"say \"hi\" \\ \xAB", "say \"hi\" \\ ½"},
      {"\xFF\xFE", "\u00a0■"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToolText(c.cp437), c.utf8) << c.utf8;

  ApplicationRecord record;
  record.answers = {{1, "q", "say \"hi\" \\ \x01\n"}};
  EXPECT_EQ(json::parse(ApplicationJson(record))["answers"][0]["answer"], "say \"hi\" \\ ");
}

// The answers of the record are the result file's records, read back: each
// question and answer, with umlauts and the box drawing a sysop may put in a
// question, in the order asked.
TEST_F(ApplicationRecordTest, AnswersEqualTheResultFilesRecords) {
  const std::vector<ApplicationRecord::Answer> asked = {
      {1, "Dein Name? \xC4\xC4\xB4 Gr\x81\xE1" "e \xC3\xC4", "J\x94rg M\x81ller"},
      {2, "\xC9\xCD\xCD\xBB Lieblingsspiel?", "\x8E" "rger \xB3 nicht"},
      {3, "Leer?", ""},
      {4, "Ein langer Text", std::string(55, '\xDB')},
  };
  std::string resultFile;
  for (const auto& a : asked) resultFile += AnswerRecord(a.number, a.question, a.answer);
  const auto applications = ReadApplications(resultFile);
  ASSERT_EQ(applications.size(), 1u);

  ApplicationRecord record;
  for (const ReadAnswer& read : applications[0]) {
    record.answers.push_back({read.questionNumber, read.question, read.answer});
  }
  const json answers = json::parse(ApplicationJson(record))["answers"];
  EXPECT_EQ(answers, json::parse(R"([
    {"number": 1, "question": "Dein Name? ──┤ Grüße ├─", "answer": "Jörg Müller"},
    {"number": 2, "question": "╔══╗ Lieblingsspiel?", "answer": "Ärger │ nicht"},
    {"number": 3, "question": "Leer?", "answer": ""},
    {"number": 4, "question": "Ein langer Text", "answer": ")" + [] {
    std::string bar;
    for (int i = 0; i < 55; ++i) bar += "█";
    return bar;
  }() + R"("}
  ])"));
}

}  // namespace
}  // namespace kestra
