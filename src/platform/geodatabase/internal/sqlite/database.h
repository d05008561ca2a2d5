#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/geodatabase/row.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zandrel {

struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const;
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// SQL with bound values, and nested transactions, on a connection that somebody else owns.
class Database {
 public:
  explicit Database(sqlite3* connection);

  // Each takes exactly one statement.
  HRESULT Prepare(std::string_view sql, const std::vector<FieldValue>& values, Statement& statement);
  HRESULT Execute(std::string_view sql, const std::vector<FieldValue>& values = {});
  HRESULT Query(std::string_view sql, const std::vector<FieldValue>& values, std::vector<Row>& rows);
  // Each row in turn, in one Row that the next row overwrites: for answers too large to hold.
  HRESULT ForEachRow(std::string_view sql, const std::vector<FieldValue>& values,
                     const std::function<HRESULT(const Row&)>& visit);
  // The first column of the first row; null, with S_FALSE, when there is no row.
  HRESULT QueryValue(std::string_view sql, const std::vector<FieldValue>& values, FieldValue& value);
  // S_OK with a row, S_FALSE when the statement is done; it is then ready to run again.
  HRESULT Step(sqlite3_stmt* statement);
  // Runs a prepared statement to its end with other values, so that a statement made many times is parsed once.
  HRESULT Run(sqlite3_stmt* statement, const std::vector<FieldValue>& values);

  bool HasTable(std::string_view name);
  int64_t LastInsertedId() const;

  HRESULT Begin();
  HRESULT Commit();
  void Rollback();
  bool InTransaction() const { return depth_ > 0; }
  // From now on each outermost transaction starts a new generation, which the tracking triggers read.
  void CountGenerations() { counts_generations_ = true; }

 private:
  HRESULT Failure() const;

  sqlite3* connection_;
  int depth_ = 0;
  bool counts_generations_ = false;
};

// A transaction of a scope: rolled back when the scope ends before `Commit`.
class ScopedTransaction {
 public:
  explicit ScopedTransaction(Database& database) : database_(database) {}
  ScopedTransaction(const ScopedTransaction&) = delete;
  ScopedTransaction& operator=(const ScopedTransaction&) = delete;
  ~ScopedTransaction() {
    if (open_) database_.Rollback();
  }
  HRESULT Begin() {
    RETURN_IF_FAILED(database_.Begin());
    open_ = true;
    return S_OK;
  }
  HRESULT Commit() {
    open_ = false;
    return database_.Commit();
  }

 private:
  Database& database_;
  bool open_ = false;
};

// Empty and 0 for a value of another kind.
std::string TextOf(const FieldValue& value);
int64_t IntegerOf(const FieldValue& value);

}  // namespace zandrel
