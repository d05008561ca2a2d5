#pragma once

#include <string>

#include "platform/framework/data/property_set.h"
#include "platform/geometry/envelope.h"
#include "publishing/cache/cached_service_helper.h"

namespace zandrel {

// The cache helper of an image service. Its cache lies in `<cache directory>/<Folder>/<Name>_ImageServer/`. An
// elevation cache (LERC tiles) records the statistics of the service's raster in conf.properties.
class CachedServiceHelperImage final : public CachedServiceHelper {
 public:
  // Image services get no first tiles from the publish: always S_FALSE.
  HRESULT QuelTriggerDefaultTileCreation() override { return S_FALSE; }

  // "Elev_ImageServer" in the root, "City/Elev_ImageServer" in the folder City.
  std::string GetServiceCacheFolderName() const override;

  // The keyword that marks the portal item of an elevation cache: "Elevation 3D Layer".
  static constexpr char kElevationKeyword[] = "Elevation 3D Layer";
  bool IsElevationCache() const;

 private:
  HRESULT CreateCacheArtifacts(const FileSystemPath& dir) override;
  HRESULT GetServiceExtent(Envelope& extent) const;
  HRESULT GetCacheExtent(Envelope& extent) const;
  HRESULT GetElevationProperties(PropertySet& properties) const;
};

}  // namespace zandrel
