#pragma once

#include <string>

#include "caching/jobs/service/service_name.h"
#include "platform/client/admin/server_admin.h"
#include "platform/client/cloud/cloud_storage_helper.h"
#include "platform/framework/diagnostics/gp_messages.h"

namespace zandrel {

// Where a new cache goes: a folder or a cloud store, which on a containerised server is one of its data stores.
// A cloud cache is put together in a staging folder that goes with this object.
class NewCacheLocation {
 public:
  // All three must outlive this object.
  NewCacheLocation(const ServerAdmin& admin, const ServerLogger& log, IGPMessages& messages)
      : admin_(admin), log_(log), messages_(messages) {}

  // `out_folder` is a cache directory. On a containerised server it is the ID of a data store, or empty for the
  // server's own.
  HRESULT ChooseDirectory(const std::string& out_folder);
  // Finds the service's folder in that directory. `view` is empty or names a folder within it; a cloud store has none.
  HRESULT PlaceService(const ServiceName& service, std::string_view view);
  // Connects to the cloud store, if the cache goes to one.
  HRESULT Connect(bool may_change_end_point);
  // The local folder for the files that describe the cache. `map_name` is empty for an image service.
  HRESULT OpenCacheFolder(std::string_view map_name, FileSystemPath& folder);
  // Sends that folder to the cloud store. Nothing to do for a cache on disk.
  HRESULT Upload() const;
  // Writes the properties by which the server and the other tools find the cache.
  void RecordIn(ServiceConfiguration& configuration) const;

  // The service's folder, or for a cloud store the staging folder.
  const FileSystemPath& SchemaLocation() const { return schema_location_; }

 private:
  bool IsTarrowind() const { return admin_.Connection().IsTarrowind(); }
  bool IsCloud() const;
  HRESULT ChooseManagedStore();
  HRESULT ChooseRegisteredStore();
  HRESULT CreateStagingFolder();
  HRESULT PlaceInDataStore();

  const ServerAdmin& admin_;
  const ServerLogger& log_;
  IGPMessages& messages_;

  std::string directory_;
  bool use_local_cache_dir_ = true;
  std::string folder_name_;
  FileSystemPath schema_location_;
  CacheUtils::CloudStorageHelper cloud_;

  // On a containerised server only.
  std::string store_id_;
  std::string path_in_store_;
  bool is_system_managed_ = true;
};

}  // namespace zandrel
