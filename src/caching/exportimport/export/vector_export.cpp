#include "caching/exportimport/export/vector_export.h"

#include "caching/exportimport/export/export_log.h"
#include "caching/exportimport/export/preparation/export_area.h"
#include "caching/exportimport/export/preparation/export_destination.h"
#include "caching/exportimport/export/preparation/export_source.h"
#include "caching/exportimport/export/preparation/level_choice.h"
#include "module/cache/tile_info.h"
#include "platform/client/cloud/cloud_cache.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geoprocessing/gp_function_base.h"
#include "platform/tiles/packages/vector_tile_package_builder.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog{"GPExportCache::ExecuteExportVectorTiles", kExportCodes};
constexpr int kServiceParameter = 0;

HRESULT LocateVectorCache(const ServiceCache& service, IGPMessages& messages, FileSystemPath& folder) {
  const std::string directory = service.Configuration().Property("cacheDir");
  if (directory.empty()) return Fail(E_FAIL, "The service '{}' has no cache directory.", service.Name().Text());
  if (CacheUtils::IsCloudStorePath(directory)) {
    SetBadParameter(messages, kServiceParameter, GPMessage{.text = "Cloud cache cannot be managed."});
    return E_FAIL;
  }
  return (FileSystemPath(directory) / "VectorCache").Descendant(service.Name().name + "/VectorTileServer", folder);
}

// A cache that records no extent may have tiles anywhere.
HRESULT ReadVectorCache(const FileSystemPath& folder, IGPMessages& messages, TileCacheInfo& scheme, Envelope& extent) {
  JsonObject root;
  if (const HRESULT hr = JsonObject::ReadFile(folder / CacheUtils::kRootFile, root); FAILED(hr)) {
    messages.AddError(Message::kCannotReadVectorCache);
    return hr;
  }
  RETURN_IF_FAILED(ZandrelHelper::ReadTileInfo(root, scheme));
  if (root["fullExtent"].AsObject()) RETURN_IF_FAILED(FromJson(root["fullExtent"].Members(), extent));
  if (extent.IsEmpty()) extent = scheme.spatial_reference.Domain();
  return S_OK;
}

// Fills in the area and the levels, and holds them against the service's limit.
HRESULT ChooseTiles(const ExportRequest& request, std::optional<int> limit, IGPMessages& messages,
                    VectorTileExport& order) {
  TileCacheInfo scheme;
  Envelope cache_extent;
  RETURN_IF_FAILED(ReadVectorCache(order.cache_folder, messages, scheme, cache_extent));

  ExportArea area;
  RETURN_IF_FAILED(ResolveExportArea(request, scheme.spatial_reference, cache_extent, kLog, messages, area));
  if (request.extent || !area.polygon.IsNull()) order.area = area.Shape();

  LevelChoice choice;
  const auto any_level = [](int) { return true; };
  RETURN_IF_FAILED(SelectLevels(request.levels, request.options.export_by, scheme, any_level, messages, choice));
  order.min_level = choice.MinLevel();
  order.max_level = choice.MaxLevel();

  std::vector<LODInfo> exported = scheme.lods;
  std::erase_if(exported,
                [&](const LODInfo& lod) { return lod.level < order.min_level || lod.level > order.max_level; });
  return CheckTileLimit(request, scheme, area, exported, limit, kLog, messages);
}

}  // namespace

HRESULT ExecuteExportVectorTiles(const ExportRequest& request, const ServiceCache& service, ITrackCancel* cancel,
                                 IGPMessages& messages, std::optional<std::string>& answer) {
  VectorTileExport order{.service_url = service.Server().ServiceRestUrl(service.Name().name, service.Name().type)};
  RETURN_IF_FAILED(LocateVectorCache(service, messages, order.cache_folder));
  JsonObject description;
  RETURN_IF_FAILED(ReadServiceResource(service, "", messages, description));

  if (request.has_options && !request.options.rest_mode) {
    messages.AddError(Message::kInvalidRequestMode);
    return E_INVALIDARG;
  }
  std::optional<int> limit;
  RETURN_IF_FAILED(ReadTileLimit(request, service, kLog, messages, limit));
  RETURN_IF_FAILED(ChooseTiles(request, limit, messages, order));

  ExportDestination destination(request, service, messages);
  RETURN_IF_FAILED(destination.Prepare(/*tell_directories=*/true));
  order.target = destination.Folder();
  if (request.copy_data_from_server) {
    const std::string name = destination.Folder().FileName();
    order.target = destination.WorkFolder() / name;
    order.package = destination.Folder() / (name + ".vtpk");
  }
  RETURN_IF_FAILED(BuildVectorTilePackage(order, cancel));
  if (destination.RenameOutput()) answer = destination.Url();
  return S_OK;
}

}  // namespace zandrel
