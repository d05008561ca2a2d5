#include "caching/exportimport/export/completion/service_description.h"

#include "platform/com/error_info.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"
#include "platform/mapping/services/map_server_json.h"
#include "platform/mapping/services/map_service_helpers.h"
#include "platform/tiles/scheme/cache_info_json.h"

namespace zandrel {
namespace {

using JSONSerializerCarto::QueryJSONCacheStorageInfo;

// Empty when the map document cannot be opened.
JsonObject DescribeMapDocument(const ExportSource& source) {
  const PreservedErrorInfo preserved;
  const FileSystemPath path = source.Service().Configuration().Property("filePath");
  MapServer server;
  if (path.IsEmpty() || FAILED(server.Load(path))) return {};

  const CacheInfo& cache = source.Cache();
  return DescribeCachedService(server, "Map,Query,Data",
                               JSONSerializerCarto::QueryJSONTileCacheInfo(cache.tiling, cache.image),
                               QueryJSONCacheStorageInfo({StorageFormat::kCompact, cache.storage.packet_size}));
}

HRESULT ObtainDocument(const ExportSource& source, JsonObject& document) {
  if (!source.DescriptionFile().Exists()) {
    document = DescribeMapDocument(source);
  } else if (FAILED(JsonObject::ReadFile(source.DescriptionFile(), document))) {
    return E_FAIL;
  }
  if (document["contents"].AsObject()) return S_OK;

  document =
      MapServiceHelpers::AggregateServiceResources(source.Description().Clone(), source.Layers(), source.Legend(),
                                                   QueryJSONCacheStorageInfo(source.Cache().storage));
  return S_OK;
}

void AdjustStorage(StorageFormat format, JsonObject storage) {
  storage.Remove("storageFormat");
  if (format == StorageFormat::kExploded) return;
  if (storage["packetSize"].AsInt().value_or(0) == 0) storage.Set("packetSize", kDefaultBundleSize);
  storage.Set("storageFormat", format == StorageFormat::kCompact ? "kelmMapCacheStorageModeCompact"
                                                                 : "kelmMapCacheStorageModeCompactV2");
}

void AdjustExtents(const Envelope& exported, JsonObject contents) {
  const PreservedErrorInfo preserved;
  contents.Set("fullExtent", ToJson(exported));
  Envelope initial;
  if (FAILED(FromJson(contents["initialExtent"].Members(), initial)) || !exported.Contains(initial)) {
    contents.Set("initialExtent", ToJson(exported));
  }
}

}  // namespace

HRESULT WriteServiceDescription(const ExportPlan& plan, const ExportTarget& target) {
  Envelope extent;
  JsonObject document;
  RETURN_IF_FAILED(target.ReadExtent(extent));
  RETURN_IF_FAILED(ObtainDocument(plan.source, document));

  if (const std::optional<JsonObject> storage = document["resourceInfo"]["cacheInfo"]["storageInfo"].AsObject()) {
    AdjustStorage(plan.request.storage_format, *storage);
  }
  JsonObject contents = document["contents"].Members();
  AdjustExtents(extent, contents);
  contents.Set("minScale", plan.choice.MinScale());
  contents.Set("maxScale", plan.choice.MaxScale());

  const FileSystemPath folder =
      plan.request.tile_package ? target.Root() / "servicedescriptions/mapserver" : target.CacheFolder();
  RETURN_IF_FAILED(folder.CreateDirectories());
  return (folder / "mapserver.json").Write(document.ToString());
}

HRESULT ApplyAreaExtents(const Envelope& extent, JsonObject& service) {
  Envelope full_extent;
  if (extent.IsEmpty() || FAILED(FromJson(service["fullExtent"].Members(), full_extent))) {
    return Fail(E_UNEXPECTED, "The service or the export has no extent.");
  }
  Envelope projected;
  RETURN_IF_FAILED(Project(extent, full_extent.spatial_reference, projected));
  service.Set("initialExtent", ToJson(projected));
  service.Set("fullExtent", ToJson(projected));
  return S_OK;
}

}  // namespace zandrel
