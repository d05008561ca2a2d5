#pragma once

#include <deque>
#include <vector>

#include "platform/geodatabase/copy/extraction.h"

namespace zandrel::FeatureServiceHelpers {

// Deletes the copies that publishing a service made in the managed database, with their attachments and relationship
// classes. Its locks end with it.
class ManagedTablesDeleter {
 public:
  // Both open the tables. One that is gone already is passed over. The folder is described in docs/formats.md.
  HRESULT Init(const FileSystemPath& tables_folder);
  HRESULT Init(const ReplicaDescription& description, Workspace& workspace);

  // Fails when any table is in use.
  HRESULT AcquireExclusiveLocks();
  void ReleaseExclusiveLocks() { locks_.clear(); }

  // Deletes none unless all can be deleted.
  HRESULT DeleteDatasets();
  // Deletes those that can be, and returns the first failure.
  HRESULT ForceDeleteDatasets();

 private:
  std::vector<TablePtr> datasets_;
  std::deque<ExclusiveSchemaLockScope> locks_;
};

}  // namespace zandrel::FeatureServiceHelpers
