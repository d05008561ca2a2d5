/*
 * Fills the tile tool's open parameters from the chosen service. A hosted tile service is passed
 * on to its own defaults; for others the service is opened and its extent, scales and number of
 * instances are proposed where the user has not altered them. The altered flag of the service
 * parameter decides whether this is done again on the next call.
 */
#include "caching/clienttools/tiles/service_defaults.h"

#include "caching/clienttools/tiles/complete_levels.h"
#include "caching/clienttools/tiles/hosted/hosted_defaults.h"
#include "caching/clienttools/tiles/hosted/hosted_service.h"
#include "caching/clienttools/tiles/parameter_indices.h"
#include "caching/jobs/client/instance_count.h"
#include "caching/jobs/client/scale_choices.h"
#include "caching/jobs/master/level_selection.h"
#include "module/cache/tile_info.h"
#include "module/hosting/system_services.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/gp_function_base.h"

namespace zandrel::TileManagement {
namespace {

// The "lodInfos" of the server's report on the cache. Nothing when it cannot report.
std::optional<JsonArray> ReportLevelCounts(const InputService& service) {
  const PreservedErrorInfo preserved;
  GPServer reporting;
  GPResult result;
  JsonObject report;
  if (FAILED(ZandrelHelper::IsReportingToolsStarted(service.server, reporting)) ||
      FAILED(reporting.Execute("ReportCacheStatus", {service.Reference()}, result)) || result.values.empty() ||
      FAILED(JsonObject::Parse(ToText(result.values.front()), report))) {
    return std::nullopt;
  }
  // A report without a status, or on a missing cache, counts as no report, so the caller doesn't
  // take it for a cache with empty levels.
  if (!report.Has("status") || EqualsNoCase(report["status"].Text(), "MISSING")) return std::nullopt;
  return report["lodInfos"].AsArray();
}

std::string WithSixDecimals(double scale) { return fmt::format("{:f}", scale); }

// Offers the scales in the service's range first and then deselects the complete ones, so the
// choices stand even when no report can be had.
HRESULT OfferIncompleteLevels(IArray& values, const InputService& service, const RemoteService& running) {
  LevelSizes sizes{.extent = running.FullExtent()};
  TileImageInfo image;
  RETURN_IF_FAILED(ZandrelHelper::ReadTileInfo(running.Description(), sizes.scheme, &image));
  sizes.tile_format = image.format;
  // Not asked for a portal's service, whose sizes then stay unreported.
  if (!service.is_portal) sizes.reported = ServerAdmin(service.server).GetCacheSizes(service.name, service.type);

  const std::vector<double> scales = ScalesInRange(sizes.scheme, {running.MinScale(), running.MaxScale()});
  OfferScales(values, kScales, scales, sizes.Labels(scales, WithSixDecimals));
  if (const std::optional<JsonArray> counts = ReportLevelCounts(service)) {
    return DeselectCompleteLevels(values, LevelsWithScales(sizes.scheme, scales), *counts);
  }

  // Without a status to look at later, waiting is the only way to learn how the job went.
  if (!GetAltered(values, kWait)) {
    SetValue(values, kWait, true);
    EnableParameter(values, kWait, false);
  }
  return S_OK;
}

}  // namespace

HRESULT ApplyServiceDefaults(IArray& values, IGPMessages& messages, InputService& service) {
  // Undoes what an earlier call may have disabled, such as the waiting parameter when no report
  // was available; the service may have changed since.
  for (const ParameterPosition index : {kInstances, kArea, kWait}) EnableParameter(values, index, true);
  PutAltered(values, kArea, false);
  if (!HasValue(values, kService)) return S_OK;

  RETURN_IF_FAILED(ZandrelHelper::ResolveService(GetValue(values, kService), messages, service));
  // Returns before any connection is made, so `service.server` stays unopened for a hosted tile
  // service.
  if (IsHostedTileService(service)) return ApplyHostedTileServiceDefaults(values, service, messages);

  RemoteService running;
  RETURN_IF_FAILED(ConnectAsAdministrator(service, messages));
  RETURN_IF_FAILED(OpenInputService(service, messages, running, Message::kCannotReadCacheState));
  PutDomain(values, kUpdateMode, MakeValueListDomain(kUpdateModes));
  // An unaltered service has supplied its defaults before, and they are not fetched again.
  if (!GetAltered(values, kService)) return S_OK;

  RETURN_IF_FAILED(RequireCache(running, messages));
  if (!GetAltered(values, kExtent)) SetValue(values, kExtent, running.FullExtent());
  if (!GetAltered(values, kScales)) RETURN_IF_FAILED(OfferIncompleteLevels(values, service, running));
  RETURN_IF_FAILED(ProposeInstanceCount(values, kInstances, service));
  // With scales, extent and instances all unaltered the flag is cleared, and later calls stop at
  // the check above until it is set again. If one of them is altered the flag stays set, and the
  // next call proposes values again for those still open.
  PutAltered(values, kService,
             GetAltered(values, kScales) || GetAltered(values, kExtent) || GetAltered(values, kInstances));
  return S_OK;
}

}  // namespace zandrel::TileManagement
