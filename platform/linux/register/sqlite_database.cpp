#include "platform/linux/register/sqlite_database.h"

#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <algorithm>
#include <utility>

#include "platform/linux/files/data_file.h"
#include "platform/linux/posix/user_name.h"

namespace kestra {

namespace {

// The name of a user for the sysop: the login name with the number.
std::string UserName(uid_t uid) {
  const std::string name = UserNameOf(uid);
  return name.empty() ? "uid " + std::to_string(uid) : name + " (uid " + std::to_string(uid) + ")";
}

Failure Refused(std::string text) {
  return Failure{.text = std::move(text), .kind = FailureKind::kRefused};
}

// SQLite's failure on the connection, with the system's own words where the
// system said no ("disk I/O error: No space left on device").
Failure ConnectionFailure(sqlite3* connection, int code, const char* message) {
  Failure failure = SqliteFailure(code, message);
  const int error = connection != nullptr ? sqlite3_system_errno(connection) : 0;
  if (error != 0 && (code & 0xff) != SQLITE_BUSY && (code & 0xff) != SQLITE_LOCKED) {
    failure.text += std::string(": ") + std::strerror(error);
    failure.code = error;
  }
  return failure;
}

}  // namespace

Failure SqliteFailure(int code, const char* message) {
  const int primary = code & 0xff;
  std::string text = sqlite3_errstr(code);
  if (message != nullptr && text != message) text += " (" + std::string(message) + ")";
  const bool busy = primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
  return Failure{.text = std::move(text), .kind = busy ? FailureKind::kBusy : FailureKind::kFailed};
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)),
      lent_(std::exchange(other.lent_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    Let();
    statement_ = std::exchange(other.statement_, nullptr);
    lent_ = std::exchange(other.lent_, nullptr);
  }
  return *this;
}

SqliteStatement::~SqliteStatement() {
  Let();
}

void SqliteStatement::Let() {
  if (lent_ == nullptr) {
    sqlite3_finalize(statement_);
  } else {
    // Back to its database for the next use: ended (so it holds no read of
    // the register open) and without its values.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    *lent_ = false;
  }
  statement_ = nullptr;
  lent_ = nullptr;
}

SqliteStatement& SqliteStatement::Bind(int index, std::string_view text) {
  sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, std::int64_t number) {
  sqlite3_bind_int64(statement_, index, number);
  return *this;
}

SqliteStatement& SqliteStatement::BindNull(int index) {
  sqlite3_bind_null(statement_, index);
  return *this;
}

Result<bool> SqliteStatement::Step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  sqlite3* connection = sqlite3_db_handle(statement_);
  return ConnectionFailure(connection, code, sqlite3_errmsg(connection));
}

Result<Done> SqliteStatement::Run() {
  for (;;) {
    Result<bool> row = Step();
    if (!row.ok() || !row.value()) {
      // Ready to run again with new values.
      sqlite3_reset(statement_);
      if (!row) return row.failure();
      return Done{};
    }
  }
}

