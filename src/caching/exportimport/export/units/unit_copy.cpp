#include "caching/exportimport/export/units/unit_copy.h"

#include "module/hosting/cache_job_support.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

// Is sent, and means nothing, when the tiles are not recompressed.
constexpr int kFullQuality = 100;

HRESULT ReadConfigurationAbove(CacheLevelFolder& level, bool may_have_root) {
  const FileSystemPath folder = level.path.Parent().Parent();
  if (may_have_root && CacheUtils::IsTpkxStyleService(folder)) {
    return CacheUtils::ReadCacheConfigurationFromJSON(folder / CacheUtils::kRootFile, level.cache);
  }
  return CacheUtils::ReadCacheConfiguration(folder / CacheUtils::kConfigurationFile, level.cache);
}

}  // namespace

std::vector<GPData> UnitOrder::WorkerInputs() const {
  std::vector<GPData> inputs{source.ToJson().ToString(),
                             target_level_folder.Text(),
                             copy.replace_existing_tiles,
                             copy.disable_pixel_clipping,
                             copy.recompress_quality.has_value(),
                             copy.recompress_quality.value_or(kFullQuality),
                             copy.block.first_column,
                             copy.block.first_row,
                             copy.block.last_column,
                             copy.block.last_row,
                             copy.level,
                             copy.extent};
  if (!copy.clip_polygon.IsNull()) inputs.emplace_back(FeatureSet::Of(copy.clip_polygon));
  return inputs;
}

HRESULT CopyUnit(const UnitOrder& order, const FileSystemPath& source_level_folder, ITrackCancel* cancel,
                 IGPMessages& messages) {
  CacheLevelFolder source{source_level_folder};
  CacheLevelFolder target{order.target_level_folder};
  RETURN_IF_FAILED(ReadConfigurationAbove(source, /*may_have_root=*/true));
  RETURN_IF_FAILED(ReadConfigurationAbove(target, /*may_have_root=*/false));

  TileCopyOptions options = order.copy;
  if (!options.clip_polygon.IsNull()) {
    Geometry projected;
    RETURN_IF_FAILED(ZandrelHelper::ProjectGeometryToSpatialReference(
        order.copy.clip_polygon, target.cache.tiling.spatial_reference, projected, &messages));
    options.clip_polygon = projected;
    if (!options.extent.IsEmpty()) RETURN_IF_FAILED(projected.Clip(options.extent, options.clip_polygon));
  }
  return CacheTileCopier().Copy(source, target, options, cancel);
}

}  // namespace zandrel
