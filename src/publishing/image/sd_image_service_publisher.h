#pragma once

#include <string>

#include "publishing/cache/image_cache_helper.h"
#include "publishing/cache/publisher_cache_owner.h"
#include "publishing/pipeline/sd_publisher.h"

namespace zandrel {

// The publisher of image services. Its data is a raster file that travels in the definition or stays where the
// server reaches it; tables of file geodatabases that travel with it are copied into the managed database. Mosaic
// datasets and rasters inside geodatabases are refused (E_NOTIMPL). A cached service's tiles are laid out by its cache
// helper; on a containerised server the extracted definition goes to the managed object store, and "path" points
// there.
class SDImageServicePublisher final : public SDPublisher {
 public:
  SDImageServicePublisher(ServerMsgMgr* msg_mgr, ServerConnection connection, FileSystemPath work_folder);
  ~SDImageServicePublisher() override;

  HRESULT DoCacheManifestValues() override;
  HRESULT DoGetManagedStores() override;
  HRESULT DoAfterSDExtraction() override;
  HRESULT DoUpdateGisResPathForTarrowind(ServiceConfiguration& configuration) override;
  HRESULT DoAfterCreateService() override;
  HRESULT DoUpdateItemInfo(TypeKeywordSet& keywords) override;
  HRESULT DoReleaseServiceObjects() override;
  HRESULT DoDeleteInputFolderData(const FileSystemPath& folder) override;
  bool DoIsCached() override { return cache_helper_.IsCached(); }
  bool DoIsCachedKeepingExistingCache() override {
    return cache_helper_.IsCached() && cache_helper_.KeepsExistingCache();
  }
  bool DoKeepsExistingCache() override { return cache_helper_.KeepsExistingCache(); }

  const CachedServiceHelperImage& CacheHelper() const { return cache_helper_; }

 private:
  HRESULT RefuseUnsupportedData();
  HRESULT SwizzleForPublishing();
  HRESULT ProcessDatabases();
  HRESULT CopyDatabase(ISDDatabaseMapping& mapping);
  HRESULT SwizzleService();
  // Where the extracted definition lies in the managed object store: "/cloudStores/<store>/tolvarcache/<folder>".
  HRESULT UploadExtractedFolderToTarrowindObjectStore(std::string& store_folder);
  // The service's folder among the caches of a store: "[<folder>/]<name>_ImageServer".
  std::string GetCloudCacheFolderName() const;
  static bool IsDatasetInWorkspace(std::string_view path);

  PublisherCacheOwner cache_owner_;
  CachedServiceHelperImage cache_helper_;
};

}  // namespace zandrel
