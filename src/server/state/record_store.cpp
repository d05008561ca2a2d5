/*
 * Keeps JSON records in one SQLite table, filed by kind and key. Changes go through Write, which
 * takes the WriterLock and uses the single writer connection. Read chooses by thread: the one that
 * holds the lock reads through the writer connection and sees its own uncommitted changes, while
 * others borrow a read-only connection from a pool. Transaction keeps the lock around its
 * callback, so the calls made inside it join the same savepoint. Open must succeed before anything
 * else is called.
 */
#include "server/state/record_store.h"

#include <sqlite3.h>

#include "platform/framework/files/file.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/text/text.h"

namespace zandrel::server {
namespace {

// More readers than this at once open connections of their own, which are closed when they are done.
constexpr size_t kIdleReaders = 16;
// How long SQLite keeps retrying on a locked database before a statement fails as busy.
constexpr int kBusyMilliseconds = 10'000;

}  // namespace

// Marks the thread that holds the writer's lock, whose reads see its own changes.
class RecordStore::WriterLock {
 public:
  // The lock is taken before the mark is exchanged, as the members are declared in that order;
  // otherwise a waiting thread would overwrite the holder's mark.
  explicit WriterLock(RecordStore& store)
      : store_(store), lock_(store.writing_), earlier_(store.writer_.exchange(std::this_thread::get_id())) {}
  // Runs while the lock is still held. A nested lock puts back this thread's own ID, and the
  // outermost one the empty ID, which matches no thread.
  ~WriterLock() { store_.writer_ = earlier_; }

 private:
  RecordStore& store_;
  std::lock_guard<std::recursive_mutex> lock_;
  std::thread::id earlier_;
};

// Statements go first, since sqlite3_close refuses to close a connection that still has some.
RecordStore::Connection::~Connection() {
  for (const auto& [sql, statement] : statements) sqlite3_finalize(statement);
  sqlite3_close(database);
}

HRESULT RecordStore::Connection::Run(const char* sql, std::initializer_list<std::string_view> arguments,
                                     std::vector<std::string>* rows) {
  // The map compares addresses, not text. A statement that could not be prepared stays null and is
  // tried again at the next call.
  sqlite3_stmt*& statement = statements[sql];
  if (!statement && sqlite3_prepare_v2(database, sql, -1, &statement, nullptr) != SQLITE_OK) return Failure();
  // Resetting also ends the read that the statement began; a pooled reader would otherwise hold on
  // to an old snapshot, and the statement could not be bound anew.
  const ScopeExit reset([&] { sqlite3_reset(statement); });

  int index = 0;
  for (const std::string_view argument : arguments) {
    // SQLITE_STATIC means that SQLite does not copy the text, so the arguments must live until Run
    // returns. Parameters count from 1.
    sqlite3_bind_text64(statement, ++index, argument.data(), argument.size(), SQLITE_STATIC, SQLITE_UTF8);
  }
  int status = SQLITE_OK;
  while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
    if (!rows) continue;
    rows->emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                       static_cast<size_t>(sqlite3_column_bytes(statement, 0)));
  }
  return status == SQLITE_DONE ? S_OK : Failure();
}

HRESULT RecordStore::Connection::Failure() const {
  // The state cannot be recorded: the disk has no room for a write, or the write passes the size that the process may
  // give a file, which SQLite tells only as a failed write.
  const int code = sqlite3_extended_errcode(database);
  // The low byte of an extended code is its primary code. SQLITE_IOERR_WRITE is itself extended
  // and is compared whole, so that other I/O errors are not taken for a full disk.
  const bool full = (code & 0xFF) == SQLITE_FULL || code == SQLITE_IOERR_WRITE;
  return Fail(full ? E_DISKFULL : E_FAIL, "Cannot use the server's state: {}.", sqlite3_errmsg(database));
}

RecordStore::~RecordStore() = default;

HRESULT RecordStore::Open(const FileSystemPath& file) {
  // Creates the file with owner-only access before SQLite can create it with wider permissions.
  // The temporary File is closed again at the end of this statement.
  RETURN_IF_FAILED(File().Open(file, File::Mode::kOpenOrCreate, 0600));
  file_ = file;
  if (sqlite3_open(file.Native().c_str(), &writer_connection_.database) != SQLITE_OK) {
    return writer_connection_.Failure();
  }
  sqlite3_busy_timeout(writer_connection_.database, kBusyMilliseconds);
  RETURN_IF_FAILED(Write("PRAGMA synchronous = NORMAL"));
  // With a write-ahead log, readers go on seeing the last committed state while the writer works,
  // which Transaction relies on.
  RETURN_IF_FAILED(Write("PRAGMA journal_mode = WAL"));
  // NOCASE folds ASCII letters only: "Roads" and "ROADS" are one key, but "É" and "é" are two.
  return Write(
      "CREATE TABLE IF NOT EXISTS records"
      " (kind TEXT NOT NULL, key TEXT NOT NULL COLLATE NOCASE, json TEXT NOT NULL, PRIMARY KEY (kind, key))");
}

