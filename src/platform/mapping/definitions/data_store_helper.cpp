#include "platform/mapping/definitions/data_store_helper.h"

#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"

namespace zandrel {
namespace {

// The database that a workspace stands for: the path of its file.
std::string DatabaseOf(const WorkspaceLocation& workspace) {
  if (workspace.connection_string.empty()) return workspace.path.Text();
  PropertySet properties;
  if (FAILED(ParseConnectString(workspace.connection_string, properties))) return {};
  return FileSystemPath(properties[ConnectionProperty::kDatabase].Text()).Text();
}

std::string DatabaseOf(std::string_view connection_string) {
  return DatabaseOf(WorkspaceLocation{.connection_string = std::string(connection_string)});
}

std::string ClientFolder(const RegisteredDataStore& store) {
  return store.client_path.empty() ? store.path : store.client_path;
}

std::string ClientConnectionString(const RegisteredDataStore& store) {
  return store.client_connection_string.empty() ? store.connection_string : store.client_connection_string;
}

}  // namespace

DataStoreHelper& DataStoreHelper::Get() {
  static DataStoreHelper helper;
  return helper;
}

void DataStoreHelper::SetMode(DataCopyMode mode) {
  const std::lock_guard lock(mutex_);
  mode_ = mode;
}

DataCopyMode DataStoreHelper::Mode() const {
  const std::lock_guard lock(mutex_);
  return mode_;
}

void DataStoreHelper::SetDataStores(std::vector<RegisteredDataStore> databases,
                                    std::vector<RegisteredDataStore> folders) {
  const std::lock_guard lock(mutex_);
  databases_ = std::move(databases);
  folders_ = std::move(folders);
}

void DataStoreHelper::AddWorkspaceText(std::string text) {
  const std::lock_guard lock(mutex_);
  workspace_texts_.push_back(std::move(text));
}

void DataStoreHelper::SetUseDSIDConnStrings(bool use) {
  const std::lock_guard lock(mutex_);
  use_dsid_connection_strings_ = use;
}

bool DataStoreHelper::UseDSIDConnStrings() const {
  const std::lock_guard lock(mutex_);
  return use_dsid_connection_strings_;
}

void DataStoreHelper::Reset() {
  const std::lock_guard lock(mutex_);
  mode_ = DataCopyMode::kAll;
  databases_.clear();
  folders_.clear();
  workspace_texts_.clear();
  use_dsid_connection_strings_ = true;
}

bool DataStoreHelper::IsRegistered(const WorkspaceLocation& workspace) const {
  const std::lock_guard lock(mutex_);
  switch (mode_) {
    case DataCopyMode::kAll:
      return false;
    case DataCopyMode::kUnregistered:
      return FindLocked(workspace).found;
    case DataCopyMode::kUnlisted:
      for (const std::string& text : workspace_texts_) {
        if (text.empty()) continue;
        if (!workspace.connection_string.empty() && text == workspace.connection_string) return true;
        if (!workspace.path.IsEmpty() && FileSystemPath(text) == workspace.path) return true;
      }
      return false;
  }
  return false;
}

DataStoreMatch DataStoreHelper::FindDataStore(const WorkspaceLocation& workspace) const {
  const std::lock_guard lock(mutex_);
  return FindLocked(workspace);
}

DataStoreMatch DataStoreHelper::MatchFolder(const FileSystemPath& path) const {
  const std::lock_guard lock(mutex_);
  return MatchFolderLocked(path);
}

DataStoreMatch DataStoreHelper::MatchServerConnectionString(std::string_view connection_string) const {
  const std::lock_guard lock(mutex_);
  const std::string database = DatabaseOf(connection_string);
  if (database.empty()) return {};
  for (const RegisteredDataStore& item : databases_) {
    if (!item.connection_string.empty() && DatabaseOf(item.connection_string) == database) {
      return {.found = true, .id = item.id, .client = ClientConnectionString(item), .server = item.connection_string};
    }
  }
  return {};
}

DataStoreMatch DataStoreHelper::MatchDatabaseText(std::string_view connection_string) const {
  const std::lock_guard lock(mutex_);
  for (const RegisteredDataStore& item : databases_) {
    const std::string client = ClientConnectionString(item);
    if (!client.empty() && EqualsNoCase(client, connection_string)) {
      return {.found = true, .id = item.id, .client = client, .server = item.connection_string};
    }
  }
  return {};
}

DataStoreMatch DataStoreHelper::FindDatabaseById(std::string_view id) const {
  const std::lock_guard lock(mutex_);
  for (const RegisteredDataStore& item : databases_) {
    if (!id.empty() && EqualsNoCase(item.id, id)) {
      return {.found = true, .id = item.id, .client = ClientConnectionString(item), .server = item.connection_string};
    }
  }
  return {};
}

void DataStoreHelper::GetReplicatedStores(std::vector<RegisteredDataStore>& databases,
                                          std::vector<RegisteredDataStore>& folders) const {
  const std::lock_guard lock(mutex_);
  databases.clear();
  folders.clear();
  for (const RegisteredDataStore& item : databases_) {
    if (item.replicated) databases.push_back(item);
  }
  for (const RegisteredDataStore& item : folders_) {
    if (item.replicated) folders.push_back(item);
  }
}

DataStoreMatch DataStoreHelper::FindLocked(const WorkspaceLocation& workspace) const {
  if (const std::string database = DatabaseOf(workspace); !database.empty()) {
    for (const RegisteredDataStore& item : databases_) {
      const std::string client = ClientConnectionString(item);
      if (!client.empty() && DatabaseOf(client) == database) {
        return {.found = true, .id = item.id, .client = client, .server = item.connection_string};
      }
    }
  }
  if (!workspace.connection_string.empty()) return {};
  return MatchFolderLocked(workspace.path);
}

// The deepest folder wins, so that a registered subfolder stands for its data rather than its parent.
DataStoreMatch DataStoreHelper::MatchFolderLocked(const FileSystemPath& path) const {
  DataStoreMatch best;
  size_t best_length = 0;
  if (path.IsEmpty()) return best;
  for (const RegisteredDataStore& item : folders_) {
    const FileSystemPath client = ClientFolder(item);
    if (client.IsEmpty() || !path.IsWithin(client) || client.Text().size() < best_length) continue;
    best = {.found = true, .id = item.id, .client = client.Text(), .server = FileSystemPath(item.path).Text()};
    best_length = client.Text().size();
  }
  return best;
}

void ResetDataStoreHelper() { DataStoreHelper::Get().Reset(); }

}  // namespace zandrel
