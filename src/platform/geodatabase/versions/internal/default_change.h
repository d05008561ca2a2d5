#pragma once

#include <cstdint>
#include <optional>

#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/version_locks.h"
#include "platform/geodatabase/versions/versions.h"

namespace zandrel {

// What a reconcile or a post holds while it changes the version against the default: the default's lock, unless it
// was not asked for, a transaction of the workspace's database, and the default's present moment, read inside it.
// The transaction is rolled back, and then the lock released, unless the change ends.
struct Version::DefaultChange {
  AutoApplock lock;
  Database* database = nullptr;
  std::optional<ScopedTransaction> transaction;
  int64_t present = 0;
};

}  // namespace zandrel
