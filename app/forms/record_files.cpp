/*
 * Builds the text block that stores one answered question, reads such blocks back into
 * applications, and keeps the result file and post.dat in step while answers are written. Both
 * files travel in one RecordFiles: opened first, then started, then written once per answer, and
 * closed or discarded at the end. The reader finds a record by the position of its lines, so the
 * builder and the reader must change together. Failures come back as false with a FileProblem
 * filled in.
 */
#include "app/forms/record_files.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "app/forms/screen_files.h"
#include "app/numbers.h"
#include "platform/text/cp437.h"

namespace kestra {

namespace {
constexpr const char* kLineEnd = "\r\n";
// Stored records carry these bytes: with another lead, the reader would take their lines for loose
// text of question 0.
constexpr const char* kAnswerLead = "  \xB3 ";  // blanks, the vertical line, a blank
constexpr const char* kAnswerEnd = "  \xC0";

// Returns false in every case, so a caller can fill problem and fail in one statement.
bool Fail(const RecordFile& file, const char* what, FileProblem& problem) {
  problem = {what, file.Path(), file.Error()};
  return false;
}
}  // namespace

// Question and answer go in unchanged; a line break inside either would move the answer away from
// the fourth line, where ReadApplications looks for it.
std::string AnswerRecord(int questionNumber, const std::string& question,
                         const std::string& answer) {
  std::string block;
  // The fixed parts take 29 bytes, which leaves 11 for the number: room for a 32-bit int with its
  // sign.
  block.reserve(question.size() + answer.size() + 40);
  block += ".";
  block += kLineEnd;
  block += ": " + std::to_string(questionNumber) + "/" + question;
  block += kLineEnd;
  block += "\xC0\xC4\xC2\xC4\xC4\xC4";  // corner, line, branch, three lines
  block += kLineEnd;
  block += kAnswerLead + answer;
  block += kLineEnd;
  block += kAnswerEnd;
  block += kLineEnd;
  block += kLineEnd;
  return block;
}

std::vector<std::vector<ReadAnswer>> ReadApplications(const std::string& bytes) {
  const std::vector<std::string> lines = TextLines(bytes);
  std::vector<std::vector<ReadAnswer>> applications;
  const auto add = [&applications](ReadAnswer answer) {
    // A number that does not rise also starts an application: 1, 2, 3, 2 splits before the second
    // 2. Loose lines have number 0 and join the current application; a numbered record right after
    // one joins it too, unless it is question 1.
    const bool first = answer.questionNumber == 1 || applications.empty() ||
                       (answer.questionNumber > 0 && !applications.back().empty() &&
                        answer.questionNumber <= applications.back().back().questionNumber);
    if (first) applications.emplace_back();
    applications.back().push_back(std::move(answer));
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // The third line is not checked. A record that stops before its answer line fails this test,
    // and its lines are kept one by one as loose text.
    const bool record = line == "." && i + 3 < lines.size() && lines[i + 1].starts_with(": ") &&
                        lines[i + 3].starts_with(kAnswerLead);
    if (record) {
      const std::string& heading = lines[i + 1];
      const std::size_t slash = heading.find('/');
      ReadAnswer answer;
      answer.questionNumber = LeadingNumber(heading.substr(2));
      // Only the first slash separates, so ": 3/Yes/no?" gives the question "Yes/no?".
      answer.question = slash == std::string::npos ? heading.substr(2) : heading.substr(slash + 1);
      answer.answer = lines[i + 3].substr(std::string_view(kAnswerLead).size());
      add(std::move(answer));
      i += 3;
      // The closing corner and the empty line end the record.
      if (i + 1 < lines.size() && lines[i + 1] == kAnswerEnd) ++i;
      if (i + 1 < lines.size() && lines[i + 1].empty()) ++i;
    } else if (!line.empty()) {
      add({0, line, ""});
    }
  }
  return applications;
}

std::string ApplicationsText(const std::string& bytes) {
  std::string text;
  int number = 0;
  for (const std::vector<ReadAnswer>& application : ReadApplications(bytes)) {
    if (number > 0) text += "\n";
    text += "Application " + std::to_string(++number) + "\n";
    for (const ReadAnswer& answer : application) {
      if (answer.questionNumber == 0) {
        text += "  " + Cp437TextToUtf8(answer.question) + "\n";
        continue;
      }
      text += "  " + std::to_string(answer.questionNumber) + ". " +
              Cp437TextToUtf8(answer.question) + "\n";
      text += "     " + Cp437TextToUtf8(answer.answer) + "\n";
    }
  }
  return text;
}

bool OpenRecordFiles(RecordFiles& files, const std::string& resultPath, const std::string& postPath,
                     int append, FileProblem& problem) {
  const auto resultMode = append == 1 ? RecordFile::Mode::kAppend : RecordFile::Mode::kReplace;
  if (!files.result.Open(resultPath, resultMode)) return Fail(files.result, "result file", problem);
  if (!files.post.Open(postPath, RecordFile::Mode::kReplace)) {
    // The error is taken from post.dat; the result file, already open by now, is then given up
    // too.
    Fail(files.post, "post.dat", problem);
    files.result.Discard();
    return false;
  }
  return true;
}

bool StartRecordFiles(RecordFiles& files, FileProblem& problem) {
  if (!files.result.Start()) return Fail(files.result, "result file", problem);
  // By now the result file has been started, and neither file is closed here: that stays with the
  // caller.
  if (!files.post.Start()) return Fail(files.post, "post.dat", problem);
  return true;
}

void DiscardRecordFiles(RecordFiles& files) {
  files.result.Discard();
  files.post.Discard();
}

void CloseRecordFiles(RecordFiles& files) {
  files.result.Close();
  files.post.Close();
}

bool WriteAnswerRecord(RecordFiles& files, int questionNumber, const std::string& question,
                       const std::string& answer, FileProblem& problem) {
  const std::string block = AnswerRecord(questionNumber, question, answer);
  // A record is whole in both files or in neither: a full disk or a size
  // limit that takes part of it has both cut back to where they were, so the
  // result file holds no torn record for the next application to be read
  // into, and post.dat keeps what the result file keeps.
  const Result<std::int64_t> resultBefore = files.result.Length();
  // Both lengths are known before the first byte is written, so a failure here leaves nothing to
  // undo.
  if (!resultBefore) {
    problem = {"result file", files.result.Path(), resultBefore.failure().text};
    return false;
  }
  const Result<std::int64_t> postBefore = files.post.Length();
  if (!postBefore) {
    problem = {"post.dat", files.post.Path(), postBefore.failure().text};
    return false;
  }
  const auto cutBack = [&](const RecordFile& failed, const char* what) {
    Fail(failed, what, problem);
    const struct {
      RecordFile& file;
      std::int64_t length;
      const char* what;
    } both[] = {{files.result, resultBefore.value(), "result file"},
                {files.post, postBefore.value(), "post.dat"}};
    // Both files are cut even if the first cut fails, and each failed cut is added to the first
    // error. With lengths 1200 and 300 before a 90-byte record, a failure at post.dat takes the
    // result file from 1290 back to 1200.
    for (const auto& each : both) {
      const Result<Done> cut = each.file.CutBackTo(each.length);
      if (!cut) {
        problem.error += std::string("; ") + each.what + " not cut back: " + cut.failure().text;
      }
    }
    return false;
  };
  if (!files.result.Write(block) || !files.result.Sync()) {
    return cutBack(files.result, "result file");
  }
  if (!files.post.Write(block) || !files.post.Sync()) return cutBack(files.post, "post.dat");
  return true;
}

}  // namespace kestra
