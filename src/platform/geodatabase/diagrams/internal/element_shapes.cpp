/*
 * Takes the coordinates out of a point, and looks up a feature's present shape by the GlobalID
 * that its diagram element keeps. The element's table is opened anew for each lookup.
 */
#include "platform/geodatabase/diagrams/internal/element_shapes.h"

#include "platform/com/error_info.h"
#include "platform/geodatabase/table.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel {

std::optional<Point> PointOf(const Geometry& geometry) {
  if (geometry.Type() != GeometryType::kPoint) return std::nullopt;
  const JsonObject json = ToJson(geometry, WithReference::kNo);
  const auto x = json["x"].AsDouble();
  const auto y = json["y"].AsDouble();
  // A point without two numeric coordinates, such as an empty one, counts as none.
  if (!x || !y) return std::nullopt;
  return Point{*x, *y};
}

HRESULT ReadNetworkShape(Workspace& workspace, const DiagramElement& element, Geometry& shape) {
  shape = {};
  TablePtr table;
  RETURN_IF_FAILED(workspace.OpenTable(element.table, table));
  const int global_id = table->GlobalIdIndex();
  const int index = table->ShapeIndex();
  if (global_id < 0 || index < 0)
    return Fail(E_INVALIDARG, "The table '{}' has no GlobalIDs or shapes.", element.table);
  Row row;
  // A missing row is no failure: the shape stays null, as it does for a row without a geometry,
  // and callers take that as the feature being gone.
  const HRESULT hr = table->FindRow(table->GetFields()[global_id].name, element.global_id, row);
  RETURN_IF_FAILED(hr);
  if (hr == S_OK) {
    if (const Geometry* found = std::get_if<Geometry>(&row[index])) shape = *found;
  }
  return S_OK;
}

}  // namespace zandrel
