#pragma once

#include "datastores/extracted/extracted_cache_publisher.h"

namespace zandrel {

// A scene service over an extracted scene layer cache, whose layer definition is gzipped JSON: "3dSceneLayer.json.gz"
// or "layer.json.gz" in a file share, and "0", "3dSceneLayer.json.gz" or "layer" in a cloud store.
class DSExtractedCacheSceneServicePublisher final : public DSExtractedCacheServicePublisherBase {
 public:
  using DSExtractedCacheServicePublisherBase::DSExtractedCacheServicePublisherBase;

  // The extent of a layer definition, in `reference`: a building's "fullExtent", or any other layer's "store"
  // "extent", [xmin, ymin, xmax, ymax] or [[xmin, ymin], [xmax, ymax]]. E_FAIL when a coordinate is missing.
  static HRESULT GetLayerExtent(const JsonObject& definition, const SpatialReference& reference, Envelope& extent);

 private:
  PublishLines Lines() const override;
  std::string_view ServiceType() const override { return "SceneServer"; }
  HRESULT GetInfoFiles() override;
  HRESULT GetSceneLayerDef(JsonObject& definition) const;
  HRESULT SetConfigProperties(ServiceDraft& draft) const override;
  HRESULT PostProcess() const override;
};

}  // namespace zandrel
