#pragma once

#include <string>

#include "handlers/packages/tile_package_handler_base.h"
#include "platform/geometry/envelope.h"

namespace zandrel {

// Deploys a tile package (".tpk"), whose cache description the portal keeps beside the item: the tiling scheme
// "tilingservice.xml", the item information "iteminfo.xml" and the service description "mapserver.json" or
// "imageserver.json". They become the cache's conf.xml, conf.cdi and service description, and the bundles are copied
// by range. Not in the containerised deployment.
class TilePackageHandler : public TilePackageHandlerBase {
 public:
  using TilePackageHandlerBase::TilePackageHandlerBase;
  ~TilePackageHandler() override;

  HRESULT Init(const PortalHandlerInitParams& params) override;
  HRESULT MSExtractCacheIntoCacheFolder(const FileSystemPath& cache_folder, std::string& written) override;
  HRESULT MSCreateTileService(const std::string& service_name, const std::string& item_id,
                              const std::string& folder) override;
  HRESULT ISExtractCacheIntoCacheFolder(const FileSystemPath& cache_folder, std::string& written) override;
  HRESULT ISCreateTileService(const FileSystemPath& cache_folder, const std::string& service_name,
                              const std::string& item_id, const std::string& folder, std::string& out) override;

  HRESULT ParsePackageMetaDataFile(std::string& message);
  HRESULT MSDownloadPackageMetaData(const FileSystemPath& cache_folder, FileSystemPath& layers_path,
                                    FileSystemPath& all_layers_path);
  HRESULT ISDownloadPackageMetaData(const FileSystemPath& cache_folder, FileSystemPath& all_layers_path);
  HRESULT DownloadServiceDescription(const std::string& url);
  HRESULT DownloadTilingScheme(const std::string& url);
  // Logged under the tag of the download that asks for it.
  HRESULT DownloadItemExtent(const std::string& url, const ServerLogger& log);

  const JsonObject& ServiceDescription() const { return service_description_; }
  const Envelope& CacheExtent() const { return cache_extent_; }

 private:
  // The item's URL, "/" and the resource's path, with the token query of the data URL when it has one.
  std::string ItemResourceUrl(std::string_view relative_path) const;
  // The URL of the tiling scheme, and the item's extent and the service's description of `type` downloaded.
  HRESULT FormResourceUrls(std::string_view type, const ServerLogger& log, std::string& tiling_url);
  HRESULT Extract(TiledServiceKind kind, const FileSystemPath& cache_folder, std::string& written);
  // The tiling scheme's "tileInfo" and the cache's information, for a description that has none.
  HRESULT AddMapCacheInfo(JsonObject& contents);
  // The cache's configuration and extent, and the service's description, into the cloud store.
  HRESULT WriteDescriptionsToStore(TiledServiceKind kind, const std::string& description_name, const ServerLogger& log);

  Envelope cache_extent_;
  JsonObject service_description_;
  std::string tiling_scheme_;  // The bytes of tilingservice.xml.
};

}  // namespace zandrel
