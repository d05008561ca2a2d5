#pragma once

#include "datastores/extracted/extracted_cache_publisher.h"

namespace zandrel {

// A vector tile service over an extracted vector tile cache: root.json, iteminfo.xml, thumbnail.png and the folder
// "tile" with a folder for each level, whose name ends with the level's two digits.
class DSExtractedCacheTiledVectorServicePublisher final : public DSExtractedCacheServicePublisherBase {
 public:
  using DSExtractedCacheServicePublisherBase::DSExtractedCacheServicePublisherBase;

  // The lowest and highest level among the level folders of a tile folder. E_FAIL when it has none, or is not there.
  static HRESULT GetLODsFromTileFolder(const CloudStore& cache, int& min_lod, int& max_lod);

 private:
  PublishLines Lines() const override;
  std::string_view ServiceType() const override { return "VectorTileServer"; }
  HRESULT GetInfoFiles() override;
  HRESULT SetConfigProperties(ServiceDraft& draft) const override;
  HRESULT GetMinMaxLODs(int& min_lod, int& max_lod) const;
  HRESULT PostProcess() const override;

  JsonObject root_;
  std::string item_info_;  // XML
};

}  // namespace zandrel
