#pragma once

#include <optional>
#include <vector>

#include "caching/exportimport/export/export_request.h"

namespace zandrel {

// What an export covers, in the spatial reference of its cache.
struct ExportArea {
  Envelope extent;
  Geometry polygon;  // All features of the area of interest as one. Null when there is none.

  Geometry Shape() const { return polygon.IsNull() ? Geometry::FromEnvelope(extent) : polygon; }
};

// The area of interest; without one, the extent of the request; without that, `cache_extent`.
HRESULT ResolveExportArea(const ExportRequest& request, const SpatialReference& reference, const Envelope& cache_extent,
                          const ServerLogger& log, IGPMessages& messages, ExportArea& area);

// Fails when the export has more tiles than `limit`. They are reckoned as those of the area's extent, less the share
// of that extent which the polygon leaves out.
HRESULT CheckTileLimit(const ExportRequest& request, const TileCacheInfo& scheme, const ExportArea& area,
                       const std::vector<LODInfo>& levels, std::optional<int> limit, const ServerLogger& log,
                       IGPMessages& messages);

}  // namespace zandrel
