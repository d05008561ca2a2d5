/*
 * Flattens geometries into one array of vertices, with shapes and parts held as index ranges into
 * it. Multipart shapes and polygons are taken apart recursively until single points, paths and
 * rings remain. Sorting moves only the shape records, so the ranges stay valid.
 */
#include "platform/mapping/drawing/internal/shape_list.h"

#include <ogr_geometry.h>

#include <algorithm>
#include <cmath>

namespace zandrel {

void ShapeList::Add(const Geometry& geometry, int64_t object_id, const Symbol& symbol,
                    std::span<const std::string> labels) {
  if (geometry.IsEmpty()) return;
  // There is always one more start than parts: parts of 4 and 3 vertices give 0, 4, 7.
  const size_t first_part = part_starts_.size() - 1;
  AddParts(*geometry.Native());
  const size_t first_label = labels_.size();
  labels_.insert(labels_.end(), labels.begin(), labels.end());
  shapes_.push_back({Box::Of(geometry.Extent()), object_id, &symbol, geometry.Type(), first_part,
                     part_starts_.size() - 1, first_label, labels_.size()});
}

void ShapeList::AddParts(const OGRGeometry& shape) {
  if (shape.IsEmpty()) return;
  const auto add = [this](double x, double y) {
    // The sum is not finite if either coordinate is not, so one test covers both.
    if (std::isfinite(x + y)) vertices_.push_back({x, y});
  };
  switch (wkbFlatten(shape.getGeometryType())) {
    case wkbPoint:
      add(shape.toPoint()->getX(), shape.toPoint()->getY());
      break;
    case wkbLineString: {
      const OGRSimpleCurve& path = *shape.toSimpleCurve();
      for (int i = 0, count = path.getNumPoints(); i < count; ++i) add(path.getX(i), path.getY(i));
      break;
    }
    case wkbPolygon:
      for (const OGRLinearRing* ring : *shape.toPolygon()) AddParts(*ring);
      return;
    default:
      for (const OGRGeometry* part : *shape.toGeometryCollection()) AddParts(*part);
      return;
  }
  // A part left without vertices is not recorded, because drawing reads a part's first vertex
  // unchecked.
  if (vertices_.size() > part_starts_.back()) part_starts_.push_back(vertices_.size());
}

void ShapeList::SortByObjectId() { std::ranges::stable_sort(shapes_, {}, &Shape::object_id); }

}  // namespace zandrel
