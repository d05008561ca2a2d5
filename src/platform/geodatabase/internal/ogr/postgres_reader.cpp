/*
 * Narrows a layer to a scan's area once, then hands out its rows one at a time, dropping those
 * whose object ID the scan does not ask for.
 */
#include "platform/geodatabase/internal/ogr/postgres_reader.h"

#include <algorithm>

#include "platform/geodatabase/internal/ogr/ogr_support.h"

namespace zandrel {

PostgresReader::PostgresReader(std::shared_ptr<const PostgresPeer> peer, OGRLayer& layer, const Fields& fields,
                               const Scan& scan, int oid_column)
    : watch_(std::move(peer)),
      layer_(layer),
      mapper_(fields, layer, WorkspaceKind::kPostgreSQL),
      scan_(scan),
      oid_column_(oid_column) {
  const PostgresCall call(watch_);
  // The layer keeps a filter from one reading to the next: a search over everything clears the last one's.
  if (scan.area.IsEmpty()) {
    layer.SetSpatialFilter(nullptr);
  } else {
    layer.SetSpatialFilterRect(scan.area.xmin, scan.area.ymin, scan.area.xmax, scan.area.ymax);
  }
  layer.ResetReading();
}

HRESULT PostgresReader::Next(Row& row) {
  const PostgresCall call(watch_);
  CPLErrorReset();
  const auto& ids = scan_.object_ids;
  while (OGRFeatureUniquePtr feature{layer_.GetNextFeature()}) {
    if (oid_column_ >= 0) feature->SetFID(feature->GetFieldAsInteger64(oid_column_));
    // The IDs must be in ascending order, or the binary search misses rows. An empty list lets no
    // row through, while no list lets all through.
    if (ids && !std::binary_search(ids->begin(), ids->end(), feature->GetFID())) continue;
    mapper_.Read(*feature, scan_.fetch, row);
    return S_OK;
  }
  // GDAL gives null both at the end and on a failure. The error state, cleared above, tells them
  // apart.
  if (CPLGetLastErrorType() < CE_Failure) return S_FALSE;
  return call.Explain(FailFromGdal(fmt::format("Cannot read the table '{}'", layer_.GetName())));
}

}  // namespace zandrel
