#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/data/json.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zandrel::server {

// All that the server remembers, as JSON objects filed by kind and key. A kind is a noun that reads well in "There is
// no service 'x'."; keys ignore case. May be used from several threads at once, and what is read is the reader's own.
class RecordStore {
 public:
  RecordStore() = default;
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;
  ~RecordStore();

  HRESULT Open(const FileSystemPath& file);

  // E_FILENOTFOUND when there is no such record.
  HRESULT Get(std::string_view kind, std::string_view key, JsonObject& record);
  bool Has(std::string_view kind, std::string_view key);
  // Ordered by key.
  HRESULT List(std::string_view kind, std::vector<JsonObject>& records);

  // E_ALREADYEXISTS when the key is taken.
  HRESULT Insert(std::string_view kind, std::string_view key, const JsonObject& record);
  HRESULT Put(std::string_view kind, std::string_view key, const JsonObject& record);
  HRESULT Erase(std::string_view kind, std::string_view key);
  // Erases the records whose integer `member` is less than `limit`.
  HRESULT EraseBelow(std::string_view kind, std::string_view member, int64_t limit);

  // Runs `changes` while other threads wait, and undoes them if it fails. Transactions nest.
  HRESULT Transaction(const std::function<HRESULT()>& changes);

 private:
  // `sql` is a literal: its statement is kept. Rows, which are JSON texts, are added to `rows`.
  HRESULT Run(const char* sql, std::initializer_list<std::string_view> arguments = {},
              std::vector<JsonObject>* rows = nullptr);
  HRESULT FailFromDatabase() const;

  std::recursive_mutex mutex_;
  sqlite3* database_ = nullptr;
  std::map<const char*, sqlite3_stmt*> statements_;
};

// 32 random hexadecimal digits.
std::string NewRecordId();

}  // namespace zandrel::server
