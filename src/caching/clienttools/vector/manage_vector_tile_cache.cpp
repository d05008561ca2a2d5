/*
 * Runs the rebuild of a vector tile cache as a sequence of logged steps. It finds the scratch
 * workspace, connects to the server it runs in, checks the inputs, and hands all of these to
 * VectorCacheRebuild, which does the work. The first failure ends the run and leaves the result
 * parameter unset; success puts a small JSON object there that identifies the service.
 */
#include "caching/clienttools/vector/manage_vector_tile_cache.h"

#include "caching/clienttools/vector/rebuild_log.h"
#include "caching/clienttools/vector/vector_cache_rebuild.h"
#include "module/hosting/admin_connection.h"
#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/parameter_values.h"

namespace zandrel {
namespace {

using rebuild_log::Step;

constexpr ParameterPosition kServiceName{0, "serviceName"};
constexpr ParameterPosition kServiceFolder{1, "serviceFolder"};
constexpr ParameterPosition kMinScale{2, "minScale"};
constexpr ParameterPosition kMaxScale{3, "maxScale"};
constexpr ParameterPosition kTilingFormat{4, "tilingFormat"};
constexpr ParameterPosition kOptions{5, "options"};
constexpr ParameterPosition kResults{6, "results"};

// For lines outside the steps. Each Step makes a logger of its own, tagged for example
// GPManageVectorTileCache::GetInputs.
constexpr ServerLogger kLog = rebuild_log::Logger("ManageVectorTileCache.Execute");

// A negative scale counts as none.
std::optional<double> GetScale(IArray& values, int index) {
  const std::optional<double> scale = GetDoubleValue(values, index);
  // Zero is kept as a scale: 0 gives 0, while -1 and a missing value both give none.
  return scale && *scale >= 0 ? scale : std::nullopt;
}

// Fills all of `inputs` but `scratch`, which Run has set before. A failure can leave them partly
// filled, so they are usable only after S_OK.
HRESULT GetInputs(IArray& values, const ServerLogger& log, VectorRebuildInputs& inputs) {
  inputs.name = GetTextValue(values, kServiceName);
  if (inputs.name.empty()) return Fail(E_FAIL, "No service is named.");
  inputs.folder = GetTextValue(values, kServiceFolder);
  inputs.min_scale = GetScale(values, kMinScale);
  inputs.max_scale = GetScale(values, kMaxScale);

  const std::string format = GetTextValue(values, kTilingFormat);
  // An empty format means indexed. Case is ignored, so "flat" gives false, while "TILED" matches
  // neither name and fails.
  inputs.indexed = format.empty() || EqualsNoCase(format, "INDEXED");
  if (!inputs.indexed && !EqualsNoCase(format, "FLAT")) return Fail(E_FAIL, "'{}' is no tiling format.", format);

  // No option is defined yet.
  const std::string options = GetTextValue(values, kOptions);
  // Parsed for its form alone: "{}" passes and the result is dropped, text that is no JSON fails,
  // and empty text is not parsed.
  if (JsonObject parsed; !options.empty() && FAILED(JsonObject::Parse(options, parsed))) {
    return Fail(E_FAIL, "Invalid options parameter - not a json.");
  }

  // Reached once all checks have passed, so refused inputs leave none of these lines. A scale that
  // is none is logged as -1, which GetScale would read as none again.
  log.Detail("serviceName: {}", inputs.name);
  log.Detail("serviceFolder: {}", inputs.folder);
  log.Detail("minScale: {:g}", inputs.min_scale.value_or(-1));
  log.Detail("maxScale: {:g}", inputs.max_scale.value_or(-1));
  log.Detail("tilingFormat: {}", format);
  log.Detail("options: {}", options);
  return S_OK;
}

// Logs the error info before CheckForErrors is given the failure, and returns what that makes of
// it.
HRESULT LogFailure(HRESULT hr, IGPMessages& messages) {
  kLog.LogErrorInfo("The vector tile cache was not rebuilt.", hr);
  return CheckForErrors(hr, messages);
}

}  // namespace

std::vector<ParameterDeclaration> GPManageVectorTileCache::Parameters() const {
  return {
      {.at = kServiceName, .display_name = StringId::kServiceName},
      {.at = kServiceFolder, .display_name = StringId::kServiceFolder, .use = kOptionalInput},
      {.at = kMinScale, .display_name = StringId::kMinScale, .use = kOptionalInput, .type = GPDataType::kDouble},
      {.at = kMaxScale, .display_name = StringId::kMaxScale, .use = kOptionalInput, .type = GPDataType::kDouble},
      {.at = kTilingFormat,
       .display_name = StringId::kTilingFormat,
       .use = kOptionalInput,
       .value = "INDEXED",
       .domain = MakeValueListDomain("INDEXED, FLAT")},
      {.at = kOptions, .display_name = StringId::kOptions, .use = kOptionalInput},
      {.at = kResults, .display_name = StringId::kResults, .use = kDerivedOutput},
  };
}

HRESULT GPManageVectorTileCache::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env,
                                     IGPMessages& messages) {
  const ServerMsgMgr reporter(&messages, cancel);
  const ScopedMethodLogger scope(kLog, rebuild_log::kBegin, rebuild_log::kEnd);

  VectorRebuildInputs inputs;
  // Done outside a Step, so a failure here is logged under the tool's own tag.
  HRESULT hr = GetScratchWorkspace(env, inputs.scratch);
  if (FAILED(hr)) return LogFailure(hr, messages);

  ServerAdmin admin;
  hr = Step("SelfConnect", [&](const ServerLogger&) { return ZandrelHelper::GetInServerObjectManager(admin); });
  // Reported with a message of its own instead of through LogFailure, since the cause lies in the
  // server's connection to itself and not in the inputs.
  if (FAILED(hr)) return reporter.ReportError(hr, kLog, Message::kCannotConnectToOwnServer);

  hr = Step("GetInputs", [&](const ServerLogger& log) { return GetInputs(values, log, inputs); });
  if (FAILED(hr)) return LogFailure(hr, messages);

  kLog.Log(LogLevel::kProgress, rebuild_log::kProgress, "Cooking starting for service: {}", inputs.name);
  // The rebuild object lives for this step alone; it is given `admin`, `inputs` and `reporter`,
  // which all outlive it.
  hr = Step("ManageVectorCache", [&](const ServerLogger& log) {
    return VectorCacheRebuild(admin, inputs, reporter).ManageVectorCache(log);
  });
  if (FAILED(hr)) return LogFailure(hr, messages);
  kLog.Log(LogLevel::kProgress, rebuild_log::kProgress, "Cooking finished for service: {}", inputs.name);

  // An omitted folder appears as an empty string, so the "folder" member is present either way.
  const JsonObject service{{"name", inputs.name}, {"type", ServiceType::kVectorTileServer}, {"folder", inputs.folder}};
  SetValue(values, kResults, JsonObject{{"serviceInfo", service}}.ToString());
  // Calls that succeeded may still have left error info behind, which a caller could otherwise
  // take for this run's.
  ClearErrorInfo();
  return S_OK;
}

}  // namespace zandrel
