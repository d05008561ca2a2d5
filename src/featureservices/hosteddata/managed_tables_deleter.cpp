#include "featureservices/hosteddata/managed_tables_deleter.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/com/error_info.h"
#include "platform/geodatabase/copy/replica_description_file.h"

namespace zandrel::FeatureServiceHelpers {
namespace {

HRESULT ReadDescriptions(const FileSystemPath& folder, ReplicaDescription& description) {
  std::vector<FileSystemPath> files;
  RETURN_IF_FAILED(folder.List(files, "*.xml"));
  for (const FileSystemPath& file : files) {
    ReplicaDescription listed;
    RETURN_IF_FAILED(ReadReplicaDescriptionFile(file, listed));
    std::ranges::move(listed.datasets, std::back_inserter(description.datasets));
  }
  return S_OK;
}

// An attachment table may have gone with its owner.
HRESULT DeleteIfPresent(Table& table) {
  DatasetName found;
  const HRESULT hr = table.GetWorkspace().FindDataset(table.Name(), DatasetType::kAny, found);
  return hr == S_OK ? table.Delete() : hr;
}

}  // namespace

HRESULT ManagedTablesDeleter::Init(const FileSystemPath& tables_folder) {
  WorkspacePtr workspace;
  ReplicaDescription description;
  RETURN_IF_FAILED(Workspace::Open(tables_folder / "targetDatabase.gvx", workspace));
  RETURN_IF_FAILED(ReadDescriptions(tables_folder, description));
  return Init(description, *workspace);
}

HRESULT ManagedTablesDeleter::Init(const ReplicaDescription& description, Workspace& workspace) {
  ReleaseExclusiveLocks();
  datasets_.clear();
  for (const ReplicaDataset& dataset : description.datasets) {
    TablePtr table;
    const HRESULT hr = workspace.OpenTable(dataset.target_name.empty() ? dataset.name : dataset.target_name, table);
    if (hr == GDB_E_DATASET_NOT_FOUND) continue;
    RETURN_IF_FAILED(hr);
    datasets_.push_back(table);
  }
  return S_OK;
}

HRESULT ManagedTablesDeleter::AcquireExclusiveLocks() {
  for (const TablePtr& table : datasets_) RETURN_IF_FAILED(locks_.emplace_back().Acquire(*table));
  return S_OK;
}

HRESULT ManagedTablesDeleter::DeleteDatasets() {
  for (const TablePtr& table : datasets_) {
    bool can_delete = false;
    RETURN_IF_FAILED(table->CanDelete(can_delete));
    if (!can_delete) return Fail(E_FAIL, "The table '{}' is in use, and cannot be deleted.", table->Name());
  }
  return ForceDeleteDatasets();
}

HRESULT ManagedTablesDeleter::ForceDeleteDatasets() {
  HRESULT first_failure = S_OK;
  std::string description;
  for (const TablePtr& table : std::exchange(datasets_, {})) {
    if (const HRESULT hr = DeleteIfPresent(*table); FAILED(hr) && SUCCEEDED(first_failure)) {
      first_failure = hr;
      description = DescribeFailure(hr);
    }
  }
  return FAILED(first_failure) ? Fail(first_failure, "{}", description) : S_OK;
}

}  // namespace zandrel::FeatureServiceHelpers
