/*
 * Turns the tool's array of parameter values into a cache creation request and passes it to
 * `CreateServiceCache`, which does the work on the server. `Parameters` declares the positions and
 * defaults, and `Validate` answers the checks made before a run. `Run` validates once more,
 * insists on a service URL and then leaves the rest to `CreateCache`. The values are read by
 * position, so the constants below tie declaration and reading together.
 */
#include "caching/wholecache/creation/create_map_cache.h"

#include "caching/jobs/master/job_errors.h"
#include "caching/jobs/master/parameters.h"
#include "caching/wholecache/creation/cache_creation.h"
#include "caching/wholecache/number_list.h"
#include "platform/com/error_info.h"
#include "platform/geoprocessing/parameter_values.h"

namespace zandrel {
namespace {

// The number is the place in the value array, which is not the order of display: `kLercError` has
// position 11 but is shown at 7, and `kDpi` has position 7 but is shown at 8. Moving a constant
// changes which value is read, while moving a parameter on the form needs just another
// `display_order`.
constexpr ParameterPosition kServiceUrl{0, "service_url"};
constexpr ParameterPosition kOutFolder{1, "out_folder"};
constexpr ParameterPosition kTileOrigin{2, "tile_origin"};
constexpr ParameterPosition kLevels{3, "levels"};
constexpr ParameterPosition kStorageFormat{4, "storage_format"};
constexpr ParameterPosition kCacheFormat{5, "cache_format"};
constexpr ParameterPosition kCompressionQuality{6, "tile_compression_quality"};
constexpr ParameterPosition kDpi{7, "dpi"};
constexpr ParameterPosition kTileWidth{8, "tile_width"};
constexpr ParameterPosition kTileHeight{9, "tile_height"};
// Never read: the property of that name follows from where the cache lies.
constexpr ParameterPosition kUseLocalCacheDir{10, "use_local_cache_dir"};
constexpr ParameterPosition kLercError{11, "lerc_error"};
constexpr ParameterPosition kOutServiceUrl{12, "out_service_url"};

// New caches never have the first compact format.
CacheStorageInfo StorageNamed(std::string_view name) {
  // Both names give the second compact format, in upper or lower case. Any other text, an empty or
  // misspelt one included, falls through to exploded storage without an error.
  if (EqualsNoCase(name, "COMPACTV2") || EqualsNoCase(name, "COMPACT")) return {StorageFormat::kCompactV2};
  return {StorageFormat::kExploded, 0};
}

// Fills in one of the two measures of quality and leaves the other at its default. The format must
// be read first, since it decides which parameter counts: the quality is ignored for a LERC
// format, and the LERC error for the others. A missing number becomes 0.
TileImageInfo ReadTileImage(IArray& values) {
  TileImageInfo image{.format = GetTextValue(values, kCacheFormat)};
  if (IsLercFormat(image.format)) {
    image.lerc_error = GetDoubleValue(values, kLercError).value_or(0);
  } else {
    image.compression_quality = GetLongValue(values, kCompressionQuality).value_or(0);
  }
  return image;
}

// Checks the two values that have no usable fallback, then gathers the request. Other missing
// values are passed on as they are, for `CreateServiceCache` to deal with.
HRESULT CreateCache(IArray& values, IGPMessages& messages) {
  const std::optional<Point> origin = GetPointValue(values, kTileOrigin);
  if (!origin || !HasValue(values, kLevels))
    return Fail(E_INVALIDARG, "The tiling origin and the scales are required.");

  // A missing number becomes 0 here, not the default that `Parameters` declares: a tile width
  // without a value arrives as 0, not as 256.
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

ParameterDeclaration WholeNumber(ParameterPosition at, StringId display_name, int value, int order) {
  return {.at = at, .display_name = display_name, .type = GPDataType::kLong, .value = value, .display_order = order};
}

}  // namespace

// The entries stand in order of position. The compression quality and the LERC error start out
// disabled, but `ReadTileImage` does not look at that state and picks between them by the tile
// format alone.
std::vector<ParameterDeclaration> GPServerCachingCreateMapCache::Parameters() const {
  return {
      CachingParameter::ServiceUrl(kServiceUrl),
      {.at = kOutFolder, .display_name = StringId::kServiceCacheDirectory, .display_order = 1},
      {.at = kTileOrigin,
       .display_name = StringId::kTilingOrigin,
       .type = GPDataType::kPoint,
       .value = Point{},
       .display_order = 2},
      {.at = kLevels, .display_name = StringId::kScales, .display_order = 3},
      {.at = kStorageFormat, .display_name = StringId::kStorageFormat, .value = "COMPACTV2", .display_order = 4},
      {.at = kCacheFormat, .display_name = StringId::kCacheTileFormat, .value = "PNG8", .display_order = 5},
      {.at = kCompressionQuality,
       .display_name = StringId::kTileCompressionQuality,
       .type = GPDataType::kLong,
       .value = 0,
       .enabled = false,
       .display_order = 6},
      WholeNumber(kDpi, StringId::kDotsPerInch, 96, 8),
      WholeNumber(kTileWidth, StringId::kTileWidth, 256, 9),
      WholeNumber(kTileHeight, StringId::kTileHeight, 256, 10),
      {.at = kUseLocalCacheDir,
       .display_name = StringId::kUseLocalCacheDirectory,
       .use = kOptionalInput,
       .type = GPDataType::kBoolean,
       .value = true,
       .domain = MakeBooleanDomain("TRUE", "FALSE"),
       .display_order = 11},
      {.at = kLercError,
       .display_name = StringId::kLercError,
       .use = kOptionalInput,
       .type = GPDataType::kDouble,
       .value = 0.0,
       .enabled = false,
       .display_order = 7},
      CachingParameter::OutServiceUrl(kOutServiceUrl),
  };
}

HRESULT GPServerCachingCreateMapCache::Validate(IArray& values, IGPEnvironmentManager& env,
                                                ComPtr<IGPMessages>& messages) {
  // The findings travel in `messages`, and the method itself succeeds whatever they are. They must
  // be there before the next step, which takes back the complaint about an empty folder.
  messages = InternalValidate(values, env);
  // To a containerised server no folder means its own store. Which kind of server this is shows only in `Execute`.
  if (!HasValue(values, kOutFolder)) messages->ClearParameter(kOutFolder);
  UpdateOutputAsInputValue(values, kServiceUrl, kOutServiceUrl);
  return S_OK;
}

HRESULT GPServerCachingCreateMapCache::Run(IArray& values, ITrackCancel*, IGPEnvironmentManager& env,
                                           IGPMessages& messages) {
  // The outcome of the validation counts here just when the service URL is missing: its failure
  // code is then reported, or `E_FAIL` if it had passed. With a URL, control goes on to
  // `CreateCache`, which checks the origin and the scales itself.
  const HRESULT validated = ValidateValues(values, env, messages);
  if (!HasValue(values, kServiceUrl)) return ReportCacheJobError(FAILED(validated) ? validated : E_FAIL, messages);
  return CreateCache(values, messages);
}

}  // namespace zandrel
