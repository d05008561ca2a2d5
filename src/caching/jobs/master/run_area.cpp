/*
 * Makes the polygon that a run covers, either from the features of an area of interest or from a
 * plain extent.
 */
#include "caching/jobs/master/run_area.h"

#include "module/hosting/cache_job_support.h"

namespace zandrel {

HRESULT UniteAreaOfInterest(const FeatureSet& features, const SpatialReference& reference, IGPMessages& messages,
                            Geometry& area) {
  std::vector<Geometry> shapes;
  for (const FeatureSet::Feature& feature : features.features) {
    if (feature.shape.IsNull()) continue;
    // Each shape is projected before the union, since features may differ in their spatial
    // references. The result goes straight into a new element of `shapes`.
    RETURN_IF_FAILED(
        ZandrelHelper::ProjectGeometryToSpatialReference(feature.shape, reference, shapes.emplace_back(), &messages));
  }
  RETURN_IF_FAILED(Geometry::Union(shapes, area));
  area = area.WithSpatialReference(reference);
  return S_OK;
}

Geometry PolygonOf(const Envelope& extent) {
  const auto& [left, bottom, right, top, reference] = extent;
  // An empty extent becomes a ring without points, so that its corners are not read as
  // coordinates.
  if (extent.IsEmpty()) return Geometry::FromRing({}, reference);
  return Geometry::FromRing({{left, bottom}, {right, bottom}, {right, top}, {left, top}}, reference);
}

Geometry MakeJobPolygon(const Envelope& extent, const SpatialReference& reference) {
  return PolygonOf(extent.Intersection(reference.Domain())).WithSpatialReference(reference);
}

}  // namespace zandrel
