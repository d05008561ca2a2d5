#include "caching/jobs/client/job_area.h"

#include "module/hosting/cache_job_support.h"
#include "platform/com/error_info.h"
#include "platform/geometry/projection.h"

namespace zandrel {

HRESULT ProjectJobExtent(const std::optional<Envelope>& extent, const SpatialReference& target, IGPMessages& messages,
                         Envelope& projected) {
  projected = extent.value_or(Envelope());
  if (!extent || extent->spatial_reference.IsUnknown()) return S_OK;
  return ZandrelHelper::ProjectGeometryToSpatialReference(*extent, target, projected, &messages);
}

HRESULT ProjectAreaOfInterest(const FeatureSet& area, IGPMessages& messages, FeatureSet& projected,
                              Message transformation_failure) {
  const SpatialReference wgs84 = SpatialReference::Wgs84();
  FeatureSet result;
  for (const auto& [object_id, shape] : area.features) {
    Geometry moved;
    const HRESULT transformation = FindTransformation(shape.GetSpatialReference(), wgs84);
    const bool failed = FAILED(transformation) || FAILED(Project(shape, wgs84, moved));
    if (failed || moved.IsEmpty()) {
      const Message code = failed && transformation == S_OK ? transformation_failure : Message::kCannotProjectFeature;
      messages.AddError(static_cast<int>(code), MessageText(Message::kCannotProjectFeature, object_id));
      ClearErrorInfo();
      return E_FAIL;
    }
    result.features.push_back({std::ssize(result.features) + 1, std::move(moved)});
  }
  projected = std::move(result);
  return S_OK;
}

HRESULT UniteAreaOfInterest(const FeatureSet& area, IGPMessages& messages, FeatureSet& united) {
  RETURN_IF_FAILED(ProjectAreaOfInterest(area, messages, united));
  if (united.features.empty()) return S_OK;
  std::vector<Geometry> shapes;
  shapes.reserve(united.features.size());
  for (const FeatureSet::Feature& feature : united.features) shapes.push_back(feature.shape);
  Geometry whole;
  RETURN_IF_FAILED(Geometry::Union(shapes, whole));
  united = FeatureSet::Of(whole.WithSpatialReference(SpatialReference::Wgs84()));
  return S_OK;
}

}  // namespace zandrel
