#pragma once

#include <string_view>
#include <vector>

#include "platform/raster/raster_cells.h"
#include "platform/stocktools/raster/task_features.h"

// Features as shapes with values, and those values burnt into cells.
namespace zandrel {

// A shape with the value of a field (1 without one).
struct ValueShape {
  Geometry shape;
  double value = 1;
};

// The features' shapes with the value of `value_field`, in `reference`. A shape without a value is left out.
HRESULT ReadShapes(const TaskFeatures& features, std::string_view value_field, const SpatialReference& reference,
                   std::vector<ValueShape>& shapes);

// Each shape's value in the cells that it covers, over a grid of no data: a point in the cell that holds it, a line in
// every cell that it crosses, a polygon in every cell whose centre lies inside. Later shapes win.
HRESULT BurnShapes(const std::vector<ValueShape>& shapes, const CellGrid& grid, Cells& cells);

}  // namespace zandrel
