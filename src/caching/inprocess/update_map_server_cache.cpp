/*
 * Cooks tiles of a map service's cache again for a chosen extent, set of scales and layers. Run
 * turns the parameter values into a CookingPlan, connects to the server and insists on
 * administrator rights, and then lets RunCookingPool work while the service's usage limit is
 * raised. The plan carries a cook function for one layer, which matches the wanted scales to the
 * cache's levels only when it is called with a cooker.
 */
#include "caching/inprocess/update_map_server_cache.h"

#include <algorithm>

#include "caching/inprocess/shared_parameters.h"
#include "module/parameter_controls.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

using namespace update_param;

// Gives the positions in lods whose scale equals a wanted one, in the order of the levels. With
// lods of 4000, 2000 and 1000, the scales 1000 and 4000 give 0 and 2. The comparison is exact, and
// a scale the tiling lacks is passed over.
std::vector<int> LevelsWithScales(const TileCacheInfo& tiling, const std::vector<double>& scales) {
  std::vector<int> levels;
  for (int level = 0; level < std::ssize(tiling.lods); ++level) {
    if (std::ranges::find(scales, tiling.lods[level].scale) != scales.end()) levels.push_back(level);
  }
  return levels;
}

HRESULT ReadPlan(IArray& values, bool fused, CookingPlan& plan) {
  RETURN_IF_FAILED(ReadServiceParameters(values, plan));
  // A fused cache is cooked as one layer, whatever the layer parameter holds.
  plan.layers = fused ? std::vector<std::string>{CacheUtils::kAllLayersFolder} : GetStringList(values, kLayer);
  plan.antialiasing = GetBooleanValue(values, kAntialiasing).value_or(false);
  plan.thread_count = GetLongValue(values, kThreadCount).value_or(0);
  plan.tile_limit = ConfiguredTileLimit();

  const std::optional<Envelope> extent = GetExtentValue(values, kConstrainingExtent);
  const Geometry area = extent ? Geometry::FromEnvelope(*extent) : Geometry();
  const std::vector<double> scales = GetDoubleList(values, kLevels);
  // This text must match the domain in Parameters; any other text selects kMissingTiles.
  const bool recreates_all = EqualsNoCase(GetTextValue(values, kUpdateMode), "Recreate All Tiles");
  const CookMode mode = recreates_all ? CookMode::kAllTiles : CookMode::kMissingTiles;
  // Captures by value, since the function is called after ReadPlan has returned and its locals are
  // gone.
  plan.cook = [=](MapCooker& cooker, const std::string& layer, ITrackCancel* cancel) {
    return cooker.Update({area, LevelsWithScales(cooker.Cache().tiling, scales), mode, layer}, cancel);
  };
  return S_OK;
}

HRESULT ConnectAsAdministrator(std::string_view host, IGPMessages& messages, ServerAdmin& admin) {
  if (const HRESULT hr = ConnectToHost(host, admin); FAILED(hr)) {
    messages.AddError(Message::kCannotAccessService);
    return hr;
  }
  // A connection can succeed without administrator rights, so they are asked for separately and
  // their lack has its own message.
  if (admin.Connection().IsAdministrator()) return S_OK;
  messages.AddError(Message::kCannotAdministerServer);
  return E_ACCESSDENIED;
}

// Raises the service's usage limit for as long as it lives. The tiles can be cooked without that, so it never fails.
class RaisedUsageLimit {
 public:
  // Keeps a reference to admin, which must outlive this object; the service name is copied.
  RaisedUsageLimit(const ServerAdmin& admin, std::string_view service) : admin_(admin), service_(service) {
    const PreservedErrorInfo no_failure;
    ServiceConfiguration configuration;
    if (FAILED(admin_.GetConfiguration(service_, ServiceType::kMapServer, configuration))) return;
    // Set before the update is tried, so the destructor writes the old limit back even if that
    // update failed. It stays empty when the configuration could not be read, and then nothing is
    // written.
    saved_ = configuration.UsageTimeout();
    configuration.SetUsageTimeout(kCookingUsageTimeout);
    IgnoreFailure(admin_.UpdateConfiguration(configuration));
  }
  RaisedUsageLimit(const RaisedUsageLimit&) = delete;
  RaisedUsageLimit& operator=(const RaisedUsageLimit&) = delete;

  ~RaisedUsageLimit() {
    // The pool may just have failed, and its error info has to outlast the calls made here.
    const PreservedErrorInfo earlier_failure;
    if (saved_) IgnoreFailure(StoreUsageTimeout(admin_, service_, *saved_));
  }

 private:
  const ServerAdmin& admin_;
  std::string service_;
  std::optional<int> saved_;
};

}  // namespace

std::vector<ParameterDeclaration> GPUpdateMapServerCache::Parameters() const {
  using enum GPDataType;
  // clang-format off
  return CookingToolParameters({
      {.at = kLayer, .display_name = StringId::kInputLayers, .type = kStringList, .enabled = false,
       .display_order = 3, .control_class = kListControl},
      {.at = kConstrainingExtent, .display_name = StringId::kUpdateEnvelope, .use = kOptionalInput,
       .type = kExtent, .default_environment = std::string(GPEnvironment::kExtent), .display_order = 4,
       .control_class = kExtentControl},
      {.at = kLevels, .display_name = StringId::kScales, .type = kDoubleList, .display_order = 5,
       .control_class = kListControl},
      {.at = kUpdateMode, .display_name = StringId::kUpdateMode,
       .domain = MakeValueListDomain("Recreate Empty Tiles, Recreate All Tiles"), .display_order = 6},
      {.at = kThreadCount, .display_name = StringId::kCachingInstances, .use = kOptionalInput, .type = kLong,
       .display_order = 7},
      {.at = kAntialiasing, .display_name = StringId::kAntialiasing, .use = kOptionalInput, .type = kBoolean,
       .value = false, .domain = MakeBooleanDomain("Antialiasing", "NONE"), .display_order = 8},
  }, kOutServerName, kOutObjectName);
  // clang-format on
}

HRESULT GPUpdateMapServerCache::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&,
                                    IGPMessages& messages) {
  CookingPlan plan;
  ServerAdmin admin;
  RETURN_IF_FAILED(ReadPlan(values, validation_.fused, plan));
  RETURN_IF_FAILED(ConnectAsAdministrator(plan.host, messages, admin));

  PoolOutcome outcome{};
  HRESULT hr = S_OK;
  {
    // The limit is back before the workers' outcome is told.
    const RaisedUsageLimit limit(admin, plan.service);
    messages.AddMessage(Message::kUsageLimitRaised);
    hr = RunCookingPool(plan, cancel, messages, outcome);
  }
  // A pool that fails as a whole ends the tool with its error; failed workers in a pool that
  // succeeded are told in the messages, and the result is S_OK.
  RETURN_IF_FAILED(hr);
  ReportFailedWorkers(outcome, messages);
  return S_OK;
}

}  // namespace zandrel
