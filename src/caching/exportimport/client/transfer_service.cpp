#include "caching/exportimport/client/transfer_service.h"

#include "caching/jobs/client/instance_count.h"
#include "caching/jobs/client/job_area.h"
#include "caching/jobs/client/scale_choices.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/gp_function_base.h"
#include "platform/geoprocessing/parameter_values.h"

namespace zandrel {
namespace {

using namespace TransferIndex;

// A JPEG tile has no transparency through which another could show.
void ProposeOverwrite(IArray& values, const CacheInfo& cache) {
  const bool is_jpeg = EqualsNoCase(cache.image.format, "JPEG");
  SetValue(values, kOverwrite, is_jpeg);
  EnableParameter(values, kOverwrite, !is_jpeg);
}

void ProposeScales(IArray& values, const TransferService& service, const CacheInfo& cache) {
  const RemoteService& running = service.running;
  const std::vector<double> scales = ScalesInRange(cache.tiling, {running.MinScale(), running.MaxScale()});
  const LevelSizes sizes{.reported = ServerAdmin(service.server).GetCacheSizes(service.name, service.type),
                         .scheme = cache.tiling,
                         .tile_format = cache.image.format,
                         .extent = running.FullExtent()};
  OfferScales(values, kScales, scales, sizes.Labels(scales));
}

}  // namespace

ParameterDeclaration ClientParameter::Switch(ParameterPosition at, StringId display_name, ParameterUse use,
                                             std::string true_keyword, std::string false_keyword, int order) {
  return {.at = at,
          .display_name = display_name,
          .use = use,
          .type = GPDataType::kBoolean,
          .value = false,
          .domain = MakeBooleanDomain(std::move(true_keyword), std::move(false_keyword)),
          .display_order = order};
}

ParameterDeclaration ClientParameter::Overwrite() {
  return Switch(kOverwrite, StringId::kOverwriteTiles, ParameterUse::kOptionalInput, "OVERWRITE", "MERGE", 6);
}

HRESULT OpenTransferService(IArray& values, IGPMessages& messages, TransferService& service) {
  RETURN_IF_FAILED(ResolveInputService(values, messages, service));
  // A service named by its URL is reached through the portal's servers only: a server that is no portal gives none.
  if (!service.from_input_value && !service.is_portal) {
    service.connection = {};
    ClearErrorInfo();
    messages.AddError(Message::kNoAdministrativeAccess);
    return CheckForErrors(E_FAIL, messages);
  }
  RETURN_IF_FAILED(ConnectAsAdministrator(service, messages));
  return OpenInputService(service, messages, service.running);
}

HRESULT EstimateCacheFromService(IArray& values, ParameterPosition extent, const TransferService& service,
                                 IGPMessages& messages, CacheInfo& cache) {
  RETURN_IF_FAILED(RequireCache(service.running, messages));
  if (const HRESULT hr = service.running.GetCacheInfo(cache); FAILED(hr)) {
    return RefuseInputService(hr, Message::kCannotReadStorageInfo, messages);
  }

  if (!GetAltered(values, kOverwrite)) ProposeOverwrite(values, cache);
  if (!GetAltered(values, kScales)) ProposeScales(values, service, cache);
  if (!GetAltered(values, extent)) SetValue(values, extent, service.running.FullExtent());
  RETURN_IF_FAILED(ProposeInstanceCount(values, kInstances, service.server));

  if (!GetAltered(values, kScales) && !GetAltered(values, extent) && !GetAltered(values, kInstances)) {
    PutAltered(values, kService, false);
  }
  return S_OK;
}

void ResetScalesDomain(IArray& values) { PutDomain(values, kScales, {}); }

HRESULT ReadJobArea(IArray& values, ParameterPosition extent_at, const TransferService& service, IGPMessages& messages,
                    Envelope& extent, FeatureSet& area) {
  RETURN_IF_FAILED(
      ProjectJobExtent(GetExtentValue(values, extent_at), service.running.GetSpatialReference(), messages, extent));
  return UniteAreaOfInterest(GetFeatureSet(values, kArea), messages, area);
}

}  // namespace zandrel
