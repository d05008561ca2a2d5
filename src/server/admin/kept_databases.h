#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/framework/files/file_system_path.h"
#include "platform/geodatabase/idle_connections.h"

namespace zandrel {
class Workspace;
}

namespace zandrel::server {

// Connections for reading the databases that lie in a file, kept from one request to the next. Opening a GeoPackage
// reads the list of all its tables, which in the managed database grows by one with each hosted service; a connection
// that is kept reads only what the next request asks for.
//
// A kept connection holds nothing that stops another while it waits: the tables that a request opened, and their schema
// locks, are closed before it comes back, and SQLite reads each statement from what the database holds then, so what
// other connections and processes make, change or drop shows at once. A connection serves one request at a time;
// requests that come together each get one of their own. A database file that has been replaced is opened afresh, and
// so is one whose log another program deleted while this process was not seen to hold it (`IdleConnections`): the
// connections that wait for it are closed then, before any other connection of the process to it opens.
class KeptDatabases {
 public:
  using Opener = std::function<HRESULT(std::shared_ptr<Workspace>& workspace)>;

  // At most this many connections wait for each database; more that come back at once are closed.
  static constexpr size_t kMostWaiting = 8;

  KeptDatabases();
  ~KeptDatabases();
  KeptDatabases(const KeptDatabases&) = delete;
  KeptDatabases& operator=(const KeptDatabases&) = delete;

  // A connection to `database`, which `open` makes when none is waiting. `key` tells the connections apart: the
  // connection string that `open` uses. The connection comes back here once it and every table opened from it are
  // released.
  HRESULT Open(const std::string& key, const FileSystemPath& database, const Opener& open,
               std::shared_ptr<Workspace>& workspace);

  // How many connections wait, for all databases.
  size_t Waiting() const;

 private:
  struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
  };
  struct Kept {
    std::shared_ptr<Workspace> workspace;
    FileIdentity identity;
  };
  struct Pool final : IdleConnections {
    void CloseOrphaned(const std::string& path) override;

    mutable std::mutex mutex;
    std::map<std::string, std::vector<Kept>> waiting;  // By key.
  };

  static HRESULT IdentityOf(const FileSystemPath& database, FileIdentity& identity);
  static void GiveBack(const std::weak_ptr<Pool>& pool, const std::string& key, Kept kept);
  std::shared_ptr<Workspace> Lend(const std::string& key, Kept kept) const;

  std::shared_ptr<Pool> pool_;
};

}  // namespace zandrel::server
