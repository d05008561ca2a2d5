#pragma once

#include <string>
#include <vector>

#include "platform/framework/data/json_stream_reader.h"
#include "platform/geodatabase/table.h"

namespace zandrel {

struct FeatureSetImport {
  // The name of the new table; when a dataset has it, the first of it followed by 1, 2, ... that is free.
  std::string table_name;
  // Of the shapes, when the feature set says nothing of theirs; the layer's own geometry type gives the kind.
  GeometryType geometry_type = GeometryType::kNull;
  SpatialReference source_spatial_reference;
  // Shapes are projected into it; the unknown one keeps the source's.
  SpatialReference output_spatial_reference;
};

// "kelmGeometryPolygon" and the like, as layer definitions and feature sets name them; `fallback` for any other text.
GeometryType GeometryTypeFromRest(std::string_view name, GeometryType fallback = GeometryType::kNull);

// Reads the "featureSet" value at which the reader stands ({"geometryType", "spatialReference", "features":
// [{"attributes", "geometry"}]}) into a new table of the workspace with the given fields, one feature at a time. An
// object ID field is added when the fields have none, and a shape field when there are shapes. Attributes of other
// names are left out.
// `wanted` when no feature class or table of the workspace has that name, else the first of it followed by 1, 2, ...
// that is free.
HRESULT FreeTableName(Workspace& workspace, const std::string& wanted, std::string& name);

// The new table's names are valid in the workspace, which may differ from those of `fields`: `field_names`, when given,
// receives the name in the table of each of `fields`, in their order, and an empty one for a shape field.
HRESULT ImportFeatureSet(JsonStreamReader& reader, Workspace& workspace, const Fields& fields,
                         const FeatureSetImport& import, TablePtr& table,
                         std::vector<std::string>* field_names = nullptr);

}  // namespace zandrel
