/*
 * Turns features into a list of shapes with one number each, and paints that list into a one-band
 * raster in memory. ReadShapes fills the list through a cursor that is asked for shapes in one
 * output reference. BurnShapes then goes through it in order and overwrites cells, so the order of
 * the rows decides what stays where shapes overlap. It compares the coordinates of shapes and grid
 * directly, so both must be in the same reference.
 */
#include "platform/stocktools/raster/value_shapes.h"

#include <limits>

#include "platform/com/error_info.h"
#include "platform/geodatabase/cursor.h"

namespace zandrel {

HRESULT ReadShapes(const TaskFeatures& features, std::string_view value_field, const SpatialReference& reference,
                   std::vector<ValueShape>& shapes) {
  shapes.clear();
  Table& table = *features.table;
  const int shape_index = table.ShapeIndex();
  int value_index = -1;
  // With no field named, the index stays -1 and each entry keeps its default value of 1.
  if (!value_field.empty()) {
    value_index = table.FindField(value_field);
    if (value_index < 0) return Fail(E_INVALIDARG, "The features have no field '{}'.", value_field);
  }
  QueryFilter filter;
  filter.output_spatial_reference = reference;
  Cursor cursor;
  RETURN_IF_FAILED(table.Search(filter, cursor));
  return cursor.ForEach([&](const Row& row) {
    const auto* shape = std::get_if<Geometry>(&row[shape_index]);
    if (!shape || shape->IsEmpty()) return S_OK;
    ValueShape entry{*shape};
    if (value_index >= 0) {
      // Only integers and doubles count as values; a null or a text ends in the last branch.
      if (const auto* integer = std::get_if<int64_t>(&row[value_index])) {
        entry.value = static_cast<double>(*integer);
      } else if (const auto* number = std::get_if<double>(&row[value_index])) {
        entry.value = *number;
      } else {
        return S_OK;  // A shape without a value adds nothing.
      }
    }
    shapes.push_back(std::move(entry));
    return S_OK;
  });
}

HRESULT BurnShapes(const std::vector<ValueShape>& shapes, const CellGrid& grid, Cells& cells) {
  cells = Cells::Filled(grid, 1, std::numeric_limits<double>::quiet_NaN());
  for (const ValueShape& entry : shapes) {
    const Envelope bounds = entry.shape.Extent();
    const GeometryType type = entry.shape.Type();
    if (type == GeometryType::kPoint) {
      int column = 0;
      int row = 0;
      if (grid.Locate({bounds.xmin, bounds.ymin}, column, row)) cells.At(0, column, row) = entry.value;
      continue;
    }
    const bool is_polygon = type == GeometryType::kPolygon;
    // A cell can be crossed by a line though its centre lies outside the line's extent. With cells
    // 10 wide, a vertical line at x = 101 crosses the cell from 100 to 110, whose centre is 105;
    // the extent from 101 to 101 would skip it, while the grown one, 91 to 111, keeps it.
    const Envelope wide = bounds.Grown(grid.CellWidth(), grid.CellHeight());
    for (int row = 0; row < grid.height; ++row) {
      for (int column = 0; column < grid.width; ++column) {
        const Point centre = grid.CellCentre(column, row);
        if (centre.x < wide.xmin || centre.x > wide.xmax || centre.y < wide.ymin || centre.y > wide.ymax) continue;
        bool hit = false;
        if (is_polygon) {
          RETURN_IF_FAILED(entry.shape.Contains(Geometry::FromPoint(centre, entry.shape.GetSpatialReference()), hit));
        } else {
          // Shapes that are neither points nor polygons are tested against the whole rectangle of
          // the cell, not its centre.
          const double half_x = grid.CellWidth() / 2;
          const double half_y = grid.CellHeight() / 2;
          const Envelope cell{centre.x - half_x, centre.y - half_y, centre.x + half_x, centre.y + half_y,
                              entry.shape.GetSpatialReference()};
          bool disjoint = true;
          RETURN_IF_FAILED(entry.shape.Disjoint(Geometry::FromEnvelope(cell), disjoint));
          hit = !disjoint;
        }
        if (hit) cells.At(0, column, row) = entry.value;
      }
    }
  }
  return S_OK;
}

}  // namespace zandrel
