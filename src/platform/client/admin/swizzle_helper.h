#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/client/admin/server_admin.h"
#include "platform/mapping/definitions/data_store_helper.h"
#include "platform/mapping/definitions/sd_mapping.h"

namespace zandrel {

// Gives the process's data-store helper the folders and databases that are registered with the server: for each
// where the server has it, and where the publisher sees it ("clientPath", "clientConnectionString").
HRESULT LoadRegisteredDataStores(const ServerAdmin& admin);

// Computes where a connection of a service is to point, as the server sees the data. Swizzlers ask it, and decide
// themselves what to re-point. It reads the process's data-store helper, which must have been loaded first.
class SwizzleHelper {
 public:
  enum class Mode { kNone, kPublishing, kExternalizing };
  enum class ConnStringKind { kConnectionString = 0, kOleDb = 1, kFilePath = 2 };
  enum class DataStoreConnType { kNone, kShared, kReplicated, kDataStoreId, kInPackage };

  // Publishing from the definition that `mapping` has extracted: data that the definition holds points at its
  // extracted copy, data of registered stores at the server's place (or the store's ID).
  HRESULT InitForPublishing(const ServerAdmin& admin, ISDMapping* mapping);
  // Externalizing a running service: its enterprise-geodatabase connections become data-store-ID ones.
  HRESULT InitForExternalizing(const ServerAdmin& admin);

  Mode get_Mode() const { return mode_; }
  // Match a connection by the server's connection string of a store, rather than by the publisher's.
  void SetUseServerConnStringToMatch(bool use) { use_server_connection_string_ = use; }
  // Every database connection goes to this store.
  void SetBulkPubDatastoreId(std::string id) { bulk_store_id_ = std::move(id); }

  // S_OK with the new text when the connection is to be re-pointed, S_FALSE when it stays as it is.
  HRESULT GetSwizzledConnString(std::string_view text, ConnStringKind kind, std::string& swizzled,
                                DataStoreConnType* type = nullptr) const;
  // The same, by a layer's workspace factory type ("GVX", "OLE Database", "File Geodatabase", ...). A file-based
  // connection is "DATABASE=<path>" or "DB_CONNECTION_PROPERTIES=<path>", or the path itself, and gives a path.
  HRESULT GetSwizzledConnString(std::string_view text, std::string_view factory_type, std::string& swizzled,
                                DataStoreConnType* type = nullptr) const;

  // Whether data of this factory type lies in files, reached through a registered folder.
  static bool IsFileShare(std::string_view factory_type);
  // The registered databases, then folders, that the server keeps as replicas of the publisher's.
  HRESULT GetReplicatedStores(std::vector<RegisteredDataStore>& databases,
                              std::vector<RegisteredDataStore>& folders) const;

 private:
  HRESULT SwizzleDatabase(std::string_view text, std::string& swizzled, DataStoreConnType* type) const;
  HRESULT SwizzleOleDb(std::string_view text, std::string& swizzled, DataStoreConnType* type) const;
  HRESULT SwizzlePath(std::string_view text, std::string& swizzled, DataStoreConnType* type) const;
  // The extracted copy of a database that the definition holds; empty when it holds none.
  FileSystemPath InPackageCopy(std::string_view catalog_path_or_connection) const;

  Mode mode_ = Mode::kNone;
  ISDMapping* mapping_ = nullptr;
  bool use_server_connection_string_ = false;
  std::string bulk_store_id_;
};

}  // namespace zandrel
