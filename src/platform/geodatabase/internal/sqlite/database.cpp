#include "platform/geodatabase/internal/sqlite/database.h"

#include <sqlite3.h>

#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/errors.h"

namespace zandrel {
namespace {

constexpr Duration kWaitForOtherWriters = std::chrono::seconds(60);

// SQLite's own flag of the optimisation that sets constants aside (SQLITE_FactorOutConst), which its public header
// does not name.
constexpr int kFactorOutConstants = 0x0008;

// Some tens of microseconds of a statement's work.
constexpr int kInstructionsBetweenChecks = 10000;

// A statement stops, with SQLITE_INTERRUPT, once whoever it runs for has gone.
int StopWhenAbandoned(void*) { return AbandonScope::IsAbandoned() ? 1 : 0; }

void Bind(sqlite3_stmt* statement, int index, const FieldValue& value) {
  if (const auto* integer = std::get_if<int64_t>(&value)) sqlite3_bind_int64(statement, index, *integer);
  if (const auto* number = std::get_if<double>(&value)) sqlite3_bind_double(statement, index, *number);
  if (const auto* text = std::get_if<std::string>(&value)) {
    sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
}

FieldValue Column(sqlite3_stmt* statement, int index) {
  switch (sqlite3_column_type(statement, index)) {
    case SQLITE_NULL:
      return {};
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(statement, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, index);
    default:
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, index));
      return std::string(bytes, bytes + sqlite3_column_bytes(statement, index));
  }
}

HRESULT FailureCode(int code) {
  switch (code & 0xFF) {
    case SQLITE_ERROR:
      return GDB_E_INVALID_SQL;
    case SQLITE_CONSTRAINT:
      return GDB_E_INVALID_VALUE;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return E_SHARINGVIOLATION;
    case SQLITE_READONLY:
      return E_ACCESSDENIED;
    case SQLITE_FULL:
      return E_DISKFULL;
    case SQLITE_INTERRUPT:
      return E_ABORT;
    default:
      return E_FAIL;
  }
}

}  // namespace

void FinalizeStatement::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

// The wait is for another process's real work, so it is not scaled.
Database::Database(sqlite3* connection) : connection_(connection) {
  sqlite3_busy_timeout(connection_, static_cast<int>(kWaitForOtherWriters.count()));
  // SQLite computes each constant of a statement once, before its loop, and on the way compares it with every constant
  // that it set aside before: a where clause of 100,000 ORs over different values takes minutes to compile, where
  // without it the statement compiles in well under a second and each row computes its constants anew, which costs
  // next to nothing for the literals of a clause. The test interface is the only one that switches it off.
  sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, connection_, kFactorOutConstants);
  sqlite3_progress_handler(connection_, kInstructionsBetweenChecks, StopWhenAbandoned, nullptr);
}

HRESULT Database::Failure() const {
  return Fail(FailureCode(sqlite3_errcode(connection_)), "The database reports: {}.", sqlite3_errmsg(connection_));
}

HRESULT Database::Prepare(std::string_view sql, const std::vector<FieldValue>& values, Statement& statement) {
  sqlite3_stmt* prepared = nullptr;
  const char* rest = nullptr;
  if (sqlite3_prepare_v2(connection_, sql.data(), static_cast<int>(sql.size()), &prepared, &rest) != SQLITE_OK) {
    return Failure();
  }
  statement.reset(prepared);
  if (!statement || !Trim({rest, sql.data() + sql.size()}, "; \t\r\n").empty()) {
    return Fail(GDB_E_INVALID_SQL, "The SQL text is not one statement.");
  }
  for (size_t i = 0; i < values.size(); ++i) Bind(prepared, static_cast<int>(i) + 1, values[i]);
  return S_OK;
}

HRESULT Database::Step(sqlite3_stmt* statement) {
  const int code = sqlite3_step(statement);
  if (code == SQLITE_ROW) return S_OK;
  const HRESULT hr = code == SQLITE_DONE ? S_FALSE : Failure();
  sqlite3_reset(statement);
  return hr;
}

