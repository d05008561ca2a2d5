#pragma once

#include "datastores/extracted/extracted_cache_publisher.h"

namespace zandrel {

// A cached map or image service over an extracted tile cache: root.json, iteminfo.json, thumbnail.png and the tile
// folder. An elevation cache (root.json has "cacheType") becomes only an image service, any other only a map service.
class DSExtractedCacheTiledServicePublisherBase : public DSExtractedCacheServicePublisherBase {
 public:
  using DSExtractedCacheServicePublisherBase::DSExtractedCacheServicePublisherBase;

  HRESULT PublishService(const JsonObject& configuration, std::string_view server_folder, const JsonObject* options,
                         PublishResults& results) override;

 protected:
  // "MapServer" or "ImageServer".
  virtual std::string_view ServiceType() const = 0;
  // One text, separated by commas.
  virtual std::string_view TypeKeywords() const = 0;

 private:
  HRESULT GetInfoFiles();
  HRESULT SetConfigProperties(ServiceDraft& draft) const;
  HRESULT GetMinMaxScale(int min_lod, int max_lod, std::string& min_scale, std::string& max_scale) const;
  HRESULT PostProcess() const;

  JsonObject root_;
  JsonObject item_info_;
  std::string service_type_;  // As the request gives it.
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
