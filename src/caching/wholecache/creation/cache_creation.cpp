#include "caching/wholecache/creation/cache_creation.h"

#include <algorithm>
#include <tuple>

#include "caching/jobs/master/job_errors.h"
#include "caching/jobs/master/level_selection.h"
#include "caching/jobs/master/run_records.h"
#include "caching/wholecache/creation/new_cache_location.h"
#include "caching/wholecache/hosting_server.h"
#include "caching/wholecache/service_data.h"
#include "module/hosting/server_objects.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/document/map_document.h"
#include "platform/raster/raster_dataset.h"
#include "platform/tiles/status/status_tables.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_schema.h"

namespace zandrel {
namespace {

constexpr std::string_view kTag = "GPServerCachingCreateMapCache::Execute";
constexpr ServerLogger kLog(kTag, {.detail = LogCode{25700}});
constexpr ServerLogger kServiceLog(kTag, {.error = LogCode{25702}});  // For what goes wrong with the service itself.

constexpr char kElevationKeyword[] = "Elevation 3D Layer";

// What a client needs to draw elevation tiles, taken from the first band.
HRESULT DescribeElevation(const FileSystemPath& path, PropertySet& properties) {
  RasterDataset raster;
  RETURN_IF_FAILED(raster.Open(path));
  RasterStatistics band;
  RETURN_IF_FAILED(raster.ComputeStatistics(0, band));

  properties.Set("pixelType", RasterUtil::ConvertPixelType(raster.Info().pixel_type));
  properties.Set("statistics", JsonObject{{"min", band.minimum},
                                          {"max", band.maximum},
                                          {"mean", band.mean},
                                          {"standardDeviation", band.standard_deviation}});
  if (band.histogram.empty()) return S_OK;
  JsonArray counts;
  for (const int64_t count : band.histogram) counts.Add(count);
  properties.Set("histogram", JsonObject{{"min", band.minimum}, {"max", band.maximum}, {"counts", counts}});
  return S_OK;
}

HRESULT RequireMap(const FileSystemPath& path, std::string_view map_name) {
  MapDocument document;
  RETURN_IF_FAILED(MapDocument::Load(path, document));
  return document.FindMap(map_name) ? S_OK : Fail(E_FAIL, "'{}' has no map '{}'.", path.Text(), map_name);
}

// A cache may be created anew over its own tiles, but not over tiles that would then be served at the wrong place or
// no longer be found.
HRESULT CheckStoredTilesFit(const FileSystemPath& folder, const CacheInfo& cache) {
  CacheInfo old;
  if (FAILED(CacheUtils::ReadCacheFolder(folder, old))) return S_OK;

  const auto layout = [](const CacheInfo& of) {
    return std::tuple(of.tiling.origin, of.tiling.tile_width, of.tiling.tile_height, of.tiling.dpi,
                      of.storage.IsCompact(), of.storage.BundleSize(), ToUpper(of.image.format));
  };
  for (const LODInfo& stored : LevelsWithFolder(old.tiling.lods, folder)) {
    const LODInfo* kept = cache.tiling.FindScale(stored.scale);
    if (kept && kept->level == stored.level && layout(old) == layout(cache)) continue;
    return Fail(E_FAIL, "'{}' holds tiles of another tiling scheme or format. Delete that cache first.", folder.Text());
  }
  return S_OK;
}

HRESULT LogServiceFailure(HRESULT hr, std::string_view text) {
  if (FAILED(hr)) kServiceLog.Error("{}", text);
  return hr;
}

class CacheCreation {
 public:
  CacheCreation(const CacheCreationRequest& request, IGPMessages& messages)
      : request_(request), messages_(messages), cache_(request.cache) {}

  HRESULT Run() {
    RETURN_IF_FAILED(ReadServiceName());
    RETURN_IF_FAILED(ConnectToHostingServer(&messages_, admin_));
    RETURN_IF_FAILED(location_.ChooseDirectory(request_.out_folder));
    RETURN_IF_FAILED(FindData());
    RETURN_IF_FAILED(location_.PlaceService(name_, view_));
    RETURN_IF_FAILED(OpenService());
    RETURN_IF_FAILED(PrepareSchema());
    RETURN_IF_FAILED(CheckStoredTilesFit(cache_folder_, cache_));
    RETURN_IF_FAILED(WriteSchema());
    RETURN_IF_FAILED(SwitchServiceToCached());
    return IsLercFormat(cache_.image.format) ? MarkAsElevation() : S_OK;
  }

 private:
  HRESULT ReadServiceName() {
    std::vector<std::string> parts = Split(request_.service_url, ':');
    parts.resize(3);
    name_ = {parts[0], parts[1].empty() ? std::string(ServiceType::kMapServer) : parts[1]};
    view_ = parts[2];
    if (view_.empty() || FileSystemPath::IsPlainName(view_)) return S_OK;
    return Fail(E_INVALIDARG, "'{}' cannot be the name of a folder of the cache.", view_);
  }

  HRESULT ReadConfiguration(ServiceConfiguration& configuration) const {
    const HRESULT hr = admin_.GetConfiguration(name_.name, name_.type, configuration);
    if (FAILED(hr)) LogAndAddError(kServiceLog, messages_, Message::kCannotReadService, request_.service_url);
    return hr;
  }

