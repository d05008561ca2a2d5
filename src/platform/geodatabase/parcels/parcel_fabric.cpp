/*
 * Builds, stores, opens and searches a parcel fabric, which is a set of tables described by one
 * definition kept as a JSON item of the workspace. Create checks the names, makes the tables,
 * writes the item and then goes through Open, which reads the item back, opens the tables and
 * checks their fields. The list from FabricTables serves both creation and that check, so the two
 * agree on the layout. A parcel type is known by its position in the definition, and polygons_ and
 * lines_ follow the same positions. The lookups at the end turn the names and GUIDs of a request
 * into such positions and into loaded parcels, and refuse unknown, historic or protected ones
 * before an edit writes.
 */
#include "platform/geodatabase/parcels/parcel_fabric.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <utility>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/parcels/internal/fabric_fields.h"
#include "platform/geodatabase/parcels/internal/fabric_rows.h"
#include "platform/geodatabase/table.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"

namespace zandrel {
namespace {

using namespace fabric_fields;
using namespace fabric_rows;

}  // namespace

// Reads a definition from a request or from the stored item and fills in names that were left out.
// A fabric named City gets City_Records, City_Points and City_Connections; a type named Lot gets
// the classes Lot and Lot_Lines. The result is cleared first, and after a failure it may be partly
// filled.
HRESULT ParcelFabricDefinitionFromJson(const JsonObject& json, ParcelFabricDefinition& definition) {
  definition = {};
  RETURN_IF_FAILED(json.Require("name", definition.name));
  // The cast matters: isalnum is undefined for a negative char, which bytes outside ASCII can be.
  const auto is_name_character = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  if (definition.name.empty() || !std::all_of(definition.name.begin(), definition.name.end(), is_name_character)) {
    return Fail(E_INVALIDARG, "The parcel fabric's name '{}' is no valid table name.", definition.name);
  }
  std::optional<std::string> text;
  RETURN_IF_FAILED(json.Read("featureDataset", text));
  definition.feature_dataset = text.value_or("");
  RETURN_IF_FAILED(json.Read("records", text));
  definition.records = text.value_or(definition.name + "_Records");
  RETURN_IF_FAILED(json.Read("points", text));
  definition.points = text.value_or(definition.name + "_Points");
  RETURN_IF_FAILED(json.Read("connectionLines", text));
  definition.connections = text.value_or(definition.name + "_Connections");
  std::optional<JsonObject> reference;
  RETURN_IF_FAILED(json.Read("spatialReference", reference));
  if (reference) RETURN_IF_FAILED(FromJson(*reference, definition.reference));
  std::optional<double> tolerance;
  RETURN_IF_FAILED(json.Read("xyTolerance", tolerance));
  definition.xy_tolerance = tolerance.value_or(0.001);
  // A tolerance that is left out becomes 0.001 above, so this refuses just a zero or negative one
  // that was given.
  if (definition.xy_tolerance <= 0) return Fail(E_INVALIDARG, "The XY tolerance of a parcel fabric is above 0.");
  std::optional<JsonArray> types;
  RETURN_IF_FAILED(json.Read("parcelTypes", types));
  // Without parcelTypes the loop runs over an empty array, and the check after it refuses the
  // definition.
  for (const JsonValue& element : types.value_or(JsonArray())) {
    const std::optional<JsonObject> type = element.AsObject();
    if (!type) return Fail(E_INVALIDARG, "A parcel type of the definition is no object.");
    ParcelType parcel_type;
    RETURN_IF_FAILED(type->Require("name", parcel_type.name));
    RETURN_IF_FAILED(type->Read("polygons", text));
    parcel_type.polygons = text.value_or(parcel_type.name);
    RETURN_IF_FAILED(type->Read("lines", text));
    parcel_type.lines = text.value_or(parcel_type.name + "_Lines");
    definition.types.push_back(std::move(parcel_type));
  }
  if (definition.types.empty()) return Fail(E_INVALIDARG, "A parcel fabric has at least one parcel type.");
  return S_OK;
}

// Uses the same keys that ParcelFabricDefinitionFromJson reads; change both together. The table
// names are written out even where they equal the defaults, so a later change of the defaults does
// not lead a stored fabric to other tables.
JsonObject ToJson(const ParcelFabricDefinition& definition) {
  JsonArray types;
  for (const ParcelType& type : definition.types) {
    types.Add(JsonObject{{"name", type.name}, {"polygons", type.polygons}, {"lines", type.lines}});
  }
  return {{"name", definition.name},
          {"featureDataset", definition.feature_dataset},
          {"records", definition.records},
          {"parcelTypes", types},
          {"points", definition.points},
          {"connectionLines", definition.connections},
          {"spatialReference", ToJson(definition.reference)},
          {"xyTolerance", definition.xy_tolerance}};
}

// The type may be left out. It is then empty, and FindParcel searches the classes of all types.
// The GlobalID is required and must parse as a GUID.
HRESULT ParcelFeatureFromJson(const JsonObject& json, ParcelFeature& feature) {
  feature = {};
  std::optional<std::string> type;
  RETURN_IF_FAILED(json.Read("type", type));
  feature.type = type.value_or("");
  std::string global_id;
  RETURN_IF_FAILED(json.Require("globalId", global_id));
  const std::optional<GUID> parsed = ParseGuid(global_id);
  if (!parsed) return Fail(E_INVALIDARG, "The parcel feature's GlobalID '{}' is no GUID.", global_id);
  feature.global_id = *parsed;
  return S_OK;
}

// A null pointer means that the request had no overrides and is no error. Arrays and objects are
// refused because a field holds a single value; a JSON null passes. Whether the fields exist is
// left to CheckOverrides, which knows the parcel type.
HRESULT AttributeOverridesFromJson(const JsonObject* json, AttributeOverrides& overrides) {
  overrides = {};
  if (!json) return S_OK;
  for (const JsonMember& member : *json) {
    if (member.value.GetKind() == JsonValue::Kind::kArray || member.value.GetKind() == JsonValue::Kind::kObject) {
      return Fail(E_INVALIDARG, "The attribute override '{}' is no plain value.", member.name);
    }
    overrides.values.emplace_back(member.name, member.value);
  }
  return S_OK;
}

// Makes a fabric in a geodatabase and returns it opened. The output is set by the final Open,
// after the tables and the item have been written.
HRESULT ParcelFabric::Create(const WorkspacePtr& workspace, const ParcelFabricDefinition& definition,
                             std::shared_ptr<ParcelFabric>& fabric) {
  if (!workspace->Storage().HasCatalog()) {
    return Fail(E_NOTIMPL, "Parcel fabrics are kept only in a geodatabase: '{}' is none.", workspace->Path().Text());
  }
  JsonObject existing;
  const HRESULT found = workspace->Storage().ReadItem(ItemKind::kParcelFabric, definition.name, existing);
  // ReadItem has three outcomes: a failure returns here, S_OK means that the name is taken, and
  // another success code means that it is free.
  RETURN_IF_FAILED(found);
  if (found == S_OK) return Fail(E_ALREADYEXISTS, "The parcel fabric '{}' exists already.", definition.name);

  // Every name is free before any table is made.
  std::vector<std::string> names{definition.records,
                                 definition.points,
                                 definition.connections,
                                 SeedsName(definition),
                                 AdjustmentPointsName(definition),
                                 AdjustmentLinesName(definition)};
  for (const ParcelType& type : definition.types) names.insert(names.end(), {type.polygons, type.lines});
  for (const std::string& name : names) {
    DatasetName taken;
    // Searching for kAny finds datasets of other kinds as well, since a table cannot take a name
    // that one of them holds.
    const HRESULT hr = workspace->FindDataset(name, DatasetType::kAny, taken);
    RETURN_IF_FAILED(hr);
    if (hr == S_OK) return Fail(E_ALREADYEXISTS, "The dataset '{}' exists already.", name);
  }
  std::vector<TablePtr> made;
  // The item is written only after all tables exist, so no stored definition names tables that
  // were not made.
  HRESULT hr = CreateTables(*workspace, definition, made);
  if (SUCCEEDED(hr)) hr = workspace->Storage().WriteItem(ItemKind::kParcelFabric, definition.name, ToJson(definition));
  if (FAILED(hr)) {
    // CreateTables adds each table to made as soon as it exists, so a half-finished run can be
    // taken back here. Failures of these deletions are ignored, and the caller gets the error that
    // stopped the creation.
    for (const TablePtr& table : made) IgnoreFailure(table->Delete());
    return hr;
  }
  return Open(workspace, definition.feature_dataset, definition.name, fabric);
}

namespace {

// The fabric's classes and their fields, in the order in which they are made.
std::vector<std::pair<std::string, Fields>> FabricTables(const ParcelFabricDefinition& definition) {
  const SpatialReference& reference = definition.reference;
  const Field global_id{std::string(kGlobalId), FieldType::kGlobalID};
  // Puts the creating record, the retiring record and the historic flag in front of the given
  // fields. Parcel polygons, parcel lines and connections get them; points and records have no
  // history of this kind.
  auto with_history = [&](std::initializer_list<Field> fields) {
    Fields all = {RecordField(kCreatedByRecord),
                  RecordField(kRetiredByRecord),
                  {std::string(kIsHistoric), FieldType::kSmallInteger}};
    all.insert(all.end(), fields);
    return all;
  };
  // RequireFields pairs this list with the opened tables by position, so a class added or moved
  // here must be added or moved there too. Two parcel types give ten entries: the records, four
  // parcel classes, and five more from the points to the adjustment lines.
  std::vector<std::pair<std::string, Fields>> tables;
  tables.emplace_back(definition.records, Fields{{std::string(kName), FieldType::kString}, global_id});
  for (const ParcelType& type : definition.types) {
    Fields polygons = {{std::string(kName), FieldType::kString}, {std::string(kSubtype), FieldType::kInteger}};
    const Fields rest = with_history({{std::string(kStatedArea), FieldType::kDouble},
                                      {std::string(kComputedArea), FieldType::kDouble},
                                      global_id,
                                      GeometryField(GeometryType::kPolygon, reference)});
    polygons.insert(polygons.end(), rest.begin(), rest.end());
    tables.emplace_back(type.polygons, std::move(polygons));
    tables.emplace_back(type.lines, with_history({{std::string(kDirection), FieldType::kDouble},
                                                  {std::string(kDistance), FieldType::kDouble},
                                                  {std::string(kLabelPosition), FieldType::kSmallInteger},
                                                  global_id,
                                                  GeometryField(GeometryType::kPolyline, reference)}));
  }
  tables.emplace_back(definition.points, Fields{{std::string(kIsFixed), FieldType::kSmallInteger},
                                                global_id,
                                                GeometryField(GeometryType::kPoint, reference)});
  tables.emplace_back(definition.connections, with_history({{std::string(kDirection), FieldType::kDouble},
                                                            {std::string(kDistance), FieldType::kDouble},
                                                            global_id,
                                                            GeometryField(GeometryType::kPolyline, reference)}));
  tables.emplace_back(SeedsName(definition), Fields{{std::string(kParcelType), FieldType::kString},
                                                    RecordField(kCreatedByRecord),
                                                    global_id,
                                                    GeometryField(GeometryType::kPoint, reference)});
  // The adjustment classes have no GlobalID of their own. Their rows refer to a point or a line by
  // a GUID field, and the class for lines has no geometry either.
  tables.emplace_back(AdjustmentPointsName(definition), Fields{{std::string(kPointId), FieldType::kGUID},
                                                               {std::string(kShiftX), FieldType::kDouble},
                                                               {std::string(kShiftY), FieldType::kDouble},
                                                               {std::string(kShift), FieldType::kDouble},
                                                               GeometryField(GeometryType::kPoint, reference)});
  tables.emplace_back(AdjustmentLinesName(definition), Fields{{std::string(kLineId), FieldType::kGUID},
                                                              {std::string(kDistanceResidual), FieldType::kDouble},
                                                              {std::string(kDirectionResidual), FieldType::kDouble},
                                                              {std::string(kFlagged), FieldType::kInteger}});
  return tables;
}

}  // namespace

// Fills made step by step, and it stays filled on failure: the caller needs it to delete what was
// created. A failure to switch on archiving therefore also leaves the whole list behind.
HRESULT ParcelFabric::CreateTables(Workspace& workspace, const ParcelFabricDefinition& definition,
                                   std::vector<TablePtr>& made) {
  for (const auto& [name, fields] : FabricTables(definition)) {
    TablePtr table;
    RETURN_IF_FAILED(workspace.CreateTable(name, fields, table));
    made.push_back(table);
  }
  // Archived, so that the fabric can be edited in branch versions.
  for (const TablePtr& each : made) RETURN_IF_FAILED(each->SetArchiving(true));
  return S_OK;
}

// The item goes last, so if a table cannot be deleted the fabric is still listed in the workspace.
HRESULT ParcelFabric::Delete() {
  std::vector<TablePtr> tables{records_, points_, connections_, seeds_, adjustment_points_, adjustment_lines_};
  tables.insert(tables.end(), polygons_.begin(), polygons_.end());
  tables.insert(tables.end(), lines_.begin(), lines_.end());
  for (const TablePtr& table : tables) RETURN_IF_FAILED(table->Delete());
  return workspace_->Storage().DeleteItem(ItemKind::kParcelFabric, definition_.name);
}

// The output is null after any failure. An empty feature dataset matches every fabric; one that is
// given must equal the stored name, ignoring case.
HRESULT ParcelFabric::Open(const WorkspacePtr& workspace, std::string_view feature_dataset, std::string_view name,
                           std::shared_ptr<ParcelFabric>& fabric) {
  fabric.reset();
  JsonObject json;
  const HRESULT found =
      workspace->Storage().HasCatalog() ? workspace->Storage().ReadItem(ItemKind::kParcelFabric, name, json) : S_FALSE;
  RETURN_IF_FAILED(found);
  if (found != S_OK) return Fail(GDB_E_DATASET_NOT_FOUND, "The workspace has no parcel fabric '{}'.", name);
  ParcelFabricDefinition definition;
  RETURN_IF_FAILED(ParcelFabricDefinitionFromJson(json, definition));
  if (!feature_dataset.empty() && !EqualsNoCase(feature_dataset, definition.feature_dataset)) {
    return Fail(GDB_E_DATASET_NOT_FOUND, "The feature dataset '{}' holds no parcel fabric '{}'.", feature_dataset,
                name);
  }
  std::shared_ptr<ParcelFabric> opened(new ParcelFabric(workspace, std::move(definition)));
  // The new object is handed out only once its tables are open and their fields checked, so
  // callers never hold a half-opened fabric.
  RETURN_IF_FAILED(opened->OpenTables());
  fabric = std::move(opened);
  return S_OK;
}

// Appends one entry per type to polygons_ and lines_, so entry i of both belongs to
// definition_.types[i]. Parcel::type is that index throughout the edits. Running it twice on one
// object would append the entries again and break the match.
HRESULT ParcelFabric::OpenTables() {
  RETURN_IF_FAILED(workspace_->OpenTable(definition_.records, records_));
  for (const ParcelType& type : definition_.types) {
    TablePtr table;
    RETURN_IF_FAILED(workspace_->OpenTable(type.polygons, table));
    polygons_.push_back(table);
    RETURN_IF_FAILED(workspace_->OpenTable(type.lines, table));
    lines_.push_back(table);
  }
  RETURN_IF_FAILED(workspace_->OpenTable(definition_.points, points_));
  RETURN_IF_FAILED(workspace_->OpenTable(definition_.connections, connections_));
  RETURN_IF_FAILED(workspace_->OpenTable(SeedsName(definition_), seeds_));
  RETURN_IF_FAILED(workspace_->OpenTable(AdjustmentPointsName(definition_), adjustment_points_));
  RETURN_IF_FAILED(workspace_->OpenTable(AdjustmentLinesName(definition_), adjustment_lines_));
  return RequireFields();
}

// The operations read and write the fields of their classes without asking whether they are there.
HRESULT ParcelFabric::RequireFields() const {
  // Builds the tables in the order of FabricTables: records, then polygons and lines type by type,
  // then the single classes. With another order a table would be checked against the fields of a
  // different class.
  std::vector<TablePtr> opened{records_};
  for (size_t i = 0; i < definition_.types.size(); ++i) opened.insert(opened.end(), {polygons_[i], lines_[i]});
  opened.insert(opened.end(), {points_, connections_, seeds_, adjustment_points_, adjustment_lines_});
  const std::vector<std::pair<std::string, Fields>> tables = FabricTables(definition_);
  for (size_t i = 0; i < tables.size(); ++i) {
    const Table& table = *opened[i];
    for (const Field& field : tables[i].second) {
      // Geometry and GlobalID are looked up by their role, so their columns may have other names
      // than the definition gives; the rest are found by name. Presence alone is tested, not the
      // field's type.
      const bool found = field.type == FieldType::kGeometry   ? table.ShapeIndex() >= 0
                         : field.type == FieldType::kGlobalID ? table.GlobalIdIndex() >= 0
                                                              : table.FindField(field.name) >= 0;
      // A fabric made before lines were flagged has no field for the flag.
      if (found || field.name == kFlagged) continue;
      return Fail(GDB_E_FIELD_NOT_FOUND, "The class '{}' of the parcel fabric '{}' has no field '{}'.", table.Name(),
                  definition_.name, field.name);
    }
  }
  return S_OK;
}

// Brings a shape into the fabric's spatial reference. An empty shape has nothing to project and is
// passed through.
HRESULT ParcelFabric::InFabric(const Geometry& shape, Geometry& projected) const {
  if (shape.IsEmpty()) {
    projected = shape;
    return S_OK;
  }
  return Project(shape, definition_.reference, projected);
}

// Inserts a record and returns the GlobalID it received. The ID is read from the row after
// InsertRow, which fills it in. The output is not touched on failure.
HRESULT ParcelFabric::AddRecord(std::string_view name, GUID& record) {
  Row row = records_->NewRow();
  At(row, *records_, kName) = std::string(name);
  RETURN_IF_FAILED(records_->InsertRow(row));
  const std::optional<GUID> made = ParseGuid(std::get<std::string>(row.at(records_->GlobalIdIndex())));
  if (!made) return Fail(E_UNEXPECTED, "The new record has no GlobalID.");
  record = *made;
  return S_OK;
}

// The argument what names the record's role in the message, such as "source record". A zero GUID
// is refused here, so edits with an optional record test IsZero before they call this.
HRESULT ParcelFabric::RequireRecord(const GUID& record, std::string_view what) {
  if (IsZero(record)) return Fail(GDB_E_INVALID_REQUEST_VALUE, "The {} names no record.", what);
  Row row;
  RETURN_IF_FAILED(records_->FindRow(kGlobalId, Text(record), row));
  if (row.empty())
    return Fail(GDB_E_INVALID_REQUEST_VALUE, "The {} {} is no record of the fabric.", what, Text(record));
  return S_OK;
}

// Compares names without regard to case. The output doubles as the loop counter: after a failure
// it equals the number of types and must not be used as an index.
HRESULT ParcelFabric::FindType(std::string_view name, size_t& index) const {
  for (index = 0; index < definition_.types.size(); ++index) {
    if (EqualsNoCase(definition_.types[index].name, name)) return S_OK;
  }
  return Fail(GDB_E_INVALID_REQUEST_VALUE, "The fabric has no parcel type '{}'.", name);
}

// Searches the classes in the order of the types and takes the first match. A type name that the
// fabric does not know skips all classes and ends in the same error as an unknown GlobalID.
HRESULT ParcelFabric::FindParcel(const ParcelFeature& feature, Parcel& parcel) {
  for (size_t type = 0; type < polygons_.size(); ++type) {
    if (!feature.type.empty() && !EqualsNoCase(feature.type, definition_.types[type].name)) continue;
    Row row;
    RETURN_IF_FAILED(polygons_[type]->FindRow(kGlobalId, Text(feature.global_id), row));
    if (row.empty()) continue;
    const Table& table = *polygons_[type];
    parcel = {type, row, std::get<int64_t>(row.at(table.ObjectIdIndex())),
              std::get<std::string>(row.at(table.GlobalIdIndex())), ShapeOf(row, table)};
    return S_OK;
  }
  return Fail(GDB_E_INVALID_REQUEST_VALUE, "The fabric has no parcel {}.", Text(feature.global_id));
}

// Loads the parcels in the order of first mention; one that cannot be found fails the whole list.
HRESULT ParcelFabric::FindParcels(const ParcelFeatures& features, std::vector<Parcel>& parcels) {
  parcels.clear();
  std::set<std::string> seen;
  for (const ParcelFeature& feature : features) {
    Parcel parcel;
    RETURN_IF_FAILED(FindParcel(feature, parcel));
    // The ID comes from the row and not from the request, so a parcel named once with its type and
    // once without it counts once. Otherwise an edit would delete, replace or copy it twice.
    if (seen.insert(parcel.global_id).second) parcels.push_back(std::move(parcel));
  }
  return S_OK;
}

// An edit that retires its parcels takes active ones only: a historic parcel keeps the record that retired it.
HRESULT ParcelFabric::RequireActive(const std::vector<Parcel>& parcels) const {
  for (const Parcel& parcel : parcels) {
    const Table& table = *polygons_[parcel.type];
    // The pointer is null if the flag was never set, and such a parcel counts as active. Either
    // sign is enough to make it historic: UpdateParcelHistory can set the flag without naming a
    // record.
    const int64_t* historic = std::get_if<int64_t>(&At(parcel.row, table, kIsHistoric));
    if (!std::holds_alternative<std::monostate>(At(parcel.row, table, kRetiredByRecord)) || (historic && *historic)) {
      return Fail(GDB_E_INVALID_REQUEST_VALUE, "The parcel {} is historic.", parcel.global_id);
    }
  }
  return S_OK;
}

// Reads the parcels of all types with their shapes into memory, type by type. Unless with_historic
// is set, the kActive filter leaves rows out already in the query.
HRESULT ParcelFabric::AllParcels(std::vector<Parcel>& parcels, bool with_historic) {
  parcels.clear();
  for (size_t type = 0; type < polygons_.size(); ++type) {
    const Table& table = *polygons_[type];
    const QueryFilter filter{.where = with_historic ? "" : kActive};
    RETURN_IF_FAILED(ForEachRow(*polygons_[type], filter, [&](const Row& row) {
      parcels.push_back({type, row, std::get<int64_t>(row.at(table.ObjectIdIndex())),
                         std::get<std::string>(row.at(table.GlobalIdIndex())), ShapeOf(row, table)});
      return S_OK;
    }));
  }
  return S_OK;
}

// Checks the field names against the polygon class of the type. CopyLinesToParcelType and
// MergeParcels call it before they write, so a wrong name stops the edit while the fabric is
// unchanged. Values are not compared with the type of their field.
HRESULT ParcelFabric::CheckOverrides(size_t type, const AttributeOverrides& overrides) const {
  const Table& table = *polygons_[type];
  for (const auto& [field, value] : overrides.values) {
    const int index = table.FindField(field);
    if (index < 0) return Fail(GDB_E_INVALID_REQUEST_VALUE, "The parcel type has no field '{}' to override.", field);
    // Fields that the fabric keeps itself are closed to overrides, because the edits set them and
    // rely on what they hold.
    if (IsFabricsOwn(table.GetFields()[index])) {
      return Fail(GDB_E_INVALID_REQUEST_VALUE, "The field '{}' is kept by the fabric and takes no override.", field);
    }
  }
  return S_OK;
}

}  // namespace zandrel