std::string SqliteStatement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(statement_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::int64_t SqliteStatement::Integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

bool SqliteStatement::IsNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

Result<std::unique_ptr<SqliteDatabase>> SqliteDatabase::Open(const std::string& path,
                                                             int busyMilliseconds, bool create) {
  Result<DataFileLook> look = LookAtDataFile(path);
  if (!look) {
    Failure failure = look.failure();
    // A file of the wrong kind is the door's refusal, never opened.
    if (failure.code == 0 || failure.code == EACCES) failure.kind = FailureKind::kRefused;
    return failure;
  }
  if (!look->exists && !look->creatable) return Refused("is a link that points at nothing");
  if (look->exists && look->info.st_uid != geteuid()) {
    return Refused("belongs to " + UserName(look->info.st_uid) + ", not to " +
                   UserName(geteuid()) + "; run kestra as the BBS's user");
  }
  if (!look->exists && !create) {
    return Failure{.text = "does not exist yet", .code = ENOENT, .kind = FailureKind::kGone};
  }
  if (!look->exists) {
    // Made here, 0600 whatever the umask says; SQLite gives its -wal and -shm
    // files the database's mode. An empty file is an empty database.
    Result<OpenedFile> made = OpenDataFile(path, {.access = O_WRONLY, .create = true, .mode = 0600});
    if (!made) return made.failure();
  }
  const std::string& target = look->exists ? look->target : path;
  sqlite3* connection = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
  const int opened = sqlite3_open_v2(target.c_str(), &connection, flags, nullptr);
  std::unique_ptr<SqliteDatabase> database(new SqliteDatabase(connection));
  if (opened != SQLITE_OK) {
    return ConnectionFailure(connection, opened, connection ? sqlite3_errmsg(connection) : nullptr);
  }
  sqlite3_extended_result_codes(connection, 1);
  sqlite3_busy_timeout(connection, busyMilliseconds);
  database->writersPath_ = target + "-writers";
  database->syncsPath_ = target + "-syncs";
  database->busyMilliseconds_ = busyMilliseconds;
  // A database someone else wrote cannot run code of theirs through its
  // schema (triggers, views calling functions).
  sqlite3_db_config(connection, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(connection, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // The first statement reads the file: a damaged one or one that is no
  // database fails here. journal_mode gives a row.
  Result<SqliteStatement> wal = database->Prepare("PRAGMA journal_mode=WAL");
  if (!wal) return wal.failure();
  Result<bool> row = wal->Step();
  if (!row) return row.failure();
  if (!row.value() || wal->Text(0) != "wal") {
    return Failure{"cannot be put in WAL mode (journal mode " + wal->Text(0) + ")"};
  }
  // NORMAL: SQLite does not sync its log inside COMMIT, where every other
  // writer would wait for the disk. Commit syncs it after passing the
  // writers' turn on, and reports the transaction committed only then: a
  // commit is on the disk, also across a power loss, as with FULL, and
  // writers that commit together share one sync.
  if (Result<Done> sync = database->Execute("PRAGMA synchronous=NORMAL"); !sync) {
    return sync.failure();
  }
  // The log is folded into the database after a commit, outside the
  // writers' turn too (SQLite would do it inside COMMIT).
  sqlite3_wal_hook(connection, &SqliteDatabase::NoteLogLength, database.get());
  return database;
}

SqliteDatabase::~SqliteDatabase() {
  for (auto& [sql, kept] : prepared_) sqlite3_finalize(kept.statement);
  sqlite3_close_v2(connection_);
}

Result<SqliteStatement> SqliteDatabase::Prepare(std::string_view sql) {
  auto kept = prepared_.find(std::string(sql));
  if (kept != prepared_.end() && !kept->second.lent) {
    kept->second.lent = true;
    return SqliteStatement(kept->second.statement, &kept->second.lent);
  }
  sqlite3_stmt* statement = nullptr;
  const int code = sqlite3_prepare_v2(connection_, sql.data(), static_cast<int>(sql.size()),
                                      &statement, nullptr);
  if (code != SQLITE_OK) return ConnectionFailure(connection_, code, sqlite3_errmsg(connection_));
  // Kept for the next use unless one is out already (a statement used inside
  // another's rows) or enough are kept.
  if (kept != prepared_.end() || prepared_.size() >= kPreparedKept) {
    return SqliteStatement(statement);
  }
  Prepared& made = prepared_[std::string(sql)];
  made = {statement, true};
  return SqliteStatement(statement, &made.lent);
}

Result<Done> SqliteDatabase::Execute(const char* sql) {
  char* message = nullptr;
  const int code = sqlite3_exec(connection_, sql, nullptr, nullptr, &message);
  if (code == SQLITE_OK) return Done{};
  Failure failure = ConnectionFailure(connection_, code, message);
  sqlite3_free(message);
  return failure;
}

int SqliteDatabase::Changes() const {
  return sqlite3_changes(connection_);
}

Failure SqliteDatabase::LastFailure() const {
  return ConnectionFailure(connection_, sqlite3_extended_errcode(connection_),
                           sqlite3_errmsg(connection_));
}

namespace {

// The writers' file keeps two counters beside its queue: commits made, and
// commits known synced.
constexpr int kCommits = 0;
constexpr int kSynced = 1;

// A lock file beside the database, opened once and kept.
bool OpenTurnFile(UniqueFd& fd, const std::string& path) {
  if (fd.valid()) return true;
  Result<OpenedFile> opened = OpenDataFile(path, {.access = O_RDWR, .create = true, .mode = 0600});
  if (!opened) return false;
  fd = std::move(opened->fd);
  return true;
}

}  // namespace

int SqliteDatabase::NoteLogLength(void* database, sqlite3*, const char*, int frames) {
  static_cast<SqliteDatabase*>(database)->logFrames_ = frames;
  return SQLITE_OK;
}

void SqliteDatabase::TakeWritersTurn() {
  // Without the file the writers wait as SQLite has them wait.
  if (!writers_.valid()) {
    if (!OpenTurnFile(writers_, writersPath_)) return;
    writersQueue_.Attach(writers_.get());
  }
  writersTurn_ = writersQueue_.Take(std::chrono::milliseconds(busyMilliseconds_)).ok();
}

void SqliteDatabase::LeaveWritersTurn() {
  if (writersTurn_) writersQueue_.Leave();
  writersTurn_ = false;
}

std::uint64_t SqliteDatabase::CountCommit() {
  std::atomic<std::uint64_t>* commits = writersQueue_.Counter(kCommits);
  if (!writersTurn_ || commits == nullptr) return 0;
  return commits->fetch_add(1) + 1;
}

Result<Done> SqliteDatabase::SyncLog() {
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(connection_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK ||
      log == nullptr || log->pMethods == nullptr) {
    return Failure{"its log cannot be synced: it is not open"};
  }
  if (const int synced = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL); synced != SQLITE_OK) {
    return SqliteFailure(synced, "its log cannot be synced");
  }
  return Done{};
}

Result<Done> SqliteDatabase::SyncLogPast(std::uint64_t commit) {
  // Uncounted (no writers' queue), or no syncs' turn: synced alone.
  std::atomic<std::uint64_t>* commits = writersQueue_.Counter(kCommits);
  std::atomic<std::uint64_t>* synced = writersQueue_.Counter(kSynced);
  if (commit == 0 || commits == nullptr) return SyncLog();
  if (!syncs_.valid()) {
    if (!OpenTurnFile(syncs_, syncsPath_)) return SyncLog();
    syncsQueue_.Attach(syncs_.get());
  }
  if (!syncsQueue_.Take(std::chrono::milliseconds(busyMilliseconds_))) return SyncLog();
  // A sync that began after this commit took it to the disk with its own.
  if (synced->load() >= commit) {
    syncsQueue_.Leave();
    return Done{};
  }
  // Every commit counted so far is in the log: this sync takes them all.
  const std::uint64_t upTo = commits->load();
  Result<Done> done = SyncLog();
  if (done) synced->store(std::max(upTo, commit));
  syncsQueue_.Leave();
  return done;
}

void SqliteDatabase::FoldLogWhenLong() {
  if (logFrames_ < kLogFramesToFold) return;
  logFrames_ = 0;
  // PASSIVE: it waits for no reader or writer; what it cannot fold now is
  // left for the next.
  sqlite3_wal_checkpoint_v2(connection_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

Result<SqliteDatabase::Transaction> SqliteDatabase::BeginWrite() {
  TakeWritersTurn();
  if (Result<Done> begun = Execute("BEGIN IMMEDIATE"); !begun) {
    LeaveWritersTurn();
    return begun.failure();
  }
  return Transaction(*this);
}

SqliteDatabase::Transaction::~Transaction() {
  if (database_ != nullptr && !sqlite3_get_autocommit(database_->connection_)) {
    database_->Execute("ROLLBACK");
  }
  if (database_ != nullptr) database_->LeaveWritersTurn();
}

Result<Done> SqliteDatabase::Transaction::Commit() {
  if (database_ == nullptr) return Failure{"no transaction"};
  Result<Done> committed = database_->Execute("COMMIT");
  // A commit that failed (a full disk) leaves the transaction open; the
  // destructor rolls it back.
  if (!committed) return committed;
  SqliteDatabase& database = *database_;
  database_ = nullptr;
  const std::uint64_t commit = database.CountCommit();
  database.LeaveWritersTurn();
  // Committed in the log; on the disk once the log is synced. A sync that
  // fails is the commit's failure: nothing is reported stored that a power
  // loss could take.
  if (Result<Done> synced = database.SyncLogPast(commit); !synced) return synced;
  database.FoldLogWhenLong();
  return Done{};
}

}  // namespace kestra
