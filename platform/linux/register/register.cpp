// The register's tables and the statements on them. Schema version 1:
//   applications  one row per application: who, which form, when, its state,
//                 the latest decision, whether the decision tool applied it,
//                 and which decision the applicant was last shown
//   answers       its answers with their questions, one row each
//   events        its history, in order; an application's events outlive it
//                 (kestra --forget), without their texts
// Version 2 adds the runs of forms being answered:
//   runs          one row per run until its records are in the result file
//                 and post.dat (and, complete, its outbox entry is made), or
//                 while it is kept for its applicant to resume
//   run_answers   its answers as the record files take them (CP437)
//   intents       the record files' writes about to be made
#include "platform/register.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/dos_services.h"
#include "platform/linux/register/sqlite_database.h"
#include "platform/text/cp437.h"

namespace kestra {

// Keeps applications, their answers, their history and the form runs behind them in one SQLite
// database. Opening to write first brings the tables up to the door's schema version; opening to
// look leaves them as they are. The changing methods run a lambda inside InWrite, so rows and the
// event telling of them are committed together, and the helpers they call work in that transaction
// without starting another. A run begins with an unfinished application, gathers answers in two
// forms, and is removed once its records are written and its outbox entry is made, whichever comes
// last. Words in the tables and columns read by position tie the SQL to the C++ here.
struct RegisterDatabase {
  std::unique_ptr<SqliteDatabase> sqlite;
};

// Defined here, where RegisterDatabase is a complete type. Deleting it through a mere forward
// declaration would skip the destructor of its unique_ptr, and the database object would be left
// behind.
void RegisterDatabaseCloser::operator()(RegisterDatabase* database) const {
  delete database;
}

namespace {

// StateNamed takes either spelling, while StateName gives only name, so the verb never reaches the
// state column.
struct StateWord {
  ApplicationState state;
  const char* name;
  const char* verb;  // as --decide takes it; null: no sysop gives it
};

// The names are what the state column holds, and several statements below spell them out
// ('pending', 'unfinished', 'accepted' and others). Renaming one leaves stored rows unrecognised
// and those queries without matches. The order of the entries is also the order of the counts in
// Summary.
const StateWord kStateWords[] = {
    {ApplicationState::kPending, "pending", nullptr},
    {ApplicationState::kAccepted, "accepted", "accept"},
    {ApplicationState::kDeclined, "declined", "decline"},
    {ApplicationState::kAsked, "asked", "ask"},
    {ApplicationState::kWithdrawn, "withdrawn", "withdraw"},
    {ApplicationState::kUnfinished, "unfinished", nullptr},
    {ApplicationState::kAbandoned, "abandoned", nullptr},
};

struct EventWord {
  RegisterEventKind kind;
  const char* name;
};

// The names are stored in events.kind and matched back by History, so a changed name would no
// longer be recognised in events recorded earlier.
const EventWord kEventWords[] = {
    {RegisterEventKind::kSubmitted, "submitted"},
    {RegisterEventKind::kPosted, "posted"},
    {RegisterEventKind::kPostingFailed, "posting failed"},
    {RegisterEventKind::kDecided, "decided"},
    {RegisterEventKind::kAsked, "asked"},
    {RegisterEventKind::kAnswered, "answered"},
    {RegisterEventKind::kShown, "told to the applicant"},
    {RegisterEventKind::kNote, "note"},
    {RegisterEventKind::kApplied, "applied"},
    {RegisterEventKind::kApplyFailed, "not applied"},
    {RegisterEventKind::kExported, "exported"},
    {RegisterEventKind::kRemoved, "removed"},
    {RegisterEventKind::kBegun, "begun"},
    {RegisterEventKind::kContinued, "continued"},
    {RegisterEventKind::kAbandoned, "abandoned"},
};

// One step per schema version: kMigrations[v] takes a register of version v
// to v + 1, inside one write transaction.
const char* const kMigrations[] = {
    R"sql(
CREATE TABLE applications (
  id TEXT PRIMARY KEY NOT NULL,
  caller TEXT NOT NULL,
  handle TEXT NOT NULL DEFAULT '',
  user_number TEXT NOT NULL DEFAULT '',
  bbs TEXT NOT NULL DEFAULT '',
  node INTEGER NOT NULL DEFAULT 0,
  form_number INTEGER NOT NULL DEFAULT 0,
  form TEXT NOT NULL DEFAULT '',
  started_at INTEGER NOT NULL DEFAULT 0,
  finished_at INTEGER NOT NULL DEFAULT 0,
  posted_at INTEGER,
  state TEXT NOT NULL,
  decided_at INTEGER,
  decided_by TEXT NOT NULL DEFAULT '',
  reason TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  applied INTEGER,
  decisions INTEGER NOT NULL DEFAULT 0,
  shown_decision INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX applications_by_state ON applications (state, finished_at);
CREATE INDEX applications_by_caller ON applications (caller, user_number);
CREATE TABLE answers (
  application_id TEXT NOT NULL,
  number INTEGER NOT NULL,
  question TEXT NOT NULL,
  answer TEXT NOT NULL,
  PRIMARY KEY (application_id, number)
);
CREATE TABLE events (
  seq INTEGER PRIMARY KEY,
  application_id TEXT NOT NULL,
  at INTEGER NOT NULL,
  kind TEXT NOT NULL,
  who TEXT NOT NULL DEFAULT '',
  detail TEXT NOT NULL DEFAULT ''
);
CREATE INDEX events_by_application ON events (application_id, seq);
)sql",
    R"sql(
CREATE TABLE runs (
  id TEXT PRIMARY KEY NOT NULL,
  caller TEXT NOT NULL DEFAULT '',
  user_number TEXT NOT NULL DEFAULT '',
  handle TEXT NOT NULL DEFAULT '',
  bbs TEXT NOT NULL DEFAULT '',
  node INTEGER NOT NULL DEFAULT 0,
  form_number INTEGER NOT NULL DEFAULT 0,
  form TEXT NOT NULL DEFAULT '',
  result_path TEXT NOT NULL,
  post_path TEXT NOT NULL,
  append INTEGER NOT NULL DEFAULT 0,
  question_count INTEGER NOT NULL,
  questions_digest TEXT NOT NULL,
  started_at INTEGER NOT NULL DEFAULT 0,
  run_end TEXT NOT NULL DEFAULT 'running',
  resumable INTEGER NOT NULL DEFAULT 0,
  written INTEGER NOT NULL DEFAULT 0,
  outboxed INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE run_answers (
  run_id TEXT NOT NULL,
  number INTEGER NOT NULL,
  question TEXT NOT NULL,
  answer TEXT NOT NULL,
  PRIMARY KEY (run_id, number)
);
CREATE TABLE intents (
  run_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  path TEXT NOT NULL,
  replace INTEGER NOT NULL,
  length_before INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  PRIMARY KEY (run_id, seq)
);
)sql",
    // How many of a kept run's answers its ended call wrote to the result
    // file, so that a continued run ending with no new answer adds nothing.
    R"sql(
ALTER TABLE runs ADD COLUMN written_answers INTEGER NOT NULL DEFAULT 0;
)sql",
};
// The index of a step is the version it starts from, so the number of steps must equal the version
// they lead to. Whoever adds a step raises kRegisterSchemaVersion with it, and steps already in
// use stay as they are, because registers past them never run them again.
static_assert(std::size(kMigrations) == kRegisterSchemaVersion);

// ReadApplication reads these by position, from 0 for id to 18 for shown_decision. A column added
// or moved here has to be added or moved there too, as nothing checks that the two agree.
constexpr const char* kColumns =
    "id, caller, handle, user_number, bbs, node, form_number, form, started_at, finished_at, "
    "posted_at, state, decided_at, decided_by, reason, note, applied, decisions, shown_decision";
// Pending first, each group oldest first.
constexpr const char* kOrder = " ORDER BY state <> 'pending', finished_at, id";

Failure Refused(std::string text) {
  return Failure{.text = std::move(text), .kind = FailureKind::kRefused};
}

Failure NoSuchApplication(std::string_view id) {
  return Failure{.text = "no application " + RegisterText(id, 100) + " in the register",
                 .kind = FailureKind::kGone};
}

// SQLite keeps this number in the database file and gives 0 for a new one, so an empty register
// passes through every step of kMigrations.
Result<int> UserVersion(SqliteDatabase& database) {
  Result<SqliteStatement> read = database.Prepare("PRAGMA user_version");
  if (!read) return read.failure();
  Result<bool> row = read->Step();
  if (!row) return row.failure();
  return row.value() ? static_cast<int>(read->Integer(0)) : 0;
}

// The version is looked at once before the write transaction begins, so a register that is already
// up to date is opened without waiting for other writers. A newer one is refused before anything
// is changed.
Result<Done> Migrate(SqliteDatabase& database) {
  Result<int> version = UserVersion(database);
  if (!version) return version.failure();
  if (version.value() > kRegisterSchemaVersion) {
    return Refused("has schema version " + std::to_string(version.value()) +
                   ", newer than this door's (" + std::to_string(kRegisterSchemaVersion) +
                   "): a newer kestra wrote it, and it is left unchanged");
  }
  if (version.value() == kRegisterSchemaVersion) return Done{};
  Result<SqliteDatabase::Transaction> transaction = database.BeginWrite();
  if (!transaction) return transaction.failure();
  // Another node may have brought it up to date while this one waited.
  version = UserVersion(database);
  // The loop starts from the version read inside the transaction, not the first one. A register at
  // version 1 runs kMigrations[1] and then kMigrations[2]; if another node brought it to 3
  // meanwhile, no step runs, where a repeated CREATE TABLE or ALTER TABLE would fail.
  if (!version) return version.failure();
  for (int step = version.value(); step < kRegisterSchemaVersion; ++step) {
    if (Result<Done> done = database.Execute(kMigrations[step]); !done) return done.failure();
  }
  const std::string set = "PRAGMA user_version = " + std::to_string(kRegisterSchemaVersion);
  if (Result<Done> done = database.Execute(set.c_str()); !done) return done.failure();
  return transaction->Commit();
}

// The answers of an application or of a run, in question order: the rows
// (number, question, answer) of the statement for its id.
template <typename Answer>
Result<Done> ReadAnswerRows(SqliteDatabase& db, const char* sql, std::string_view id,
                            std::vector<Answer>& answers) {
  // The statement must have the id as its one parameter and give number, question and answer in
  // that order.
  Result<SqliteStatement> rows = db.Prepare(sql);
  if (!rows) return rows.failure();
  rows->Bind(1, id);
  for (;;) {
    Result<bool> next = rows->Step();
    if (!next) return next.failure();
    if (!next.value()) return Done{};
    // Rows are appended, so the caller passes an empty vector. The brace list fits both
    // RegisteredAnswer and RunAnswer, which is why this is a template: their first three members
    // must stay number, question, answer.
    answers.push_back({static_cast<int>(rows->Integer(0)), rows->Text(1), rows->Text(2)});
  }
}

// Binds ?1 to ?9 of an insert into applications: the id, who applied, on
// which node, which form and when it began, as a complete application and a
// run just begun both give them.
SqliteStatement& BindWhoAndWhat(SqliteStatement& insert, const RegisteredApplication& application) {
  // The applications inserts name the handle before the user number, while the runs table has them
  // the other way round, so this cannot be used for an insert into runs. The statement is returned
  // so that the caller can go on binding from ?10.
  return insert.Bind(1, application.id)
      .Bind(2, application.caller)
      .Bind(3, application.handle)
      .Bind(4, application.userNumber)
      .Bind(5, application.bbs)
      .Bind(6, std::int64_t{application.node})
      .Bind(7, std::int64_t{application.formNumber})
      .Bind(8, application.form)
      .Bind(9, static_cast<std::int64_t>(application.startedAt));
}

RegisteredApplication ReadApplication(const SqliteStatement& row) {
  RegisteredApplication application;
  application.id = row.Text(0);
  application.caller = row.Text(1);
  application.handle = row.Text(2);
  application.userNumber = row.Text(3);
  application.bbs = row.Text(4);
  application.node = static_cast<int>(row.Integer(5));
  application.formNumber = static_cast<int>(row.Integer(6));
  application.form = row.Text(7);
  application.startedAt = static_cast<std::time_t>(row.Integer(8));
  application.finishedAt = static_cast<std::time_t>(row.Integer(9));
  application.postedAt = static_cast<std::time_t>(row.Integer(10));
  // A word that is no known state is read as pending, so the application is still shown to the
  // sysop and not lost from view. StateOf does the same.
  application.state = StateNamed(row.Text(11)).value_or(ApplicationState::kPending);
  application.decidedAt = static_cast<std::time_t>(row.Integer(12));
  application.decidedBy = row.Text(13);
  application.reason = row.Text(14);
  application.note = row.Text(15);
  // Three cases are kept apart: NULL leaves applied unset, since there is nothing for a tool to
  // apply; 0 means that it is still to be applied or that applying failed; 1 means it was applied.
  if (!row.IsNull(16)) application.applied = row.Integer(16) != 0;
  // Compares the decision last shown with the number of decisions made. With decisions 2 and
  // shown_decision 1 the applicant has not seen the latest one. Both are 0 before the first
  // decision, which the first test keeps from counting as shown.
  application.shown = row.Integer(17) > 0 && row.Integer(18) == row.Integer(17);
  return application;
}

// Expects a statement on kColumns with its parameters bound and no row taken yet. No rows gives an
// empty vector, not a failure.
Result<std::vector<RegisteredApplication>> ReadApplications(SqliteStatement& statement) {
  std::vector<RegisteredApplication> applications;
  for (;;) {
    Result<bool> row = statement.Step();
    if (!row) return row.failure();
    if (!row.value()) return applications;
    applications.push_back(ReadApplication(statement));
  }
}

// The condition becomes part of the SQL text, so it must be fixed text from this code, never
// input, and must hold no parameter of its own, because ?1 belongs to the state.
Result<SqliteStatement> SelectApplications(SqliteDatabase& database, const std::string& where,
                                           std::optional<ApplicationState> state) {
  std::string sql = std::string("SELECT ") + kColumns + " FROM applications";
  std::string condition = where;
  // The parentheses keep an OR in the given condition from escaping the state test: "applied = 0"
  // with a state becomes "(applied = 0) AND state = ?1".
  if (state) condition = condition.empty() ? "state = ?1" : "(" + condition + ") AND state = ?1";
  if (!condition.empty()) sql += " WHERE " + condition;
  sql += kOrder;
  Result<SqliteStatement> statement = database.Prepare(sql);
  // Binds only when ?1 is in the text; a failed Prepare is passed on to the caller as it is.
  if (statement && state) statement->Bind(1, std::string_view(StateName(*state)));
  return statement;
}

// Runs in the caller's transaction, so the event stands or falls with the change it tells of. The
// detail is stored exactly as passed, so text from outside is put through RegisterText by the
// caller; only the name in by is mended and cut here. SQLite assigns seq itself, and as no event
// is deleted here, seq gives the order in which events were added.
Result<Done> AddEvent(SqliteDatabase& database, std::string_view id, std::time_t at,
                      RegisterEventKind kind, const std::string& by, const std::string& detail) {
  Result<SqliteStatement> insert = database.Prepare(
      "INSERT INTO events (application_id, at, kind, who, detail) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!insert) return insert.failure();
  insert->Bind(1, id)
      .Bind(2, static_cast<std::int64_t>(at))
      .Bind(3, std::string_view(EventName(kind)))
      .Bind(4, RegisterText(by, 200))
      .Bind(5, detail);
  return insert->Run();
}

// The state of the application, or kGone.
Result<ApplicationState> StateOf(SqliteDatabase& database, std::string_view id) {
  Result<SqliteStatement> read = database.Prepare("SELECT state FROM applications WHERE id = ?1");
  if (!read) return read.failure();
  read->Bind(1, id);
  Result<bool> row = read->Step();
  if (!row) return row.failure();
  if (!row.value()) return NoSuchApplication(id);
  return StateNamed(read->Text(0)).value_or(ApplicationState::kPending);
}

// Runs change (given the database) in one write transaction, with the event
// recorded in the same transaction.
template <typename Change>
Result<Done> InWrite(SqliteDatabase& database, Change change) {
  // The write transaction begins before change runs, so a state that change reads cannot be
  // altered by another node before it is acted on. The lambdas must not call InWrite again, as
  // SQLite does not nest BEGIN.
  Result<SqliteDatabase::Transaction> transaction = database.BeginWrite();
  if (!transaction) return transaction.failure();
  // A failure, a refusal included, returns before Commit, so what change had done until then is
  // not committed.
  if (Result<Done> changed = change(); !changed) return changed.failure();
  return transaction->Commit();
}

// Serves any statement that returns no rows: inserts and deletes as well as updates. Matching no
// row is not a failure, so a caller that needs the row to exist asks StateOf first or looks at
// Changes afterwards.
Result<Done> RunUpdate(SqliteDatabase& database, const char* sql,
                       const std::function<void(SqliteStatement&)>& bind) {
  Result<SqliteStatement> update = database.Prepare(sql);
  if (!update) return update.failure();
  bind(update.value());
  return update->Run();
}

}  // namespace

const char* StateName(ApplicationState state) {
  for (const StateWord& word : kStateWords) {
    if (word.state == state) return word.name;
  }
  return "pending";
}

std::optional<ApplicationState> StateNamed(std::string_view word) {
  for (const StateWord& entry : kStateWords) {
    // The null test comes first because comparing a string_view with a null pointer is undefined.
    // "accept" and "accepted" both give kAccepted, while "pending" is known by its name only.
    if (word == entry.name || (entry.verb != nullptr && word == entry.verb)) return entry.state;
  }
  return std::nullopt;
}

// kAsked counts as decided: the sysop has acted, and the next step is the applicant's. Decide
// therefore wants again for such an application until RecordAnswer has put it back to pending.
bool IsDecided(ApplicationState state) {
  return state == ApplicationState::kAccepted || state == ApplicationState::kDeclined ||
         state == ApplicationState::kAsked || state == ApplicationState::kWithdrawn;
}

const char* EventName(RegisterEventKind kind) {
  for (const EventWord& word : kEventWords) {
    if (word.kind == kind) return word.name;
  }
  return "event";
}

// Makes any bytes into one line of valid UTF-8 of at most most bytes. The limit is in bytes, not
// characters, and the result may be empty.
std::string RegisterText(std::string_view text, std::size_t most) {
  std::string mended;
  Utf8Decoder decoder;
  const auto add = [&mended, most](char32_t character) {
    // Each of these becomes one space, so a line end of two characters leaves two spaces: "a\r\nb"
    // is stored with both between a and b. This must come before the test for control characters,
    // which would drop them and join the words.
    if (character == '\t' || character == '\r' || character == '\n') character = ' ';
    // C0, DEL and C1 controls: nothing a reader of the reason should get.
    if (character < 0x20 || (character >= 0x7f && character < 0xa0)) return;
    std::string encoded;
    AppendUtf8(encoded, character);
    // A character is added whole or not at all, so the limit never cuts one in half. With most at
    // 100 and 99 bytes stored, a character of two bytes is left out.
    if (mended.size() + encoded.size() <= most) mended += encoded;
  };
  for (const char c : text) {
    // char may be signed, so the byte is made unsigned before it is decoded. A negative answer
    // means that no character is complete yet.
    const long decoded = decoder.Feed(static_cast<std::uint8_t>(c));
    if (decoded >= 0) add(static_cast<char32_t>(decoded));
  }
  // Text that stops in the middle of a character ends with the replacement character, so the
  // reader sees that something was there.
  if (decoder.Pending()) add(Utf8Decoder::kReplacement);
  return mended;
}

namespace {

// With toWrite the register is migrated before anyone gets it. Without it an older register is
// handed out at its own version, which is why Summary looks at the version before it counts.
Result<std::unique_ptr<SqliteDatabase>> OpenRegisterFile(const std::string& path, bool toWrite) {
  Result<std::unique_ptr<SqliteDatabase>> sqlite =
      SqliteDatabase::Open(path, kRegisterBusyMilliseconds, toWrite);
  if (!sqlite) return sqlite.failure();
  if (toWrite) {
    if (Result<Done> migrated = Migrate(*sqlite.value()); !migrated) return migrated.failure();
  } else if (Result<int> version = UserVersion(*sqlite.value());
             version && version.value() > kRegisterSchemaVersion) {
    // Called only for its refusal: the version is already known to be too high, so Migrate returns
    // before it would begin a write.
    return Migrate(*sqlite.value()).failure();  // the refusal, nothing changed
  }
  return sqlite;
}

}  // namespace

// Looking never creates or changes tables, so methods that write, or that need the newest columns,
// belong on a register from Open.
Result<Register> Register::OpenToLook(const std::string& dataDirectory) {
  const std::string path = HostJoinPath(dataDirectory, kRegisterFile);
  Result<std::unique_ptr<SqliteDatabase>> sqlite = OpenRegisterFile(path, false);
  if (!sqlite) return sqlite.failure();
  Register opened;
  opened.database_.reset(new RegisterDatabase{std::move(sqlite.value())});
  opened.path_ = path;
  return opened;
}

// A register that cannot be opened or migrated gives a failure and no Register object, so a
// Register returned here has all the tables the statements below name.
Result<Register> Register::Open(const std::string& dataDirectory) {
  const std::string path = HostJoinPath(dataDirectory, kRegisterFile);
  Result<std::unique_ptr<SqliteDatabase>> sqlite = OpenRegisterFile(path, true);
  if (!sqlite) return sqlite.failure();
  Register opened;
  opened.database_.reset(new RegisterDatabase{std::move(sqlite.value())});
  opened.path_ = path;
  return opened;
}

// An empty function brings back the system's time. Methods that need the time ask for it once,
// before their transaction, so a decision and its event, for example, carry the same time even
// after a wait for another writer.
void Register::SetClock(std::function<std::time_t()> clock) {
  clock_ = std::move(clock);
}

namespace {
// Declared ahead because Submit closes the application's run, while the run helpers are defined
// further down.
Result<Done> RunOutboxedIn(SqliteDatabase& db, std::string_view id);
}  // namespace

// May be called again for the same application. One that is pending or decided is left untouched,
// with no second event; an unfinished or abandoned one is replaced; an unknown one is added. In
// each case the run is marked as having its outbox entry first.
Result<Done> Register::Submit(const RegisteredApplication& application, const std::string& by) {
  SqliteDatabase& db = *database_->sqlite;
  const std::time_t now = clock_ ? clock_() : std::time(nullptr);
  return InWrite(db, [&]() -> Result<Done> {
    // Its run, when it had one in the register, is over with its outbox
    // entry, which comes before its place here.
    if (Result<Done> closed = RunOutboxedIn(db, application.id); !closed) return closed.failure();
    Result<ApplicationState> existing = StateOf(db, application.id);
    // Added before (from register-pending); an unfinished one is this run's
    // own, now complete, and takes the whole application.
    // (Abandoned: a run that wrote its records itself, as a door without
    // the register does.)
    if (existing && existing.value() != ApplicationState::kUnfinished &&
        existing.value() != ApplicationState::kAbandoned) {
      // Done and not a failure, so that the transaction is committed and the closing of the run
      // above is kept.
      return Done{};
    }
    // Only kGone means that the id is free. Any other failure left the state unknown, and going on
    // would risk an insert over an existing row.
    if (!existing && existing.failure().kind != FailureKind::kGone) return existing.failure();
    if (existing) {
      // The old answers must go, not just be overwritten: if the unfinished application had
      // answers 1 to 7 and the complete one has 1 to 5, answers 6 and 7 would otherwise stay. The
      // row itself is deleted because its id is the primary key of the new one. Earlier events
      // remain, so the history still shows how the run began.
      for (const char* sql : {"DELETE FROM answers WHERE application_id = ?1",
                              "DELETE FROM applications WHERE id = ?1"}) {
        Result<Done> done =
            RunUpdate(db, sql, [&](SqliteStatement& s) { s.Bind(1, application.id); });
        if (!done) return done.failure();
      }
    }
    Result<SqliteStatement> insert = db.Prepare(
        "INSERT INTO applications (id, caller, handle, user_number, bbs, node, form_number, form, "
        "started_at, finished_at, posted_at, state) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    if (!insert) return insert.failure();
    BindWhoAndWhat(insert.value(), application)
        .Bind(10, static_cast<std::int64_t>(application.finishedAt))
        .Bind(12, std::string_view(StateName(application.state)));
    // Zero stands for not posted in the C++ record and NULL in the table.
    if (application.postedAt != 0) {
      insert->Bind(11, static_cast<std::int64_t>(application.postedAt));
    } else {
      insert->BindNull(11);
    }
    if (Result<Done> done = insert->Run(); !done) return done.failure();
    // Prepared once and bound anew for each answer. Should a number come twice, the later answer
    // replaces the earlier one and does not fail the whole submission.
    Result<SqliteStatement> answer = db.Prepare(
        "INSERT OR REPLACE INTO answers (application_id, number, question, answer) "
        "VALUES (?1, ?2, ?3, ?4)");
    if (!answer) return answer.failure();
    for (const RegisteredAnswer& given : application.answers) {
      answer->Bind(1, application.id)
          .Bind(2, std::int64_t{given.number})
          .Bind(3, given.question)
          .Bind(4, given.answer);
      if (Result<Done> done = answer->Run(); !done) return done.failure();
    }
    return AddEvent(db, application.id, now, RegisterEventKind::kSubmitted, by,
                    application.form);
  });
}

Result<Done> Register::RecordPosting(std::string_view id, bool posted, const std::string& detail,
                                     const std::string& by, std::time_t at) {
  SqliteDatabase& db = *database_->sqlite;
  // A time of 0 means now; a caller that records a posting later passes the time it happened.
  const std::time_t when = at != 0 ? at : (clock_ ? clock_() : std::time(nullptr));
  return InWrite(db, [&]() -> Result<Done> {
    if (Result<ApplicationState> state = StateOf(db, id); !state) return state.failure();
    // Only a success sets posted_at. A failed attempt leaves an earlier time standing and is seen
    // in the history alone.
    if (posted) {
      Result<Done> done =
          RunUpdate(db, "UPDATE applications SET posted_at = ?2 WHERE id = ?1",
                    [&](SqliteStatement& s) { s.Bind(1, id).Bind(2, std::int64_t{when}); });
      if (!done) return done.failure();
    }
    return AddEvent(db, id, when,
                    posted ? RegisterEventKind::kPosted : RegisterEventKind::kPostingFailed, by,
                    RegisterText(detail));
  });
}

Result<std::vector<RegisteredApplication>> Register::List(std::optional<ApplicationState> state) {
  Result<SqliteStatement> select = SelectApplications(*database_->sqlite, "", state);
  if (!select) return select.failure();
  return ReadApplications(select.value());
}

// Reads all answers in one query and sorts them to their applications in memory, so a long list
// does not need a query for each application.
Result<std::vector<RegisteredApplication>> Register::ListWithAnswers(
    std::optional<ApplicationState> state) {
  SqliteDatabase& db = *database_->sqlite;
  // One read transaction, so the answers belong to the applications listed.
  if (Result<Done> begun = db.Execute("BEGIN"); !begun) return begun.failure();
  // Ends the read transaction on every way out, failures included. It is declared before the
  // answers statement, so that statement is destroyed before the COMMIT runs.
  struct End {
    SqliteDatabase& db;
    ~End() { db.Execute("COMMIT"); }
  } end{db};
  Result<std::vector<RegisteredApplication>> listed = List(state);
  if (!listed) return listed.failure();
  Result<SqliteStatement> answers = db.Prepare(
      "SELECT application_id, number, question, answer FROM answers "
      "ORDER BY application_id, number");
  if (!answers) return answers.failure();
  std::vector<RegisteredApplication>& applications = listed.value();
  // An index sorted by id, used for searching while the list keeps its own order. For applications
  // listed as C, A, B it becomes 1, 2, 0, and an answer for B is found at its second place, which
  // leads to entry 2 of the list.
  std::vector<std::size_t> byId(applications.size());
  for (std::size_t i = 0; i < byId.size(); ++i) byId[i] = i;
  std::sort(byId.begin(), byId.end(),
            [&](std::size_t a, std::size_t b) { return applications[a].id < applications[b].id; });
  for (;;) {
    Result<bool> row = answers->Step();
    if (!row) return row.failure();
    if (!row.value()) break;
    const std::string id = answers->Text(0);
    const auto found = std::lower_bound(byId.begin(), byId.end(), id,
                                        [&](std::size_t i, const std::string& wanted) {
                                          return applications[i].id < wanted;
                                        });
    // The query reads the answers of every application, so those outside the requested state are
    // passed over here.
    if (found == byId.end() || applications[*found].id != id) continue;
    applications[*found].answers.push_back(
        {static_cast<int>(answers->Integer(1)), answers->Text(2), answers->Text(3)});
  }
  return listed;
}

Result<RegisteredApplication> Register::Get(std::string_view id) {
  SqliteDatabase& db = *database_->sqlite;
  Result<SqliteStatement> select =
      db.Prepare(std::string("SELECT ") + kColumns + " FROM applications WHERE id = ?1");
  if (!select) return select.failure();
  select->Bind(1, id);
  Result<bool> row = select->Step();
  if (!row) return row.failure();
  if (!row.value()) return NoSuchApplication(id);
  RegisteredApplication application = ReadApplication(select.value());
  const Result<Done> answers = ReadAnswerRows(
      db, "SELECT number, question, answer FROM answers WHERE application_id = ?1 ORDER BY number",
      id, application.answers);
  if (!answers) return answers.failure();
  return application;
}

// Reads events alone and does not ask for the application's row, so the history of a forgotten
// application can still be read. An id without any event is reported as kGone.
Result<std::vector<RegisterEvent>> Register::History(std::string_view id) {
  Result<SqliteStatement> select = database_->sqlite->Prepare(
      "SELECT at, kind, who, detail FROM events WHERE application_id = ?1 ORDER BY seq");
  if (!select) return select.failure();
  select->Bind(1, id);
  std::vector<RegisterEvent> events;
  for (;;) {
    Result<bool> row = select->Step();
    if (!row) return row.failure();
    if (!row.value()) break;
    RegisterEvent event;
    event.at = static_cast<std::time_t>(select->Integer(0));
    const std::string kind = select->Text(1);
    // A word that matches no entry leaves the kind the event was constructed with, and the event
    // is still listed.
    for (const EventWord& word : kEventWords) {
      if (kind == word.name) event.kind = word.kind;
    }
    event.by = select->Text(2);
    event.detail = select->Text(3);
    events.push_back(std::move(event));
  }
  if (events.empty()) return NoSuchApplication(id);
  return events;
}

Result<std::vector<RegisteredApplication>> Register::ForApplicant(const Applicant& applicant) {
  // With a user number both name and number must match, so two callers of one name are kept apart.
  // Without one the name alone decides. Unfinished applications have finished_at 0 and so come
  // first in the result.
  const bool numbered = !applicant.userNumber.empty();
  std::string sql = std::string("SELECT ") + kColumns + " FROM applications WHERE caller = ?1" +
                    (numbered ? " AND user_number = ?2" : "") + " ORDER BY finished_at, id";
  Result<SqliteStatement> select = database_->sqlite->Prepare(sql);
  if (!select) return select.failure();
  select->Bind(1, applicant.name);
  // ?2 is in the text only when there is a number; binding it otherwise would name a parameter
  // that the statement does not have.
  if (numbered) select->Bind(2, applicant.userNumber);
  return ReadApplications(select.value());
}

Result<std::vector<RegisteredApplication>> Register::NotApplied() {
  // In SQL a NULL is not equal to 0, so decisions with nothing to apply are not listed, only those
  // still waiting for the tool or refused by it.
  Result<SqliteStatement> select = SelectApplications(*database_->sqlite, "applied = 0", {});
  if (!select) return select.failure();
  return ReadApplications(select.value());
}

Result<RegisterSummary> Register::Summary() {
  SqliteDatabase& db = *database_->sqlite;
  RegisterSummary summary;
  Result<int> version = UserVersion(db);
  if (!version) return version.failure();
  summary.schemaVersion = version.value();
  // A register a call has not brought up to date has nothing to count yet.
  if (summary.schemaVersion < kRegisterSchemaVersion) return summary;
  // The sum counts the rows where the comparison holds, and NULL adds nothing: applied values of
  // 0, NULL, 1 and 0 give 2.
  Result<SqliteStatement> counts = db.Prepare(
      "SELECT state, count(*), min(finished_at), sum(applied = 0) FROM applications "
      "GROUP BY state");
  if (!counts) return counts.failure();
  std::vector<std::pair<ApplicationState, int>> found;
  for (;;) {
    Result<bool> row = counts->Step();
    if (!row) return row.failure();
    if (!row.value()) break;
    const std::optional<ApplicationState> state = StateNamed(counts->Text(0));
    // Rows with an unknown state word are left out of all the numbers here, although the listings
    // show them as pending.
    if (!state) continue;
    found.emplace_back(*state, static_cast<int>(counts->Integer(1)));
    if (*state == ApplicationState::kPending) {
      summary.oldestPending = static_cast<std::time_t>(counts->Integer(2));
    }
    summary.notApplied += static_cast<int>(counts->Integer(3));
  }
  // In the order of the states, as the listing names them.
  for (const StateWord& word : kStateWords) {
    // GROUP BY gives no row for a state without applications, so such a state is missing from the
    // counts and not given as 0.
    for (const auto& entry : found) {
      if (entry.first == word.state) summary.counts.push_back(entry);
    }
  }
  return summary;
}

// Takes a pending application to a decision, or with again one decision to another. The state is
// read and changed in one write transaction, so of two sysops deciding at once the second sees the
// first one's decision and is refused unless again is given.
Result<Done> Register::Decide(std::string_view id, ApplicationState state,
                              const std::string& reason, const std::string& by, bool again,
                              bool toApply) {
  if (!IsDecided(state)) {
    return Refused(std::string("\"") + StateName(state) + "\" is no decision");
  }
  SqliteDatabase& db = *database_->sqlite;
  const std::time_t now = clock_ ? clock_() : std::time(nullptr);
  const std::string text = RegisterText(reason);
  return InWrite(db, [&]() -> Result<Done> {
    Result<ApplicationState> current = StateOf(db, id);
    if (!current) return current.failure();
    if (IsDecided(current.value()) && !again) {
      return Refused(std::string("application ") + std::string(id) + " is " +
                     StateName(current.value()) + " already (decide again with --again)");
    }
    // Reached by unfinished and abandoned applications, which again does not help: they were never
    // sent, so there is nothing to decide on yet.
    if (current.value() != ApplicationState::kPending && !IsDecided(current.value())) {
      return Refused(std::string("application ") + std::string(id) + " is " +
                     StateName(current.value()) + ", not sent yet");
    }
    // Raising decisions while shown_decision stays behind is what makes the new decision count as
    // not shown. This holds even when the same state is given again, for instance with a better
    // reason.
    Result<Done> done = RunUpdate(
        db,
        "UPDATE applications SET state = ?2, decided_at = ?3, decided_by = ?4, reason = ?5, "
        "applied = ?6, decisions = decisions + 1 WHERE id = ?1",
        [&](SqliteStatement& s) {
          s.Bind(1, id)
              .Bind(2, std::string_view(StateName(state)))
              .Bind(3, std::int64_t{now})
              .Bind(4, RegisterText(by, 200))
              .Bind(5, text);
          // 0 puts the decision among those NotApplied lists until RecordApplied reports success.
          // NULL keeps it out, and also clears what an earlier decision had left there.
          if (toApply) {
            s.Bind(6, std::int64_t{0});
          } else {
            s.BindNull(6);
          }
        });
    if (!done) return done.failure();
    if (state == ApplicationState::kAsked) {
      return AddEvent(db, id, now, RegisterEventKind::kAsked, by, text);
    }
    // The detail is the state with the reason after it, as in "declined: no references", or the
    // state alone when the reason is empty.
    return AddEvent(db, id, now, RegisterEventKind::kDecided, by,
                    std::string(StateName(state)) + (text.empty() ? "" : ": " + text));
  });
}

Result<Done> Register::RecordApplied(std::string_view id, bool applied, const std::string& detail,
                                     const std::string& by) {
  SqliteDatabase& db = *database_->sqlite;
  const std::time_t now = clock_ ? clock_() : std::time(nullptr);
  return InWrite(db, [&]() -> Result<Done> {
    if (Result<ApplicationState> state = StateOf(db, id); !state) return state.failure();
    // A failure writes 0, as Decide did, so the application stays in NotApplied and can be tried
    // again; each attempt adds its own event.
    Result<Done> done = RunUpdate(
        db, "UPDATE applications SET applied = ?2 WHERE id = ?1",
        [&](SqliteStatement& s) { s.Bind(1, id).Bind(2, std::int64_t{applied ? 1 : 0}); });
    if (!done) return done.failure();
    return AddEvent(db, id, now,
                    applied ? RegisterEventKind::kApplied : RegisterEventKind::kApplyFailed, by,
                    RegisterText(detail));
  });
}

Result<Done> Register::AddNote(std::string_view id, const std::string& note,
                               const std::string& by) {
  SqliteDatabase& db = *database_->sqlite;
  const std::time_t now = clock_ ? clock_() : std::time(nullptr);
  const std::string text = RegisterText(note);
  return InWrite(db, [&]() -> Result<Done> {
    if (Result<ApplicationState> state = StateOf(db, id); !state) return state.failure();
    // Notes are gathered, one to a line. RegisterText has turned line ends inside a note into
    // spaces, so char(10) always stands between two notes. Joining them in the statement itself
    // appends to whatever is stored at that moment.
    Result<Done> done = RunUpdate(
        db,
        "UPDATE applications SET note = CASE WHEN note = '' THEN ?2 ELSE note || char(10) || ?2 "
        "END WHERE id = ?1",
        [&](SqliteStatement& s) { s.Bind(1, id).Bind(2, text); });
    if (!done) return done.failure();
    return AddEvent(db, id, now, RegisterEventKind::kNote, by, text);
  });
}

Result<Done> Register::MarkShown(std::string_view id, const std::string& by) {
  SqliteDatabase& db = *database_->sqlite;
  const std::time_t now = clock_ ? clock_() : std::time(nullptr);
  return InWrite(db, [&]() -> Result<Done> {
    Result<ApplicationState> state = StateOf(db, id);
    if (!state) return state.failure();
    // Copies the count and not a mere yes, so the mark lapses by itself: after 2 decisions it
    // stores 2, and a third decision makes the two differ again.
    Result<Done> done =
        RunUpdate(db, "UPDATE applications SET shown_decision = decisions WHERE id = ?1",
                  [&](SqliteStatement& s) { s.Bind(1, id); });
    if (!done) return done.failure();
    return AddEvent(db, id, now, RegisterEventKind::kShown, by, StateName(state.value()));
  });
}

// The applicant's answer is kept as the text of an event, not among the form's answers, so readers
// find it through History.
Result<Done> Register::RecordAnswer(std::string_view id, const std::string& text,
                                    const std::string& by) {
  SqliteDatabase& db = *database_->sqlite;
  const std::time_t now = clock_ ? clock_() : std::time(nullptr);
  const std::string answer = RegisterText(text);
  return InWrite(db, [&]() -> Result<Done> {
    Result<ApplicationState> state = StateOf(db, id);
    if (!state) return state.failure();
    // Only the state kAsked waits for an answer. Once one is recorded the application is pending,
    // so a second answer to the same question is refused.
    if (state.value() != ApplicationState::kAsked) {
      return Refused(std::string("application ") + std::string(id) + " is " +
                     StateName(state.value()) + ", not asked");
    }
    // Back with the sysop, who decides again.
    Result<Done> done = RunUpdate(
        db, "UPDATE applications SET state = 'pending', applied = NULL WHERE id = ?1",
        [&](SqliteStatement& s) { s.Bind(1, id); });
    // The decision's time, reason and count stay in the row. Since the state is pending again, the
    // next Decide needs no again, and its count goes on from the old one.
    if (!done) return done.failure();
    return AddEvent(db, id, now, RegisterEventKind::kAnswered, by, answer);
  });
}

Result<Done> Register::RecordExported(const std::vector<std::string>& ids, const std::string& by) {
  SqliteDatabase& db = *database_->sqlite;
  const std::time_t now = clock_ ? clock_() : std::time(nullptr);
  // One transaction for the whole list: either every application has its export event or none has.
  return InWrite(db, [&]() -> Result<Done> {
    for (const std::string& id : ids) {
      if (Result<Done> done = AddEvent(db, id, now, RegisterEventKind::kExported, by, "");
          !done) {
        return done.failure();
      }
    }
    return Done{};
  });
}

namespace {

// The removal itself, inside a write transaction.
Result<Done> Remove(SqliteDatabase& db, std::string_view id, std::time_t now,
                    const std::string& by) {
  // Events lose only their detail; kind, time and who remain. The removal event is added after
  // that, with no detail of its own, so the history ends with the removal.
  for (const char* sql : {"DELETE FROM answers WHERE application_id = ?1",
                          "UPDATE events SET detail = '' WHERE application_id = ?1",
                          "DELETE FROM applications WHERE id = ?1"}) {
    Result<Done> done = RunUpdate(db, sql, [&](SqliteStatement& s) { s.Bind(1, id); });
    if (!done) return done.failure();
  }
  return AddEvent(db, id, now, RegisterEventKind::kRemoved, by, "");
}

}  // namespace

Result<Done> Register::Forget(std::string_view id, const std::string& by) {
  SqliteDatabase& db = *database_->sqlite;
  const std::time_t now = clock_ ? clock_() : std::time(nullptr);
  return InWrite(db, [&]() -> Result<Done> {
    // An id already forgotten has no row, so a second attempt gives kGone and adds no second
    // removal event.
    if (Result<ApplicationState> state = StateOf(db, id); !state) return state.failure();
    return Remove(db, id, now, by);
  });
}

// Leaves out 'asked' although it counts as decided, because the applicant's answer is still
// awaited. The limit itself is excluded: a decision made exactly at before is kept.
Result<int> Register::ForgetDecidedBefore(std::time_t before, const std::string& by) {
  SqliteDatabase& db = *database_->sqlite;
  const std::time_t now = clock_ ? clock_() : std::time(nullptr);
  int forgotten = 0;
  Result<Done> done = InWrite(db, [&]() -> Result<Done> {
    Result<SqliteStatement> select = db.Prepare(
        "SELECT id FROM applications WHERE state IN ('accepted', 'declined', 'withdrawn') "
        "AND decided_at < ?1");
    if (!select) return select.failure();
    select->Bind(1, std::int64_t{before});
    // The ids are gathered first and removed afterwards, so rows are not deleted from the table
    // while the select is still stepping through it.
    std::vector<std::string> ids;
    for (;;) {
      Result<bool> row = select->Step();
      if (!row) return row.failure();
      if (!row.value()) break;
      ids.push_back(select->Text(0));
    }
    for (const std::string& id : ids) {
      if (Result<Done> removed = Remove(db, id, now, by); !removed) return removed.failure();
    }
    forgotten = static_cast<int>(ids.size());
    return Done{};
  });
  // The count is given only after the commit; on a failure nothing was forgotten, whatever
  // forgotten holds.
  if (!done) return done.failure();
  return forgotten;
}

namespace {

// Used for reading by position in ReadRun and for the insert in BeginRun, whose values follow this
// order. A new column has to go into all three places. The user number comes before the handle
// here, unlike in kColumns.
constexpr const char* kRunColumns =
    "id, caller, user_number, handle, bbs, node, form_number, form, result_path, post_path, "
    "append, question_count, questions_digest, started_at, run_end, resumable, written, outboxed, "
    "written_answers";

struct RunEndWord {
  RunEnd end;
  const char* name;
};
// Stored in run_end, and 'running', 'ended' and 'complete' are also written out in the run
// queries, so the words must not change on one side alone.
const RunEndWord kRunEndWords[] = {{RunEnd::kRunning, "running"},
                                   {RunEnd::kComplete, "complete"},
                                   {RunEnd::kEnded, "ended"},
                                   {RunEnd::kQuit, "quit"}};

const char* RunEndName(RunEnd end) {
  for (const RunEndWord& word : kRunEndWords) {
    if (word.end == end) return word.name;
  }
  return "running";
}

RunEnd RunEndNamed(const std::string& name) {
  for (const RunEndWord& word : kRunEndWords) {
    if (name == word.name) return word.end;
  }
  return RunEnd::kRunning;
}

// Leaves the answers empty; GetRun adds them. A run from RunsToWrite or KeptRunsBegunBefore
// therefore has none, whatever its table holds.
FormRunRecord ReadRun(const SqliteStatement& row) {
  FormRunRecord run;
  run.id = row.Text(0);
  run.caller = row.Text(1);
  run.userNumber = row.Text(2);
  run.handle = row.Text(3);
  run.bbs = row.Text(4);
  run.node = static_cast<int>(row.Integer(5));
  run.formNumber = static_cast<int>(row.Integer(6));
  run.form = row.Text(7);
  run.resultPath = row.Text(8);
  run.postPath = row.Text(9);
  run.append = static_cast<int>(row.Integer(10));
  run.questionCount = static_cast<int>(row.Integer(11));
  run.questionsDigest = row.Text(12);
  run.startedAt = static_cast<std::time_t>(row.Integer(13));
  run.end = RunEndNamed(row.Text(14));
  run.resumable = row.Integer(15) != 0;
  run.written = row.Integer(16) != 0;
  run.outboxed = row.Integer(17) != 0;
  run.writtenAnswers = static_cast<int>(row.Integer(18));
  return run;
}

Result<std::vector<FormRunRecord>> ReadRuns(SqliteStatement& statement) {
  std::vector<FormRunRecord> runs;
  for (;;) {
    Result<bool> row = statement.Step();
    if (!row) return row.failure();
    if (!row.value()) return runs;
    runs.push_back(ReadRun(statement));
  }
}

Failure NoSuchRun(std::string_view id) {
  return Failure{.text = "no run of application " + RegisterText(id, 100) + " in the register",
                 .kind = FailureKind::kGone};
}

// The run's row and its answers go; the application stays as it is.
Result<Done> RemoveRun(SqliteDatabase& db, std::string_view id) {
  // No matching row is fine here, so this may be called for a run that is already gone. It has no
  // transaction of its own and must be called within one, or a failure could leave a run without
  // its answers.
  for (const char* sql : {"DELETE FROM intents WHERE run_id = ?1",
                          "DELETE FROM run_answers WHERE run_id = ?1",
                          "DELETE FROM runs WHERE id = ?1"}) {
    Result<Done> done = RunUpdate(db, sql, [&](SqliteStatement& s) { s.Bind(1, id); });
    if (!done) return done.failure();
  }
  return Done{};
}

Result<Done> AbandonIn(SqliteDatabase& db, std::string_view id, std::time_t now,
                       const std::string& why, const std::string& by) {
  Result<ApplicationState> state = StateOf(db, id);
  // Only an unfinished application becomes abandoned. One already submitted or decided keeps its
  // state and gets no event, and one that is not there is accepted; in all three cases the run is
  // removed below.
  if (state && state.value() == ApplicationState::kUnfinished) {
    Result<Done> done =
        RunUpdate(db, "UPDATE applications SET state = 'abandoned' WHERE id = ?1",
                  [&](SqliteStatement& s) { s.Bind(1, id); });
    if (!done) return done.failure();
    done = AddEvent(db, id, now, RegisterEventKind::kAbandoned, by, RegisterText(why));
    if (!done) return done.failure();
  } else if (!state && state.failure().kind != FailureKind::kGone) {
    return state.failure();
  }
  return RemoveRun(db, id);
}

// The run's row, without its answers; kGone when there is none.
Result<FormRunRecord> RunRow(SqliteDatabase& db, std::string_view id) {
  Result<SqliteStatement> read =
      db.Prepare(std::string("SELECT ") + kRunColumns + " FROM runs WHERE id = ?1");
  if (!read) return read.failure();
  read->Bind(1, id);
  Result<bool> row = read->Step();
  if (!row) return row.failure();
  if (!row.value()) return NoSuchRun(id);
  return ReadRun(read.value());
}

// Both files hold the run's records: RunWritten's work for one run, in the
// caller's transaction.
Result<Done> RunWrittenIn(SqliteDatabase& db, std::string_view id, std::time_t now) {
  // Reads the run before anything is changed, as its end, resumable and outboxed decide what
  // becomes of it. An unknown id gives kGone and ends the whole transaction.
  Result<FormRunRecord> read = RunRow(db, id);
  if (!read) return read.failure();
  const FormRunRecord& run = read.value();
  // The announced writes are done, so their intents no longer describe anything that might be half
  // made.
  Result<Done> done = RunUpdate(db, "DELETE FROM intents WHERE run_id = ?1",
                                [&](SqliteStatement& s) { s.Bind(1, id); });
  if (!done) return done.failure();
  Result<SqliteStatement> count =
      db.Prepare("SELECT count(*) FROM run_answers WHERE run_id = ?1");
  if (!count) return count.failure();
  count->Bind(1, id);
  Result<bool> counted = count->Step();
  if (!counted) return counted.failure();
  // A run left before its first answer has nothing to continue.
  const std::int64_t answerCount = counted.value() ? count->Integer(0) : 0;
  const bool answered = answerCount > 0;
  // A complete run is always kept at this point. Otherwise a resumable run with 3 answers is kept,
  // the same run with none is abandoned, and a run the applicant quit is abandoned however many
  // answers it has.
  const bool kept = run.end == RunEnd::kComplete ||
                    (run.resumable && answered && run.end != RunEnd::kQuit);
  if (!kept) {
    return AbandonIn(db, id, now, run.end == RunEnd::kQuit ? "quit" : "the call ended", "door");
  }
  if (run.end == RunEnd::kComplete && run.outboxed) return RemoveRun(db, id);
  // An ended run keeps its answers for resuming; a complete one is over
  // once its outbox entry is made.
  return RunUpdate(
      db, "UPDATE runs SET written = 1, run_end = ?2, written_answers = ?3 WHERE id = ?1",
      [&](SqliteStatement& s) {
        // A run still marked running is put down as ended, because its records were written
        // without its end having been recorded. KeptRun looks for 'ended', so without this the
        // applicant could not resume it. The answer count tells a continued run how much the files
        // already hold.
        s.Bind(1, id)
            .Bind(2, std::string_view(
                         RunEndName(run.end == RunEnd::kRunning ? RunEnd::kEnded : run.end)))
            .Bind(3, answerCount);
      });
}

// A complete run's outbox entry is made: outboxed, and over once its records
// are written too.
Result<Done> RunOutboxedIn(SqliteDatabase& db, std::string_view id) {
  // Records still to be written keep the run until they are.
  Result<Done> done = RunUpdate(db, "UPDATE runs SET outboxed = 1 WHERE id = ?1",
                                [&](SqliteStatement& s) { s.Bind(1, id); });
  if (!done) return done.failure();
  // An application submitted without a run passes through here too: the update matched nothing, no
  // row is found, and Done lets Submit go on.
  Result<SqliteStatement> read = db.Prepare("SELECT written FROM runs WHERE id = ?1");
  if (!read) return read.failure();
  read->Bind(1, id);
  Result<bool> row = read->Step();
  if (!row) return row.failure();
  // Writing the records and making the outbox entry may come in either order. If the entry comes
  // first, the run stays and RunWrittenIn removes it later; if the records came first, it is
  // removed here.
  if (!row.value() || read->Integer(0) == 0) return Done{};
  return RemoveRun(db, id);
}

}  // namespace

// A continuedAt above 0 resumes a kept run at that question and uses only the run's id and node; 0
// or less begins a new one with both of its rows.
Result<Done> Register::BeginRun(const FormRunRecord& run, const RegisteredApplication& application,
                                int continuedAt) {
  SqliteDatabase& db = *database_->sqlite;
  const std::time_t now = clock_ ? clock_() : std::time(nullptr);
  return InWrite(db, [&]() -> Result<Done> {
    if (continuedAt > 0) {
      // written = 0 takes the run out of KeptRun's reach, so it cannot be resumed a second time
      // while it is being answered, and puts it back into RunsToWrite. written_answers is left
      // alone, as the files still hold that many.
      Result<Done> done = RunUpdate(
          db, "UPDATE runs SET run_end = 'running', written = 0, node = ?2 WHERE id = ?1",
          [&](SqliteStatement& s) { s.Bind(1, run.id).Bind(2, std::int64_t{run.node}); });
      if (!done) return done.failure();
      // Must be read right after the update, since the insert in AddEvent changes the count. Zero
      // means that the run was removed meanwhile; the failure keeps the event from being
      // committed.
      if (db.Changes() == 0) return NoSuchRun(run.id);
      return AddEvent(db, run.id, now, RegisterEventKind::kContinued, "door",
                      "at question " + std::to_string(continuedAt));
    }
    Result<SqliteStatement> insert = db.Prepare(
        "INSERT INTO applications (id, caller, handle, user_number, bbs, node, form_number, form, "
        "started_at, finished_at, state) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, "
        "'unfinished')");
    if (!insert) return insert.failure();
    // Makes the application known from the first moment, as unfinished with finished_at 0. The id
    // is the primary key, so beginning a run under an existing id fails and leaves nothing behind.
    BindWhoAndWhat(insert.value(), application);
    if (Result<Done> done = insert->Run(); !done) return done.failure();
    Result<SqliteStatement> row = db.Prepare(std::string("INSERT INTO runs (") + kRunColumns +
                                             ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
                                             "?11, ?12, ?13, ?14, 'running', ?15, 0, 0, 0)");
    if (!row) return row.failure();
    // The values follow kRunColumns: ?1 to ?14 up to started_at, then 'running', then ?15 for
    // resumable, then zeros for written, outboxed and written_answers.
    row->Bind(1, run.id)
        .Bind(2, run.caller)
        .Bind(3, run.userNumber)
        .Bind(4, run.handle)
        .Bind(5, run.bbs)
        .Bind(6, std::int64_t{run.node})
        .Bind(7, std::int64_t{run.formNumber})
        .Bind(8, run.form)
        .Bind(9, run.resultPath)
        .Bind(10, run.postPath)
        .Bind(11, std::int64_t{run.append})
        .Bind(12, std::int64_t{run.questionCount})
        .Bind(13, run.questionsDigest)
        .Bind(14, static_cast<std::int64_t>(run.startedAt))
        .Bind(15, std::int64_t{run.resumable ? 1 : 0});
    if (Result<Done> done = row->Run(); !done) return done.failure();
    return AddEvent(db, run.id, now, RegisterEventKind::kBegun, "door", application.form);
  });
}

// Stores one answer twice, as the record files take it and as the register shows it, in one
// transaction, so the two tables cannot drift apart. A question answered again replaces its
// earlier answer in both.
Result<Done> Register::RecordRunAnswer(std::string_view id, const RunAnswer& given,
                                       const RegisteredAnswer& registered, RunEnd end) {
  SqliteDatabase& db = *database_->sqlite;
  return InWrite(db, [&]() -> Result<Done> {
    Result<Done> done = RunUpdate(
        db,
        "INSERT OR REPLACE INTO run_answers (run_id, number, question, answer) "
        "VALUES (?1, ?2, ?3, ?4)",
        [&](SqliteStatement& s) {
          s.Bind(1, id).Bind(2, std::int64_t{given.number}).Bind(3, given.question).Bind(4,
                                                                                       given.answer);
        });
    if (!done) return done.failure();
    done = RunUpdate(db,
                     "INSERT OR REPLACE INTO answers (application_id, number, question, answer) "
                     "VALUES (?1, ?2, ?3, ?4)",
                     [&](SqliteStatement& s) {
                       s.Bind(1, id)
                           .Bind(2, std::int64_t{registered.number})
                           .Bind(3, registered.question)
                           .Bind(4, registered.answer);
                     });
    if (!done) return done.failure();
    // An end given with the answer is stored in the same transaction, so a run cannot be found
    // with its last answer present but still marked running. kRunning leaves run_end as it is.
    if (end == RunEnd::kRunning) return Done{};
    return RunUpdate(db, "UPDATE runs SET run_end = ?2 WHERE id = ?1", [&](SqliteStatement& s) {
      s.Bind(1, id).Bind(2, std::string_view(RunEndName(end)));
    });
  });
}

// Only marks how the run ended. Whether it is kept, abandoned or removed is settled by RunWritten
// once its records are in the files. An unknown id changes nothing and is no failure.
Result<Done> Register::EndRun(std::string_view id, RunEnd end) {
  SqliteDatabase& db = *database_->sqlite;
  return InWrite(db, [&]() -> Result<Done> {
    return RunUpdate(db, "UPDATE runs SET run_end = ?2 WHERE id = ?1", [&](SqliteStatement& s) {
      s.Bind(1, id).Bind(2, std::string_view(RunEndName(end)));
    });
  });
}

Result<Done> Register::RecordIntents(std::string_view id,
                                     const std::vector<RecordIntent>& intents) {
  return RecordIntentsOfRuns({{std::string(id), intents}});
}

// Commits the intents of several runs together, so a set of writes covering all of them is
// announced as a whole or not at all.
Result<Done> Register::RecordIntentsOfRuns(const std::vector<RunIntents>& runs) {
  SqliteDatabase& db = *database_->sqlite;
  return InWrite(db, [&]() -> Result<Done> {
    Result<SqliteStatement> insert = db.Prepare(
        "INSERT INTO intents (run_id, seq, path, replace, length_before, bytes) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!insert) return insert.failure();
    for (const RunIntents& run : runs) {
      // A new set replaces the old one, so planning the writes again leaves no stale entries. A
      // run with an empty list ends up with no intents.
      Result<Done> done = RunUpdate(db, "DELETE FROM intents WHERE run_id = ?1",
                                    [&](SqliteStatement& s) { s.Bind(1, run.id); });
      if (!done) return done.failure();
      // Counts from 1 for each run, since the primary key is the run with seq; Intents gives the
      // writes back in this order.
      std::int64_t seq = 0;
      for (const RecordIntent& intent : run.intents) {
        insert->Bind(1, run.id)
            .Bind(2, ++seq)
            .Bind(3, intent.path)
            .Bind(4, std::int64_t{intent.replace ? 1 : 0})
            .Bind(5, intent.lengthBefore)
            .Bind(6, intent.bytes);
        if (Result<Done> ran = insert->Run(); !ran) return ran.failure();
      }
    }
    return Done{};
  });
}

// A run without intents and an unknown run both give an empty list, so this cannot be used to find
// out whether a run exists.
Result<std::vector<RecordIntent>> Register::Intents(std::string_view id) {
  Result<SqliteStatement> select = database_->sqlite->Prepare(
      "SELECT path, replace, length_before, bytes FROM intents WHERE run_id = ?1 ORDER BY seq");
  if (!select) return select.failure();
  select->Bind(1, id);
  std::vector<RecordIntent> intents;
  for (;;) {
    Result<bool> row = select->Step();
    if (!row) return row.failure();
    if (!row.value()) return intents;
    intents.push_back({select->Text(0), select->Integer(1) != 0, select->Integer(2),
                       select->Integer(3)});
  }
}

Result<Done> Register::RunWritten(std::string_view id) {
  return RunsWritten({std::string(id)});
}

Result<Done> Register::RunsWritten(const std::vector<std::string>& ids) {
  SqliteDatabase& db = *database_->sqlite;
  const std::time_t now = clock_ ? clock_() : std::time(nullptr);
  return InWrite(db, [&]() -> Result<Done> {
    // All runs are settled together: an id without a run fails the call, and none of the others is
    // marked as written.
    for (const std::string& id : ids) {
      if (Result<Done> done = RunWrittenIn(db, id, now); !done) return done.failure();
    }
    return Done{};
  });
}

Result<FormRunRecord> Register::GetRun(std::string_view id) {
  SqliteDatabase& db = *database_->sqlite;
  Result<FormRunRecord> read = RunRow(db, id);
  if (!read) return read.failure();
  // A reference into the result, so the answers read below are in the value returned.
  FormRunRecord& run = read.value();
  const Result<Done> answers = ReadAnswerRows(
      db, "SELECT number, question, answer FROM run_answers WHERE run_id = ?1 ORDER BY number", id,
      run.answers);
  if (!answers) return answers.failure();
  return read;
}

Result<std::vector<FormRunRecord>> Register::RunsToWrite() {
  // A run that is being answered right now also has written = 0 and is listed, so being listed
  // does not mean that its call is over. The second condition adds complete runs whose records are
  // written but whose outbox entry is still to be made.
  Result<SqliteStatement> select = database_->sqlite->Prepare(
      std::string("SELECT ") + kRunColumns +
      " FROM runs WHERE written = 0 OR (run_end = 'complete' AND outboxed = 0) ORDER BY "
      "started_at, id");
  if (!select) return select.failure();
  return ReadRuns(select.value());
}

Result<FormRunRecord> Register::KeptRun(const Applicant& applicant, int formNumber,
                                        std::time_t since) {
  // Name and number are compared with the application's row, not with the run's own copies. The
  // application must also still be unfinished, so a run whose application was submitted or
  // abandoned is not offered.
  const bool numbered = !applicant.userNumber.empty();
  const std::string sql =
      std::string("SELECT ") + kRunColumns +
      " FROM runs r WHERE r.written = 1 AND r.run_end = 'ended' AND r.resumable = 1 AND "
      "r.form_number = ?2 AND r.started_at >= ?3 AND EXISTS (SELECT 1 FROM applications a "
      "WHERE a.id = r.id AND a.state = 'unfinished' AND a.caller = ?1" +
      (numbered ? " AND a.user_number = ?4" : "") + ") ORDER BY r.started_at DESC, r.id DESC";
  Result<SqliteStatement> select = database_->sqlite->Prepare(sql);
  if (!select) return select.failure();
  select->Bind(1, applicant.name)
      .Bind(2, std::int64_t{formNumber})
      .Bind(3, static_cast<std::int64_t>(since));
  if (numbered) select->Bind(4, applicant.userNumber);
  Result<std::vector<FormRunRecord>> runs = ReadRuns(select.value());
  if (!runs) return runs.failure();
  if (runs->empty()) return NoSuchRun("of this applicant");
  // The newest run comes first, with the id settling equal times. It is read once more through
  // GetRun to have its answers with it.
  return GetRun(runs->front().id);
}

Result<int> Register::KeptRunCount(std::time_t since) {
  // The limit is included here and excluded in KeptRunsBegunBefore, so with the same time the two
  // share no run: one begun at 1000 is counted for since 1000 and not listed for before 1000.
  Result<SqliteStatement> select = database_->sqlite->Prepare(
      "SELECT count(*) FROM runs WHERE written = 1 AND run_end = 'ended' AND resumable = 1 "
      "AND started_at >= ?1");
  if (!select) return select.failure();
  select->Bind(1, static_cast<std::int64_t>(since));
  Result<bool> row = select->Step();
  if (!row) return row.failure();
  return row.value() ? static_cast<int>(select->Integer(0)) : 0;
}

Result<std::vector<FormRunRecord>> Register::KeptRunsBegunBefore(std::time_t before) {
  Result<SqliteStatement> select = database_->sqlite->Prepare(
      std::string("SELECT ") + kRunColumns +
      " FROM runs WHERE written = 1 AND run_end = 'ended' AND resumable = 1 AND started_at < ?1 "
      "ORDER BY started_at, id");
  if (!select) return select.failure();
  select->Bind(1, static_cast<std::int64_t>(before));
  return ReadRuns(select.value());
}

Result<Done> Register::AbandonRun(std::string_view id, const std::string& why,
                                  const std::string& by) {
  SqliteDatabase& db = *database_->sqlite;
  const std::time_t now = clock_ ? clock_() : std::time(nullptr);
  // An id with neither an application nor a run succeeds and changes nothing, so abandoning the
  // same run twice is harmless and adds only one event.
  return InWrite(db, [&]() -> Result<Done> { return AbandonIn(db, id, now, why, by); });
}

}  // namespace kestra
