/*
 * Streams a JSON feature set into a newly created table. The members are taken in the order they
 * arrive: the geometry type and spatial reference only update the importer's state, and the first
 * need for the table creates it from that state. Each feature is then converted, projected where
 * needed and inserted through one cursor. Members that describe the shapes must therefore come
 * before the features to affect the table. A set without features still yields an empty table.
 */
#include "platform/geodatabase/feature_set_import.h"

#include <optional>
#include <utility>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/field_checker.h"
#include "platform/geodatabase/json/field_json.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"

namespace zandrel {
namespace {

using Token = JsonStreamReader::Token;

}  // namespace

// A name that parses to the null type counts as unknown too, so a caller can pass its present type
// and keep it. An envelope gives a polygon.
GeometryType GeometryTypeFromRest(std::string_view name, GeometryType fallback) {
  const std::optional<GeometryType> type = ParseGeometryType(name);
  if (!type || *type == GeometryType::kNull) return fallback;
  return *type == GeometryType::kEnvelope ? GeometryType::kPolygon : *type;
}

// With "Roads" and "Roads1" taken, the result is "Roads2". The last name tried is `wanted`
// followed by 9999.
HRESULT FreeTableName(Workspace& workspace, const std::string& wanted, std::string& name) {
  DatasetName found;
  for (int suffix = 0; suffix < 10000; ++suffix) {
    name = suffix == 0 ? wanted : wanted + std::to_string(suffix);
    bool taken = false;
    for (const DatasetType type : {DatasetType::kFeatureClass, DatasetType::kTable}) {
      taken = taken || workspace.FindDataset(name, type, found) == S_OK;
    }
    // A lookup that finds nothing is the good case here, so no error info from it may outlive the
    // loop.
    ClearErrorInfo();
    if (!taken) return S_OK;
  }
  return Fail(E_FAIL, "No name like '{}' is free.", wanted);
}

namespace {

// Serves one import. It keeps references to its arguments, which must outlive it, but copies the
// geometry type and source reference, since the feature set may override them.
class Importer {
 public:
  Importer(JsonStreamReader& reader, Workspace& workspace, const Fields& fields, const FeatureSetImport& import)
      : reader_(reader),
        workspace_(workspace),
        fields_(fields),
        import_(import),
        geometry_type_(import.geometry_type),
        source_reference_(import.source_spatial_reference) {}

  const std::vector<std::string>& FieldNames() const { return names_; }

  // `table` is assigned only once all rows are in and the cursor has finished.
  HRESULT Run(TablePtr& table) {
    Token token = Token::kEnd;
    RETURN_IF_FAILED(reader_.Next(token));
    if (token != Token::kStartObject) return Fail(E_INVALIDARG, "A feature set must be an object.");
    while (true) {
      RETURN_IF_FAILED(reader_.Next(token));
      if (token == Token::kEndObject) break;
      if (token != Token::kName) return Fail(E_INVALIDARG, "The feature set is malformed.");
      const std::string member = reader_.Text();
      if (member == "features") {
        RETURN_IF_FAILED(ReadFeatures());
      } else if (member == "geometryType" || member == "spatialReference") {
        JsonValue value;
        RETURN_IF_FAILED(reader_.ReadValue(value));
        // Unknown text leaves the type that the import gave.
        if (member == "geometryType") geometry_type_ = GeometryTypeFromRest(value.Text(), geometry_type_);
        // A spatial reference that cannot be read does not stop the import, and its error info is
        // cleared below.
        if (member == "spatialReference" && value.AsObject())
          IgnoreFailure(FromJson(value.Members(), source_reference_));
        ClearErrorInfo();
      } else {
        RETURN_IF_FAILED(reader_.SkipValue());
      }
    }
    // Does nothing when the features have already created the table.
    RETURN_IF_FAILED(CreateTable());
    if (cursor_) RETURN_IF_FAILED(cursor_->Finish());
    table = table_;
    return S_OK;
  }

