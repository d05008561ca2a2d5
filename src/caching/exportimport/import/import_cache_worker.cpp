#include "caching/exportimport/import/import_cache_worker.h"

#include "caching/exportimport/import/cloud_level.h"
#include "caching/exportimport/transfer/transfer_parameters.h"
#include "caching/jobs/master/job_errors.h"
#include "caching/jobs/master/parameters.h"
#include "caching/jobs/master/tile_change.h"
#include "module/hosting/cache_job_support.h"
#include "platform/com/error_info.h"
#include "platform/geoprocessing/parameter_values.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kOptions{0, "tile_cache_directory"};
constexpr ParameterPosition kSourceFolder{1, "target_cache_directory"};
constexpr ParameterPosition kReplace{2, "replace_existing_tiles"};
constexpr ParameterPosition kFirstColumn{3, "tile_x_min"};
constexpr ParameterPosition kFirstRow{4, "tile_y_min"};
constexpr ParameterPosition kLastColumn{5, "tile_x_max"};
constexpr ParameterPosition kLastRow{6, "tile_y_max"};
constexpr ParameterPosition kLevel{7, "level"};
constexpr ParameterPosition kExtent{8, "cache_extent"};
constexpr ParameterPosition kAreaOfInterest{9, "area_of_interest"};
constexpr ParameterPosition kOutNumTiles{10, "out_num_tiles"};
constexpr ParameterPosition kOutCacheDir{11, "output_cache_dir"};

HRESULT ReadBlock(IArray& values, TileCopyOptions& copy) {
  for (const ParameterPosition required : {kSourceFolder, kFirstColumn, kFirstRow, kLastColumn, kLastRow, kLevel}) {
    if (!HasValue(values, required)) return Fail(E_FAIL, "The source folder, the block and the level are required.");
  }
  const auto number = [&](ParameterPosition parameter) { return GetLongValue(values, parameter).value_or(0); };
  copy = {.block = {number(kFirstRow), number(kFirstColumn), number(kLastRow), number(kLastColumn)},
          .level = number(kLevel),
          .extent = GetExtentValue(values, kExtent).value_or(Envelope()),
          .replace_existing_tiles = GetBooleanValue(values, kReplace).value_or(false)};
  return S_OK;
}

HRESULT OpenLevel(const FileSystemPath& folder, IGPMessages& messages, CacheLevelFolder& level) {
  level.path = folder;
  const FileSystemPath configuration = folder.Parent().Parent() / CacheUtils::kConfigurationFile;
  const HRESULT hr = CacheUtils::ReadCacheConfiguration(configuration, level.cache);
  if (FAILED(hr)) LogAndAddError(kImportWorkerLog, messages, Message::kCannotReadTilingScheme, configuration.Text());
  return hr;
}

HRESULT ReadClipPolygon(IArray& values, const SpatialReference& reference, IGPMessages& messages,
                        TileCopyOptions& copy) {
  const FeatureSet area = GetFeatureSet(values, kAreaOfInterest);
  if (area.features.empty()) return S_OK;

  Geometry polygon;
  RETURN_IF_FAILED(
      ZandrelHelper::ProjectGeometryToSpatialReference(area.features.front().shape, reference, polygon, &messages));
  if (copy.extent.IsEmpty()) return Fail(E_FAIL, "An area of interest needs the extent of the block.");
  return polygon.Clip(copy.extent, copy.clip_polygon);
}

HRESULT ImportBlock(IArray& values, ITrackCancel* cancel, IGPMessages& messages) {
  ImportWorkerOptions options;
  RETURN_IF_FAILED(ImportWorkerOptions::Parse(GetTextValue(values, kOptions), options));
  CloudLevel cloud;
  if (options.is_cloud_store) RETURN_IF_FAILED(cloud.PrepareLocalFolder(options));

  TileCopyOptions copy;
  CacheLevelFolder target;
  CacheLevelFolder source;
  RETURN_IF_FAILED(ReadBlock(values, copy));
  RETURN_IF_FAILED(OpenLevel(options.is_cloud_store ? cloud.Folder() : options.cache_path, messages, target));
  RETURN_IF_FAILED(OpenLevel(GetTextValue(values, kSourceFolder), messages, source));
  RETURN_IF_FAILED(ReadClipPolygon(values, source.cache.tiling.spatial_reference, messages, copy));
  if (options.is_cloud_store) RETURN_IF_FAILED(cloud.FetchStoredTiles(source, target.cache, copy.block));

  CacheTileCopier copier;
  const bool copied = SUCCEEDED(copier.Copy(source, target, copy, cancel));
  if (options.is_cloud_store) RETURN_IF_FAILED(copied ? cloud.Upload(messages) : E_FAIL);
  // What a copy has written to disk before it failed stays there, and has to be counted.
  TellTileChange(copier.Change().tiles, messages);
  if (!copied) return E_FAIL;

  SetValue(values, kOutNumTiles, static_cast<int>(copier.TilesCopied()));
  return S_OK;
}

}  // namespace

std::vector<ParameterDeclaration> GPImportCacheWorker::Parameters() const {
  return {
      {.at = kOptions, .display_name = StringId::kTileCacheDirectory, .display_order = 0},
      // The names are those of the export worker, whose target this is.
      {.at = kSourceFolder, .display_name = StringId::kTargetCacheDirectory, .display_order = 1},
      CachingParameter::Flag(kReplace, StringId::kReplaceExistingTiles, kOptionalInput, 2),
      CachingParameter::Number(kFirstColumn, StringId::kTileXMin, 3),
      CachingParameter::Number(kFirstRow, StringId::kTileYMin, 4),
      CachingParameter::Number(kLastColumn, StringId::kTileXMax, 5),
      CachingParameter::Number(kLastRow, StringId::kTileYMax, 6),
      CachingParameter::Number(kLevel, StringId::kCacheLevel, 7),
      CachingParameter::Extent(kExtent, StringId::kCacheExtent, 8),
      CachingParameter::AreaOfInterest(kAreaOfInterest, 9),
      CachingParameter::OutNumTiles(kOutNumTiles),
      {.at = kOutCacheDir, .display_name = StringId::kOutputCacheDir, .use = kDerivedOutput},
  };
}

HRESULT GPImportCacheWorker::Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) {
  messages = InternalValidate(values, env);
  UpdateOutputAsInputValue(values, kOptions, kOutCacheDir);
  return S_OK;
}

HRESULT GPImportCacheWorker::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&, IGPMessages& messages) {
  return ImportBlock(values, cancel, messages);
}

}  // namespace zandrel
