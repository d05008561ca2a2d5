#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "caching/jobs/service/service_cache.h"

namespace zandrel {

// The raster cache that is exported: in a folder of the server, in a cloud store or on a web tile server. The folders
// of the latter two are those of a local copy of their configuration, which lasts as long as the service object.
class ExportSource {
 public:
  // The service must have read its configuration. Both arguments must outlive this object.
  ExportSource(ServiceCache& service, IGPMessages& messages) : service_(service), messages_(messages) {}

  // A package needs the service's legend and layers too. A remote cache must be compact.
  HRESULT Open(bool for_package);

  const ServiceCache& Service() const { return service_; }
  const CacheInfo& Cache() const { return cache_; }
  bool IsMapService() const { return !service_.Name().IsImageService(); }
  // Of the map; an image service's own name stands in. May be empty.
  const std::string& MapName() const { return map_name_; }

  // The service's REST resources.
  const JsonObject& Description() const { return description_; }
  const std::optional<JsonObject>& Legend() const { return legend_; }
  const std::optional<JsonObject>& Layers() const { return layers_; }

  bool IsCloudStore() const { return service_.IsCloudStore(); }
  bool IsWebTileServer() const { return !web_cache_url_.empty(); }
  bool IsRemote() const { return IsCloudStore() || IsWebTileServer(); }
  // Whether the cache has root.json and "tile", directly in the service's folder.
  bool IsTpkxStyle() const { return is_tpkx_style_; }

  const FileSystemPath& StagingFolder() const { return service_.Cloud().GetDefaultLocation(); }
  const FileSystemPath& ServiceFolder() const { return service_folder_; }
  const FileSystemPath& CacheFolder() const { return cache_folder_; }
  // Holds the level folders. Of a remote cache, it holds nothing.
  FileSystemPath TilesFolder() const;
  // The "mapserver.json" that the cache may have.
  FileSystemPath DescriptionFile() const { return service_folder_ / "mapserver.json"; }
  const std::string& WebCacheUrl() const { return web_cache_url_; }

  // A web tile server cannot be asked, and is taken to have every level and every bundle.
  bool HasLevel(int level) const;
  HRESULT HasBundle(int level, std::string_view name, bool& exists) const;
  // Fetches a file of a remote cache, such as "_alllayers/L05/R0000C0000.bundle".
  HRESULT Download(std::string_view name, const FileSystemPath& file) const;

 private:
  HRESULT ReadDescriptions(bool for_package);
  HRESULT StageFromCloudStore();
  HRESULT StageFromWebTileServer(std::string_view base_url);
  HRESULT ReadCache();
  // The folder between the service's and conf.xml.
  std::string MapFolder() const { return IsMapService() ? map_name_ : ""; }

  ServiceCache& service_;
  IGPMessages& messages_;

  JsonObject description_;
  std::optional<JsonObject> legend_;
  std::optional<JsonObject> layers_;
  std::string map_name_;
  std::string web_cache_url_;
  bool is_tpkx_style_ = false;
  FileSystemPath service_folder_;
  FileSystemPath cache_folder_;
  CacheInfo cache_;
};

// A REST resource of the service: its root, or one such as "/layers". A failure is told and logged.
HRESULT ReadServiceResource(const ServiceCache& service, std::string_view path, IGPMessages& messages,
                            JsonObject& resource);

// "tile" or "_alllayers".
std::string_view TilesFolderName(bool is_tpkx_style);

}  // namespace zandrel
