#pragma once

#include <string>

#include "caching/jobs/service/service_name.h"
#include "platform/client/admin/server_admin.h"
#include "platform/client/cloud/cloud_storage_helper.h"
#include "platform/framework/diagnostics/gp_messages.h"

namespace zandrel {

// The files of a cache that is to be deleted. They go in two steps, so that a service is down only for as long as it
// takes to rename a folder.
class DoomedCache {
 public:
  // The logger and the messages must outlive this object.
  DoomedCache(ServiceName service, const ServerLogger& log, IGPMessages& messages)
      : service_(std::move(service)), log_(log), messages_(messages) {}

  // From the service's properties. `cache_path`, unless empty, replaces "cacheDir"; a containerised server uses
  // neither. The name and the properties may be the caller's own, so whatever would lead out of the service's folder is
  // refused.
  HRESULT Locate(const ServerAdmin& admin, const JsonObject& properties, const std::string& cache_path);
  bool IsInCloudStore() const;

  // Takes the cache from its place: one on disk is moved aside, and one in a cloud store is deleted.
  HRESULT Withdraw();
  // Deletes what was moved aside.
  HRESULT Discard() const;

 private:
  // How the cache of one type of service is named.
  struct Layout {
    std::string_view local_label;  // The two labels are for the log.
    std::string_view cloud_label;
    std::string local_folder;
    std::string cloud_parent;
    std::string cloud_directory;
  };

  static std::optional<Layout> LayoutOf(const ServiceName& service);
  HRESULT LocateInDataStore(const ServerAdmin& admin, const JsonObject& properties);
  HRESULT FindFolder();
  FileSystemPath SetAsideFolder() const;
  HRESULT MoveAside() const;
  HRESULT DeleteFromCloudStore() const;
  HRESULT DeleteCloudDirectory(CacheUtils::CloudStorageHelper& cloud) const;

  ServiceName service_;
  const ServerLogger& log_;
  IGPMessages& messages_;

  std::optional<Layout> layout_;  // Nothing for a type of service that has no cache.
  std::string root_;
  FileSystemPath folder_;
  std::string path_in_store_;  // Empty unless the server is containerised.
  bool is_managed_store_ = false;
};

}  // namespace zandrel
