#include "caching/validation/worker/validate_tiles_worker.h"

#include "caching/jobs/master/level_selection.h"
#include "caching/jobs/master/parameters.h"
#include "caching/validation/validation_mode.h"
#include "caching/validation/worker/local_cache_folder.h"
#include "caching/validation/worker/tile_count.h"
#include "caching/validation/worker/tile_status_report.h"
#include "module/hosting/cache_job_support.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kCachePath{0, "cache_path"};
constexpr ParameterPosition kValidationPath{1, "validation_path"};
constexpr ParameterPosition kLevel{2, "level"};
constexpr ParameterPosition kMode{3, "validation_mode"};
constexpr ParameterPosition kUseLocalCacheDir{4, "use_local_cache_dir"};
constexpr ParameterPosition kExtent{5, "constraining_extent"};
constexpr ParameterPosition kAreaOfInterest{6, "area_of_interest"};
constexpr ParameterPosition kOutNumTiles{7, "out_num_tiles"};
constexpr ParameterPosition kOutNewSize{8, "out_new_size"};
constexpr ParameterPosition kOutCachePath{9, "out_cache_path"};

constexpr ServerLogger kLog("ManageMapCacheStatus.Execute");

// S_FALSE for a cache without its extent file: such a unit is done, with nothing to tell.
HRESULT ReadCache(const FileSystemPath& folder, CacheInfo& cache) {
  if (!(folder / CacheUtils::kConfigurationFile).Exists()) {
    return Fail(E_FAIL, "The cache '{}' has no {}.", folder.Text(), CacheUtils::kConfigurationFile);
  }
  RETURN_IF_FAILED(CacheUtils::ReadCacheConfiguration(folder / CacheUtils::kConfigurationFile, cache));
  if (!(folder / CacheUtils::kExtentFile).Exists()) return S_FALSE;
  return CacheUtils::ReadCacheExtent(folder / CacheUtils::kExtentFile, cache.extent);
}

// The first feature of the area of interest, or else the extent, or else all of the cache.
HRESULT ReadConstraint(IArray& values, const CacheInfo& cache, IGPMessages& messages, Geometry& constraint) {
  if (const FeatureSet area = GetFeatureSet(values, kAreaOfInterest); !area.features.empty()) {
    return ZandrelHelper::ProjectGeometryToSpatialReference(area.features.front().shape, cache.tiling.spatial_reference,
                                                            constraint, &messages);
  }
  constraint = Geometry::FromEnvelope(GetExtentValue(values, kExtent).value_or(cache.extent));
  return S_OK;
}

HRESULT ReadArea(IArray& values, IGPMessages& messages, ExaminedArea& area) {
  // The cache path keeps its "/": they separate the folders here, and a backslash in their place would name none.
  const FileSystemPath folder = GetTextValue(values, kCachePath);
  const double scale = GetDoubleValue(values, kLevel).value_or(0);
  if (const HRESULT hr = ReadCache(folder, area.cache); hr != S_OK) return hr;
  RETURN_IF_FAILED(ReadConstraint(values, area.cache, messages, area.constraint));

  const std::optional<int> position = FindWorkerLevel(area.cache.tiling, scale);
  if (!position) return Fail(E_FAIL, "The cache has no level with the scale {}.", scale);
  area.lod = area.cache.tiling.lods[*position];
  area.level_folder = CacheUtils::GetLevelFolder(folder, area.lod.level);
  return S_OK;
}

HRESULT ReportTiles(const ExaminedArea& area, const FileSystemPath& validation_folder, bool use_local) {
  if (!use_local) return WriteTileStatusReport(area, validation_folder);
  TempFolder local;
  RETURN_IF_FAILED(MakeLocalCacheFolder(local));
  return WriteTileStatusReport(area, local.Keep());
}

HRESULT ExamineUnit(IArray& values, IGPMessages& messages, TileTotals& totals) {
  for (const ParameterPosition index : {kCachePath, kValidationPath, kLevel, kUseLocalCacheDir}) {
    if (!HasValue(values, index)) return Fail(E_FAIL, "'{}' is required.", GetParameter(values, index).Info().name);
  }
  ExaminedArea area;
  if (const HRESULT hr = ReadArea(values, messages, area); hr != S_OK) return hr;

  using enum ValidationMode;
  const std::optional<ValidationMode> mode = ParseValidationMode(GetTextValue(values, kMode));
  const bool use_local = GetBooleanValue(values, kUseLocalCacheDir).value_or(true);
  if (mode == kTileStatus) return ReportTiles(area, GetTextValue(values, kValidationPath), use_local);
  if (mode == kBundleStatus && !area.cache.storage.IsCompact()) {
    return Fail(E_FAIL, "{}", MessageText(Message::kBundleReportNeedsCompactCache));
  }
  return mode == kBundleStatus || mode == kRebuild ? CountTiles(area, use_local, totals) : S_OK;
}

// Why the unit failed goes to the log alone: the master reads a unit's end from its job's status and results, and the
// job's messages hold only what the platform says of a failed run.
HRESULT LogFailure(HRESULT hr) {
  kLog.LogMessage(LogLevel::kError, LogCode::kCacheJob, DescribeFailure(hr), Duration{});
  ClearErrorInfo();
  return hr;
}

}  // namespace

GPServerCachingValidateMapCacheTilesWorker::GPServerCachingValidateMapCacheTilesWorker(IUnknown* outer)
    : TileJobTool(outer, kClass, kName, "Count or list the tiles of one bundle", Role::kWorker,
                  {.input = kCachePath, .output = kOutCachePath}, {.ending = RunShape::Ending::kAsReturned}) {}

std::vector<ParameterDeclaration> GPServerCachingValidateMapCacheTilesWorker::Parameters() const {
  return {
      {.at = kCachePath, .display_name = StringId::kCachePath, .display_order = 0},
      {.at = kValidationPath, .display_name = StringId::kValidationPath, .display_order = 1},
      {.at = kLevel, .display_name = StringId::kScales, .type = GPDataType::kDouble, .display_order = 2},
      {.at = kMode,
       .display_name = StringId::kUpdateMode,
       .value = "REPORT_BUNDLE_STATUS",
       .domain =
           MakeValueListDomain("REBUILD_CACHE_STATUS, DELETE_CACHE_STATUS, REPORT_BUNDLE_STATUS, REPORT_TILE_STATUS"),
       .display_order = 3},
      CachingParameter::UseLocalCacheDir(kUseLocalCacheDir, 4),
      CachingParameter::Extent(kExtent, StringId::kUpdateExtent, 5),
      CachingParameter::AreaOfInterest(kAreaOfInterest, 6),
      CachingParameter::OutNumTiles(kOutNumTiles),
      CachingParameter::OutNewSize(kOutNewSize),
      CachingParameter::OutCachePath(kOutCachePath),
  };
}

HRESULT GPServerCachingValidateMapCacheTilesWorker::Work(IArray& values, ITrackCancel*, IGPMessages& messages) {
  TileTotals totals;
  const HRESULT hr = ExamineUnit(values, messages, totals);
  if (FAILED(hr)) return LogFailure(hr);
  if (hr == S_FALSE) return S_OK;
  SetValue(values, kOutNumTiles, static_cast<int>(totals.tiles));
  SetValue(values, kOutNewSize, static_cast<double>(totals.bytes));
  return S_OK;
}

}  // namespace zandrel
