#include "caching/exportimport/export/completion/tile_package.h"

#include "caching/exportimport/export/completion/service_description.h"
#include "caching/exportimport/export/export_log.h"
#include "caching/jobs/master/job_errors.h"
#include "platform/com/error_info.h"
#include "platform/mapping/services/map_service_helpers.h"
#include "platform/tiles/packages/tile_package_builder.h"
#include "platform/tiles/scheme/cache_info_json.h"

namespace zandrel {
namespace {

JsonObject DescribeTileLayer(const ExportPlan& plan, std::string_view name) {
  const PreservedErrorInfo preserved;
  const CacheInfo& cache = plan.source.Cache();
  JsonObject service = plan.source.Description().Clone();
  if (FAILED(ApplyAreaExtents(plan.area.extent, service))) {
    kExportLog.Error("Failed to adjust extents based on selected AOI.");
  }

  JsonObject layer{{"tileImageInfo", JSONSerializerCarto::QueryJSONTileImageCacheInfo(cache.image)}};
  IgnoreFailure(MapServiceHelpers::QueryJSONRoot(name, service, plan.source.Legend(),
                                                 JSONSerializerCarto::QueryJSONCacheStorageInfo(cache.storage),
                                                 plan.choice.MinLevel(), plan.choice.MaxLevel(), layer));
  return layer;
}

// What the package was made from goes once the package is whole, since the user asked for the package alone: the map's
// folder, and the description that a package of loose tiles has beside it. A map folder that was there before the
// export holds somebody's cache, and stays.
void RemovePackageSource(const ExportTarget& target) {
  const PreservedErrorInfo preserved;
  if (target.MadeMapFolder()) IgnoreFailure(target.MapFolder().DeleteTree());
  if (target.Root() == target.MapFolder()) return;
  const FileSystemPath descriptions = target.Root() / "servicedescriptions";
  IgnoreFailure((descriptions / "mapserver/mapserver.json").Delete());
  IgnoreFailure((descriptions / "mapserver").Delete());
  IgnoreFailure(descriptions.Delete());
}

}  // namespace

HRESULT MakeTilePackage(const ExportPlan& plan, const ExportTarget& target, ExportDestination& destination,
                        ITrackCancel* cancel, IGPMessages& messages) {
  const bool is_tpkx = plan.request.storage_format == StorageFormat::kCompactV2;
  const bool is_map_service = plan.source.IsMapService();
  const FileSystemPath folder = is_tpkx ? target.CacheFolder() : target.Root();
  const FileSystemPath package = destination.WorkFolder() / (target.MapName() + (is_tpkx ? ".tpkx" : ".tpk"));

  TilePackageOptions options{.cache_folder = target.CacheFolder()};
  if (!is_map_service) {
    options.image_service = {.min_scale = plan.choice.MinScale(), .max_scale = plan.choice.MaxScale()};
    RETURN_IF_FAILED(target.ReadExtent(options.image_service->full_extent));
  }
  if (is_tpkx) options.tile_layer = DescribeTileLayer(plan, package.BaseName());

  if (const HRESULT hr = BuildTilePackage(folder, package, options, cancel); FAILED(hr)) {
    if (is_map_service) {
      LogAndAddError(kExportLog, messages, Message::kCannotPackageMapCache, folder.Text());
    } else {
      messages.AddError(Message::kCannotPackageImageCache, package.Text());
    }
    return hr;
  }

  const int64_t size = package.FileSize();
  if (is_map_service) messages.AddMessage(Message::kPackageSize, size);
  RETURN_IF_FAILED(destination.Deliver(package));
  RemovePackageSource(target);
  if (!is_map_service) messages.AddMessage(Message::kPackageSize, size);
  return S_OK;
}

}  // namespace zandrel