HRESULT Database::Query(std::string_view sql, const std::vector<FieldValue>& values, std::vector<Row>& rows) {
  Statement statement;
  RETURN_IF_FAILED(Prepare(sql, values, statement));
  rows.clear();
  HRESULT hr = S_OK;
  while ((hr = Step(statement.get())) == S_OK) {
    Row& row = rows.emplace_back();
    for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) row.push_back(Column(statement.get(), i));
  }
  return FAILED(hr) ? hr : S_OK;
}

HRESULT Database::ForEachRow(std::string_view sql, const std::vector<FieldValue>& values,
                             const std::function<HRESULT(const Row&)>& visit) {
  Statement statement;
  RETURN_IF_FAILED(Prepare(sql, values, statement));
  Row row(sqlite3_column_count(statement.get()));
  HRESULT hr = S_OK;
  while ((hr = Step(statement.get())) == S_OK) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = Column(statement.get(), static_cast<int>(i));
    RETURN_IF_FAILED(visit(row));
  }
  return FAILED(hr) ? hr : S_OK;
}

HRESULT Database::Run(sqlite3_stmt* statement, const std::vector<FieldValue>& values) {
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  for (size_t i = 0; i < values.size(); ++i) Bind(statement, static_cast<int>(i) + 1, values[i]);
  HRESULT hr = S_OK;
  while ((hr = Step(statement)) == S_OK) {
  }
  return FAILED(hr) ? hr : S_OK;
}

HRESULT Database::Execute(std::string_view sql, const std::vector<FieldValue>& values) {
  std::vector<Row> rows;
  return Query(sql, values, rows);
}

HRESULT Database::QueryValue(std::string_view sql, const std::vector<FieldValue>& values, FieldValue& value) {
  Statement statement;
  RETURN_IF_FAILED(Prepare(sql, values, statement));
  const HRESULT hr = Step(statement.get());
  value = hr == S_OK ? Column(statement.get(), 0) : FieldValue();
  return hr;
}

bool Database::HasTable(std::string_view name) {
  FieldValue found;
  return QueryValue("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE", {std::string(name)},
                    found) == S_OK;
}

int64_t Database::LastInsertedId() const { return sqlite3_last_insert_rowid(connection_); }

HRESULT Database::Begin() {
  // After a full disk SQLite rolls everything back by itself, and would then commit each further change on its own.
  if (depth_ > 0 && sqlite3_get_autocommit(connection_)) {
    return Fail(E_FAIL, "The edit session was rolled back after an earlier failure.");
  }
  RETURN_IF_FAILED(Execute(depth_ == 0 ? "BEGIN IMMEDIATE" : "SAVEPOINT nested"));
  if (++depth_ > 1 || !counts_generations_) return S_OK;
  const HRESULT hr = Execute("UPDATE GDB_State SET generation = max(generation + 1, ?), origin = NULL", {UtcNow()});
  if (FAILED(hr)) Rollback();
  return hr;
}

HRESULT Database::Commit() {
  HRESULT hr = S_OK;
  // What another program writes next must count as later than this transaction, and as no replica's own.
  if (depth_ == 1 && counts_generations_)
    hr = Execute("UPDATE GDB_State SET generation = generation + 1, origin = NULL");
  if (SUCCEEDED(hr)) hr = Execute(depth_ == 1 ? "COMMIT" : "RELEASE nested");
  if (FAILED(hr)) {
    Rollback();
  } else {
    --depth_;
  }
  return hr;
}

void Database::Rollback() {
  const char* sql = --depth_ == 0 ? "ROLLBACK" : "ROLLBACK TO nested; RELEASE nested";
  sqlite3_exec(connection_, sql, nullptr, nullptr, nullptr);
}

std::string TextOf(const FieldValue& value) {
  const auto* text = std::get_if<std::string>(&value);
  return text ? *text : std::string();
}

int64_t IntegerOf(const FieldValue& value) {
  const auto* integer = std::get_if<int64_t>(&value);
  return integer ? *integer : 0;
}

}  // namespace zandrel
