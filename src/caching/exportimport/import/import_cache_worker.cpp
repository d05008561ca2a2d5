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

enum Param {
  kOptions,
  kSourceFolder,
  kReplace,
  kFirstColumn,
  kFirstRow,
  kLastColumn,
  kLastRow,
  kLevel,
  kExtent,
  kAreaOfInterest,
  kOutNumTiles,
  kOutCacheDir,
};

HRESULT ReadBlock(IArray& values, TileCopyOptions& copy) {
  for (const Param required : {kSourceFolder, kFirstColumn, kFirstRow, kLastColumn, kLastRow, kLevel}) {
    if (!HasValue(values, required)) return Fail(E_FAIL, "The source folder, the block and the level are required.");
  }
  const auto number = [&](Param parameter) { return GetLongValue(values, parameter).value_or(0); };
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
      {.name = "tile_cache_directory", .display_name = StringId::kTileCacheDirectory, .display_order = 0},
      // The names are those of the export worker, whose target this is.
      {.name = "target_cache_directory", .display_name = StringId::kTargetCacheDirectory, .display_order = 1},
      CachingParameter::Flag("replace_existing_tiles", StringId::kReplaceExistingTiles, kOptionalInput, 2),
      CachingParameter::Number("tile_x_min", StringId::kTileXMin, 3),
      CachingParameter::Number("tile_y_min", StringId::kTileYMin, 4),
      CachingParameter::Number("tile_x_max", StringId::kTileXMax, 5),
      CachingParameter::Number("tile_y_max", StringId::kTileYMax, 6),
      CachingParameter::Number("level", StringId::kCacheLevel, 7),
      CachingParameter::Extent("cache_extent", StringId::kCacheExtent, 8),
      CachingParameter::AreaOfInterest(9),
      CachingParameter::OutNumTiles(),
      {.name = "output_cache_dir", .display_name = StringId::kOutputCacheDir, .use = kDerivedOutput},
  };
}

HRESULT GPImportCacheWorker::Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) {
  messages = InternalValidate(values, env);
  UpdateOutputAsInputValue(values, kOptions, kOutCacheDir);
  return S_OK;
}

HRESULT GPImportCacheWorker::Execute(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&,
                                     IGPMessages& messages) {
  RETURN_IF_FAILED(DialogStartup(cancel, messages));
  return CheckForErrors(ImportBlock(values, cancel, messages), messages);
}

}  // namespace zandrel
