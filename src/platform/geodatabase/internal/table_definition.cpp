/*
 * Turns a table's definition into the JSON document that the catalog keeps, and back. The two
 * directions must agree on the key names, since a key that is missing on reading quietly becomes
 * empty text or a default instead of an error. Fields go through a pair of helpers that add to the
 * general field JSON what the catalog also needs.
 */
#include "platform/geodatabase/internal/table_definition.h"

#include "platform/geodatabase/json/field_json.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel {
namespace {

JsonObject WriteField(const Field& field) {
  JsonObject json = ToJson(field);
  json.Set("length", field.length);
  json.Set("required", field.required);
  if (field.type == FieldType::kGeometry) json.Set("spatialReference", ToJson(field.geometry.spatial_reference));
  return json;
}

HRESULT ReadField(const JsonObject& json, Field& field) {
  RETURN_IF_FAILED(ToField(json, field));
  field.domain = json["domain"]["name"].Text();
  // Without a stored reference the field keeps the one it has.
  if (const JsonObject reference = json["spatialReference"].Members(); !reference.IsEmpty()) {
    RETURN_IF_FAILED(FromJson(reference, field.geometry.spatial_reference));
  }
  // Comes last because the conversion takes the field, which ToField has to fill in first.
  return ToFieldValue(json["defaultValue"], field, field.default_value);
}

}  // namespace

JsonObject ToCatalogItem(const std::string& name, const TableDefinition& definition) {
  JsonArray fields;
  for (const Field& field : definition.fields) fields.Add(WriteField(field));
  const EditorTracking& tracking = definition.editor_tracking;
  return {{"name", name},
          {"featureDataset", definition.feature_dataset},
          {"fields", fields},
          {"creatorField", tracking.creator_field},
          {"creationDateField", tracking.creation_date_field},
          {"editorField", tracking.editor_field},
          {"editDateField", tracking.edit_date_field},
          {"editDatesInUtc", tracking.dates_in_utc},
          {"archiving", definition.archiving},
          {"replicaTracking", definition.replica_tracking},
          {"versioned", definition.versioned}};
}

// Replaces the whole definition, so no earlier fields remain. The item's "name" is not read back,
// and a missing flag such as "archiving" counts as false. When a field fails, the definition is
// left partly filled, with the failed field as its last.
HRESULT FromCatalogItem(const JsonObject& item, TableDefinition& definition) {
  definition = {
      .feature_dataset = item["featureDataset"].Text(),
      // A catalog written before the time of its dates was kept has them in UTC.
      .editor_tracking = {item["creatorField"].Text(), item["creationDateField"].Text(), item["editorField"].Text(),
                          item["editDateField"].Text(), item["editDatesInUtc"].AsBool().value_or(true)},
      .archiving = item["archiving"].AsBool().value_or(false),
      .replica_tracking = item["replicaTracking"].AsBool().value_or(false),
      .versioned = item["versioned"].AsBool().value_or(false)};
  for (const JsonValue& field : item["fields"].Elements()) {
    RETURN_IF_FAILED(ReadField(field.Members(), definition.fields.emplace_back()));
  }
  return S_OK;
}

// Works on a copy and returns it. Object IDs and GlobalIDs become required and neither nullable
// nor editable; a geometry field only becomes required and keeps its other two settings.
Field WithImpliedProperties(Field field) {
  const bool generated = field.type == FieldType::kOID || field.type == FieldType::kGlobalID;
  if (generated) field.nullable = field.editable = false;
  if (generated || field.type == FieldType::kGeometry) field.required = true;
  return field;
}

}  // namespace zandrel
