// The register's applications as the sysop's scripts and eyes read them: a
// table, one JSON object a line, CSV. Times are local ISO 8601 with their
// offset; a time not yet set is null in JSON and empty in the table and CSV.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "platform/register.h"

namespace kestra {

// One JSON object on one line: id, state, caller, user_number, handle, bbs,
// node, form_number, form, started_at, finished_at, posted_at, decided_at,
// decided_by, reason, applied (true, false or null: no tool), shown; with
// answers also note and answers [{number, question, answer}].
std::string ApplicationJsonLine(const RegisteredApplication& application, bool withAnswers);

// The table: a heading line, then one line an application (id, finished,
// form, applicant, state, age), "accepted, not applied" where the decision
// tool has not applied the decision; the age against now.
std::string ApplicationTable(const std::vector<RegisteredApplication>& applications,
                             std::time_t now);

// CSV (RFC 4180, CRLF line ends): a heading, then one row an answer, each
// with its application's columns; an application without answers gives one
// row with the answer's columns empty.
std::string ApplicationCsv(const std::vector<RegisteredApplication>& applications);

// A span of time as a sysop reads it: "40 s", "25 min", "3 h 5 min", "4 days".
std::string AgeText(std::int64_t seconds);

// When an application's age counts from: its finish, or for a form not
// finished (unfinished, abandoned) its start.
std::time_t AgeFrom(const RegisteredApplication& application);

}  // namespace kestra
