#include "app/forms/record_files.h"

namespace kestra {

namespace {
constexpr const char* kLineEnd = "\r\n";

bool Fail(const RecordFile& file, const char* what, FileProblem& problem) {
  problem = {what, file.Path(), file.Error()};
  return false;
}
}  // namespace

std::string AnswerRecord(int questionNumber, const std::string& question,
                         const std::string& answer) {
  std::string block;
  block.reserve(question.size() + answer.size() + 40);
  block += ".";
  block += kLineEnd;
  block += ": " + std::to_string(questionNumber) + "/" + question;
  block += kLineEnd;
  block += "\xC0\xC4\xC2\xC4\xC4\xC4";  // corner, line, branch, three lines
  block += kLineEnd;
  block += "  \xB3 " + answer;  // vertical line
  block += kLineEnd;
  block += "  \xC0";
  block += kLineEnd;
  block += kLineEnd;
  return block;
}

bool OpenRecordFiles(RecordFiles& files, const std::string& resultPath, const std::string& postPath,
                     int append, FileProblem& problem) {
  const auto resultMode = append == 1 ? RecordFile::Mode::kAppend : RecordFile::Mode::kReplace;
  if (!files.result.Open(resultPath, resultMode)) return Fail(files.result, "result file", problem);
  if (!files.post.Open(postPath, RecordFile::Mode::kReplace)) {
    Fail(files.post, "post.dat", problem);
    files.result.Discard();
    return false;
  }
  return true;
}

bool StartRecordFiles(RecordFiles& files, FileProblem& problem) {
  if (!files.result.Start()) return Fail(files.result, "result file", problem);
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
  if (!files.result.Write(block) || !files.result.Sync()) {
    return Fail(files.result, "result file", problem);
  }
  if (!files.post.Write(block) || !files.post.Sync()) return Fail(files.post, "post.dat", problem);
  return true;
}

}  // namespace kestra
