#pragma once

#include <string>
#include <vector>

#include "platform/geodatabase/table.h"
#include "portal/names.h"

namespace zandrel {

// A table to export, with what its layer and the request say about it.
struct ExportTable {
  TablePtr table;
  int layer_id = 0;
  std::string layer_name;
  std::string where;
  bool has_metadata = false;
  PortalUtils::CaselessSet visible_fields;  // Empty when the layer hides none.

  // For the formats that hold a point as two columns.
  bool include_geometry = true;
  std::string x_column;
  std::string y_column;

  std::string target_name;     // What the table is to be called in the output.
  std::string validated_name;  // What the output made of that.

  // The object ID and the shape cannot be hidden.
  bool Shows(const Field& field) const;
};

// The tables of one export, in the order of their selection.
struct ExportTableList {
  std::vector<ExportTable> tables;

  // The spatial filter that the layers of a view have in common; the null shape when there is none.
  Geometry view_geometry;
  SpatialRelation view_relation = SpatialRelation::kIntersects;

  // Gives the x and y columns names that the table does not have. A table that is listed already is passed over.
  void AddTable(ExportTable entry);

  // Selects the rows and the fields of `entry` that are exported.
  QueryFilter FilterOf(const ExportTable& entry) const;
};

// Names each table after its layer, adding a number to a name that is taken, or else after the table itself.
HRESULT ComputeTargetNames(ExportTableList& list, bool use_layer_names);

}  // namespace zandrel