 private:
  // Builds the fields and the two name maps. Given NAME, a shape and CODE, with a point type, the
  // new fields are OBJECTID, NAME, CODE, Shape; `sources` is -1, 0, 2; and `names_` has an empty
  // second entry.
  HRESULT CreateTable() {
    if (table_) return S_OK;
    Fields fields;
    std::vector<int> sources;  // The index in `fields_` of each new field; -1 for one added here.
    if (FindField(fields_, FieldType::kOID) < 0) {
      fields.push_back({"OBJECTID", FieldType::kOID});
      sources.push_back(-1);
    }
    for (size_t i = 0; i < fields_.size(); ++i) {
      // The shape field is made anew below, from the geometry type and reference known by now.
      if (fields_[i].type == FieldType::kGeometry) continue;
      fields.push_back(fields_[i]);
      sources.push_back(static_cast<int>(i));
    }
    if (geometry_type_ != GeometryType::kNull) {
      Field shape{"Shape", FieldType::kGeometry};
      const SpatialReference& reference =
          import_.output_spatial_reference.IsUnknown() ? source_reference_ : import_.output_spatial_reference;
      shape.geometry = {geometry_type_, reference};
      fields.push_back(shape);
    }
    fields = FieldChecker(workspace_.Kind()).Validate(fields);
    std::string name;
    // Validation comes first because it may change the name, and the changed one must be free.
    RETURN_IF_FAILED(
        FreeTableName(workspace_, FieldChecker(workspace_.Kind()).ValidateTableName(import_.table_name), name));
    RETURN_IF_FAILED(workspace_.CreateTable(name, fields, table_));
    // The attributes of the source go by their names before validation, which keeps the order of the fields.
    names_.assign(fields_.size(), std::string());
    for (size_t i = 0; i < sources.size(); ++i) {
      if (sources[i] >= 0) names_[sources[i]] = fields[i].name;
      // An object ID field reports its name but is not mapped, so the source's object IDs are not
      // copied into the rows.
      if (sources[i] < 0 || fields[i].type == FieldType::kOID) continue;
      // The index is asked of the created table rather than taken from the position in `fields`.
      const int target = table_->FindField(fields[i].name);
      if (target < 0) {
        return Fail(E_FAIL, "The attribute '{}' has no field '{}' in the table '{}'.", fields_[sources[i]].name,
                    fields[i].name, name);
      }
      mapping_.emplace_back(fields_[sources[i]].name, target);
    }
    return S_OK;
  }

  HRESULT ReadFeatures() {
    RETURN_IF_FAILED(CreateTable());
    cursor_.emplace();
    RETURN_IF_FAILED(table_->Insert(*cursor_));
    Token token = Token::kEnd;
    RETURN_IF_FAILED(reader_.Next(token));
    if (token != Token::kStartArray) return Fail(E_INVALIDARG, "The features must be an array.");
    while (true) {
      // Peeking leaves a feature's first token for ReadValue. The closing bracket is consumed, so
      // that Run goes on with the next member.
      RETURN_IF_FAILED(reader_.Peek(token));
      if (token == Token::kEndArray) return reader_.Next(token);
      JsonValue feature;
      RETURN_IF_FAILED(reader_.ReadValue(feature));
      RETURN_IF_FAILED(AddFeature(feature));
    }
  }

  HRESULT AddFeature(const JsonValue& feature) {
    Row row = table_->NewRow();
    const JsonObject attributes = feature["attributes"].Members();
    for (const auto& [source, target] : mapping_) {
      const JsonValue* value = attributes.Find(source);
      // A missing or null attribute leaves the field as NewRow made it.
      if (!value || value->IsNull()) continue;
      FieldValue converted;
      // One value that cannot be converted ends the whole import.
      RETURN_IF_FAILED(ToFieldValue(*value, table_->GetFields()[target], converted));
      row[target] = std::move(converted);
    }
    const int shape = table_->ShapeIndex();
    if (const std::optional<JsonObject> geometry = feature["geometry"].AsObject(); geometry && shape >= 0) {
      Geometry read;
      RETURN_IF_FAILED(FromJson(*geometry, read));
      // A geometry's own reference takes precedence over the feature set's.
      if (read.GetSpatialReference().IsUnknown()) read = read.WithSpatialReference(source_reference_);
      const SpatialReference& target = table_->GetGeometryDef().spatial_reference;
      Geometry projected = read;
      // Projection needs both references; with either unknown the coordinates are stored as read.
      if (!read.GetSpatialReference().IsUnknown() && !target.IsUnknown()) {
        RETURN_IF_FAILED(Project(read, target, projected));
      }
      row[shape] = projected;
    }
    return cursor_->Insert(row);
  }

  JsonStreamReader& reader_;
  Workspace& workspace_;
  const Fields& fields_;
  const FeatureSetImport& import_;
  GeometryType geometry_type_;
  SpatialReference source_reference_;
  TablePtr table_;
  std::optional<InsertCursor> cursor_;
  // Attribute name in the source, and index of its field in the new table.
  std::vector<std::pair<std::string, int>> mapping_;
  std::vector<std::string> names_;
};

}  // namespace

HRESULT ImportFeatureSet(JsonStreamReader& reader, Workspace& workspace, const Fields& fields,
                         const FeatureSetImport& import, TablePtr& table, std::vector<std::string>* field_names) {
  Importer importer(reader, workspace, fields, import);
  RETURN_IF_FAILED(importer.Run(table));
  // Copied only after success, so a failed import leaves the caller's names untouched.
  if (field_names) *field_names = importer.FieldNames();
  return S_OK;
}

}  // namespace zandrel
