#include "server/state/record_store.h"

#include <sqlite3.h>

#include "platform/framework/files/file.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/text/text.h"

namespace zandrel::server {

RecordStore::~RecordStore() {
  for (const auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close(database_);
}

HRESULT RecordStore::Open(const FileSystemPath& file) {
  RETURN_IF_FAILED(File().Open(file, File::Mode::kOpenOrCreate, 0600));
  if (sqlite3_open(file.Native().c_str(), &database_) != SQLITE_OK) return FailFromDatabase();
  RETURN_IF_FAILED(Run("PRAGMA synchronous = NORMAL"));
  RETURN_IF_FAILED(Run("PRAGMA journal_mode = WAL"));
  return Run(
      "CREATE TABLE IF NOT EXISTS records"
      " (kind TEXT NOT NULL, key TEXT NOT NULL COLLATE NOCASE, json TEXT NOT NULL, PRIMARY KEY (kind, key))");
}

HRESULT RecordStore::Get(std::string_view kind, std::string_view key, JsonObject& record) {
  std::vector<JsonObject> rows;
  RETURN_IF_FAILED(Run("SELECT json FROM records WHERE kind = ? AND key = ?", {kind, key}, &rows));
  if (rows.empty()) return Fail(E_FILENOTFOUND, "There is no {} '{}'.", kind, key);
  record = rows.front();
  return S_OK;
}

bool RecordStore::Has(std::string_view kind, std::string_view key) {
  const PreservedErrorInfo preserved;
  JsonObject record;
  return SUCCEEDED(Get(kind, key, record));
}

HRESULT RecordStore::List(std::string_view kind, std::vector<JsonObject>& records) {
  records.clear();
  return Run("SELECT json FROM records WHERE kind = ? ORDER BY key", {kind}, &records);
}

HRESULT RecordStore::Insert(std::string_view kind, std::string_view key, const JsonObject& record) {
  const std::lock_guard lock(mutex_);
  if (Has(kind, key)) return Fail(E_ALREADYEXISTS, "The {} '{}' exists already.", kind, key);
  return Put(kind, key, record);
}

HRESULT RecordStore::Put(std::string_view kind, std::string_view key, const JsonObject& record) {
  return Run("INSERT OR REPLACE INTO records VALUES (?, ?, ?)", {kind, key, record.ToString()});
}

HRESULT RecordStore::Erase(std::string_view kind, std::string_view key) {
  return Run("DELETE FROM records WHERE kind = ? AND key = ?", {kind, key});
}

HRESULT RecordStore::EraseBelow(std::string_view kind, std::string_view member, int64_t limit) {
  return Run("DELETE FROM records WHERE kind = ? AND json_extract(json, '$.' || ?) < CAST(? AS INTEGER)",
             {kind, member, std::to_string(limit)});
}

HRESULT RecordStore::Transaction(const std::function<HRESULT()>& changes) {
  const std::lock_guard lock(mutex_);
  RETURN_IF_FAILED(Run("SAVEPOINT changes"));
  ScopeExit undo([this] {
    const PreservedErrorInfo preserved;
    IgnoreFailure(Run("ROLLBACK TO changes"));
    IgnoreFailure(Run("RELEASE changes"));
  });
  RETURN_IF_FAILED(changes());
  RETURN_IF_FAILED(Run("RELEASE changes"));
  undo.Dismiss();
  return S_OK;
}

HRESULT RecordStore::Run(const char* sql, std::initializer_list<std::string_view> arguments,
                         std::vector<JsonObject>* rows) {
  const std::lock_guard lock(mutex_);
  sqlite3_stmt*& statement = statements_[sql];
  if (!statement && sqlite3_prepare_v2(database_, sql, -1, &statement, nullptr) != SQLITE_OK) return FailFromDatabase();
  const ScopeExit reset([&] { sqlite3_reset(statement); });

  int index = 0;
  for (const std::string_view argument : arguments) {
    sqlite3_bind_text64(statement, ++index, argument.data(), argument.size(), SQLITE_STATIC, SQLITE_UTF8);
  }
  int status = SQLITE_OK;
  while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
    if (!rows) continue;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    RETURN_IF_FAILED(JsonObject::Parse(text, rows->emplace_back()));
  }
  return status == SQLITE_DONE ? S_OK : FailFromDatabase();
}

HRESULT RecordStore::FailFromDatabase() const {
  return Fail(E_FAIL, "Cannot use the server's state: {}.", sqlite3_errmsg(database_));
}

std::string NewRecordId() { return ToLower(ReplaceAll(Trim(ToString(NewGuid()), "{}"), "-", "")); }

}  // namespace zandrel::server
