#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/client/admin/data_store_item.h"
#include "platform/framework/data/property_set.h"
#include "platform/tiles/scheme/cache_info.h"
#include "publishing/cache/cached_service_owner.h"

namespace zandrel {

// Decides where the tile cache of a cached map or image service lies, whether an existing one is taken over, and lays
// out a new one before the service starts. The publisher embeds one, binds it with `Init` right after it is built,
// and calls it at fixed points of its pipeline (see each operation).
//
// On an ordinary server the cache lies below the configuration's "cacheDir", a folder or a registered cloud store
// ("/cloudStores/<name>"). On a containerised one it lies in a data store: the one that "CacheStoreId" names, or the
// server's managed object store; the configuration then gets "cacheStoreId" and "pathInCachedStore".
class CachedServiceHelper {
 public:
  CachedServiceHelper() = default;
  CachedServiceHelper(const CachedServiceHelper&) = delete;
  CachedServiceHelper& operator=(const CachedServiceHelper&) = delete;
  virtual ~CachedServiceHelper() = default;

  // Right after the publisher is built. The owner must outlive the helper's use.
  virtual void Init(CachedServiceOwner& owner) { owner_ = &owner; }

  // In the publisher's manifest step: whether the service is cached ("IsCached" is "true"), and where its cache goes.
  // S_FALSE when it is not cached.
  HRESULT CacheManifestValues();
  // After extraction, once the data has been re-pointed: makes the new cache, or prepares the existing one.
  HRESULT ProcessCache();
  // After the service was created: hands the definition's initialcachesettings.json to its item information. A
  // failure is only a warning to the publisher. S_FALSE on a containerised server, and when there is no such file.
  HRESULT QuelPushInitialCacheSettings();
  // After the service was created: starts making its first tiles, when the publish asks for it.
  virtual HRESULT QuelTriggerDefaultTileCreation() = 0;
  // When the creation of the service failed: deletes the cache folder that this publish made on disk or uploaded to a
  // store, so that it neither passes for an existing cache at the next publish of the name nor stands in the way of
  // the service that is put back. A folder that was there before stays.
  HRESULT RemoveNewCache();

  // What the publisher's pipeline asks when it replaces an existing service.
  bool IsCached() const { return is_cached_; }
  bool KeepsExistingCache() const { return keep_existing_cache_; }
  // The manifest's cache schema, once read.
  const std::optional<CacheInfo>& CacheSchema() const { return cache_schema_; }

  // The service's folder in a cache directory.
  virtual std::string GetServiceCacheFolderName() const = 0;

 protected:
  static constexpr char kCachingToolsService[] = "System/CachingTools";

  // Writes the skeleton of a new cache into `dir`, the service's folder.
  virtual HRESULT CreateCacheArtifacts(const FileSystemPath& dir) = 0;

  // A compact cache becomes one with its index inside its bundles.
  void MakeFormatCompactV2();
  static HRESULT CreateCacheStatusGdb(const FileSystemPath& folder);
  // Copies `local_folder` with all that is in it into the store's folder of caches, and deletes it.
  HRESULT MoveToCloudStoreImpl(const DataStoreItem& store, const FileSystemPath& local_folder);
  // Where the service's folder goes: the cache directory, or for a cloud store a new staging folder.
  HRESULT GetCacheRootFolder(FileSystemPath& folder);
  // A new folder below the scratch folder: "a" and a number from 1 to 10000.
  HRESULT MakeStagingFolder(FileSystemPath& folder) const;
  // The configuration's property, whatever the case of its name; empty when absent.
  std::string ConfigurationProperty(std::string_view name) const;
  void SetConfigurationProperty(std::string_view name, std::string_view value) const;

  CachedServiceOwner* owner_ = nullptr;
  bool is_cached_ = false;
  std::optional<CacheInfo> cache_schema_;
  bool orphan_cache_exists_ = false;
  bool keep_existing_cache_ = false;
  std::string cache_dir_;
  bool cache_dir_is_cloud_store_ref_ = false;
  std::optional<CachingInfo> caching_info_;
  FileSystemPath staging_root_;   // Of a cache made for a cloud store.
  FileSystemPath new_cache_dir_;  // The service's cache folder, when this publish made it.
  // The service's cache folder in a store, once this publish has begun to upload it there.
  std::optional<DataStoreItem> new_cache_store_;
  std::string new_cache_in_store_;

  // On a containerised server.
  struct TarrowindState {
    bool is_hosted = false;
    std::optional<DataStoreItem> target_store;
    std::string orphan_cache_path;

    bool TargetIsBlobStore() const;
  } tarw_;

 private:
  HRESULT QuelCacheManifestValues();
  HRESULT QuelProcessCache();
  HRESULT QuelSetUseLocalCacheDirFlag();
  HRESULT GetCachingToolsMachineCount(int& count) const;
  HRESULT FixOrphanCacheStorageInfo();
  HRESULT ReadCacheSchema();
  // Creates the service's cache folder, and remembers it when it was not there.
  HRESULT CreateServiceCacheFolder(const FileSystemPath& dir);
  // Before the cache goes up to `folder` of the store: remembers it when the store lacks it.
  void NoteNewCacheInStore(const DataStoreItem& store, const std::string& folder);

  HRESULT TarwCacheManifestValues();
  HRESULT TarwSetTargetStore();
  HRESULT TarwCheckForOrphanedCache();
  HRESULT TarwProcessCache();
  HRESULT TarwUpdateSvcConfigForOrphanCache();
  void TarwUpdateSvcConfig(std::string_view relative);
};

}  // namespace zandrel
