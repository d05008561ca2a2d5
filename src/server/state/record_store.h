#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/data/json.h"
#include "platform/framework/files/file_system_path.h"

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

  // Runs `changes` while other threads wait to change anything, and undoes them if it fails. Transactions nest. Other
  // threads read what was there before, until it ends.
  HRESULT Transaction(const std::function<HRESULT()>& changes);

 private:
  struct Connection {
    sqlite3* database = nullptr;
    std::map<const char*, sqlite3_stmt*> statements;  // `sql` is a literal: its statement is kept.

    ~Connection();
    // Rows, which are JSON texts, are added to `rows`. They are parsed by the caller, once other threads may go on.
    HRESULT Run(const char* sql, std::initializer_list<std::string_view> arguments, std::vector<std::string>* rows);
    HRESULT Failure() const;
  };
  class WriterLock;

  HRESULT Write(const char* sql, std::initializer_list<std::string_view> arguments = {});
  // Readers do not wait for one another: each has a connection of its own, but the thread that is writing.
  HRESULT Read(const char* sql, std::initializer_list<std::string_view> arguments, std::vector<std::string>& rows);

  FileSystemPath file_;
  std::recursive_mutex writing_;
  std::atomic<std::thread::id> writer_;
  Connection writer_connection_;
  std::mutex readers_mutex_;
  std::vector<std::unique_ptr<Connection>> idle_readers_;
};

// 32 random hexadecimal digits.
std::string NewRecordId();

}  // namespace zandrel::server
