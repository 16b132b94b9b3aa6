// The two files every answer goes to at once: the form's result file, which
// the sysop keeps, and post.dat, the current application for the mail tool.
#pragma once

#include <string>
#include <vector>

#include "platform/record_file.h"

namespace kestra {

// The six lines (CR LF each) stored for question n with its text and answer.
std::string AnswerRecord(int questionNumber, const std::string& question,
                         const std::string& answer);

// One answered question as read back from a result file.
struct ReadAnswer {
  int questionNumber = 0;
  std::string question;  // CP437, as stored
  std::string answer;
};

// A result file read back, application by application: each run of a form
// starts again at question 1. Lines that are no answer record (a file edited
// by hand) are kept as answers of question 0 with the line as its text.
std::vector<std::vector<ReadAnswer>> ReadApplications(const std::string& bytes);

// The applications as UTF-8 text for reading on a Linux machine:
//   Application 1
//     1. question
//        answer
std::string ApplicationsText(const std::string& bytes);

struct RecordFiles {
  RecordFile result;
  RecordFile post;
};

// What went wrong with a record or question file, for the sysop.
struct FileProblem {
  std::string what;  // "result file", "post.dat", ...
  std::string path;
  std::string error;
};

// Opens the result file (appending when append is 1) and then post.dat, both
// host paths. Nothing is emptied yet: StartRecordFiles does that once the run
// is sure to go ahead. On a failure nothing is left open and a file that this
// call created is removed again.
bool OpenRecordFiles(RecordFiles& files, const std::string& resultPath, const std::string& postPath,
                     int append, FileProblem& problem);
// Empties post.dat, and the result file unless it is appended to.
bool StartRecordFiles(RecordFiles& files, FileProblem& problem);
// Closes both and removes those that OpenRecordFiles created.
void DiscardRecordFiles(RecordFiles& files);
void CloseRecordFiles(RecordFiles& files);

// Writes one AnswerRecord to the result file and the same bytes to post.dat,
// and has both on the disk before it returns.
bool WriteAnswerRecord(RecordFiles& files, int questionNumber, const std::string& question,
                       const std::string& answer, FileProblem& problem);

}  // namespace kestra
