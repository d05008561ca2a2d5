#pragma once

#include <string>

#include "platform/framework/data/json.h"

namespace zandrel {

enum class DataStoreKind {
  kUnknown = -1,
  kFolder = 1,
  kEnterpriseDatabase = 3,
  kNoSql = 5,
  kCloudStore = 6,
  kObjectStore = 7,
};

// A folder, database or cloud store that is registered with a server.
struct DataStoreItem {
  JsonObject json;

  std::string Id() const { return json["id"].Text(); }
  std::string Path() const { return json["path"].Text(); }  // "/cloudStores/tiles"
  std::string Name() const;                                 // "tiles"
  DataStoreKind Kind() const;
  std::string Provider() const;
  std::string PortalItemId() const { return json["portalProperties"]["itemID"].Text(); }
  JsonObject Info() const { return json["info"].Members(); }
  // It may hold a secret.
  std::string ConnectionString() const { return json["info"]["connectionString"].Text(); }
  // Whether the server made the store for itself.
  bool IsManaged() const { return json["info"]["isManaged"].AsBool().value_or(false); }
};

}  // namespace zandrel
