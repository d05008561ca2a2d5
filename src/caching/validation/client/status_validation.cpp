/*
 * Applies the mode and the chosen service to the other parameters. The mode decides whether the
 * report parameters are enabled, and a newly chosen service supplies scales, extent and instance
 * count where the user has set none. ValidateInputService has to run before ValidateManageMode,
 * which reads the cache of the service opened there.
 */
#include "caching/validation/client/status_validation.h"

#include "caching/jobs/client/scale_choices.h"
#include "caching/validation/client/parameter_indices.h"
#include "caching/validation/validation_mode.h"
#include "platform/geoprocessing/gp_function_base.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel::StatusManagement {
namespace {

constexpr int kDefaultInstances = 3;

std::optional<ValidationMode> ModeOf(IArray& values) { return ParseValidationMode(GetTextValue(values, kMode)); }

// A service that describes no cache counts as having a compact one without levels.
HRESULT ReadCache(const RemoteService& running, IGPMessages& messages, CacheInfo& cache) {
  const HRESULT hr = running.Description().Has("tileInfo") ? running.GetCacheInfo(cache) : S_OK;
  return FAILED(hr) ? RefuseInputService(hr, Message::kCannotReadCacheState, messages) : S_OK;
}

void FillScales(IArray& values, const std::vector<double>& scales) {
  // Untouched scales are offered from the service, altered ones without a list of choices only get
  // the list, and altered ones that have a list stay as they are.
  if (!GetAltered(values, kScales)) {
    OfferScales(values, kScales, scales);
  } else if (GetParameter(values, kScales).Info().domain.choices.empty()) {
    // They came together with the service, and have not been picked from its list.
    PutDomain(values, kScales, MakeValueListDomain(scales));
  }
}

}  // namespace

bool WantsReport(IArray& values) {
  const std::optional<ValidationMode> mode = ModeOf(values);
  // A text that parses to no mode gives an empty optional, which differs from both values, so it
  // counts as wanting a report.
  return mode != ValidationMode::kRebuild && mode != ValidationMode::kDelete;
}

void EnableReportParameters(IArray& values) {
  const bool enabled = WantsReport(values);
  for (const ParameterPosition index : {kScales, kReportFolder, kArea, kExtent})
    EnableParameter(values, index, enabled);
}

HRESULT ValidateInputService(IArray& values, IGPMessages& messages, InputService& service, RemoteService& running) {
  if (!HasValue(values, kService)) return S_OK;
  RETURN_IF_FAILED(ConnectToInputService(values, messages, service));
  RETURN_IF_FAILED(OpenInputService(service, messages, running));
  // The service is opened in each pass because the caller goes on to use it, but values are filled
  // in only after a change.
  if (!GetAltered(values, kService)) return S_OK;

  CacheInfo cache;
  RETURN_IF_FAILED(RequireCache(running, messages));
  RETURN_IF_FAILED(ReadCache(running, messages, cache));
  FillScales(values, ScalesInRange(cache.tiling, {running.MinScale(), running.MaxScale()}));
  if (!GetAltered(values, kExtent)) SetValue(values, kExtent, running.FullExtent());
  if (!GetAltered(values, kInstances)) SetValue(values, kInstances, kDefaultInstances);
  // Clears the mark that the return above tests, unless one of the three values is itself marked
  // as altered.
  PutAltered(values, kService,
             GetAltered(values, kScales) || GetAltered(values, kExtent) || GetAltered(values, kInstances));
  return S_OK;
}

HRESULT ValidateManageMode(IArray& values, IGPMessages& messages, const RemoteService& running) {
  if (ModeOf(values) != ValidationMode::kBundleStatus) return S_OK;

  CacheInfo cache;
  RETURN_IF_FAILED(ReadCache(running, messages, cache));
  const FileSystemPath folder = GetTextValue(values, kReportFolder);
  // Only the first rule broken is reported. The folder is declared as optional, so a bundle report
  // has to demand it here.
  if (!cache.storage.IsCompact()) {
    SetBadParameter(messages, kMode, Message::kBundleReportNeedsCompactCache);
  } else if (folder.IsEmpty()) {
    SetBadParameter(messages, kReportFolder, Message::kValueRequired, GetParameter(values, kReportFolder).Info().name);
  } else if ((folder / CacheUtils::kStatusFolder).Exists()) {
    SetBadParameter(messages, kReportFolder, Message::kInvalidOutputFolder);
  } else {
    return S_OK;
  }
  return E_FAIL;
}

}  // namespace zandrel::StatusManagement
