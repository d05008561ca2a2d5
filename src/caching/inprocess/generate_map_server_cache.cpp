/*
 * Builds a map service's cache: the parameters become a plan, the service is restarted with a
 * cooking usage limit and the given cache directory, and a pool of workers cooks the layers. The
 * plan carries closures that set up a cooker and cook one layer, so that cooking does not go back
 * to the parameter array. Parameters are checked and the host is connected before the service is
 * first stopped. The usage limit is put back afterwards, also when the restart or the cooking
 * failed.
 */
#include "caching/inprocess/generate_map_server_cache.h"

#include "caching/inprocess/shared_parameters.h"
#include "module/cache/path_separator.h"
#include "module/cache/tile_info.h"
#include "module/parameter_controls.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

using namespace generate_param;
using ServiceType::kMapServer;

// How the new cache is to be laid out and encoded.
struct NewCache {
  explicit NewCache(IArray& values)
      : scheme_file(GetTextValue(values, kTilingSchema)),
        grid{.origin = GetPointValue(values, kTileOrigin).value_or(Point{}),
             .tile_width = GetLongValue(values, kTileWidth).value_or(0),
             .tile_height = GetLongValue(values, kTileHeight).value_or(0),
             .dpi = GetLongValue(values, kDpi).value_or(0)},
        scales(GetDoubleList(values, kLevels)),
        format(GetTextValue(values, kCacheFormat)) {
    // The quality travels inside the format text: JPEG with a quality of 75 becomes "JPEG 75". For
    // other formats the quality is not read.
    if (EqualsNoCase(format, "JPEG")) format += ' ' + GetTextValue(values, kCompressionQuality);
  }

  // Works on a copy of `grid`, because the spatial reference is known only once the map is, and
  // the object itself stays const. A named scheme file wins over `scales`, which are then ignored.
  HRESULT SetUp(MapCooker& cooker, const Map& map) const {
    TileCacheInfo tiling = grid;
    tiling.spatial_reference = map.spatial_reference;
    if (scheme_file.IsEmpty()) {
      tiling.SetScales(scales);
    } else {
      RETURN_IF_FAILED(ZandrelHelper::ApplyTilingSchemeFile(scheme_file, tiling));
    }
    cooker.SetTiling(tiling);
    return cooker.SetImageFormat(format);
  }

  FileSystemPath scheme_file;
  TileCacheInfo grid;
  std::vector<double> scales;
  std::string format;
};

HRESULT ReadPlan(IArray& values, CookingPlan& plan) {
  RETURN_IF_FAILED(ReadServiceParameters(values, plan));
  // The origin is declared as optional, but the run insists on it, even when a scheme file is
  // named.
  if (!HasValue(values, kTileOrigin)) return Fail(E_FAIL, "The tiling origin is missing.");
  // A fused cache is cooked as one pseudo layer, the folder for all layers. Any other value, an
  // empty one included, takes the names from the layer list.
  const bool fused = EqualsNoCase(GetTextValue(values, kMapOrLayers), "FUSED");
  plan.layers = fused ? std::vector<std::string>{CacheUtils::kAllLayersFolder} : GetStringList(values, kLayer);
  plan.antialiasing = GetBooleanValue(values, kAntialiasing).value_or(false);
  plan.thread_count = GetLongValue(values, kThreadCount).value_or(0);
  plan.tile_limit = ConfiguredTileLimit();
  // The closure owns its NewCache by value, because the plan outlives this function and a
  // reference to a local would dangle.
  plan.set_up = [cache = NewCache(values)](MapCooker& cooker, const Map& map) { return cache.SetUp(cooker, map); };
  plan.cook = [](MapCooker& cooker, const std::string& layer, ITrackCancel* cancel) {
    return cooker.Cook(layer, cancel);
  };
  return S_OK;
}

// What the run changes in the service's configuration.
class ServiceChanges {
 public:
  // Keeps references to `admin` and `messages`, so both must outlive this object.
  ServiceChanges(const ServerAdmin& admin, std::string_view service, IGPMessages& messages)
      : admin_(admin), service_(service), messages_(messages) {}