HRESULT RecordStore::Get(std::string_view kind, std::string_view key, JsonObject& record) {
  std::vector<std::string> rows;
  RETURN_IF_FAILED(Read("SELECT json FROM records WHERE kind = ? AND key = ?", {kind, key}, rows));
  if (rows.empty()) return Fail(E_FILENOTFOUND, "There is no {} '{}'.", kind, key);
  return JsonObject::Parse(rows.front(), record);
}

bool RecordStore::Has(std::string_view kind, std::string_view key) {
  // A missing record is an answer here, so the error that Get reports must not replace the
  // caller's.
  const PreservedErrorInfo preserved;
  JsonObject record;
  return SUCCEEDED(Get(kind, key, record));
}

HRESULT RecordStore::List(std::string_view kind, std::vector<JsonObject>& records) {
  records.clear();
  std::vector<std::string> rows;
  RETURN_IF_FAILED(Read("SELECT json FROM records WHERE kind = ? ORDER BY key", {kind}, rows));
  records.resize(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) RETURN_IF_FAILED(JsonObject::Parse(rows[i], records[i]));
  return S_OK;
}

HRESULT RecordStore::Insert(std::string_view kind, std::string_view key, const JsonObject& record) {
  // Makes the check and the write one step. Has and Put take the same recursive lock again, and
  // Has reads through the writer connection.
  const WriterLock lock(*this);
  if (Has(kind, key)) return Fail(E_ALREADYEXISTS, "The {} '{}' exists already.", kind, key);
  return Put(kind, key, record);
}

HRESULT RecordStore::Put(std::string_view kind, std::string_view key, const JsonObject& record) {
  // Replacing removes the old row, so the key takes on the new spelling too.
  return Write("INSERT OR REPLACE INTO records VALUES (?, ?, ?)", {kind, key, record.ToString()});
}

HRESULT RecordStore::Erase(std::string_view kind, std::string_view key) {
  // Erasing a record that is not there succeeds, as no row matches.
  return Write("DELETE FROM records WHERE kind = ? AND key = ?", {kind, key});
}

HRESULT RecordStore::EraseBelow(std::string_view kind, std::string_view member, int64_t limit) {
  // Arguments are bound as text, and SQLite sorts every integer before any text: without the CAST,
  // each record with an integer member would be erased. Records without the member give NULL and
  // stay.
  return Write("DELETE FROM records WHERE kind = ? AND json_extract(json, '$.' || ?) < CAST(? AS INTEGER)",
               {kind, member, std::to_string(limit)});
}

HRESULT RecordStore::Transaction(const std::function<HRESULT()>& changes) {
  const WriterLock lock(*this);
  // The outermost savepoint opens a transaction and its release commits it. Nested ones may share
  // the name, because SQLite picks the latest.
  RETURN_IF_FAILED(Write("SAVEPOINT changes"));
  // ROLLBACK TO leaves the savepoint open, hence the RELEASE after it. This also runs when the
  // final RELEASE fails, and always before the lock is given up.
  ScopeExit undo([this] {
    const PreservedErrorInfo preserved;
    IgnoreFailure(Write("ROLLBACK TO changes"));
    IgnoreFailure(Write("RELEASE changes"));
  });
  RETURN_IF_FAILED(changes());
  RETURN_IF_FAILED(Write("RELEASE changes"));
  undo.Dismiss();
  return S_OK;
}

HRESULT RecordStore::Write(const char* sql, std::initializer_list<std::string_view> arguments) {
  const WriterLock lock(*this);
  return writer_connection_.Run(sql, arguments, nullptr);
}

HRESULT RecordStore::Read(const char* sql, std::initializer_list<std::string_view> arguments,
                          std::vector<std::string>& rows) {
  // No lock is needed for this test: only this thread can have stored its own ID.
  if (writer_ == std::this_thread::get_id()) {
    const WriterLock lock(*this);
    return writer_connection_.Run(sql, arguments, &rows);
  }
  std::unique_ptr<Connection> reader;
  // The pool is locked just while a connection is taken out, not while it is used.
  if (const std::lock_guard lock(readers_mutex_); !idle_readers_.empty()) {
    reader = std::move(idle_readers_.back());
    idle_readers_.pop_back();
  }
  if (!reader) {
    reader = std::make_unique<Connection>();
    // SQLite's own mutex can be left out, since a connection outside the pool belongs to one
    // thread.
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file_.Native().c_str(), &reader->database, flags, nullptr) != SQLITE_OK) {
      return reader->Failure();
    }
    sqlite3_busy_timeout(reader->database, kBusyMilliseconds);
  }
  const HRESULT hr = reader->Run(sql, arguments, &rows);
  // A connection whose read failed is not reused; it closes with `reader`, as does one too many.
  if (const std::lock_guard lock(readers_mutex_); SUCCEEDED(hr) && idle_readers_.size() < kIdleReaders) {
    idle_readers_.push_back(std::move(reader));
  }
  return hr;
}

// Of the 38 characters of a GUID in braces, 2 braces and 4 hyphens go, which leaves 32.
std::string NewRecordId() { return ToLower(ReplaceAll(Trim(ToString(NewGuid()), "{}"), "-", "")); }

}  // namespace zandrel::server
