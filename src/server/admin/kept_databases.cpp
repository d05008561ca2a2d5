#include "server/admin/kept_databases.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>

#include "platform/geodatabase/workspace.h"

namespace zandrel::server {

KeptDatabases::KeptDatabases() : pool_(std::make_shared<Pool>()) { AddIdleConnections(*pool_); }

KeptDatabases::~KeptDatabases() { RemoveIdleConnections(*pool_); }

HRESULT KeptDatabases::Open(const std::string& key, const FileSystemPath& database, const Opener& open,
                            std::shared_ptr<Workspace>& workspace) {
  Kept kept;
  // A database that is not there, or cannot be looked at, is left to the opener to report.
  if (FAILED(IdentityOf(database, kept.identity))) return open(workspace);
  // Only a connection is lent that reads the log of the database that others read.
  const bool orphaned = HoldsDeletedLogOf(database.Native());
  std::vector<Kept> replaced;  // Closed once the pool is free again, and before another connection opens.
  {
    const std::lock_guard lock(pool_->mutex);
    std::vector<Kept>& waiting = pool_->waiting[key];
    const auto stale =
        std::ranges::partition(waiting, [&](const Kept& each) { return !orphaned && each.identity == kept.identity; });
    std::move(stale.begin(), stale.end(), std::back_inserter(replaced));
    waiting.erase(stale.begin(), stale.end());
    if (!waiting.empty()) {
      workspace = Lend(key, std::move(waiting.back()));
      waiting.pop_back();
      return S_OK;
    }
  }
  replaced.clear();
  RETURN_IF_FAILED(open(kept.workspace));
  workspace = Lend(key, std::move(kept));
  return S_OK;
}

size_t KeptDatabases::Waiting() const {
  const std::lock_guard lock(pool_->mutex);
  size_t count = 0;
  for (const auto& [key, waiting] : pool_->waiting) count += waiting.size();
  return count;
}

HRESULT KeptDatabases::IdentityOf(const FileSystemPath& database, FileIdentity& identity) {
  struct stat status {};
  if (database.IsEmpty() || stat(database.Native().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return E_FAIL;
  identity = {.device = status.st_dev, .inode = status.st_ino};
  return S_OK;
}

// The caller holds the workspace through a pointer of its own, whose release hands the connection back.
std::shared_ptr<Workspace> KeptDatabases::Lend(const std::string& key, Kept kept) const {
  Workspace* const connection = kept.workspace.get();
  return {connection, [pool = std::weak_ptr(pool_), key, kept = std::move(kept)](Workspace*) mutable {
            GiveBack(pool, key, std::move(kept));
          }};
}

void KeptDatabases::GiveBack(const std::weak_ptr<Pool>& pool, const std::string& key, Kept kept) {
  // A table that outlives the request still uses the connection, which then closes with the last of them.
  if (kept.workspace.use_count() != 1) return;
  const std::shared_ptr<Pool> shared = pool.lock();
  if (!shared) return;
  const std::lock_guard lock(shared->mutex);
  std::vector<Kept>& waiting = shared->waiting[key];
  if (waiting.size() < kMostWaiting) waiting.push_back(std::move(kept));
}

void KeptDatabases::Pool::CloseOrphaned(const std::string& path) {
  FileIdentity identity;
  if (FAILED(IdentityOf(FileSystemPath(path), identity))) return;
  std::vector<Kept> closed;  // Once the pool is free again.
  const std::lock_guard lock(mutex);
  for (auto& [key, kept] : waiting) {
    const auto orphaned = std::ranges::partition(kept, [&](const Kept& each) { return each.identity != identity; });
    std::move(orphaned.begin(), orphaned.end(), std::back_inserter(closed));
    kept.erase(orphaned.begin(), orphaned.end());
  }
}

}  // namespace zandrel::server
