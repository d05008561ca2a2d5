#include "caching/exportimport/export/units/export_units.h"

#include "caching/exportimport/transfer/failed_units.h"
#include "platform/com/error_info.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

UnitCutter::Plan CuttingPlan(const ExportPlan& plan) {
  const CacheInfo& cache = plan.source.Cache();
  return {.scheme = cache.tiling,
          .levels = plan.choice.levels,
          .block_size = cache.storage.BundleSize(),
          .extent = plan.area.extent,
          .area = plan.area.polygon,
          .far_edge = UnitCutter::FarEdge::kTouchingInUnits};
}

// Replaces no file, and leaves none when it fails.
bool CopyBundleFiles(const FileSystemPath& bundle, const FileSystemPath& folder, bool with_index) {
  const PreservedErrorInfo preserved;
  const auto copy = [&](const FileSystemPath& file) {
    return SUCCEEDED(file.CopyTo(folder / file.FileName(), FileSystemPath::IfExists::kFail));
  };
  if (!copy(bundle)) return false;
  if (!with_index || copy(bundle.WithExtension(CacheUtils::kBundleIndexExtension))) return true;
  IgnoreFailure((folder / bundle.FileName()).Delete());
  return false;
}

}  // namespace

ExportUnits::ExportUnits(const ExportPlan& plan, const ExportTarget& target, IGPMessages& messages)
    : plan_(plan), target_(target), messages_(messages), cutter_(CuttingPlan(plan)) {}

HRESULT ExportUnits::Next(CacheUnit& unit, UnitOrder& order) {
  for (bool settled = true; settled;) {
    if (const HRESULT hr = cutter_.Next(unit); hr != S_OK) return hr;
    RETURN_IF_FAILED(target_.LevelFolder(unit.level).CreateDirectories());
    RETURN_IF_FAILED(SettleAsBundle(unit, settled));
  }

  const ExportRequest& request = plan_.request;
  order = {.source = SourceOf(unit),
           .target_level_folder = target_.LevelFolder(unit.level),
           .copy = {.block = unit.block,
                    .level = unit.level,
                    .extent = unit.extent,
                    .clip_polygon = unit.area_part,
                    .disable_pixel_clipping = request.options.rest_mode,
                    .replace_existing_tiles = request.replace_existing_tiles,
                    .recompress_quality = request.options.recompress_quality}};
  return S_OK;
}

HRESULT ExportUnits::SettleAsBundle(const CacheUnit& unit, bool& settled) const {
  RETURN_IF_FAILED(IsMissing(unit, settled));
  if (settled) ReportMissingUnit(kExportLines, unit, messages_);
  const CacheStorageInfo& storage = plan_.source.Cache().storage;
  if (settled || plan_.source.IsRemote() || !storage.IsCompact()) return S_OK;

  const bool is_stored_alike =
      storage.format == target_.Storage().format && storage.BundleSize() == target_.Storage().BundleSize();
  if (!is_stored_alike || plan_.request.options.recompress_quality) return S_OK;
  bool inside = false;
  RETURN_IF_FAILED(IsWhollyInside(unit, inside));
  const FileSystemPath bundle = SourceLevelFolder(unit.level) / unit.name;
  settled =
      inside && CopyBundleFiles(bundle, target_.LevelFolder(unit.level), storage.format == StorageFormat::kCompact);
  return S_OK;
}

// A REST request asks a cloud store for every bundle, and fails for one that is not there.
HRESULT ExportUnits::IsMissing(const CacheUnit& unit, bool& missing) const {
  const ExportSource& source = plan_.source;
  bool exists = true;
  if (source.Cache().storage.IsCompact() && !(source.IsCloudStore() && plan_.request.options.rest_mode)) {
    RETURN_IF_FAILED(source.HasBundle(unit.level, unit.name, exists));
  }
  missing = !exists;
  return S_OK;
}

HRESULT ExportUnits::IsWhollyInside(const CacheUnit& unit, bool& inside) const {
  inside = plan_.area.extent.Contains(unit.outline);
  if (!inside || plan_.area.polygon.IsNull()) return S_OK;
  return Geometry::FromEnvelope(unit.outline).Within(plan_.area.polygon, inside);
}

FileSystemPath ExportUnits::SourceLevelFolder(int level) const {
  return plan_.source.TilesFolder() / CacheUtils::GenerateLevelSubDirName(level);
}

UnitSource ExportUnits::SourceOf(const CacheUnit& unit) const {
  const ExportSource& source = plan_.source;
  if (!source.IsRemote()) return {.cache_path = SourceLevelFolder(unit.level).Text()};

  const ServiceCache& service = source.Service();
  const bool is_in_folder = !service.ImageServiceFolder().empty();
  return {.kind = source.IsCloudStore() ? UnitSource::Kind::kCloudStore : UnitSource::Kind::kWebTileServer,
          .cache_path = service.CacheDirectory(),
          .staged_schema_path = (is_in_folder ? source.StagingFolder() : source.ServiceFolder()).Text(),
          .web_base_url = source.WebCacheUrl(),
          .is_map_service = source.IsMapService(),
          .is_tpkx_style = source.IsTpkxStyle(),
          .is_tarrowind = service.IsTarrowind(),
          .service_name = source.IsMapService() ? service.FolderName() : service.ImageServiceName(),
          .data_frame_name = source.MapName(),
          .image_service_folder = service.ImageServiceFolder(),
          .level_folder = CacheUtils::GenerateLevelSubDirName(unit.level),
          .bundle_name = unit.name};
}

}  // namespace zandrel
