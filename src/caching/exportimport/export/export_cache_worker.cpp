/*
 * Does one job of an export: it copies a block of tiles of one level into a target level folder.
 * The values of the job are first gathered into a `UnitOrder`. A source in a cloud store then has
 * its configuration and its bundle brought to a staged folder, while any other source is read
 * where it lies. Both ways end in `CopyUnit` with the same order and differ only in the folder
 * that it reads from.
 */
#include "caching/exportimport/export/export_cache_worker.h"

#include "caching/exportimport/export/units/unit_copy.h"
#include "caching/exportimport/transfer/transfer_parameters.h"
#include "module/hosting/cloud_connection.h"
#include "platform/client/cloud/cloud_storage_helper.h"

namespace zandrel {
namespace {

// These numbers index the array of values and are also the places that `Parameters` declares.
// Whoever fills the array by position depends on them, so a new parameter belongs at the end.
constexpr ParameterPosition kSource{0, "tile_cache_directory"};
constexpr ParameterPosition kTargetLevelFolder{1, "target_cache_directory"};
constexpr ParameterPosition kReplaceExistingTiles{2, "replace_existing_tiles"};
constexpr ParameterPosition kDisableClipping{3, "disable_clipping"};
constexpr ParameterPosition kRecompress{4, "recompress_tiles"};
constexpr ParameterPosition kRecompressQuality{5, "recompress_quality"};
constexpr ParameterPosition kFirstColumn{6, "tile_x_min"};
constexpr ParameterPosition kFirstRow{7, "tile_y_min"};
constexpr ParameterPosition kLastColumn{8, "tile_x_max"};
constexpr ParameterPosition kLastRow{9, "tile_y_max"};
constexpr ParameterPosition kLevel{10, "level"};
constexpr ParameterPosition kExtent{11, "cache_extent"};
constexpr ParameterPosition kAreaOfInterest{12, "area_of_interest"};
constexpr ParameterPosition kOutputCacheDir{13, "output_cache_dir"};

// Only the declaration of the parameter uses this. `ReadOrder` does not fall back to it, and fails
// when the array holds no quality.
constexpr int kDefaultQuality = 60;
constexpr ServerLogger kStagingLog{"GPExportCacheWorker::PrepareLocalFolder",
                                   {.error = LogCode{25902}, .detail = LogCode{25900}}};

// Checks that the required values are there before it reads any of them, so `order` stays
// untouched when one is missing. The quality counts as required even when recompression is off.
HRESULT ReadOrder(IArray& values, UnitOrder& order) {
  for (const ParameterPosition required :
       {kSource, kTargetLevelFolder, kRecompressQuality, kFirstColumn, kFirstRow, kLastColumn, kLastRow, kLevel}) {
    if (!HasValue(values, required)) {
      return Fail(E_FAIL, "The source, the target, the block and the level are required.");
    }
  }
  // Although its parameter is named after a directory, the source is a JSON document that
  // describes where the tiles come from.
  JsonObject source;
  RETURN_IF_FAILED(JsonObject::Parse(GetTextValue(values, kSource), source));

  // A missing flag counts as false. The numbers have passed the check above, so 0 stands in only
  // for a value that yields no long.
  const auto number = [&](ParameterPosition index) { return GetLongValue(values, index).value_or(0); };
  const auto flag = [&](ParameterPosition index) { return GetBooleanValue(values, index).value_or(false); };
  // The block takes rows before columns, while the parameters have x before y. With x from 128 to
  // 255 and y from 0 to 127, the block is {0, 128, 127, 255}.
  order = {.source = UnitSource::FromJson(source),
           .target_level_folder = GetTextValue(values, kTargetLevelFolder),
           .copy = {.block = {number(kFirstRow), number(kFirstColumn), number(kLastRow), number(kLastColumn)},
                    .level = number(kLevel),
                    .extent = GetExtentValue(values, kExtent).value_or(Envelope()),
                    .disable_pixel_clipping = flag(kDisableClipping),
                    .replace_existing_tiles = flag(kReplaceExistingTiles)}};
  // A quality that comes without the flag is ignored.
  if (flag(kRecompress)) order.copy.recompress_quality = number(kRecompressQuality);
  // Only the shape of the first feature clips the tiles, so the caller has to send the area as one
  // feature.
  if (const FeatureSet area = GetFeatureSet(values, kAreaOfInterest); !area.features.empty()) {
    order.copy.clip_polygon = area.features.front().shape;
  }
  return S_OK;
}

HRESULT PrepareLocalFolder(const UnitSource& source, StagedUnit& staged) {
  std::shared_ptr<CloudStore> store;
  RETURN_IF_FAILED(ZandrelHelper::ConnectToCloudStore(source.cache_path, source.is_tarrowind, kStagingLog, store));
  CacheUtils::CloudStorageHelper cloud;
  cloud.PutCloudStore(store);
  // A cache of a map service lies in a folder of its data frame, except in the tpkx style, where
  // it lies directly in the service's folder and the second part is empty. For an image service
  // the two parts are its folder and its name.
  RETURN_IF_FAILED(
      source.is_map_service
          ? cloud.SetupDefaultCloudStorePath(source.service_name, source.is_tpkx_style ? "" : source.data_frame_name)
          : cloud.SetupDefaultCloudStorePath(source.image_service_folder, source.service_name));

  // The callback refers to the local `cloud`, so it may be used only while this call runs.
  RETURN_IF_FAILED(staged.CopyConfiguration());
  return staged.DownloadBundle(
      [&](std::string_view name, const FileSystemPath& file) { return cloud.Store()->Download(name, file); });
}

HRESULT RunJob(IArray& values, ITrackCancel* cancel, IGPMessages& messages) {
  UnitOrder order;
  RETURN_IF_FAILED(ReadOrder(values, order));
  if (order.source.kind != UnitSource::Kind::kCloudStore) {
    return CopyUnit(order, order.source.cache_path, cancel, messages);
  }
  // Declared here and not in `PrepareLocalFolder`, because `CopyUnit` still reads from its level
  // folder after that function has returned.
  StagedUnit staged(order.source);
  RETURN_IF_FAILED(PrepareLocalFolder(order.source, staged));
  return CopyUnit(order, staged.LevelFolder(), cancel, messages);
}

}  // namespace

std::vector<ParameterDeclaration> GPExportCacheWorker::Parameters() const {
  using namespace CachingParameter;
  return {
      {.at = kSource, .display_name = StringId::kTileCacheDirectory},
      {.at = kTargetLevelFolder, .display_name = StringId::kTargetCacheDirectory},
      Flag(kReplaceExistingTiles, StringId::kReplaceExistingTiles, kOptionalInput),
      Flag(kDisableClipping, StringId::kDisablePixelClipping, kOptionalInput),
      Flag(kRecompress, StringId::kRecompressTiles, kOptionalInput),
      {.at = kRecompressQuality,
       .display_name = StringId::kRecompressionQuality,
       .use = kOptionalInput,
       .type = GPDataType::kLong,
       .value = kDefaultQuality},
      Number(kFirstColumn, StringId::kTileXMin),
      Number(kFirstRow, StringId::kTileYMin),
      Number(kLastColumn, StringId::kTileXMax),
      Number(kLastRow, StringId::kTileYMax),
      Number(kLevel, StringId::kCacheLevel),
      Extent(kExtent, StringId::kCacheExtent, kExtent),
      AreaOfInterest(kAreaOfInterest, kAreaOfInterest),
      {.at = kOutputCacheDir, .display_name = StringId::kOutputCacheDir, .use = kDerivedOutput},
  };
}

// What the validation finds is handed back in `messages`. The result is S_OK whatever they hold,
// so a caller must look at the messages.
HRESULT GPExportCacheWorker::Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) {
  messages = InternalValidate(values, env);
  UpdateOutputAsInputValue(values, kSource, kOutputCacheDir);
  return S_OK;
}

HRESULT GPExportCacheWorker::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&, IGPMessages& messages) {
  return RunJob(values, cancel, messages);
}

}  // namespace zandrel