  // Restarts the service with the raised usage limit and the given cache directory.
  HRESULT Apply(const std::string& cache_directory) {
    // Once this stop has succeeded, each path below tries to start the service again, so that a
    // failed update does not leave it down.
    RETURN_IF_FAILED(admin_.StopConfiguration(service_, kMapServer));
    ServiceConfiguration configuration;
    bool is_same_directory = false;
    if (const HRESULT hr = Reconfigure(cache_directory, configuration, is_same_directory); FAILED(hr)) {
      // Keeps the error of Reconfigure, which the attempt to restart could overwrite. The caller
      // gets that first failure, whatever the restart does.
      const PreservedErrorInfo first_failure;
      IgnoreFailure(admin_.StartConfiguration(service_, kMapServer));
      return hr;
    }
    RETURN_IF_FAILED(admin_.StartConfiguration(configuration.Name(), configuration.Type()));

    if (!is_same_directory) RETURN_IF_FAILED(admin_.GetConfiguration(service_, kMapServer, configuration));
    // The property tested here is not the SOMCacheDir that Reconfigure writes. When it is empty,
    // Apply fails although the service has been started, and the usage limit still has to be
    // restored.
    if (configuration.Property("cacheDir").empty()) {
      messages_.AddError(Message::kNoCacheDirectory);
      return E_FAIL;
    }
    if (!is_same_directory) messages_.AddMessage(Message::kCacheDirectoryFound);
    return S_OK;
  }

  // Puts the usage limit back, if it was raised. The cache directory stays.
  HRESULT RestoreServiceConfiguration() {
    if (!saved_usage_timeout_) return S_OK;
    const PreservedErrorInfo earlier_failure;
    const bool stopped = SUCCEEDED(admin_.StopConfiguration(service_, kMapServer));
    // Tried even when the stop failed. Its own failure is ignored: the result depends on the stop
    // and the start alone.
    IgnoreFailure(StoreUsageTimeout(admin_, service_, *saved_usage_timeout_));
    if (stopped && SUCCEEDED(admin_.StartConfiguration(service_, kMapServer))) return S_OK;
    messages_.AddError(stopped ? Message::kCannotStartService : Message::kCannotStopService);
    return E_FAIL;
  }

 private:
  HRESULT Reconfigure(const std::string& cache_directory, ServiceConfiguration& configuration,
                      bool& is_same_directory) {
    RETURN_IF_FAILED(admin_.GetConfiguration(service_, kMapServer, configuration));
    const int usage_timeout = configuration.UsageTimeout();
    configuration.SetUsageTimeout(kCookingUsageTimeout);

    const bool has_directory = configuration.Properties().Has("SOMCacheDir");
    const std::string current =
        has_directory ? AppendPathSeparatorOrBackslash(configuration.Property("SOMCacheDir")) : "";
    is_same_directory = EqualsNoCase(cache_directory, current);
    // The property is replaced but not introduced: a service without SOMCacheDir gets none, and an
    // empty `cache_directory` leaves the present choice alone.
    if (has_directory && !is_same_directory && !cache_directory.empty()) {
      // Absolute, because the server has another working folder.
      configuration.SetProperty("SOMCacheDir", FileSystemPath(cache_directory).Absolute().Text());
    }
    RETURN_IF_FAILED(admin_.UpdateConfiguration(configuration));
    // Recorded only after the update was accepted. The value doubles as the sign that there is
    // something to undo, so a run that failed earlier causes no second restart.
    saved_usage_timeout_ = usage_timeout;
    return S_OK;
  }

  const ServerAdmin& admin_;
  std::string service_;
  IGPMessages& messages_;
  std::optional<int> saved_usage_timeout_;
};

}  // namespace

