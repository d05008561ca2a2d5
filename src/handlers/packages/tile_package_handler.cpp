#include "handlers/packages/tile_package_handler.h"

#include "handlers/packages/range_table_reader.h"
#include "module/cache/tile_info.h"
#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"
#include "platform/tiles/packages/item_info_file.h"
#include "platform/tiles/scheme/wmts_scale.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"
#include "portal/names.h"
#include "portal/publishing/json_files.h"

namespace zandrel {

TilePackageHandler::~TilePackageHandler() = default;

HRESULT TilePackageHandler::Init(const PortalHandlerInitParams& params) {
  static constexpr ServerLogger log("TilePackageHandler::Init");
  RETURN_IF_FAILED(TilePackageHandlerBase::Init(params));
  if (is_tarrowind_) {
    log.Error("Publishing of tpk as a hosted tile layer is not supported.");
    return Fail(E_FAIL, "Publishing of tpk as a hosted tile layer is not supported.");
  }
  return PackageDeployment::ReadRangeTable([&](std::string& message) { return ParsePackageMetaDataFile(message); },
                                           log);
}

HRESULT TilePackageHandler::ParsePackageMetaDataFile(std::string& message) {
  // Every record is a bundle, and each counts. Its name is the level folder and the bundle file, and what follows
  // them is not read. A name without a "/" gives no bundle file: its bytes are then due at the level folder's own
  // path, where the download fails if that is a folder.
  const auto take = [&](const RangeRecord& record, size_t, std::string&) -> HRESULT {
    const std::vector<std::string> parts = Split(record.name, '/');
    // The offset is that of the bundle's first byte already.
    AddBundle(NthPart(parts, 0), NthPart(parts, 1), {record.offset, record.length}, record.name);
    return S_OK;
  };
  constexpr RangeTableRules kRules{
      .messages = {.no_folder = "Failed to open package metadata.",
                   .unopenable = "Failed to open table.",
                   .unreadable = "Failed to obtain a cursor for reading rows from table."}};
  return RangeTableReader(kRules).Read(pkg_metadata_path_, take, message);
}

std::string TilePackageHandler::ItemResourceUrl(std::string_view relative_path) const {
  constexpr std::string_view kData = "data";
  std::string url = package_data_url_;
  std::string token;
  if (const size_t query = url.find("?token="); query != std::string::npos) {
    token = url.substr(query);
    url.resize(query);
  }
  if (url.empty() || relative_path.empty() || !url.ends_with(kData)) return {};
  url.resize(url.size() - kData.size());
  return url + std::string(relative_path) + token;
}

HRESULT TilePackageHandler::FormResourceUrls(std::string_view type, const ServerLogger& log, std::string& tiling_url) {
  tiling_url = ItemResourceUrl("info/tilingservice.xml");
  if (tiling_url.empty()) return Fail(E_FAIL, "Unable to formulate URL to obtain tilingservice.xml.");
  const std::string item_url = ItemResourceUrl("info/iteminfo.xml");
  if (item_url.empty()) {
    log.Error("Unable to formulate URL to obtain iteminfo.xml.");
    return E_FAIL;
  }
  RETURN_IF_FAILED(DownloadItemExtent(item_url, log));
  const bool is_map = type == ServiceType::kMapServer;
  const std::string description_url = ItemResourceUrl(is_map ? "info/servicedescriptions/mapserver/mapserver.json"
                                                             : "info/servicedescriptions/imageserver/imageserver.json");
  if (description_url.empty()) {
    return Fail(E_FAIL, "{}",
                is_map ? "Unable to formulate URL to obtain mapserver.json."
                       : "Unable to formulate URL to obtain imageserver.json.");
  }
  return DownloadServiceDescription(description_url);
}

HRESULT TilePackageHandler::DownloadServiceDescription(const std::string& url) {
  std::string bytes;
  if (http_request_ == nullptr || FAILED(http_request_->GetBytes(url, bytes))) {
    return Fail(E_FAIL, "Http GET failed: {}", UrlWithoutSecrets(url));
  }
  JsonObject description;
  if (FAILED(JsonObject::Parse(bytes, description))) {
    return Fail(E_FAIL, "Failed to convert downloaded {} to JSON", UrlWithoutSecrets(url));
  }
  service_description_ = description;
  return S_OK;
}

HRESULT TilePackageHandler::DownloadTilingScheme(const std::string& url) {
  std::string bytes;
  if (http_request_ == nullptr || FAILED(http_request_->GetBytes(url, bytes))) {
    return Fail(E_FAIL, "Http GET failed: {}", UrlWithoutSecrets(url));
  }
  // It must be a tiling scheme that a cache can be read by.
  const FileSystemPath check = work_folder_ / "tilingservice.xml";
  CacheInfo cache;
  if (FAILED(check.Write(bytes)) || FAILED(CacheUtils::ReadCacheConfiguration(check, cache))) {
    return Fail(E_FAIL, "Failed to convert downloaded {} to conf.xml", UrlWithoutSecrets(url));
  }
  tiling_scheme_ = std::move(bytes);
  return S_OK;
}

HRESULT TilePackageHandler::DownloadItemExtent(const std::string& url, const ServerLogger& log) {
  std::string bytes;
  if (http_request_ == nullptr || FAILED(http_request_->GetBytes(url, bytes))) {
    log.Error("Http GET failed: {}", UrlWithoutSecrets(url));
    return Fail(E_FAIL, "Http GET failed: {}", UrlWithoutSecrets(url));
  }
  const FileSystemPath file = work_folder_ / "iteminfo.xml";
  if (FAILED(file.Write(bytes))) {
    log.Error("Failed to convert downloaded {} to iteminfo.xml", UrlWithoutSecrets(url));
    return Fail(E_FAIL, "Failed to convert downloaded {} to iteminfo.xml", UrlWithoutSecrets(url));
  }
  // Item information that cannot be read gives an empty extent, as a new item's has.
  ItemInfo info;
  if (FAILED(ReadItemInfoFile(file, info))) {
    info = {};
    ClearErrorInfo();
  }
  cache_extent_ = info.extent;
  cache_extent_.spatial_reference = SpatialReference::Wgs84();
  return S_OK;
}

HRESULT TilePackageHandler::MSDownloadPackageMetaData(const FileSystemPath& cache_folder, FileSystemPath& layers_path,
                                                      FileSystemPath& all_layers_path) {
  static constexpr ServerLogger log("TilePackageHandler::MSDownloadPackageMetaData");
  const ScopedMethodLogger scope(log);
  std::string tiling_url;
  RETURN_IF_FAILED(FormResourceUrls(ServiceType::kMapServer, log, tiling_url));
  RETURN_IF_FAILED(DownloadTilingScheme(tiling_url));
  // The map's name becomes a folder of the cache.
  const std::string map_name = service_description_["contents"]["mapName"].Text();
  if (!FileSystemPath::IsPlainName(map_name)) {
    return Fail(E_FAIL, "The package's map name '{}' is no plain name for a folder.", FirstCharacters(map_name, 200));
  }
  if (IsCloudStore()) {
    layers_path = FileSystemPath(Store()->CurrentPath()) / map_name;
    IgnoreFailure(Store()->MakeDirectory(map_name));
    RETURN_IF_FAILED(ChangeStoreDirectory(map_name));
    IgnoreFailure(Store()->MakeDirectory(CacheUtils::kAllLayersFolder));
    RETURN_IF_FAILED(ChangeStoreDirectory(CacheUtils::kAllLayersFolder));
    all_layers_path = FileSystemPath(Store()->CurrentPath());
    ClearErrorInfo();
    return S_OK;
  }
  layers_path = cache_folder / map_name;
  all_layers_path = layers_path / CacheUtils::kAllLayersFolder;
  RETURN_IF_FAILED(all_layers_path.CreateDirectories());
  RETURN_IF_FAILED((layers_path / CacheUtils::kConfigurationFile).Write(tiling_scheme_));
  if (const HRESULT hr = CacheUtils::WriteCacheExtent(layers_path / CacheUtils::kExtentFile, cache_extent_);
      FAILED(hr)) {
    log.Error("Unable to generate conf.cdi.");
    return hr;
  }
  return S_OK;
}

HRESULT TilePackageHandler::ISDownloadPackageMetaData(const FileSystemPath& cache_folder,
                                                      FileSystemPath& all_layers_path) {
  static constexpr ServerLogger log("TilePackageHandler::ISDownloadPackageMetaData");
  const ScopedMethodLogger scope(log);
  std::string tiling_url;
  RETURN_IF_FAILED(FormResourceUrls(ServiceType::kImageServer, log, tiling_url));
  RETURN_IF_FAILED(DownloadTilingScheme(tiling_url));
  if (IsCloudStore()) {
    IgnoreFailure(Store()->MakeDirectory(CacheUtils::kAllLayersFolder));
    RETURN_IF_FAILED(ChangeStoreDirectory(CacheUtils::kAllLayersFolder));
    all_layers_path = FileSystemPath(Store()->CurrentPath());
    ClearErrorInfo();
    return S_OK;
  }
  all_layers_path = cache_folder / CacheUtils::kAllLayersFolder;
  RETURN_IF_FAILED(all_layers_path.CreateDirectories());
  // An image service's description of its cache lies beside "_alllayers".
  RETURN_IF_FAILED((cache_folder / CacheUtils::kConfigurationFile).Write(tiling_scheme_));
  if (const HRESULT hr = CacheUtils::WriteCacheExtent(cache_folder / CacheUtils::kExtentFile, cache_extent_);
      FAILED(hr)) {
    log.Error("Unable to generate conf.cdi.");
    return hr;
  }
  return S_OK;
}

HRESULT TilePackageHandler::MSExtractCacheIntoCacheFolder(const FileSystemPath& cache_folder, std::string& written) {
  return Extract(TiledServiceKind::kMap, cache_folder, written);
}

HRESULT TilePackageHandler::ISExtractCacheIntoCacheFolder(const FileSystemPath& cache_folder, std::string& written) {
  return Extract(TiledServiceKind::kImage, cache_folder, written);
}

HRESULT TilePackageHandler::Extract(TiledServiceKind kind, const FileSystemPath& cache_folder, std::string& written) {
  const bool is_map = kind == TiledServiceKind::kMap;
  static constexpr ServerLogger map_log("TilePackageHandler::MSExtractCacheIntoCacheFolder");
  static constexpr ServerLogger image_log("TilePackageHandler::ISExtractCacheIntoCacheFolder");
  const ServerLogger& log = is_map ? map_log : image_log;
  if (cache_folder.IsEmpty()) return E_INVALIDARG;
  FileSystemPath layers_path;
  FileSystemPath all_layers_path;
  RETURN_IF_FAILED(is_map ? MSDownloadPackageMetaData(cache_folder, layers_path, all_layers_path)
                          : ISDownloadPackageMetaData(cache_folder, all_layers_path));
  CreateLevelFolders(all_layers_path);
  RETURN_IF_FAILED(BatchDownloadBunldes(all_layers_path));

  JsonObject contents = service_description_["contents"].Members();
  if (!service_description_["contents"].AsObject()) {
    service_description_.Set("contents", contents);
  }
  if (is_map && !contents["tileInfo"].AsObject()) RETURN_IF_FAILED(AddMapCacheInfo(contents));
  contents.Remove("capabilities");
  contents.Set("capabilities", is_map ? "Map, TilesOnly" : "Image,TilesOnly");
  contents.Remove("minLOD");
  contents.Remove("maxLOD");
  if (min_level_ >= 0) contents.Set("minLOD", min_level_);
  if (max_level_ >= 0) contents.Set("maxLOD", max_level_);

  const std::string description_name = is_map ? "mapserver.json" : "imageserver.json";
  if (!IsCloudStore()) {
    const FileSystemPath file = cache_folder / description_name;
    RETURN_IF_FAILED(PortalUtils::JsonToFile(service_description_, file));
    written = file.Text();
    return S_OK;
  }
  return WriteDescriptionsToStore(kind, description_name, log);
}

HRESULT TilePackageHandler::AddMapCacheInfo(JsonObject& contents) {
  CacheInfo cache;
  RETURN_IF_FAILED(CacheUtils::ReadCacheConfiguration(work_folder_ / "tilingservice.xml", cache));
  JsonObject tile_info;
  JsonObject storage;
  ZandrelHelper::TileCacheInfoToJSON(cache, tile_info, storage);
  JsonObject cache_info{{"tileInfo", tile_info}, {"storageInfo", storage["storageInfo"]}};
  cache_info.Set("wmtsScaleFactor", MapServiceHelpers::ResolutionToScaleFactorForWMTS(
                                        cache.tiling.spatial_reference, MapServiceHelpers::kWmtsDpi, false));
  contents.Set("tileInfo", tile_info);
  contents.Remove("singleFusedMapCache");
  contents.Set("singleFusedMapCache", true);
  // A description without "resourceInfo" gets one.
  if (!service_description_["resourceInfo"].AsObject()) service_description_.Set("resourceInfo", JsonObject{});
  service_description_["resourceInfo"].Members().Set("cacheInfo", cache_info);
  return S_OK;
}

HRESULT TilePackageHandler::WriteDescriptionsToStore(TiledServiceKind kind, const std::string& description_name,
                                                     const ServerLogger& log) {
  // The store stands in "_alllayers": the cache's description goes one folder up, the service's beside the layers.
  RETURN_IF_FAILED(ChangeStoreDirectory(".."));
  // The extent's XML is made through a file of the work folder, which the store then takes as the object.
  const FileSystemPath extent_file = work_folder_ / CacheUtils::kExtentFile;
  std::string extent;
  if (HRESULT hr = CacheUtils::WriteCacheExtent(extent_file, cache_extent_);
      FAILED(hr) || FAILED(hr = extent_file.Read(extent))) {
    log.Error("Conversion from {} to stream failed.", CacheUtils::kExtentFile);
    return hr;
  }
  for (const auto& [name, bytes] :
       {std::pair<std::string_view, const std::string&>{CacheUtils::kConfigurationFile, tiling_scheme_},
        {CacheUtils::kExtentFile, extent}}) {
    if (const HRESULT hr = Store()->Write(name, bytes); FAILED(hr)) {
      log.Error("Raster Cloud Storage Write failed for {}", name);
      return hr;
    }
  }
  if (kind == TiledServiceKind::kMap) RETURN_IF_FAILED(ChangeStoreDirectory(".."));
  return PackageDeployment::WriteJsonToStore(*Store(), description_name, service_description_, log);
}

HRESULT TilePackageHandler::MSCreateTileService(const std::string& service_name, const std::string& item_id,
                                                const std::string& folder) {
  static constexpr ServerLogger log("TilePackageHandler::MSCreateTileService");
  RETURN_IF_FAILED(BuildMapServiceConfiguration(service_name, item_id));
  service_config_.Set("provider", is_tarrowind_ ? "Tiles" : "Corvane11");
  service_config_.Set("capabilities", "TilesOnly");
  SetServiceScalesAndLevels(min_scale_, max_scale_);
  return CreateConfiguredService(folder, false, log);
}

HRESULT TilePackageHandler::ISCreateTileService(const FileSystemPath& cache_folder, const std::string& service_name,
                                                const std::string& item_id, const std::string& folder, std::string&) {
  static constexpr ServerLogger log("TilePackageHandler::ISCreateTileService");
  RETURN_IF_FAILED(BuildImageServiceConfiguration(service_name, item_id, cache_folder));
  const JsonValue contents = service_description_["contents"];
  const std::optional<double> min_scale = contents["minScale"].AsDouble();
  const std::optional<double> max_scale = contents["maxScale"].AsDouble();
  if (!contents.AsObject() || !min_scale || !max_scale) {
    return Fail(E_FAIL, "The image service description of the package has no \"minScale\" and \"maxScale\".");
  }
  SetServiceScalesAndLevels(*min_scale, *max_scale);
  return CreateConfiguredService(folder, false, log);
}

}  // namespace zandrel
