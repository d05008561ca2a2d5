#pragma once

#include <string>
#include <vector>

#include "platform/client/admin/data_store_item.h"
#include "platform/client/admin/server_admin.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/framework/files/file_system_path.h"

// What lies at a path of a registered data store, and below it, as JSON text.
namespace zandrel {

// One entry of a catalog's answer.
struct DatastoreCatalogItem {
  std::string name;
  std::string type;
  std::string path;
  int64_t last_modified = -1;  // -1 when the store gives none.
  int64_t file_size = 0;
  bool is_elevation = false;
  std::string datastore_id;  // Not written when empty.
  std::vector<DatastoreCatalogItem> children;

  // "name", "type", "path", then "lastModified" unless unknown, "fileSize" unless the type has none, "cacheType"
  // "Elevation" for an elevation cache, "datastoreId" unless empty and "children" unless there are none.
  JsonObject ToJson() const;
};
using DatastoreObject = DatastoreCatalogItem;

// How a describe goes; every member is a boolean of the options' JSON object.
struct DescribeOptions {
  bool only_fs_datasets = false;   // "onlyFSDatasets": leave out what a hosted feature service cannot hold.
  bool recursive = false;          // "recursive": list what feature datasets hold.
  bool update_item_cache = false;  // "updateDatastoreItemCache": keep the answer as the item's "datasetCache.json".
  bool report_progress = true;     // "reportProgress"

  // The first three are set only by a member that is true; "reportProgress" takes the member's value.
  void Read(const JsonObject* options);
};

// The base of the catalogs of file shares, databases and cloud stores. It serves one request, keeps its own copy of the
// message sink, and borrows the item and the ID, which outlive it.
class DatastoreCatalog {
 public:
  DatastoreCatalog(ServerMsgMgr messages, FileSystemPath scratch_folder, ServerAdmin admin, const DataStoreItem& item,
                   const std::string& datastore_id)
      : messages_(std::move(messages)),
        scratch_folder_(std::move(scratch_folder)),
        admin_(std::move(admin)),
        item_(item),
        datastore_id_(datastore_id) {}
  virtual ~DatastoreCatalog() = default;

  // What lies at `path`, which the caller says is of `type`. On failure the user has had a message, and the thread's
  // error description says why.
  virtual HRESULT Describe(std::string_view path, std::string_view type, const JsonObject* options,
                           std::string& text) = 0;

 protected:
  // Error 623 with `argument`, and E_FAIL.
  HRESULT Refuse(std::string_view argument) const;

  const ServerMsgMgr messages_;
  FileSystemPath scratch_folder_;
  ServerAdmin admin_;
  const DataStoreItem& item_;
  const std::string& datastore_id_;
};

}  // namespace zandrel
