#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "handlers/portal_file_handler.h"
#include "platform/framework/data/json.h"
#include "platform/geodatabase/field.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geometry/geometry.h"
#include "platform/geometry/spatial_reference.h"

namespace zandrel {

// The features of one kind of geometry (or of none) of a GeoJSON document, and the fields that their properties need.
class Bucket {
 public:
  enum class Kind { kText = 0, kDouble = 1, kInteger = 2, kBoolean = 3 };
  struct PropertyType {
    std::string name;  // As the first feature that has it writes it.
    Kind kind = Kind::kText;
    int length = 255;
  };
  // A property's name in lower case, by which the properties of all features share a field, and the number of
  // properties before it in its feature that have that name too: a feature with both "Name" and "NAME" has two values,
  // and each keeps a field of its own.
  using PropertyKey = std::pair<std::string, int>;

  // A feature object and its place in the document's "features", by which messages name it.
  struct Feature {
    size_t position = 0;
    JsonObject object;
  };

  explicit Bucket(GeometryType geometry_type) : geometry_type_(geometry_type) {}

  // Keeps the feature and widens the property types by its properties. A feature whose "properties" is null has none.
  HRESULT Add(size_t position, const JsonObject& feature);
  // A table or feature class of the features in the workspace, in the target spatial reference. S_FALSE and nothing
  // made when the bucket is empty.
  HRESULT FlushToWorkspace(const SpatialReference& document_reference, Workspace& workspace,
                           const SpatialReference& target, const std::string& class_name) const;

  GeometryType ShapeType() const { return geometry_type_; }
  size_t Size() const { return features_.size(); }

 private:
  HRESULT UpdatePropertyTypes(const JsonObject& feature);
  // The property fields by lower-case name, then the shape for a feature class, then the object ID.
  HRESULT GetFields(const Workspace& workspace, const SpatialReference& target, bool has_z, Fields& fields,
                    std::map<PropertyKey, std::string>& property_fields) const;
  HRESULT HasZ(const SpatialReference& document_reference, bool& has_z) const;
  // Writes the features into the new table, whose property fields `property_fields` names by key.
  HRESULT InsertFeatures(const SpatialReference& document_reference, Table& table,
                         const std::map<PropertyKey, std::string>& property_fields,
                         const std::string& class_name) const;

  GeometryType geometry_type_;  // kNull for the features without a geometry.
  std::vector<Feature> features_;
  std::map<PropertyKey, PropertyType> property_types_;
};

// A GeoJSON feature collection, ".geojson" or ".json", in the item's data: imported into the run's scratch
// geodatabase as one class for each kind of geometry, and a table of the features without one.
class GeoJsonHandler : public PortalFileHandler {
 public:
  using PortalFileHandler::PortalFileHandler;

  HRESULT Generate(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                   std::string& result) override;
  HRESULT Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                  JsonObject* publish_options, std::string& results) override;

  // Into the scratch geodatabase, whose workspace is handed out: "objects", "points", "multipoints", "polygons" and
  // "lines", each only when it has features.
  HRESULT ImportGeoJson(const JsonObject& publish_parameters, WorkspacePtr& workspace);
};

}  // namespace zandrel
