#pragma once

#include "platform/client/admin/data_store_item.h"
#include "server/admin/kept_databases.h"
#include "server/portal/item_store.h"

namespace zandrel {
class Workspace;
}

namespace zandrel::server {

inline constexpr std::string_view kManagedDatabasePath = "/enterpriseDatabases/Managed";
inline constexpr std::string_view kManagedTilesPath = "/cloudStores/ManagedTiles";
inline constexpr std::string_view kManagedDocumentStorePath = "/nosqlDatabases/ManagedDocuments";

enum class WithSecrets { kNo, kYes };

// The folders, databases and cloud stores that are registered with the server. Connection strings are kept encrypted.
class DataStoreRegistry {
 public:
  DataStoreRegistry(const ServerSite& site, RecordStore& records, ItemStore& items)
      : site_(site), records_(records), items_(items) {}

  // Makes the database and the object store that every server has, unless they are there, each with a portal item of
  // the administrator.
  HRESULT CreateManagedStores();
  HRESULT CreateManagedDocumentStore();
  HRESULT AddReplicatedDatabase(const std::string& database);

  // Gives `item` its ID and a portal item of `owner`. An item that asks to be managed is refused.
  HRESULT Register(JsonObject item, std::string_view owner, DataStoreItem& registered);
  // A key is an ID, a path or a name.
  HRESULT Unregister(std::string_view key);
  HRESULT Find(std::string_view key, WithSecrets secrets, DataStoreItem& item);
  HRESULT List(std::string_view parent_path, WithSecrets secrets, JsonArray& items);

  // For reading only: the server describes what a database holds, and leaves it as it was. A connection to a database
  // in a file is kept for the next request once it is released (`KeptDatabases`).
  HRESULT OpenDatabase(std::string_view key, std::shared_ptr<Workspace>& workspace);
  // The GeoPackage of a database's data store; S_FALSE, with no file, for a PostgreSQL database.
  HRESULT DatabaseFile(std::string_view key, FileSystemPath& file);

 private:
  HRESULT CreateManaged(std::string_view path, std::string_view type, JsonObject info);
  HRESULT GivePortalItem(std::string_view path);
  HRESULT Insert(JsonObject item);
  HRESULT FindStored(std::string_view key, JsonObject& stored);
  HRESULT Describe(const JsonObject& stored, WithSecrets secrets, DataStoreItem& item) const;

  const ServerSite& site_;
  RecordStore& records_;
  ItemStore& items_;
  KeptDatabases kept_;
};

}  // namespace zandrel::server
