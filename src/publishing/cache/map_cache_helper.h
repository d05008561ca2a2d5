#pragma once

#include <string>

#include "platform/geometry/envelope.h"
#include "publishing/cache/cached_service_helper.h"

namespace zandrel {

// The cache helper of a map service. Its cache lies in `<cache directory>/<Folder>_<Name>/<map name>/`; a hosted one
// also gets the service's description as mapserver.json in `<Folder>_<Name>/`.
class CachedServiceHelperMap final : public CachedServiceHelper {
 public:
  // After the service was created and started, from the publisher's after-creation step: submits ManageMapCacheTiles
  // with RECREATE_ALL_TILES to System/CachingTools for the levels and area of the manifest's caching information, when
  // the publish asks for an initial cache of a new cache. It does not wait for the tiles. S_FALSE on a containerised
  // server; S_OK when there is nothing to do.
  HRESULT QuelTriggerDefaultTileCreation() override;

  // "Roads" in the root, "City_Roads" in the folder City.
  std::string GetServiceCacheFolderName() const override;

  const Envelope& CacheExtent() const { return cache_extent_; }

 private:
  HRESULT CreateCacheArtifacts(const FileSystemPath& dir) override;
  HRESULT GetMapInfoForCaching();
  HRESULT OpenMapDocument(const FileSystemPath& path);
  HRESULT ProcessMapServerJson(const FileSystemPath& dir);
  HRESULT FixCacheMapServerJson(const FileSystemPath& path) const;

  std::string map_name_;
  Envelope cache_extent_;
  Envelope default_cache_extent_;
};

}  // namespace zandrel
