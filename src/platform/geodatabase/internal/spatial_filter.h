#pragma once

#include <ogr_geometry.h>

#include "platform/geodatabase/query_filter.h"

namespace zandrel {

// Tests many shapes against the shape of one filter, on raw coordinates.
class SpatialFilter {
 public:
  SpatialFilter(Geometry filter, SpatialRelation relation);

  // No shape outside it passes.
  const Envelope& Area() const { return area_; }
  bool Passes(const Geometry& shape) const;

 private:
  Geometry filter_;
  SpatialRelation relation_;
  Envelope area_;
  mutable OGRPreparedGeometryUniquePtr prepared_;  // Made when first needed.
};

}  // namespace zandrel
