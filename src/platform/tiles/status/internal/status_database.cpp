/*
 * Runs SQL on one SQLite connection and turns the rows into JSON objects. Execute and QueryRow go
 * through Query, which prepares a statement text once and keeps it in statements_ for the next
 * call; ExecuteScript bypasses that store, since a prepared statement holds a single command.
 * Transact puts BEGIN and COMMIT around a body of such calls. Open has to succeed before the rest
 * is used.
 */
#include "platform/tiles/status/internal/status_database.h"

#include <sqlite3.h>

#include <cmath>

#include "platform/com/error_info.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// Transactions take milliseconds, so only a process that hangs with the lock makes another wait this long.
constexpr int kLockTimeoutMilliseconds = 120'000;

// Relative: at a scale of 500,000,000 two values may differ by 0.5.
constexpr double kScaleTolerance = 1e-9;

// Texts and blobs are not copied: the values outlive the statement's run.
struct Binder {
  sqlite3_stmt* statement;
  int index;

  int operator()(int value) const { return sqlite3_bind_int(statement, index, value); }
  int operator()(int64_t value) const { return sqlite3_bind_int64(statement, index, value); }
  int operator()(double value) const { return sqlite3_bind_double(statement, index, value); }
  int operator()(std::string_view text) const {
    // An empty view may hold a null pointer, which SQLite would bind as NULL instead of an empty
    // text.
    return sqlite3_bind_text64(statement, index, text.empty() ? "" : text.data(), text.size(), nullptr, SQLITE_UTF8);
  }
  int operator()(const SqlBlob& blob) const {
    return blob.bytes ? sqlite3_bind_blob64(statement, index, blob.bytes->data(), blob.bytes->size(), nullptr)
                      : sqlite3_bind_null(statement, index);
  }
};

JsonValue ColumnValue(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
      return {};
    case SQLITE_INTEGER:
      return sqlite3_column_int64(statement, column);
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    default:
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
      // SQLite returns a null pointer for a blob of no bytes, and a std::string must not be built
      // from that.
      return bytes ? std::string(bytes, sqlite3_column_bytes(statement, column)) : std::string();
  }
}

// The tolerance is taken from the second argument, so a second argument of 0 matches nothing but
// 0.
void SameScale(sqlite3_context* context, int /*count*/, sqlite3_value** values) {
  const double a = sqlite3_value_double(values[0]);
  const double b = sqlite3_value_double(values[1]);
  sqlite3_result_int(context, std::abs(a - b) <= kScaleTolerance * std::abs(b));
}

}  // namespace

StatusDatabase::~StatusDatabase() {
  // sqlite3_close refuses to close a connection that still has unfinalized statements.
  for (const auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close(connection_);
}

HRESULT StatusDatabase::Open(const FileSystemPath& path, bool create) {
  path_ = path;
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.Absolute().Native().c_str(), &connection_, flags, nullptr) != SQLITE_OK) return Failure();
  sqlite3_busy_timeout(connection_, kLockTimeoutMilliseconds);
  // Functions belong to a connection and not to the file, so this is repeated at each opening.
  sqlite3_create_function(connection_, "same_scale", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, SameScale, nullptr,
                          nullptr);
  return ExecuteScript("PRAGMA synchronous = NORMAL");
}

HRESULT StatusDatabase::ExecuteScript(const std::string& sql) {
  return sqlite3_exec(connection_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? S_OK : Failure();
}

HRESULT StatusDatabase::Execute(const std::string& sql, SqlValues values) {
  JsonArray none;
  return Query(sql, values, none);
}

HRESULT StatusDatabase::Query(const std::string& sql, SqlValues values, JsonArray& rows) {
  // A new text gets a null entry, which is prepared next. If preparing fails the entry stays null,
  // and a later call tries again.
  sqlite3_stmt*& statement = statements_[sql];
  if (!statement && sqlite3_prepare_v2(connection_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    return Failure();
  // Runs on failures too. A statement left unreset could keep its lock, and its bindings would
  // point to values that the caller has since destroyed.
  const ScopeExit reset([&] {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  });
  int index = 0;
  for (const SqlValue& value : values) {
    // SQLite counts parameters from 1, so the first value is ?1.
    if (std::visit(Binder{statement, ++index}, value) != SQLITE_OK) return Failure();
  }

  // Rows are gathered aside, so a failure halfway leaves the caller's array as it was.
  JsonArray read;
  int result = SQLITE_OK;
  while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
    JsonObject row;
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
      row.Set(sqlite3_column_name(statement, column), ColumnValue(statement, column));
    }
    read.Add(row);
  }
  if (result != SQLITE_DONE) return Failure();
  rows = read;
  return S_OK;
}

// S_FALSE is a success code and passes RETURN_IF_FAILED, so callers that need a row must test for
// it or for an empty object.
HRESULT StatusDatabase::QueryRow(const std::string& sql, SqlValues values, JsonObject& row) {
  JsonArray rows;
  RETURN_IF_FAILED(Query(sql, values, rows));
  row = rows[0].Members();
  return rows.IsEmpty() ? S_FALSE : S_OK;
}

HRESULT StatusDatabase::Transact(const char* begin, const std::function<HRESULT()>& body) {
  RETURN_IF_FAILED(Execute(begin));
  // Armed once BEGIN has succeeded, and dismissed after COMMIT, so a failed commit is rolled back
  // as well. Transactions cannot be nested, because SQLite rejects a BEGIN inside another.
  ScopeExit roll_back([&] { sqlite3_exec(connection_, "ROLLBACK", nullptr, nullptr, nullptr); });
  RETURN_IF_FAILED(body());
  RETURN_IF_FAILED(Execute("COMMIT"));
  roll_back.Dismiss();
  return S_OK;
}

// Reads the connection's latest error, so call it before another SQLite call replaces that.
HRESULT StatusDatabase::Failure() const {
  const int code = sqlite3_errcode(connection_);
  return Fail(code == SQLITE_FULL ? E_DISKFULL : E_FAIL, "Cannot use the tables in '{}': {}.", path_.Text(),
              sqlite3_errmsg(connection_));
}

// For example, a"b becomes "a""b".
std::string QuoteName(std::string_view name) { return '"' + ReplaceAll(name, "\"", "\"\"") + '"'; }

}  // namespace zandrel