  HRESULT FindData() {
    ServiceConfiguration configuration;
    RETURN_IF_FAILED(ReadConfiguration(configuration));
    const std::string connection = configuration.Property("connectionString");
    const std::string raster = configuration.Property("raster");
    const bool is_in_database =
        name_.IsImageService() && configuration.Property("path").empty() && !connection.empty() && !raster.empty();
    if (!is_in_database) return ReadDataPath(name_, configuration, data_path_);
    data_path_ = fmt::format("connectionString={};raster={}", connection, raster);
    return S_OK;
  }

  HRESULT OpenService() {
    const HRESULT hr = ZandrelHelper::GetServerObject(admin_.Connection(), name_.name, name_.type, service_);
    if (FAILED(hr)) {
      // The text is that of one message and the code that of another; clients go by the code.
      const std::string text = MessageText(Message::kCannotOpenService, request_.service_url);
      kServiceLog.Error("{}", text);
      messages_.AddError(static_cast<int>(Message::kCannotReadService), text);
      return hr;
    }
    cache_.extent = service_.FullExtent();
    cache_.tiling.spatial_reference = service_.GetSpatialReference();
    cache_.tiling.SetScales(request_.scales);
    return S_OK;
  }

  HRESULT PrepareSchema() {
    if (data_path_.HasExtension(".mxd")) RETURN_IF_FAILED(RequireMap(data_path_, service_.DefaultMapName()));
    RETURN_IF_FAILED(location_.Connect(/*may_change_end_point=*/data_path_.HasExtension(".msd")));
    const HRESULT hr = PrepareCacheFolder();
    if (FAILED(hr)) messages_.AddError(Message::kCannotPrepareCache);
    return hr;
  }

  HRESULT PrepareCacheFolder() {
    RETURN_IF_FAILED(CheckServiceData(name_, data_path_));
    if (name_.IsImageService() && IsLercFormat(cache_.image.format)) {
      RETURN_IF_FAILED(DescribeElevation(data_path_, cache_.properties));
    }
    return location_.OpenCacheFolder(service_.DefaultMapName(), cache_folder_);
  }

  HRESULT WriteSchema() {
    if (const HRESULT hr = WriteCacheSchema(cache_folder_, cache_); FAILED(hr)) {
      messages_.AddError(Message::kCannotWriteCacheSchema, location_.SchemaLocation().Text());
      kLog.Error("Failed to generate schema files at this location ({}).", location_.SchemaLocation().Text());
      return hr;
    }
    CacheUtils::StatusTables tables(cache_folder_);
    RETURN_IF_FAILED(RetryStatusWrite([&] { return tables.InitializeStatusTables(/*create=*/true); }));
    tables.DisconnectWorkspace();

    const HRESULT hr = location_.Upload();
    if (FAILED(hr)) messages_.AddError(Message::kCannotWriteCacheConfiguration);
    return hr;
  }

  HRESULT SwitchServiceToCached() const {
    ServiceConfiguration configuration;
    RETURN_IF_FAILED(ReadConfiguration(configuration));
    configuration.SetProperty("isCached", "true");
    configuration.SetProperty("clientCachingAllowed", "true");
    configuration.SetProperty("ignoreCache", "false");
    configuration.SetProperty("cacheOnDemand", "false");
    location_.RecordIn(configuration);

    const bool restart = !admin_.Connection().IsTarrowind();
    if (restart) {
      RETURN_IF_FAILED(
          LogServiceFailure(admin_.StopConfiguration(name_.name, name_.type), "Failed to Stop configuration."));
    }
    RETURN_IF_FAILED(LogServiceFailure(admin_.UpdateConfiguration(configuration), "Failed to Update configuration."));
    if (!restart) return S_OK;
    return LogServiceFailure(admin_.StartConfiguration(name_.name, name_.type), "Failed to Start configuration.");
  }

  HRESULT MarkAsElevation() const {
    JsonObject info;
    RETURN_IF_FAILED(admin_.GetItemInfo(name_.name, name_.type, info));
    JsonArray keywords = info["typeKeywords"].Elements();
    if (std::ranges::find(keywords, JsonValue(kElevationKeyword)) == keywords.end()) keywords.Add(kElevationKeyword);
    info.Set("typeKeywords", keywords);
    return admin_.PutItemInfo(name_.name, name_.type, info);
  }

  const CacheCreationRequest& request_;
  IGPMessages& messages_;
  CacheInfo cache_;
  ServiceName name_;
  std::string view_;
  ServerAdmin admin_;
  NewCacheLocation location_{admin_, kLog, messages_};
  FileSystemPath data_path_;  // May hold a connection string, so it is never shown.
  RemoteService service_;
  FileSystemPath cache_folder_;
};

}  // namespace

bool IsLercFormat(std::string_view tile_format) { return EqualsNoCase(tile_format, "LERC"); }

HRESULT CreateServiceCache(const CacheCreationRequest& request, IGPMessages& messages) {
  return CacheCreation(request, messages).Run();
}

}  // namespace zandrel
