#include "platform/mapping/definitions/data_store_helper.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"

namespace zandrel {
namespace {

// The properties of a workspace's connection: a workspace known by its path alone names a database by that path.
// Empty when the connection string cannot be read.
PropertySet ConnectionOf(const WorkspaceLocation& workspace) {
  PropertySet properties;
  if (workspace.connection_string.empty()) {
    if (!workspace.path.IsEmpty()) properties.Set(ConnectionProperty::kDatabase, workspace.path.Text());
  } else if (FAILED(ParseConnectString(workspace.connection_string, properties))) {
    ClearErrorInfo();
    return {};
  }
  return properties;
}

PropertySet ConnectionOf(std::string_view connection_string) {
  return ConnectionOf(WorkspaceLocation{.connection_string = std::string(connection_string)});
}

std::string Property(const PropertySet& properties, std::string_view name) { return Trim(properties[name].Text()); }

// Both name one database: a GeoPackage by its path, a PostgreSQL database by its name on one host (or socket folder)
// and port. A port that only one of them gives is libpq's default on the other, and does not tell them apart.
bool SameDatabase(const PropertySet& a, const PropertySet& b) {
  const std::string database = Property(a, ConnectionProperty::kDatabase);
  if (database.empty()) return false;
  if (IsPostgresConnection(a) != IsPostgresConnection(b)) return false;
  if (!IsPostgresConnection(a)) {
    return FileSystemPath(database) == FileSystemPath(Property(b, ConnectionProperty::kDatabase));
  }
  const std::string port_a = Property(a, ConnectionProperty::kPort);
  const std::string port_b = Property(b, ConnectionProperty::kPort);
  return database == Property(b, ConnectionProperty::kDatabase) &&
         FileSystemPath(Property(a, ConnectionProperty::kInstance)) ==
             FileSystemPath(Property(b, ConnectionProperty::kInstance)) &&
         (port_a.empty() || port_b.empty() || port_a == port_b);
}

// The properties with the password in the clear, whichever form it was given in.
PropertySet WithPlainPassword(const PropertySet& properties) {
  PropertySet plain = properties;
  std::string password;
  const HRESULT found = GetConnectionPassword(properties, password);
  if (FAILED(found)) ClearErrorInfo();
  plain.Remove(ConnectionProperty::kEncryptedPassword);
  if (found == S_OK) plain.Set(ConnectionProperty::kPassword, password);
  return plain;
}

// Both are one connection: the same properties with the same values, the password in whichever form.
bool SameConnection(const PropertySet& a, const PropertySet& b) {
  const PropertySet plain_a = WithPlainPassword(a);
  const PropertySet plain_b = WithPlainPassword(b);
  if (std::ranges::distance(plain_a) != std::ranges::distance(plain_b)) return false;
  return std::ranges::all_of(plain_a, [&](const JsonMember& property) {
    const Variant* other = plain_b.Find(property.name);
    return other && other->Text() == property.value.Text();
  });
}

// The registered database for the connection `wanted`, each store seen through the connection that `connection_of`
// gives: the store of this very connection, else the first of its database. Stores of one database may differ in
// what their connections ask for (names in upper case, say), so a connection keeps the store that it was made with.
template <class ConnectionOfStore>
const RegisteredDataStore* BestDatabase(const std::vector<RegisteredDataStore>& databases, const PropertySet& wanted,
                                        ConnectionOfStore connection_of) {
  const RegisteredDataStore* same_database = nullptr;
  for (const RegisteredDataStore& item : databases) {
    const std::string text = connection_of(item);
    if (text.empty()) continue;
    const PropertySet registered = ConnectionOf(text);
    if (!SameDatabase(wanted, registered)) continue;
    if (SameConnection(wanted, registered)) return &item;
    if (!same_database) same_database = &item;
  }
  return same_database;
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
  const RegisteredDataStore* item =
      BestDatabase(databases_, ConnectionOf(connection_string),
                   [](const RegisteredDataStore& store) { return store.connection_string; });
  if (!item) return {};
  return {.found = true, .id = item->id, .client = ClientConnectionString(*item), .server = item->connection_string};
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
  if (const RegisteredDataStore* item = BestDatabase(databases_, ConnectionOf(workspace), ClientConnectionString)) {
    return {.found = true, .id = item->id, .client = ClientConnectionString(*item), .server = item->connection_string};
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
