#include "caching/clienttools/manage_scales.h"

#include "caching/clienttools/cache_check.h"
#include "caching/clienttools/scheme/scale_list.h"
#include "caching/jobs/client/cache_job.h"
#include "caching/jobs/client/client_parameters.h"
#include "caching/jobs/client/scale_choices.h"
#include "module/cache/tile_info.h"
#include "module/hosting/server_objects.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kService = kInputService;
constexpr ParameterPosition kScales{1, "scales"};
constexpr ParameterPosition kJobUrl{2, "out_job_url"};

HRESULT CheckService(IArray& values, IGPMessages& messages) {
  if (!HasValue(values, kService)) return S_OK;
  InputService service;
  RemoteService running;
  RETURN_IF_FAILED(ConnectToInputService(values, messages, service));
  if (FAILED(ZandrelHelper::GetServerObject(service.server, service.name, service.type, running))) return E_FAIL;
  if (!GetAltered(values, kService)) return S_OK;

  RETURN_IF_FAILED(CheckServiceHasCache(running, messages));
  if (GetAltered(values, kScales)) return S_OK;
  TileCacheInfo scheme;
  RETURN_IF_FAILED(ZandrelHelper::ReadTileInfo(running.Description(), scheme));
  OfferScales(values, kScales, scheme.Scales());
  PutAltered(values, kService, false);
  return S_OK;
}

void SortEditedScales(IArray& values) {
  if (!GetAltered(values, kScales)) return;
  const std::vector<double> scales = ScaleList::LargestFirst(GetDoubleList(values, kScales));
  SetValue(values, kScales, scales);
  PutDomain(values, kScales, MakeValueListDomain(scales));
}

HRESULT RunJob(IArray& values, ITrackCancel* cancel, IGPMessages& messages) {
  std::string scales;
  InputService service;
  RETURN_IF_FAILED(ConnectToInputService(values, messages, service));
  RETURN_IF_FAILED(ScaleList::ToJobText(GetDoubleList(values, kScales), scales));

  CacheJob job;
  RETURN_IF_FAILED(job.Open(service.server, CachingService::kTools, messages));
  RETURN_IF_FAILED(job.Submit("ManageMapCacheScales", "Manage Map Cache Scales", {service.Reference(), scales}));
  job.Announce(messages);
  SetValue(values, kJobUrl, job.Url());
  return job.Follow({.interval = std::chrono::seconds(3), .shows_progress = false, .repeats_messages = true}, cancel,
                    messages);
}

}  // namespace

std::vector<ParameterDeclaration> GPUpdateMapServerCacheScales::Parameters() const {
  return {
      ClientParameter::Service(),
      {.at = kScales, .display_name = StringId::kScales, .type = GPDataType::kDoubleList},
      ClientParameter::OutJobUrl(kJobUrl),
  };
}

HRESULT GPUpdateMapServerCacheScales::Validate(IArray& values, IGPEnvironmentManager& env,
                                               ComPtr<IGPMessages>& messages) {
  messages = InternalValidate(values, env);
  if (const HRESULT hr = CheckService(values, *messages); FAILED(hr)) return EndValidation(hr, *messages, {kScales});

  messages = nullptr;
  RETURN_IF_FAILED(ScaleList::RequirePositive(GetDoubleList(values, kScales)));
  SortEditedScales(values);
  messages = ValidateFilledValues(values, env, {kScales});
  ScaleList::MarkDuplicates(values, kScales, *messages);
  return S_OK;
}

HRESULT GPUpdateMapServerCacheScales::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&,
                                          IGPMessages& messages) {
  return RunJob(values, cancel, messages);
}

}  // namespace zandrel
