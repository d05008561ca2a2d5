#pragma once

#include "datastores/extracted/extracted_cache_publisher.h"

namespace zandrel {

// A cached map or image service over an extracted tile cache: root.json, iteminfo.json, thumbnail.png and the tile
// folder. An elevation cache (root.json has "cacheType") becomes only an image service, any other only a map service.
class DSExtractedCacheTiledServicePublisherBase : public DSExtractedCacheServicePublisherBase {
 public:
  using DSExtractedCacheServicePublisherBase::DSExtractedCacheServicePublisherBase;

 protected:
  // One text, separated by commas.
  virtual std::string_view TypeKeywords() const = 0;

 private:
  PublishLines Lines() const final;
  HRESULT GetInfoFiles() final;
  HRESULT SetConfigProperties(ServiceDraft& draft) const final;
  HRESULT GetMinMaxScale(int min_lod, int max_lod, std::string& min_scale, std::string& max_scale) const;
  HRESULT PostProcess() const final;

  JsonObject root_;
  JsonObject item_info_;
};

class DSExtractedCacheTiledMapServicePublisher final : public DSExtractedCacheTiledServicePublisherBase {
 public:
  using DSExtractedCacheTiledServicePublisherBase::DSExtractedCacheTiledServicePublisherBase;

 private:
  std::string_view ServiceType() const override { return "MapServer"; }
  std::string_view TypeKeywords() const override {
    return "ExtractedCache,Data,Service,Map Service,Tolvar Server,WMTS,Hosted Service,Tiled";
  }
};

class DSExtractedCacheTiledImageServicePublisher final : public DSExtractedCacheTiledServicePublisherBase {
 public:
  using DSExtractedCacheTiledServicePublisherBase::DSExtractedCacheTiledServicePublisherBase;

 private:
  std::string_view ServiceType() const override { return "ImageServer"; }
  std::string_view TypeKeywords() const override {
    return "Data, Service, Image Service, Tolvar Server, Elevation 3D Layer, Hosted Service, Hosted Server "
           "ImageService, ExtractedCache";
  }
};

// The levels that root.json's tiling scheme gives the scales of.
HRESULT GetLodScaleFromRootJson(const JsonObject& root, int min_lod, int max_lod, std::string& min_scale,
                                std::string& max_scale);

}  // namespace zandrel
