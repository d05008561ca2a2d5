#include "caching/wholecache/creation/create_map_cache.h"

#include "caching/jobs/master/job_errors.h"
#include "caching/jobs/master/parameters.h"
#include "caching/wholecache/creation/cache_creation.h"
#include "caching/wholecache/number_list.h"
#include "platform/com/error_info.h"
#include "platform/geoprocessing/parameter_values.h"

namespace zandrel {
namespace {

enum Param {
  kServiceUrl,
  kOutFolder,
  kTileOrigin,
  kLevels,
  kStorageFormat,
  kCacheFormat,
  kCompressionQuality,
  kDpi,
  kTileWidth,
  kTileHeight,
  kUseLocalCacheDir,  // Never read: the property of that name follows from where the cache lies.
  kLercError,
  kOutServiceUrl,
};

// New caches never have the first compact format.
CacheStorageInfo StorageNamed(std::string_view name) {
  if (EqualsNoCase(name, "COMPACTV2") || EqualsNoCase(name, "COMPACT")) return {StorageFormat::kCompactV2};
  return {StorageFormat::kExploded, 0};
}

TileImageInfo ReadTileImage(IArray& values) {
  TileImageInfo image{.format = GetTextValue(values, kCacheFormat)};
  if (IsLercFormat(image.format)) {
    image.lerc_error = GetDoubleValue(values, kLercError).value_or(0);
  } else {
    image.compression_quality = GetLongValue(values, kCompressionQuality).value_or(0);
  }
  return image;
}

HRESULT CreateCache(IArray& values, IGPMessages& messages) {
  const std::optional<Point> origin = GetPointValue(values, kTileOrigin);
  if (!origin || !HasValue(values, kLevels))
    return Fail(E_INVALIDARG, "The tiling origin and the scales are required.");

  const TileCacheInfo tiling{.origin = *origin,
                             .tile_width = GetLongValue(values, kTileWidth).value_or(0),
                             .tile_height = GetLongValue(values, kTileHeight).value_or(0),
                             .dpi = GetLongValue(values, kDpi).value_or(0)};
  return CreateServiceCache({.service_url = GetTextValue(values, kServiceUrl),
                             .out_folder = GetTextValue(values, kOutFolder),
                             .cache = {.tiling = tiling,
                                       .image = ReadTileImage(values),
                                       .storage = StorageNamed(GetTextValue(values, kStorageFormat))},
                             .scales = ParseNumberList(GetTextValue(values, kLevels))},
                            messages);
}

ParameterDeclaration WholeNumber(std::string name, StringId display_name, int value, int order) {
  return {.name = std::move(name),
          .display_name = display_name,
          .type = GPDataType::kLong,
          .value = value,
          .display_order = order};
}

}  // namespace

std::vector<ParameterDeclaration> GPServerCachingCreateMapCache::Parameters() const {
  return {
      CachingParameter::ServiceUrl(),
      {.name = "out_folder", .display_name = StringId::kServiceCacheDirectory, .display_order = 1},
      {.name = "tile_origin",
       .display_name = StringId::kTilingOrigin,
       .type = GPDataType::kPoint,
       .value = Point{},
       .display_order = 2},
      {.name = "levels", .display_name = StringId::kScales, .display_order = 3},
      {.name = "storage_format", .display_name = StringId::kStorageFormat, .value = "COMPACTV2", .display_order = 4},
      {.name = "cache_format", .display_name = StringId::kCacheTileFormat, .value = "PNG8", .display_order = 5},
      {.name = "tile_compression_quality",
       .display_name = StringId::kTileCompressionQuality,
       .type = GPDataType::kLong,
       .value = 0,
       .enabled = false,
       .display_order = 6},
      WholeNumber("dpi", StringId::kDotsPerInch, 96, 8),
      WholeNumber("tile_width", StringId::kTileWidth, 256, 9),
      WholeNumber("tile_height", StringId::kTileHeight, 256, 10),
      {.name = "use_local_cache_dir",
       .display_name = StringId::kUseLocalCacheDirectory,
       .use = kOptionalInput,
       .type = GPDataType::kBoolean,
       .value = true,
       .domain = MakeBooleanDomain("TRUE", "FALSE"),
       .display_order = 11},
      {.name = "lerc_error",
       .display_name = StringId::kLercError,
       .use = kOptionalInput,
       .type = GPDataType::kDouble,
       .value = 0.0,
       .enabled = false,
       .display_order = 7},
      CachingParameter::OutServiceUrl(),
  };
}

HRESULT GPServerCachingCreateMapCache::Validate(IArray& values, IGPEnvironmentManager& env,
                                                ComPtr<IGPMessages>& messages) {
  messages = InternalValidate(values, env);
  // To a containerised server no folder means its own store. Which kind of server this is shows only in `Execute`.
  if (!HasValue(values, kOutFolder)) messages->ClearParameter(kOutFolder);
  UpdateOutputAsInputValue(values, kServiceUrl, kOutServiceUrl);
  return S_OK;
}

HRESULT GPServerCachingCreateMapCache::Execute(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env,
                                               IGPMessages& messages) {
  RETURN_IF_FAILED(DialogStartup(cancel, messages));
  const HRESULT validated = ValidateValues(values, env, messages);
  if (!HasValue(values, kServiceUrl)) return ReportCacheJobError(FAILED(validated) ? validated : E_FAIL, messages);
  return CheckForErrors(CreateCache(values, messages), messages);
}

}  // namespace zandrel
