#include "caching/wholecache/conversion/convert_storage_format_worker.h"

#include "caching/jobs/master/parameters.h"
#include "platform/com/error_info.h"
#include "platform/geoprocessing/parameter_values.h"
#include "platform/tiles/scheme/cache_info.h"
#include "platform/tiles/transfer/cache_converter.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kSourceFolder{0, "tile_cache_directory"};
constexpr ParameterPosition kTargetFolder{1, "target_cache_directory"};
constexpr ParameterPosition kFirstColumn{2, "tile_x_min"};
constexpr ParameterPosition kFirstRow{3, "tile_y_min"};
constexpr ParameterPosition kLastColumn{4, "tile_x_max"};
constexpr ParameterPosition kLastRow{5, "tile_y_max"};
constexpr ParameterPosition kBundleSize{6, "bundle_size"};
// Like the extent, it only tells a reader of the job which unit this is: the folders are the level's own.
constexpr ParameterPosition kLevel{7, "level"};
constexpr ParameterPosition kStorageFormat{8, "storage_format_type"};
constexpr ParameterPosition kCacheFormat{9, "cache_format"};
constexpr ParameterPosition kExtent{10, "cache_extent"};
constexpr ParameterPosition kCleanUp{11, "clean_up"};
constexpr ParameterPosition kOutputFolder{12, "output_cache_dir"};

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
  const auto number = [&](ParameterPosition index) { return GetLongValue(values, index).value_or(0); };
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

ParameterDeclaration WholeNumber(ParameterPosition at, StringId display_name, int order) {
  return {.at = at, .display_name = display_name, .type = GPDataType::kLong, .display_order = order};
}

}  // namespace

std::vector<ParameterDeclaration> GPConvertCacheStorageFormatWorker::Parameters() const {
  return {
      {.at = kSourceFolder, .display_name = StringId::kTileCacheDirectory, .display_order = 0},
      {.at = kTargetFolder, .display_name = StringId::kTargetCacheDirectory, .display_order = 1},
      WholeNumber(kFirstColumn, StringId::kTileXMin, 2),
      WholeNumber(kFirstRow, StringId::kTileYMin, 3),
      WholeNumber(kLastColumn, StringId::kTileXMax, 4),
      WholeNumber(kLastRow, StringId::kTileYMax, 5),
      WholeNumber(kBundleSize, StringId::kBundleSize, 6),
      WholeNumber(kLevel, StringId::kCacheLevel, 7),
      {.at = kStorageFormat,
       .display_name = StringId::kStorageFormatType,
       .use = kOptionalInput,
       .value = "COMPACT",
       .display_order = 8},
      {.at = kCacheFormat, .display_name = StringId::kCacheFormat, .use = kOptionalInput, .display_order = 9},
      CachingParameter::Extent(kExtent, StringId::kCacheExtent, 11),
      {.at = kCleanUp,
       .display_name = StringId::kCleanUp,
       .use = kOptionalInput,
       .type = GPDataType::kBoolean,
       .value = false,
       .domain = MakeBooleanDomain("TRUE", "FALSE"),
       .display_order = 10},
      {.at = kOutputFolder, .display_name = StringId::kOutputCacheDir, .use = kDerivedOutput, .display_order = 12},
  };
}

HRESULT GPConvertCacheStorageFormatWorker::Validate(IArray& values, IGPEnvironmentManager& env,
                                                    ComPtr<IGPMessages>& messages) {
  messages = InternalValidate(values, env);
  UpdateOutputAsInputValue(values, kSourceFolder, kOutputFolder);
  return S_OK;
}

HRESULT GPConvertCacheStorageFormatWorker::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&,
                                               IGPMessages&) {
  CacheConversion conversion;
  RETURN_IF_FAILED(ReadConversion(values, conversion));
  return ConvertCacheBlock(conversion, cancel);
}

}  // namespace zandrel
