// The one owner of an SQLite connection (Debian's libsqlite3, its C API):
// opened as a data file is (looked at first, a file of its own, created
// 0600), in WAL mode, each commit on the disk before it is reported, with a
// busy time-out; statements and write transactions whose failures carry their
// kind. Nothing here throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/linux/posix/fair_turn.h"
#include "platform/linux/posix/unique_fd.h"
#include "platform/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kestra {

// SQLite's result code as a failure of the house: busy and locked as kBusy,
// every other as kFailed, with SQLite's words (and the message it left).
Failure SqliteFailure(int code, const char* message = nullptr);

class SqliteStatement {
 public:
  SqliteStatement() = default;
  // lent: the flag of the database's kept statement, cleared when this one
  // goes (the statement is then kept, not finalized).
  explicit SqliteStatement(sqlite3_stmt* statement, bool* lent = nullptr)
      : statement_(statement), lent_(lent) {}
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  // Parameters count from 1, as SQLite's do. Text is copied.
  SqliteStatement& Bind(int index, std::string_view text);
  SqliteStatement& Bind(int index, std::int64_t number);
  SqliteStatement& BindNull(int index);

  // True with a row to read, false at the end.
  Result<bool> Step();
  // Steps to the end (a statement that gives no rows), then makes it ready
  // to run again with new values.
  Result<Done> Run();

  // Columns count from 0. A NULL reads as "" or 0.
  std::string Text(int column) const;
  std::int64_t Integer(int column) const;
  bool IsNull(int column) const;

 private:
  void Let();
  sqlite3_stmt* statement_ = nullptr;
  bool* lent_ = nullptr;
};

class SqliteDatabase {
 public:
  // Opens the database file at path, creating it 0600 when missing. A path
  // that is no regular file, a link of another user, a dangling link or a file
  // of another user is refused (kRefused, unopened); a trusted link is opened
  // at its target, with SQLITE_OPEN_NOFOLLOW, so that SQLite's -wal and -shm
  // lie beside the file itself. Then WAL, commits synced and the busy
  // time-out; a file that is no database fails here.
  // With create false, a missing file is kGone.
  static Result<std::unique_ptr<SqliteDatabase>> Open(const std::string& path,
                                                      int busyMilliseconds, bool create = true);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // A statement of the SQL, prepared once a connection and kept for the
  // next use while the connection lasts (the statement must not outlast it).
  Result<SqliteStatement> Prepare(std::string_view sql);
  // Statements without parameters or rows, one or more.
  Result<Done> Execute(const char* sql);
  // Rows the last statement changed.
  int Changes() const;
  // The failure of the connection's last call, with its kind.
  Failure LastFailure() const;

  // A write transaction, begun IMMEDIATE so that two writers never both read
  // and then both fail to write: the second waits at the start, up to the
  // busy time-out. Rolled back when it goes without Commit.
  class Transaction {
   public:
    explicit Transaction(SqliteDatabase& database) : database_(&database) {}
    Transaction(Transaction&& other) noexcept : database_(other.database_) {
      other.database_ = nullptr;
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    Result<Done> Commit();

   private:
    SqliteDatabase* database_;
  };
  Result<Transaction> BeginWrite();

 private:
  explicit SqliteDatabase(sqlite3* connection) : connection_(connection) {}
  // The writers' turn: taken through the file beside the database
  // (-writers) by every write transaction of every door first, in the order
  // they asked, waited for up to the busy time-out. Writers then follow each
  // other at once, where SQLite's own busy wait sleeps ever longer between
  // its tries, and none is passed over by later ones.
  void TakeWritersTurn();
  void LeaveWritersTurn();
  // The commit's number among all doors' (0 outside the writers' turn).
  std::uint64_t CountCommit();
  // The log to the disk, as synchronous=FULL has it synced inside COMMIT.
  Result<Done> SyncLog();
  // The log synced past the numbered commit: in the syncs' turn (taken
  // through -syncs as the writers' is), by this door unless one who synced
  // meanwhile took it along.
  Result<Done> SyncLogPast(std::uint64_t commit);
  // The log folded into the database once it has grown.
  void FoldLogWhenLong();
  static int NoteLogLength(void* database, sqlite3* connection, const char* name, int frames);
  // SQLite's own length for folding the log, in pages.
  static constexpr int kLogFramesToFold = 1000;
  struct Prepared {
    sqlite3_stmt* statement = nullptr;
    bool lent = false;
  };
  // Nodes stay where they are as others are added: lent points into them.
  std::unordered_map<std::string, Prepared> prepared_;
  static constexpr std::size_t kPreparedKept = 64;
  sqlite3* connection_;
  std::string writersPath_;
  std::string syncsPath_;
  int busyMilliseconds_ = 0;
  UniqueFd writers_;
  FairTurn writersQueue_;
  UniqueFd syncs_;
  FairTurn syncsQueue_;
  bool writersTurn_ = false;
  int logFrames_ = 0;
};

}  // namespace kestra
