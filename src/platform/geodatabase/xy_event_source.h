#pragma once

#include <string_view>

#include "platform/geodatabase/table.h"
#include "platform/geometry/spatial_reference.h"

namespace zandrel {

// A point feature class over two columns of a table: every row of the table with a point at (x, y) in `reference`,
// and a null shape where either value is empty or no number. The table's rows are read as the feature class's are,
// each time they are asked for, and never held together; the feature class can only be read, and keeps the table's
// field names as they are, whatever its workspace allows.
HRESULT MakeXYEventSource(Table& table, std::string_view x_field, std::string_view y_field,
                          const SpatialReference& reference, TablePtr& feature_class);

}  // namespace zandrel
