#include "caching/wholecache/conversion/convert_storage_format_worker.h"

#include "caching/jobs/master/parameters.h"
#include "platform/com/error_info.h"
#include "platform/geoprocessing/parameter_values.h"
#include "platform/tiles/scheme/cache_info.h"
#include "platform/tiles/transfer/cache_converter.h"

namespace zandrel {
namespace {

enum Param {
  kSourceFolder,
  kTargetFolder,
  kFirstColumn,
  kFirstRow,
  kLastColumn,
  kLastRow,
  kBundleSize,
  kLevel,  // Like the extent, it only tells a reader of the job which unit this is: the folders are the level's own.
  kStorageFormat,
  kCacheFormat,
  kExtent,
  kCleanUp,
  kOutputFolder,
};

// By the format that the tiles have now. Any name but the two compact ones stands for exploded.
CacheConversion::Direction DirectionFrom(std::string_view storage_format) {
  using enum CacheConversion::Direction;
  const std::optional<StorageFormat> format = ParseStorageFormat(storage_format);
  if (format == StorageFormat::kCompact) return kCompactToExploded;
  return format == StorageFormat::kCompactV2 ? kCompactV2ToExploded : kExplodedToCompactV2;
}

HRESULT ReadConversion(IArray& values, CacheConversion& conversion) {
  for (int index = kSourceFolder; index <= kLevel; ++index) {
    if (!HasValue(values, index)) return Fail(E_FAIL, "'{}' is required.", GetParameter(values, index).Info().name);
  }
  const auto number = [&](Param index) { return GetLongValue(values, index).value_or(0); };
  const CacheConversion::Direction direction = DirectionFrom(GetTextValue(values, kStorageFormat));
  const bool from_exploded = direction == CacheConversion::Direction::kExplodedToCompactV2;
  conversion = {.direction = direction,
                .exploded_folder = GetTextValue(values, from_exploded ? kSourceFolder : kTargetFolder),
                .compact_folder = GetTextValue(values, from_exploded ? kTargetFolder : kSourceFolder),
                .block = {number(kFirstRow), number(kFirstColumn), number(kLastRow), number(kLastColumn)},
                .tile_format = GetTextValue(values, kCacheFormat),
                .bundle_size = number(kBundleSize),
                .clean_up = GetBooleanValue(values, kCleanUp).value_or(false)};
  return S_OK;
}

ParameterDeclaration WholeNumber(std::string name, StringId display_name, int order) {
  return {.name = std::move(name), .display_name = display_name, .type = GPDataType::kLong, .display_order = order};
}

}  // namespace

std::vector<ParameterDeclaration> GPConvertCacheStorageFormatWorker::Parameters() const {
  return {
      {.name = "tile_cache_directory", .display_name = StringId::kTileCacheDirectory, .display_order = 0},
      {.name = "target_cache_directory", .display_name = StringId::kTargetCacheDirectory, .display_order = 1},
      WholeNumber("tile_x_min", StringId::kTileXMin, 2),
      WholeNumber("tile_y_min", StringId::kTileYMin, 3),
      WholeNumber("tile_x_max", StringId::kTileXMax, 4),
      WholeNumber("tile_y_max", StringId::kTileYMax, 5),
      WholeNumber("bundle_size", StringId::kBundleSize, 6),
      WholeNumber("level", StringId::kCacheLevel, 7),
      {.name = "storage_format_type",
       .display_name = StringId::kStorageFormatType,
       .use = kOptionalInput,
       .value = "COMPACT",
       .display_order = 8},
      {.name = "cache_format", .display_name = StringId::kCacheFormat, .use = kOptionalInput, .display_order = 9},
      CachingParameter::Extent("cache_extent", StringId::kCacheExtent, 11),
      {.name = "clean_up",
       .display_name = StringId::kCleanUp,
       .use = kOptionalInput,
       .type = GPDataType::kBoolean,
       .value = false,
       .domain = MakeBooleanDomain("TRUE", "FALSE"),
       .display_order = 10},
      {.name = "output_cache_dir",
       .display_name = StringId::kOutputCacheDir,
       .use = kDerivedOutput,
       .display_order = 12},
  };
}

HRESULT GPConvertCacheStorageFormatWorker::Validate(IArray& values, IGPEnvironmentManager& env,
                                                    ComPtr<IGPMessages>& messages) {
  messages = InternalValidate(values, env);
  UpdateOutputAsInputValue(values, kSourceFolder, kOutputFolder);
  return S_OK;
}

HRESULT GPConvertCacheStorageFormatWorker::Execute(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&,
                                                   IGPMessages& messages) {
  RETURN_IF_FAILED(DialogStartup(cancel, messages));
  CacheConversion conversion;
  RETURN_IF_FAILED(ReadConversion(values, conversion));
  return ConvertCacheBlock(conversion, cancel);
}

}  // namespace zandrel
