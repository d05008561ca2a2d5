/*
 * Settles the area that an export covers and holds its number of tiles against the limit.
 * `ResolveExportArea` comes first: `CheckTileLimit` estimates from the extent it finds and scales
 * the result by its polygon. Both work in the spatial reference of the cache.
 */
#include "caching/exportimport/export/preparation/export_area.h"

#include <cmath>

#include "caching/jobs/master/job_errors.h"
#include "caching/jobs/master/level_selection.h"
#include "caching/jobs/master/run_area.h"
#include "platform/com/error_info.h"
#include "platform/geometry/projection.h"
#include "platform/tiles/scheme/estimates.h"

namespace zandrel {

HRESULT ResolveExportArea(const ExportRequest& request, const SpatialReference& reference, const Envelope& cache_extent,
                          const ServerLogger& log, IGPMessages& messages, ExportArea& area) {
  area = {};
  if (request.area_of_interest.features.empty()) {
    const Envelope extent = request.extent.value_or(cache_extent);
    if (extent.IsEmpty()) return Fail(E_FAIL, "The cache records no extent. Give the extent to export.");
    return Project(extent, reference, area.extent);
  }

  for (const FeatureSet::Feature& feature : request.area_of_interest.features) {
    // One feature without a shape refuses the whole request, before the features are united.
    if (!feature.shape.IsNull()) continue;
    log.Error("Incorrect input geometry.");
    messages.AddError(Message::kInvalidGeometry);
    return Fail(E_FAIL, "Incorrect input geometry.");
  }
  RETURN_IF_FAILED(UniteAreaOfInterest(request.area_of_interest, reference, messages, area.polygon));
  // With an area of interest, the extent in the request is not used.
  area.extent = area.polygon.Extent();
  return S_OK;
}

HRESULT CheckTileLimit(const ExportRequest& request, const TileCacheInfo& scheme, const ExportArea& area,
                       const std::vector<LODInfo>& levels, std::optional<int> limit, const ServerLogger& log,
                       IGPMessages& messages) {
  if (!limit) return S_OK;
  int64_t in_extent = 0;
  RETURN_IF_FAILED(CacheUtils::EstimateJobTiles(scheme, area.extent, {}, ScalesOf(levels), in_extent));

  auto tiles = static_cast<double>(in_extent);
  // If 1000 tiles lie in an extent of area 100 and the polygon covers 25 of it, 1000 - 0.75 * 1000
  // = 250 are counted. An extent without area keeps the full count, as the division would have no
  // meaning.
  if (const double box = area.extent.Width() * area.extent.Height(); !area.polygon.IsNull() && box > 0) {
    tiles = std::ceil(tiles - (1 - area.polygon.Area() / box) * tiles);
  }
  if (tiles <= *limit) return S_OK;
  return RefuseRun(log, messages, Message::kTooManyTilesToExport, tiles, *limit, request.service);
}

}  // namespace zandrel