// Position and display order are separate: kTilingSchemeType stands at position 4 but has display
// order 8. The entries follow the positions 3 to 18, and must go on doing so, because
// CookingToolParameters appends them unsorted.
std::vector<ParameterDeclaration> GPGenerateMapServerCache::Parameters() const {
  using enum GPDataType;
  // clang-format off
  return CookingToolParameters({
      {.at = kOutFolder, .display_name = StringId::kServiceCacheDirectory, .display_order = 3},
      {.at = kTilingSchemeType, .display_name = StringId::kTilingScheme, .value = "NEW",
       .domain = MakeValueListDomain("NEW, PREDEFINED"), .display_order = 8, .control_class = kSchemeTypeControl},
      {.at = kScalesType, .display_name = StringId::kScalesChoice, .value = "STANDARD",
       .domain = MakeValueListDomain("STANDARD, CUSTOM"), .display_order = 11},
      {.at = kNumOfScales, .display_name = StringId::kNumberOfScales, .type = kLong, .display_order = 12},
      {.at = kDpi, .display_name = StringId::kDotsPerInch, .type = kLong, .value = 96, .display_order = 14},
      {.at = kTileWidth, .display_name = StringId::kTileWidth, .type = kLong, .value = 512, .display_order = 17},
      {.at = kTileHeight, .display_name = StringId::kTileHeight, .type = kLong, .value = 512, .display_order = 18},
      {.at = kMapOrLayers, .display_name = StringId::kCacheType, .use = kOptionalInput, .value = "FUSED",
       .domain = MakeValueListDomain("FUSED, MULTI_LAYER"), .category = StringId::kCacheTypeOptional,
       .display_order = 0},
      {.at = kTilingSchema, .display_name = StringId::kPredefinedTilingScheme, .use = kOptionalInput,
       .type = kFile, .enabled = false, .display_order = 9},
      {.at = kTileOrigin, .display_name = StringId::kTilingOrigin, .use = kOptionalInput, .type = kPoint,
       .value = Point{0, 0}, .display_order = 10},
      {.at = kLevels, .display_name = StringId::kScales, .use = kOptionalInput, .type = kDoubleList,
       .enabled = false, .display_order = 13, .dependencies = {"DataFrame"}},
      {.at = kLayer, .display_name = StringId::kInputLayers, .use = kOptionalInput, .type = kStringList,
       .enabled = false, .category = StringId::kCacheTypeOptional, .display_order = 1,
       .control_class = kListControl},
      {.at = kThreadCount, .display_name = StringId::kCachingInstances, .use = kOptionalInput, .type = kLong,
       .display_order = 19},
      {.at = kAntialiasing, .display_name = StringId::kAntialiasing, .use = kOptionalInput, .type = kBoolean,
       .value = false, .domain = MakeBooleanDomain("ANTIALIASING", "NONE"), .display_order = 20},
      {.at = kCacheFormat, .display_name = StringId::kCacheTileFormat, .use = kOptionalInput, .value = "PNG24",
       .domain = MakeValueListDomain("PNG8, PNG24, PNG32, JPEG"), .display_order = 15},
      {.at = kCompressionQuality, .display_name = StringId::kTileCompressionQuality, .use = kOptionalInput,
       .type = kLong, .value = 0, .enabled = false, .display_order = 16},
  }, kOutServerName, kOutObjectName);
  // clang-format on
}

HRESULT GPGenerateMapServerCache::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&,
                                      IGPMessages& messages) {
  CookingPlan plan;
  ServerAdmin admin;
  RETURN_IF_FAILED(ReadPlan(values, plan));
  RETURN_IF_FAILED(ConnectToHost(plan.host, admin));

  ServiceChanges changes(admin, plan.service, messages);
  // Needs a defined value, because ReportFailedWorkers reads it even when Apply failed and the
  // pool did not run.
  PoolOutcome outcome{};
  HRESULT hr = changes.Apply(GetTextValue(values, kOutFolder));
  if (SUCCEEDED(hr)) hr = RunCookingPool(plan, cancel, messages, outcome);

  ReportFailedWorkers(outcome, messages);
  const bool has_cooked = SUCCEEDED(hr) && outcome != PoolOutcome::kAllFailed;
  if (has_cooked) messages.AddMessage(Message::kWorkersFinished);
  // Runs whatever `hr` holds. A failed restore replaces `hr` as the result and holds back the last
  // message, even if tiles were cooked.
  RETURN_IF_FAILED(changes.RestoreServiceConfiguration());
  if (has_cooked) messages.AddMessage(Message::kCacheGenerated);
  return hr;
}

}  // namespace zandrel
