/*
 * Chooses by service type where the REST resource of a service comes from. Map and image services
 * are described from their loaded map, or from the cache and the properties when they serve only a
 * cache, and gain tile details when a cache exists. Vector tile services hand out their cache's
 * root document, and scene services try their possible sources in a fixed order. Feature services
 * go through a description cache that requests share, and a type without a branch is E_NOTIMPL.
 */
#include "server/rest/service_description.h"

#include "platform/geometry/geometry_json.h"
#include "platform/mapping/services/map_server_json.h"
#include "platform/tiles/scheme/cache_info_json.h"
#include "platform/tiles/storage/cache_layout.h"
#include "server/rest/description_cache.h"
#include "server/rest/hosted_features.h"
#include "server/rest/map_description.h"
#include "server/services/cache_reader.h"
#include "server/services/published_services.h"
#include "server/services/scene_package.h"
#include "server/services/scene_store_cache.h"
#include "server/services/vector_tile_cache.h"

namespace zandrel::server {
namespace {

// A service that serves only its cache is described by the cache and its properties.
JsonObject DescribeCacheOnly(const Service& service, const CacheReader& cache) {
  const PropertySet properties = service.Properties();
  JsonObject description{{"currentVersion", kServerVersion}, {"serviceDescription", ""}};
  if (service.Type() == ServiceType::kMapServer) description.Set("mapName", cache.MapName());
  // Stays an empty object when there is no cache or the cache's extent is empty, so the extent
  // keys below are set in either case.
  JsonObject extent;
  if (cache.Exists()) {
    description.Set("spatialReference", ToJson(cache.Info().tiling.spatial_reference));
    if (!cache.Info().extent.IsEmpty()) extent = ToJson(cache.Info().extent);
  }
  description.Set("initialExtent", extent);
  description.Set("fullExtent", extent);
  if (service.Type() == ServiceType::kImageServer) description.Set("extent", extent);
  description.Set("minScale", properties["minScale"].AsDouble().value_or(0));
  description.Set("maxScale", properties["maxScale"].AsDouble().value_or(0));
  description.Set("layers", JsonArray());
  description.Set("tables", JsonArray());
  description.Set("capabilities", service.Capabilities());
  return description;
}

HRESULT DescribeMapOrImage(DataStoreRegistry& data_stores, const Service& service, JsonObject& description) {
  MapDescription map;
  CacheReader cache;
  if (!service.IsCacheOnly()) RETURN_IF_FAILED(map.Load(service));
  RETURN_IF_FAILED(cache.Open(data_stores, service));
  const PropertySet properties = service.Properties();
  // `map` was not loaded for a cache-only service, so its root cannot serve there. This assignment
  // replaces the whole description, so the keys below must be set after it.
  description = service.IsCacheOnly() ? DescribeCacheOnly(service, cache) : map.Root();
  description.Set("singleFusedMapCache", cache.Exists());
  description.Set("exportTilesAllowed", properties["exportTilesAllowed"].AsBool().value_or(false));
  if (!cache.Exists()) return S_OK;

  description.Set("tileInfo", JSONSerializerCarto::QueryJSONTileCacheInfo(cache.Info().tiling, cache.Info().image));
  description.Set("storageInfo", JSONSerializerCarto::QueryJSONCacheStorageInfo(cache.Info().storage));
  for (const std::string_view name : {"minLOD", "maxLOD", "maxExportTilesCount"}) {
    // A property that is missing or is no whole number leaves its key out, where the scales of a
    // cache-only service fall back to 0.
    if (const std::optional<int> value = properties[name].AsInt()) description.Set(name, *value);
  }
  return S_OK;
}

HRESULT DescribeVectorTiles(DataStoreRegistry& data_stores, const Service& service, JsonObject& description) {
  VectorCacheFiles cache;
  RETURN_IF_FAILED(cache.Open(data_stores, service));
  // Any failure to read the root document, whatever its cause, is reported as a missing cache.
  if (FAILED(cache.ReadDocument(CacheUtils::kRootFile, description))) {
    return Fail(E_FILENOTFOUND, "The service has no cache.");
  }
  return S_OK;
}

}  // namespace

HRESULT DescribeService(DataStoreRegistry& data_stores, const Service& service, JsonObject& description) {
  if (service.IsMapOrImage()) return DescribeMapOrImage(data_stores, service, description);
  if (service.Type() == ServiceType::kVectorTileServer) return DescribeVectorTiles(data_stores, service, description);
  if (service.Type() == kSceneServer) {
    // Published from a service definition, it has a cache folder; added as a package, it has a package; deployed from
    // a package in the containerised deployment, it has an object tree.
    if (!service.Property("cacheStoreId").empty()) {
      SceneStoreCache stored;
      RETURN_IF_FAILED(stored.Open(data_stores, service));
      return stored.Describe(description);
    }
    FileSystemPath cache;
    // There are three outcomes: a failure ends the request, S_OK means that a cache folder was
    // found, and any other success code leads on to the package.
    const HRESULT found = FindSceneCache(service, cache);
    RETURN_IF_FAILED(found);
    if (found == S_OK) return DescribeSceneCache(cache, description);
    ScenePackage package;
    RETURN_IF_FAILED(package.Open(service));
    return package.Describe(description);
  }
  if (service.Type() != ServiceType::kFeatureServer)
    return Fail(E_NOTIMPL, "This server does not serve a {}.", service.Type());
  // Clients ask for it often and at once, and it changes only with the service and its database.
  static DescriptionCache descriptions;
  // Being static, `descriptions` is constructed when the first feature service is described, by
  // one thread only, and then lives on for later requests.
  return descriptions.Describe(data_stores, service, description);
}

// The service must have a feature extension, since `value()` is taken without a test. The
// description is built from the service's map, but with the capabilities of the extension.
HRESULT DescribeFeatureExtension(const Service& service, JsonObject& description) {
  MapServer map;
  RETURN_IF_FAILED(map.Construct(service.Properties()));
  const JsonObject extension = service.FeatureExtension().value();
  description = FeatureServerJson(map, extension["capabilities"].Text(), kServerVersion);
  // Set after FeatureServerJson, whose result replaces the whole description. Both the
  // capabilities and the extension's own property go into the decision.
  description.Set("syncEnabled",
                  IsSyncEnabled(extension["capabilities"].Text(), extension["properties"]["syncEnabled"]));
  return S_OK;
}

}  // namespace zandrel::server
