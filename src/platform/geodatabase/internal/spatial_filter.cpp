/*
 * Tests shapes in order of cost: first the extents, then, where the relation needs it, the exact
 * geometry. The prepared form of the filter is built inside the const `Passes`, so one object
 * serves one thread at a time.
 */
#include "platform/geodatabase/internal/spatial_filter.h"

#include <ogr_api.h>

namespace zandrel {
namespace {

OGRGeometryH Handle(const Geometry& shape) { return OGRGeometry::ToHandle(const_cast<OGRGeometry*>(shape.Native())); }

}  // namespace

// The extent is taken from the member, as the parameter has been moved from by then.
SpatialFilter::SpatialFilter(Geometry filter, SpatialRelation relation)
    : filter_(std::move(filter)), relation_(relation), area_(filter_.Extent()) {}

bool SpatialFilter::Passes(const Geometry& shape) const {
  if (shape.IsEmpty()) return false;
  const Envelope extent = shape.Extent();
  if (!area_.Intersects(extent)) return false;

  const OGRGeometry& filter = *filter_.Native();
  switch (relation_) {
    case SpatialRelation::kEnvelopeIntersects:
    case SpatialRelation::kIndexIntersects:
      return true;
    case SpatialRelation::kTouches:
      return filter.Touches(shape.Native());
    case SpatialRelation::kOverlaps:
      return filter.Overlaps(shape.Native());
    case SpatialRelation::kCrosses:
      return filter.Crosses(shape.Native());
    // Relations read from the filter's side: here the filter lies within the shape.
    case SpatialRelation::kWithin:
      return filter.Within(shape.Native());
    case SpatialRelation::kIntersects:
      // A rectangle from 0 to 10 surely meets a shape whose extent runs from 2 to 5, so the exact
      // test is spared.
      if (filter_.Type() == GeometryType::kEnvelope && area_.Contains(extent)) return true;
      break;
    case SpatialRelation::kContains:
      break;
  }
  if (!prepared_) prepared_.reset(OGRCreatePreparedGeometry(Handle(filter_)));
  return relation_ == SpatialRelation::kContains ? OGRPreparedGeometryContains(prepared_.get(), Handle(shape))
                                                 : OGRPreparedGeometryIntersects(prepared_.get(), Handle(shape));
}

}  // namespace zandrel
