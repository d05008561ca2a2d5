/*
 * Lays out the skeleton of a new image service cache: the layers folder, the property file, the
 * tiling scheme, the extent and the status geodatabase. CreateCacheArtifacts drives the private
 * methods and needs an owner bound by Init and a cache schema read from the manifest. The extent,
 * and for LERC tiles the raster statistics, come from an ImageServer opened on the owner's
 * configuration, so that configuration must already point at data the server can open.
 */
#include "publishing/cache/image_cache_helper.h"

#include <fmt/format.h>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/projection.h"
#include "platform/raster/image_server.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

constexpr ServerLogger kArtifactsLog("CachedServiceHelperImage::CreateCacheArtifacts");
constexpr char kContentType[] = "CacheTileContentType";

}  // namespace

std::string CachedServiceHelperImage::GetServiceCacheFolderName() const {
  const std::string folder = owner_->ServiceFolder();
  const std::string name = owner_->ServiceName() + "_ImageServer";
  return folder.empty() || folder == "/" ? name : fmt::format("{}/{}", folder, name);
}

// The format matches in any case, so "lerc" counts as well. Until the schema has been read the
// answer is false.
bool CachedServiceHelperImage::IsElevationCache() const {
  return cache_schema_ && EqualsNoCase(cache_schema_->image.format, "LERC");
}

HRESULT CachedServiceHelperImage::CreateCacheArtifacts(const FileSystemPath& dir) {
  kArtifactsLog.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", kArtifactsLog.Tag());
  if (!cache_schema_) return Fail(E_UNEXPECTED, "Invalid manifest - missing cache schema.");
  kArtifactsLog.Detail("Create folder for all layers: {}", dir.Text());
  if (FAILED((dir / CacheUtils::kAllLayersFolder).CreateDirectories())) {
    return Fail(E_UNEXPECTED, "Unable to create cache _alllayers folder for tiled sevice.");
  }
  // Must come before conf.xml is written below, because that file records the storage format held
  // in the schema.
  MakeFormatCompactV2();

  kArtifactsLog.Detail("Write conf.properties to dir: {}", dir.Text());
  PropertySet properties;
  // Has to run before the content type is set: GetElevationProperties starts by emptying the set
  // it is given, which would drop the entry.
  if (IsElevationCache()) RETURN_IF_FAILED(GetElevationProperties(properties));
  properties.Set(kContentType, IsElevationCache() ? "Elevation" : "Map");
  RETURN_IF_FAILED(CacheUtils::WriteCacheProperties(dir / CacheUtils::kPropertiesFile, properties));

  kArtifactsLog.Detail("Write conf.xml to dir: {}", dir.Text());
  RETURN_IF_FAILED(CacheUtils::WriteCacheInfo(dir / CacheUtils::kConfigurationFile, *cache_schema_));
  kArtifactsLog.Detail("Write conf.cdi to dir: {}", dir.Text());
  Envelope extent;
  RETURN_IF_FAILED(GetCacheExtent(extent));
  RETURN_IF_FAILED(CacheUtils::WriteCacheExtent(dir / CacheUtils::kExtentFile, extent));
  RETURN_IF_FAILED(CreateCacheStatusGdb(dir));
  kArtifactsLog.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", kArtifactsLog.Tag());
  return S_OK;
}

HRESULT CachedServiceHelperImage::GetServiceExtent(Envelope& extent) const {
  ImageServer server;
  RETURN_IF_FAILED(server.Construct(PropertySet::FromJson(owner_->Configuration().Properties())));
  extent = server.Info().extent;
  return S_OK;
}

// Gives the service's extent in the tiling scheme's coordinates. It reads the schema unchecked, so
// the caller must have made sure that there is one.
HRESULT CachedServiceHelperImage::GetCacheExtent(Envelope& extent) const {
  Envelope service;
  RETURN_IF_FAILED(GetServiceExtent(service));
  const SpatialReference& target = cache_schema_->tiling.spatial_reference;
  // With an unknown target there is nothing to project to, so the extent keeps the service's own
  // spatial reference.
  if (target.IsUnknown() || service.spatial_reference == target) {
    extent = service;
    return S_OK;
  }
  return Project(service, target, extent);
}

HRESULT CachedServiceHelperImage::GetElevationProperties(PropertySet& properties) const {
  ImageServer server;
  RETURN_IF_FAILED(server.Construct(PropertySet::FromJson(owner_->Configuration().Properties())));
  properties = {};
  // A raster whose statistics cannot be had still tells its pixel type.
  RasterStatistics band;
  // Compared with S_OK rather than tested for failure, so S_FALSE also leaves the statistics and
  // the histogram out.
  const HRESULT computed = server.ComputeStatistics(0, band);
  if (computed == S_OK) {
    properties.Set("statistics", JsonObject{{"min", band.minimum},
                                            {"max", band.maximum},
                                            {"mean", band.mean},
                                            {"standardDeviation", band.standard_deviation}});
  } else {
    ClearErrorInfo();
  }
  properties.Set("pixelType", RasterUtil::ConvertPixelType(server.Info().pixel_type));
  // The counts go with the minimum and maximum they span; an empty histogram is left out while the
  // statistics above stay.
  if (computed == S_OK && !band.histogram.empty()) {
    JsonArray counts;
    for (const int64_t count : band.histogram) counts.Add(count);
    properties.Set("histogram", JsonObject{{"min", band.minimum}, {"max", band.maximum}, {"counts", counts}});
  }
  return S_OK;
}

}  // namespace zandrel
