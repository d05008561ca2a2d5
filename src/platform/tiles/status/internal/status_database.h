#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/framework/data/json.h"
#include "platform/framework/files/file_system_path.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zandrel {

struct SqlBlob {
  std::optional<std::string> bytes;  // Without any it is NULL.
};
using SqlValue = std::variant<int, int64_t, double, std::string_view, SqlBlob>;
using SqlValues = std::initializer_list<SqlValue>;

// A connection to an SQLite file that several processes share. It waits for their locks instead of failing, and keeps
// no journal between transactions, so the one file is the whole database. Statements can call `same_scale(a, b)`,
// which allows for a scale that has travelled as text.
class StatusDatabase {
 public:
  StatusDatabase() = default;
  StatusDatabase(const StatusDatabase&) = delete;
  StatusDatabase& operator=(const StatusDatabase&) = delete;
  ~StatusDatabase();

  HRESULT Open(const FileSystemPath& path, bool create);

  // Several statements, without values.
  HRESULT ExecuteScript(const std::string& sql);
  HRESULT Execute(const std::string& sql, SqlValues values = {});
  // A row is an object with a member for each column. A blob arrives as a text of its bytes.
  HRESULT Query(const std::string& sql, SqlValues values, JsonArray& rows);
  // S_FALSE when there is no row.
  HRESULT QueryRow(const std::string& sql, SqlValues values, JsonObject& row);

  // Run `body` in a transaction, which is rolled back when it fails.
  HRESULT Read(const std::function<HRESULT()>& body) { return Transact("BEGIN", body); }
  HRESULT Write(const std::function<HRESULT()>& body) { return Transact("BEGIN IMMEDIATE", body); }

 private:
  HRESULT Transact(const char* begin, const std::function<HRESULT()>& body);
  HRESULT Failure() const;

  FileSystemPath path_;
  sqlite3* connection_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statements_;
};

// The name of a table or a column, safe to put into a statement.
std::string QuoteName(std::string_view name);

}  // namespace zandrel
