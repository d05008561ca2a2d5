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

// The parcels and lines that are current: no record retired them, and they are not marked historic, as a parcel can be
// without a record.
const std::string kActive = fmt::format("{} IS NULL AND coalesce({}, 0) = 0", kRetiredByRecord, kIsHistoric);

// A line's label stands on the side of the parcel that it bounds.
constexpr int64_t kLabelLeft = 1;
constexpr int64_t kLabelRight = 2;

Field GeometryField(GeometryType type, const SpatialReference& reference) {
  return {.name = std::string(kShape), .type = FieldType::kGeometry, .geometry = {type, reference}};
}

Field RecordField(std::string_view name) { return {std::string(name), FieldType::kGUID}; }

std::string Text(const GUID& guid) { return ToString(guid); }

bool IsZero(const GUID& guid) { return guid == GUID{}; }

std::string SeedsName(const ParcelFabricDefinition& definition) { return definition.name + "_Seeds"; }
std::string AdjustmentPointsName(const ParcelFabricDefinition& definition) {
  return definition.name + "_AdjustmentPoints";
}
std::string AdjustmentLinesName(const ParcelFabricDefinition& definition) {
  return definition.name + "_AdjustmentLines";
}

FieldValue& At(Row& row, const Table& table, std::string_view field) { return row.at(table.FindField(field)); }
const FieldValue& At(const Row& row, const Table& table, std::string_view field) {
  return row.at(table.FindField(field));
}

const Geometry& ShapeOf(const Row& row, const Table& table) {
  static const Geometry kNone;
  const Geometry* shape = std::get_if<Geometry>(&row.at(table.ShapeIndex()));
  return shape ? *shape : kNone;
}

// The direction of a line from `from` to `to`, in degrees clockwise from north.
double Azimuth(Point from, Point to) {
  double degrees = std::atan2(to.x - from.x, to.y - from.y) * 180 / M_PI;
  return degrees < 0 ? degrees + 360 : degrees;
}

// The rings of a polygon as closed lists of corners.
std::vector<std::vector<Point>> Rings(const Geometry& shape) {
  std::vector<std::vector<Point>> rings;
  const std::vector<Point> vertices = shape.Vertices();
  size_t start = 0;
  for (size_t i = 1; i < vertices.size(); ++i) {
    if (vertices[i] == vertices[start] && i > start + 2) {
      rings.emplace_back(vertices.begin() + start, vertices.begin() + i + 1);
      start = i + 1;
      ++i;
    }
  }
  return rings;
}

// The fields that the fabric keeps itself: a parcel's identity, shape, history and computed area.
bool IsFabricsOwn(const Field& field) {
  if (field.type == FieldType::kOID || field.type == FieldType::kGlobalID || field.type == FieldType::kGeometry) {
    return true;
  }
  return std::ranges::any_of(
      std::initializer_list<std::string_view>{kCreatedByRecord, kRetiredByRecord, kIsHistoric, kComputedArea},
      [&](std::string_view name) { return EqualsNoCase(field.name, name); });
}

HRESULT LineBetween(Point from, Point to, const SpatialReference& reference, Geometry& line) {
  return Geometry::FromWkt(fmt::format("LINESTRING ({:.17g} {:.17g}, {:.17g} {:.17g})", from.x, from.y, to.x, to.y),
                           reference, line);
}

}  // namespace

HRESULT ParcelFabricDefinitionFromJson(const JsonObject& json, ParcelFabricDefinition& definition) {
  definition = {};
  RETURN_IF_FAILED(json.Require("name", definition.name));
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
  if (definition.xy_tolerance <= 0) return Fail(E_INVALIDARG, "The XY tolerance of a parcel fabric is above 0.");
  std::optional<JsonArray> types;
  RETURN_IF_FAILED(json.Read("parcelTypes", types));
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

HRESULT ParcelFabric::Create(const WorkspacePtr& workspace, const ParcelFabricDefinition& definition,
                             std::shared_ptr<ParcelFabric>& fabric) {
  if (!workspace->Storage().HasCatalog()) {
    return Fail(E_NOTIMPL, "Parcel fabrics are kept only in a geodatabase: '{}' is none.", workspace->Path().Text());
  }
  JsonObject existing;
  const HRESULT found = workspace->Storage().ReadItem(ItemKind::kParcelFabric, definition.name, existing);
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
    const HRESULT hr = workspace->FindDataset(name, DatasetType::kAny, taken);
    RETURN_IF_FAILED(hr);
    if (hr == S_OK) return Fail(E_ALREADYEXISTS, "The dataset '{}' exists already.", name);
  }
  std::vector<TablePtr> made;
  HRESULT hr = CreateTables(*workspace, definition, made);
  if (SUCCEEDED(hr)) hr = workspace->Storage().WriteItem(ItemKind::kParcelFabric, definition.name, ToJson(definition));
  if (FAILED(hr)) {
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
  auto with_history = [&](std::initializer_list<Field> fields) {
    Fields all = {RecordField(kCreatedByRecord),
                  RecordField(kRetiredByRecord),
                  {std::string(kIsHistoric), FieldType::kSmallInteger}};
    all.insert(all.end(), fields);
    return all;
  };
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

HRESULT ParcelFabric::Delete() {
  std::vector<TablePtr> tables{records_, points_, connections_, seeds_, adjustment_points_, adjustment_lines_};
  tables.insert(tables.end(), polygons_.begin(), polygons_.end());
  tables.insert(tables.end(), lines_.begin(), lines_.end());
  for (const TablePtr& table : tables) RETURN_IF_FAILED(table->Delete());
  return workspace_->Storage().DeleteItem(ItemKind::kParcelFabric, definition_.name);
}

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
  RETURN_IF_FAILED(opened->OpenTables());
  fabric = std::move(opened);
  return S_OK;
}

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
  std::vector<TablePtr> opened{records_};
  for (size_t i = 0; i < definition_.types.size(); ++i) opened.insert(opened.end(), {polygons_[i], lines_[i]});
  opened.insert(opened.end(), {points_, connections_, seeds_, adjustment_points_, adjustment_lines_});
  const std::vector<std::pair<std::string, Fields>> tables = FabricTables(definition_);
  for (size_t i = 0; i < tables.size(); ++i) {
    const Table& table = *opened[i];
    for (const Field& field : tables[i].second) {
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

HRESULT ParcelFabric::InFabric(const Geometry& shape, Geometry& projected) const {
  if (shape.IsEmpty()) {
    projected = shape;
    return S_OK;
  }
  return Project(shape, definition_.reference, projected);
}

HRESULT ParcelFabric::AddRecord(std::string_view name, GUID& record) {
  Row row = records_->NewRow();
  At(row, *records_, kName) = std::string(name);
  RETURN_IF_FAILED(records_->InsertRow(row));
  const std::optional<GUID> made = ParseGuid(std::get<std::string>(row.at(records_->GlobalIdIndex())));
  if (!made) return Fail(E_UNEXPECTED, "The new record has no GlobalID.");
  record = *made;
  return S_OK;
}

HRESULT ParcelFabric::RequireRecord(const GUID& record, std::string_view what) {
  if (IsZero(record)) return Fail(GDB_E_INVALID_REQUEST_VALUE, "The {} names no record.", what);
  Row row;
  RETURN_IF_FAILED(records_->FindRow(kGlobalId, Text(record), row));
  if (row.empty())
    return Fail(GDB_E_INVALID_REQUEST_VALUE, "The {} {} is no record of the fabric.", what, Text(record));
  return S_OK;
}

HRESULT ParcelFabric::FindType(std::string_view name, size_t& index) const {
  for (index = 0; index < definition_.types.size(); ++index) {
    if (EqualsNoCase(definition_.types[index].name, name)) return S_OK;
  }
  return Fail(GDB_E_INVALID_REQUEST_VALUE, "The fabric has no parcel type '{}'.", name);
}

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

HRESULT ParcelFabric::FindParcels(const ParcelFeatures& features, std::vector<Parcel>& parcels) {
  parcels.clear();
  std::set<std::string> seen;
  for (const ParcelFeature& feature : features) {
    Parcel parcel;
    RETURN_IF_FAILED(FindParcel(feature, parcel));
    if (seen.insert(parcel.global_id).second) parcels.push_back(std::move(parcel));
  }
  return S_OK;
}

// An edit that retires its parcels takes active ones only: a historic parcel keeps the record that retired it.
HRESULT ParcelFabric::RequireActive(const std::vector<Parcel>& parcels) const {
  for (const Parcel& parcel : parcels) {
    const Table& table = *polygons_[parcel.type];
    const int64_t* historic = std::get_if<int64_t>(&At(parcel.row, table, kIsHistoric));
    if (!std::holds_alternative<std::monostate>(At(parcel.row, table, kRetiredByRecord)) || (historic && *historic)) {
      return Fail(GDB_E_INVALID_REQUEST_VALUE, "The parcel {} is historic.", parcel.global_id);
    }
  }
  return S_OK;
}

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

HRESULT ParcelFabric::CheckOverrides(size_t type, const AttributeOverrides& overrides) const {
  const Table& table = *polygons_[type];
  for (const auto& [field, value] : overrides.values) {
    const int index = table.FindField(field);
    if (index < 0) return Fail(GDB_E_INVALID_REQUEST_VALUE, "The parcel type has no field '{}' to override.", field);
    if (IsFabricsOwn(table.GetFields()[index])) {
      return Fail(GDB_E_INVALID_REQUEST_VALUE, "The field '{}' is kept by the fabric and takes no override.", field);
    }
  }
  return S_OK;
}

HRESULT ParcelFabric::InsertParcel(size_t type, const Geometry& shape, const GUID& record, std::string_view name,
                                   const AttributeOverrides& overrides, int64_t& object_id) {
  Table& table = *polygons_[type];
  Row row = table.NewRow();
  At(row, table, kName) = std::string(name);
  if (!IsZero(record)) At(row, table, kCreatedByRecord) = Text(record);
  At(row, table, kIsHistoric) = int64_t{0};
  At(row, table, kComputedArea) = shape.Area();
  row.at(table.ShapeIndex()) = shape;
  RETURN_IF_FAILED(CheckOverrides(type, overrides));
  for (const auto& [field, value] : overrides.values) {
    const int index = table.FindField(field);
    if (value.IsNull()) {
      row[index] = {};
    } else if (value.IsString()) {
      row[index] = value.Text();
    } else if (value.IsBoolean()) {
      row[index] = int64_t{*value.AsBool()};
    } else if (value.GetKind() == JsonValue::Kind::kInteger) {
      row[index] = *value.AsInt64();
    } else {
      row[index] = *value.AsDouble();
    }
  }
  RETURN_IF_FAILED(table.InsertRow(row));
  object_id = std::get<int64_t>(row.at(table.ObjectIdIndex()));
  RETURN_IF_FAILED(WriteBoundaryLines(type, shape, record));
  return WriteCornerPoints(shape);
}

HRESULT ParcelFabric::Retire(const Parcel& parcel, const GUID& record) {
  Table& table = *polygons_[parcel.type];
  Row row;
  RETURN_IF_FAILED(table.GetRow(parcel.object_id, row));
  At(row, table, kIsHistoric) = int64_t{1};
  if (!IsZero(record)) At(row, table, kRetiredByRecord) = Text(record);
  return table.UpdateRow(row);
}

HRESULT ParcelFabric::UpdateParcelShape(const Parcel& parcel, const Geometry& shape) {
  Table& table = *polygons_[parcel.type];
  Row row;
  RETURN_IF_FAILED(table.GetRow(parcel.object_id, row));
  row.at(table.ShapeIndex()) = shape;
  At(row, table, kComputedArea) = shape.Area();
  return table.UpdateRow(row);
}

// One line for each edge of the shape's rings that no active line of the type covers yet, with its measured direction
// and distance taken from the shape.
HRESULT ParcelFabric::WriteBoundaryLines(size_t type, const Geometry& shape, const GUID& record) {
  Table& table = *lines_[type];
  std::vector<Geometry> existing;
  RETURN_IF_FAILED(ForEachRow(table, {.where = kActive}, [&](const Row& row) {
    existing.push_back(ShapeOf(row, table));
    return S_OK;
  }));
  const std::vector<std::vector<Point>> rings = Rings(shape);
  for (const std::vector<Point>& ring : rings) {
    for (size_t i = 0; i + 1 < ring.size(); ++i) {
      const Point from = ring[i], to = ring[i + 1];
      if (Coincide(from, to, definition_.xy_tolerance)) continue;
      const bool covered = std::any_of(existing.begin(), existing.end(), [&](const Geometry& line) {
        Point first, last;
        if (FAILED(line.EndPoints(first, last))) return false;
        const double tolerance = definition_.xy_tolerance;
        return (Coincide(first, from, tolerance) && Coincide(last, to, tolerance)) ||
               (Coincide(first, to, tolerance) && Coincide(last, from, tolerance));
      });
      if (covered) continue;
      Geometry line;
      RETURN_IF_FAILED(LineBetween(from, to, shape.GetSpatialReference(), line));
      Row row = table.NewRow();
      if (!IsZero(record)) At(row, table, kCreatedByRecord) = Text(record);
      At(row, table, kIsHistoric) = int64_t{0};
      At(row, table, kDirection) = Azimuth(from, to);
      At(row, table, kDistance) = std::hypot(to.x - from.x, to.y - from.y);
      row.at(table.ShapeIndex()) = line;
      RETURN_IF_FAILED(table.InsertRow(row));
      existing.push_back(line);
    }
  }
  return S_OK;
}

HRESULT ParcelFabric::WriteCornerPoints(const Geometry& shape) {
  std::vector<Point> known;
  RETURN_IF_FAILED(ForEachRow(*points_, {}, [&](const Row& row) {
    const std::vector<Point> vertices = ShapeOf(row, *points_).Vertices();
    known.insert(known.end(), vertices.begin(), vertices.end());
    return S_OK;
  }));
  for (const Point& corner : shape.Vertices()) {
    const bool exists = std::any_of(known.begin(), known.end(),
                                    [&](Point point) { return Coincide(point, corner, definition_.xy_tolerance); });
    if (exists) continue;
    Row row = points_->NewRow();
    At(row, *points_, kIsFixed) = int64_t{0};
    row.at(points_->ShapeIndex()) = Geometry::FromPoint(corner, shape.GetSpatialReference());
    RETURN_IF_FAILED(points_->InsertRow(row));
    known.push_back(corner);
  }
  return S_OK;
}

// The active lines of the parcel's type that run along its boundary: both ends are corners of the parcel, and the
// middle of the line lies on its boundary.
HRESULT ParcelFabric::LinesOf(const Parcel& parcel, std::vector<int64_t>& line_ids) {
  line_ids.clear();
  Table& table = *lines_[parcel.type];
  const std::vector<Point> corners = parcel.shape.Vertices();
  const double tolerance = definition_.xy_tolerance;
  auto is_corner = [&](Point point) {
    return std::any_of(corners.begin(), corners.end(),
                       [&](Point corner) { return Coincide(corner, point, tolerance); });
  };
  return ForEachRow(table, {.where = kActive}, [&](const Row& row) {
    const Geometry& line = ShapeOf(row, table);
    Point first, last, middle;
    if (FAILED(line.EndPoints(first, last)) || !is_corner(first) || !is_corner(last)) return S_OK;
    RETURN_IF_FAILED(line.PointAlong(0.5, middle));
    bool inside = false;
    double distance = 0;
    const Geometry point = Geometry::FromPoint(middle, parcel.shape.GetSpatialReference());
    RETURN_IF_FAILED(parcel.shape.Contains(point, inside));
    RETURN_IF_FAILED(parcel.shape.Distance(point, distance));
    if (!inside && distance <= tolerance) line_ids.push_back(std::get<int64_t>(row.at(table.ObjectIdIndex())));
    return S_OK;
  });
}

// After parcels were deleted: their lines that no remaining parcel of their type runs along, and the points that no
// remaining line or parcel touches. A historic parcel keeps its lines and points, which tell of what it was.
HRESULT ParcelFabric::DeleteUnusedLinesAndPoints(const std::vector<Parcel>& removed) {
  std::vector<Parcel> remaining;
  RETURN_IF_FAILED(AllParcels(remaining, true));
  for (const Parcel& parcel : removed) {
    std::vector<int64_t> lines;
    RETURN_IF_FAILED(LinesOf(parcel, lines));
    for (int64_t line : lines) {
      bool used = false;
      for (const Parcel& other : remaining) {
        if (other.type != parcel.type) continue;
        std::vector<int64_t> others;
        RETURN_IF_FAILED(LinesOf(other, others));
        used = used || std::find(others.begin(), others.end(), line) != others.end();
      }
      if (!used) RETURN_IF_FAILED(lines_[parcel.type]->DeleteRow(line));
    }
  }
  std::vector<Point> used;
  for (const Parcel& parcel : remaining) {
    const std::vector<Point> vertices = parcel.shape.Vertices();
    used.insert(used.end(), vertices.begin(), vertices.end());
  }
  for (const TablePtr& table : lines_) {
    RETURN_IF_FAILED(ForEachRow(*table, {}, [&](const Row& row) {
      const std::vector<Point> vertices = ShapeOf(row, *table).Vertices();
      used.insert(used.end(), vertices.begin(), vertices.end());
      return S_OK;
    }));
  }
  std::vector<int64_t> unused;
  RETURN_IF_FAILED(ForEachRow(*points_, {}, [&](const Row& row) {
    const std::vector<Point> at = ShapeOf(row, *points_).Vertices();
    const bool touched = !at.empty() && std::any_of(used.begin(), used.end(), [&](Point point) {
      return Coincide(point, at.front(), definition_.xy_tolerance);
    });
    if (!touched) unused.push_back(std::get<int64_t>(row.at(points_->ObjectIdIndex())));
    return S_OK;
  }));
  for (int64_t point : unused) RETURN_IF_FAILED(points_->DeleteRow(point));
  return S_OK;
}

HRESULT ParcelFabric::ActiveLines(size_t type, const Envelope* within, std::vector<Geometry>& lines) {
  lines.clear();
  QueryFilter filter{.where = kActive};
  if (within) filter.geometry = Geometry::FromEnvelope(*within);
  return ForEachRow(*lines_[type], filter, [&](const Row& row) {
    lines.push_back(ShapeOf(row, *lines_[type]));
    return S_OK;
  });
}

// A face of the type's lines that holds no active parcel of the type yet.
HRESULT ParcelFabric::OpenFaces(size_t type, const Geometry& extent, std::vector<Geometry>& faces) {
  faces.clear();
  std::vector<Geometry> lines, all;
  const Envelope window = extent.Extent();
  RETURN_IF_FAILED(ActiveLines(type, extent.IsEmpty() ? nullptr : &window, lines));
  RETURN_IF_FAILED(Geometry::Polygonize(lines, all));
  std::vector<Parcel> parcels;
  RETURN_IF_FAILED(AllParcels(parcels));
  for (const Geometry& face : all) {
    Point inside;
    RETURN_IF_FAILED(face.PointOnSurface(inside));
    const Geometry point = Geometry::FromPoint(inside, face.GetSpatialReference());
    bool taken = false;
    for (const Parcel& parcel : parcels) {
      bool contains = false;
      if (parcel.type == type && !parcel.shape.IsEmpty()) RETURN_IF_FAILED(parcel.shape.Contains(point, contains));
      taken = taken || contains;
    }
    if (!extent.IsEmpty()) {
      bool within = false;
      RETURN_IF_FAILED(extent.Contains(point, within));
      if (!within) continue;
    }
    if (!taken) faces.push_back(face.WithSpatialReference(polygons_[type]->GetGeometryDef().spatial_reference));
  }
  return S_OK;
}

HRESULT ParcelFabric::AssignFeaturesToRecord(const ParcelFeatures& features, const GUID& record, bool retired) {
  RETURN_IF_FAILED(RequireRecord(record, "record"));
  std::vector<Parcel> parcels;
  RETURN_IF_FAILED(FindParcels(features, parcels));
  // A feature that a record retired is historic; a line that a current parcel still runs along stays current.
  std::vector<Assignment> assignments{{std::string(retired ? kRetiredByRecord : kCreatedByRecord), Text(record)}};
  if (retired) assignments.push_back({std::string(kIsHistoric), int64_t{1}});
  std::set<std::pair<size_t, int64_t>> kept;
  if (retired) {
    std::vector<Parcel> current;
    RETURN_IF_FAILED(AllParcels(current));
    for (const Parcel& other : current) {
      const auto named = [&](const Parcel& parcel) { return parcel.global_id == other.global_id; };
      if (std::any_of(parcels.begin(), parcels.end(), named)) continue;
      std::vector<int64_t> lines;
      RETURN_IF_FAILED(LinesOf(other, lines));
      for (const int64_t line : lines) kept.emplace(other.type, line);
    }
  }
  for (const Parcel& parcel : parcels) {
    int64_t count = 0;
    std::vector<int64_t> lines;
    RETURN_IF_FAILED(LinesOf(parcel, lines));
    std::erase_if(lines, [&](int64_t line) { return kept.contains({parcel.type, line}); });
    RETURN_IF_FAILED(polygons_[parcel.type]->UpdateRows({.object_ids = std::vector{parcel.object_id}}, assignments,
                                                        Stamping::kStamp, count));
    if (!lines.empty()) {
      RETURN_IF_FAILED(lines_[parcel.type]->UpdateRows({.object_ids = lines}, assignments, Stamping::kStamp, count));
    }
  }
  return S_OK;
}

HRESULT ParcelFabric::ChangeParcelType(const ParcelFeatures& features, std::string_view type, int subtype) {
  size_t target = 0;
  RETURN_IF_FAILED(FindType(type, target));
  std::vector<Parcel> parcels;
  RETURN_IF_FAILED(FindParcels(features, parcels));
  for (const Parcel& parcel : parcels) {
    if (parcel.type == target) {
      if (subtype == kKeepSubtype) continue;
      int64_t count = 0;
      RETURN_IF_FAILED(polygons_[target]->UpdateRows({.object_ids = std::vector{parcel.object_id}},
                                                     {{std::string(kSubtype), int64_t{subtype}}}, Stamping::kStamp,
                                                     count));
      continue;
    }
    // The parcel keeps its GlobalID and attributes in the class of its new type; its lines follow it.
    Table& from = *polygons_[parcel.type];
    Table& to = *polygons_[target];
    Row row = to.NewRow();
    for (size_t i = 0; i < from.GetFields().size(); ++i) {
      const int index = to.FindField(from.GetFields()[i].name);
      if (index >= 0 && static_cast<int>(i) != from.ObjectIdIndex()) row[index] = parcel.row[i];
    }
    if (subtype != kKeepSubtype) At(row, to, kSubtype) = int64_t{subtype};
    RETURN_IF_FAILED(to.InsertRow(row, {.keep_global_ids = true}));
    RETURN_IF_FAILED(WriteBoundaryLines(target, parcel.shape, ParseGuid(Created(parcel)).value_or(GUID{})));
    RETURN_IF_FAILED(from.DeleteRow(parcel.object_id));
    RETURN_IF_FAILED(DeleteUnusedLinesAndPoints({parcel}));
  }
  return S_OK;
}

std::string ParcelFabric::Created(const Parcel& parcel) const {
  const std::string* text = std::get_if<std::string>(&At(parcel.row, *polygons_[parcel.type], kCreatedByRecord));
  return text ? *text : "";
}

HRESULT ParcelFabric::CopyLines(const Parcel& parcel, size_t target, const GUID& record,
                                bool use_source_line_attributes) {
  std::vector<int64_t> line_ids;
  RETURN_IF_FAILED(LinesOf(parcel, line_ids));
  Table& from = *lines_[parcel.type];
  Table& to = *lines_[target];
  for (int64_t id : line_ids) {
    Row source, row = to.NewRow();
    RETURN_IF_FAILED(from.GetRow(id, source));
    row.at(to.ShapeIndex()) = ShapeOf(source, from);
    if (use_source_line_attributes) {
      At(row, to, kDirection) = At(source, from, kDirection);
      At(row, to, kDistance) = At(source, from, kDistance);
    } else {
      Point first, last;
      RETURN_IF_FAILED(ShapeOf(source, from).EndPoints(first, last));
      At(row, to, kDirection) = Azimuth(first, last);
      At(row, to, kDistance) = std::hypot(last.x - first.x, last.y - first.y);
    }
    At(row, to, kIsHistoric) = int64_t{0};
    if (!IsZero(record)) At(row, to, kCreatedByRecord) = Text(record);
    RETURN_IF_FAILED(to.InsertRow(row));
  }
  return S_OK;
}

HRESULT ParcelFabric::CopyLinesToParcelType(const ParcelFeatures& features, const GUID& record,
                                            const CopyLinesOptions& options, std::string_view type, int subtype,
                                            const AttributeOverrides& overrides) {
  size_t target = 0;
  RETURN_IF_FAILED(FindType(type, target));
  RETURN_IF_FAILED(CheckOverrides(target, overrides));
  if (!IsZero(record)) RETURN_IF_FAILED(RequireRecord(record, "record"));
  std::vector<Parcel> parents;
  RETURN_IF_FAILED(FindParcels(features, parents));
  for (const Parcel& parent : parents) {
    RETURN_IF_FAILED(CopyLines(parent, target, record, options.use_source_line_attributes));
    const std::string* name = options.use_source_polygon_attributes
                                  ? std::get_if<std::string>(&At(parent.row, *polygons_[parent.type], kName))
                                  : nullptr;
    int64_t made = 0;
    RETURN_IF_FAILED(InsertParcel(target, parent.shape, record, name ? *name : "", overrides, made));
    if (subtype != kSubtypeNotGiven && subtype != kKeepSubtype) {
      int64_t count = 0;
      RETURN_IF_FAILED(polygons_[target]->UpdateRows(
          {.object_ids = std::vector{made}}, {{std::string(kSubtype), int64_t{subtype}}}, Stamping::kStamp, count));
    }
    if (options.mark_parent_as_historic) RETURN_IF_FAILED(Retire(parent, record));
  }
  return S_OK;
}

// Replaces a parcel by one of the same type and name with a new shape, under the record: the old one becomes
// historic, retired by the record.
HRESULT ParcelFabric::ReplaceParcel(const Parcel& parcel, const Geometry& shape, const GUID& record, int64_t* made) {
  RETURN_IF_FAILED(Retire(parcel, record));
  int64_t object_id = 0;
  if (made) *made = 0;
  if (shape.IsEmpty()) return S_OK;
  const std::string* name = std::get_if<std::string>(&At(parcel.row, *polygons_[parcel.type], kName));
  RETURN_IF_FAILED(InsertParcel(parcel.type, shape, record, name ? *name : "", {}, object_id));
  if (made) *made = object_id;
  return S_OK;
}

HRESULT ParcelFabric::ClipParcels(const ParcelFeatures& parent_features, const GUID& record,
                                  const ParcelFeatures& clipping_features, const Geometry& clipping_geometry,
                                  ClipOption option, int /*default_area_unit*/) {
  if (!IsZero(record)) RETURN_IF_FAILED(RequireRecord(record, "record"));
  std::vector<Parcel> parents, clipping;
  RETURN_IF_FAILED(FindParcels(parent_features, parents));
  RETURN_IF_FAILED(FindParcels(clipping_features, clipping));
  RETURN_IF_FAILED(RequireActive(parents));
  std::vector<Geometry> cutters;
  cutters.reserve(clipping.size() + 1);
  for (const Parcel& parcel : clipping) cutters.push_back(parcel.shape);
  if (!clipping_geometry.IsEmpty()) RETURN_IF_FAILED(InFabric(clipping_geometry, cutters.emplace_back()));
  Geometry cutter;
  RETURN_IF_FAILED(Geometry::Union(cutters, cutter));
  for (const Parcel& parent : parents) {
    Geometry rest, cut;
    RETURN_IF_FAILED(parent.shape.Difference(cutter, rest));
    RETURN_IF_FAILED(parent.shape.Intersection(cutter, cut));
    if (cut.Area() == 0) continue;
    int64_t remainder = 0;
    RETURN_IF_FAILED(ReplaceParcel(parent, rest, record, &remainder));
    Table& table = *polygons_[parent.type];
    if (option == ClipOption::kPreserveArea && remainder != 0) {
      // The remainder, and it alone, keeps the area that was stated for the whole parcel.
      int64_t count = 0;
      RETURN_IF_FAILED(table.UpdateRows({.object_ids = std::vector{remainder}},
                                        {{std::string(kStatedArea), At(parent.row, table, kStatedArea)}},
                                        Stamping::kStamp, count));
    } else if (option == ClipOption::kPreserveBothAreasSplit) {
      int64_t made = 0;
      RETURN_IF_FAILED(InsertParcel(parent.type, cut, record, "", {}, made));
    }
  }
  return S_OK;
}

HRESULT ParcelFabric::TransferParcel(const ParcelFeature& transfer_feature, const ParcelFeatures& source_features,
                                     const ParcelFeatures& target_features, const GUID& record, int) {
  if (!IsZero(record)) RETURN_IF_FAILED(RequireRecord(record, "record"));
  Parcel transfer;
  RETURN_IF_FAILED(FindParcel(transfer_feature, transfer));
  std::vector<Parcel> sources, targets;
  RETURN_IF_FAILED(FindParcels(source_features, sources));
  RETURN_IF_FAILED(FindParcels(target_features, targets));
  RETURN_IF_FAILED(RequireActive(sources));
  RETURN_IF_FAILED(RequireActive(targets));
  if (targets.empty()) return Fail(GDB_E_INVALID_REQUEST_VALUE, "A transfer needs a target parcel.");
  Geometry moved;
  std::vector<Geometry> taken;
  for (const Parcel& source : sources) {
    Geometry part, rest;
    RETURN_IF_FAILED(source.shape.Intersection(transfer.shape, part));
    if (part.Area() == 0) continue;
    taken.push_back(part);
    RETURN_IF_FAILED(source.shape.Difference(transfer.shape, rest));
    RETURN_IF_FAILED(ReplaceParcel(source, rest, record));
  }
  RETURN_IF_FAILED(Geometry::Union(taken, moved));
  if (moved.Area() == 0) return Fail(GDB_E_INVALID_REQUEST_VALUE, "The transfer parcel overlaps no source parcel.");
  // The area goes to the first target that it touches, else to the first target.
  const Parcel* receiver = &targets.front();
  for (const Parcel& target : targets) {
    bool disjoint = true;
    RETURN_IF_FAILED(target.shape.Disjoint(moved, disjoint));
    if (!disjoint) {
      receiver = &target;
      break;
    }
  }
  Geometry joined;
  RETURN_IF_FAILED(Geometry::Union({receiver->shape, moved}, joined));
  return ReplaceParcel(*receiver, joined, record);
}

HRESULT ParcelFabric::CreateSeeds(const Geometry& requested, const GUID& record) {
  if (!IsZero(record)) RETURN_IF_FAILED(RequireRecord(record, "record"));
  Geometry extent;
  RETURN_IF_FAILED(InFabric(requested, extent));
  for (size_t type = 0; type < polygons_.size(); ++type) {
    std::vector<Geometry> faces, seeded;
    RETURN_IF_FAILED(OpenFaces(type, extent, faces));
    std::string where;
    RETURN_IF_FAILED(seeds_->WhereEquals(kParcelType, definition_.types[type].name, where));
    RETURN_IF_FAILED(ForEachRow(*seeds_, {.where = where}, [&](const Row& row) {
      seeded.push_back(ShapeOf(row, *seeds_));
      return S_OK;
    }));
    for (const Geometry& face : faces) {
      // A face that holds a seed already gets no second one.
      bool has_seed = false;
      for (const Geometry& seed : seeded) {
        bool holds = false;
        if (!has_seed && !seed.IsEmpty()) RETURN_IF_FAILED(face.Contains(seed, holds));
        has_seed = has_seed || holds;
      }
      if (has_seed) continue;
      Point inside;
      RETURN_IF_FAILED(face.PointOnSurface(inside));
      Row row = seeds_->NewRow();
      At(row, *seeds_, kParcelType) = definition_.types[type].name;
      if (!IsZero(record)) At(row, *seeds_, kCreatedByRecord) = Text(record);
      row.at(seeds_->ShapeIndex()) = Geometry::FromPoint(inside, face.GetSpatialReference());
      RETURN_IF_FAILED(seeds_->InsertRow(row));
    }
  }
  return S_OK;
}

HRESULT ParcelFabric::ReconstructFromSeeds(const Geometry& requested, int& parcels_made) {
  parcels_made = 0;
  Geometry extent;
  RETURN_IF_FAILED(InFabric(requested, extent));
  QueryFilter filter;
  if (!extent.IsEmpty()) filter.geometry = extent;
  std::vector<Row> seeds;
  RETURN_IF_FAILED(ForEachRow(*seeds_, filter, [&](const Row& row) {
    seeds.push_back(row);
    return S_OK;
  }));
  for (const Row& seed : seeds) {
    size_t type = 0;
    const std::string* type_name = std::get_if<std::string>(&At(seed, *seeds_, kParcelType));
    if (!type_name || FAILED(FindType(*type_name, type))) continue;
    std::vector<Geometry> faces;
    RETURN_IF_FAILED(OpenFaces(type, {}, faces));
    for (const Geometry& face : faces) {
      bool holds = false;
      RETURN_IF_FAILED(face.Contains(ShapeOf(seed, *seeds_), holds));
      if (!holds) continue;
      const std::string* record = std::get_if<std::string>(&At(seed, *seeds_, kCreatedByRecord));
      int64_t made = 0;
      RETURN_IF_FAILED(InsertParcel(type, face, record ? ParseGuid(*record).value_or(GUID{}) : GUID{}, "", {}, made));
      RETURN_IF_FAILED(seeds_->DeleteRow(std::get<int64_t>(seed.at(seeds_->ObjectIdIndex()))));
      ++parcels_made;
      break;
    }
  }
  return S_OK;
}

HRESULT ParcelFabric::DeleteParcels(const ParcelFeatures& features) {
  std::vector<Parcel> parcels;
  RETURN_IF_FAILED(FindParcels(features, parcels));
  for (const Parcel& parcel : parcels) RETURN_IF_FAILED(polygons_[parcel.type]->DeleteRow(parcel.object_id));
  return DeleteUnusedLinesAndPoints(parcels);
}

HRESULT ParcelFabric::DuplicateParcels(const ParcelFeatures& features, std::string_view type, int subtype,
                                       int repeat_count, std::string_view update_field, int start_value, int increment,
                                       const GUID& record) {
  RETURN_IF_FAILED(RequireRecord(record, "record of the copies"));
  if (repeat_count < 1) return Fail(GDB_E_INVALID_REQUEST_VALUE, "The repeat count {} is below 1.", repeat_count);
  size_t target = 0;
  RETURN_IF_FAILED(FindType(type, target));
  Table& table = *polygons_[target];
  if (!update_field.empty() && table.FindField(update_field) < 0) {
    return Fail(GDB_E_INVALID_REQUEST_VALUE, "The parcel type '{}' has no field '{}'.", type, update_field);
  }
  if (!update_field.empty() && IsFabricsOwn(table.GetFields()[table.FindField(update_field)])) {
    return Fail(GDB_E_INVALID_REQUEST_VALUE, "The field '{}' is kept by the fabric and numbers no copies.",
                update_field);
  }
  std::vector<Parcel> parcels;
  RETURN_IF_FAILED(FindParcels(features, parcels));
  int64_t number = start_value;
  for (int copy = 0; copy < repeat_count; ++copy) {
    for (const Parcel& parcel : parcels) {
      const std::string* name = std::get_if<std::string>(&At(parcel.row, *polygons_[parcel.type], kName));
      int64_t made = 0;
      RETURN_IF_FAILED(InsertParcel(target, parcel.shape, record, name ? *name : "", {}, made));
      std::vector<Assignment> assignments;
      if (subtype != kKeepSubtype) assignments.push_back({std::string(kSubtype), int64_t{subtype}});
      if (!update_field.empty()) {
        const bool is_text = table.GetFields()[table.FindField(update_field)].type == FieldType::kString;
        assignments.push_back(
            {std::string(update_field), is_text ? FieldValue(std::to_string(number)) : FieldValue(number)});
        number += increment;
      }
      int64_t count = 0;
      if (!assignments.empty()) {
        RETURN_IF_FAILED(table.UpdateRows({.object_ids = std::vector{made}}, assignments, Stamping::kStamp, count));
      }
    }
  }
  return S_OK;
}

HRESULT ParcelFabric::MergeParcels(const std::optional<ParcelFeatures>& parent_features, const GUID& record,
                                   std::string_view type, const GUID& merge_into, int,
                                   const AttributeOverrides& overrides) {
  if (!parent_features || parent_features->empty()) {
    return Fail(GDB_E_INVALID_REQUEST_VALUE, "A merge names the parcels that it merges.");
  }
  if (!IsZero(record)) RETURN_IF_FAILED(RequireRecord(record, "record"));
  size_t target = 0;
  RETURN_IF_FAILED(FindType(type, target));
  RETURN_IF_FAILED(CheckOverrides(target, overrides));
  std::vector<Parcel> parents;
  RETURN_IF_FAILED(FindParcels(*parent_features, parents));
  RETURN_IF_FAILED(RequireActive(parents));
  std::vector<Geometry> shapes;
  shapes.reserve(parents.size());
  for (const Parcel& parent : parents) shapes.push_back(parent.shape);
  Geometry merged;
  RETURN_IF_FAILED(Geometry::Union(shapes, merged));
  merged = merged.WithSpatialReference(polygons_[target]->GetGeometryDef().spatial_reference);
  const Parcel* into = nullptr;
  for (const Parcel& parent : parents) {
    if (!IsZero(merge_into) && parent.global_id == Text(merge_into)) into = &parent;
  }
  if (!IsZero(merge_into) && !into) {
    return Fail(GDB_E_INVALID_REQUEST_VALUE, "The parcel {} to merge into is none of the parents.", Text(merge_into));
  }
  for (const Parcel& parent : parents) {
    if (&parent != into) RETURN_IF_FAILED(Retire(parent, record));
  }
  if (into && into->type == target) {
    RETURN_IF_FAILED(UpdateParcelShape(*into, merged));
    RETURN_IF_FAILED(WriteBoundaryLines(target, merged, record));
    return S_OK;
  }
  if (into) RETURN_IF_FAILED(Retire(*into, record));
  int64_t made = 0;
  return InsertParcel(target, merged, record, "", overrides, made);
}

HRESULT ParcelFabric::ReassignFeaturesToRecord(const GUID& source, const GUID& target, bool delete_source) {
  RETURN_IF_FAILED(RequireRecord(source, "source record"));
  RETURN_IF_FAILED(RequireRecord(target, "target record"));
  // Seeds name the record of the parcels that they will make.
  std::vector<TablePtr> tables = polygons_;
  tables.insert(tables.end(), lines_.begin(), lines_.end());
  tables.insert(tables.end(), {connections_, seeds_});
  for (const TablePtr& table : tables) {
    for (std::string_view field : {kCreatedByRecord, kRetiredByRecord}) {
      if (table->FindField(field) < 0) continue;
      std::string where;
      RETURN_IF_FAILED(table->WhereEquals(field, Text(source), where));
      int64_t count = 0;
      RETURN_IF_FAILED(
          table->UpdateRows({.where = where}, {{std::string(field), Text(target)}}, Stamping::kStamp, count));
    }
  }
  if (!delete_source) return S_OK;
  Row row;
  RETURN_IF_FAILED(records_->FindRow(kGlobalId, Text(source), row));
  return records_->DeleteRow(std::get<int64_t>(row.at(records_->ObjectIdIndex())));
}

HRESULT ParcelFabric::UpdateParcelHistory(const ParcelFeatures& features, bool set_as_historic, const GUID& record) {
  if (!IsZero(record)) RETURN_IF_FAILED(RequireRecord(record, "record"));
  std::vector<Parcel> parcels;
  RETURN_IF_FAILED(FindParcels(features, parcels));
  for (const Parcel& parcel : parcels) {
    const FieldValue retired = set_as_historic && !IsZero(record) ? FieldValue(Text(record)) : FieldValue();
    int64_t count = 0;
    RETURN_IF_FAILED(polygons_[parcel.type]->UpdateRows(
        {.object_ids = std::vector{parcel.object_id}},
        {{std::string(kIsHistoric), int64_t{set_as_historic}}, {std::string(kRetiredByRecord), retired}},
        Stamping::kStamp, count));
  }
  return S_OK;
}

HRESULT ParcelFabric::SetParcelLineLabelPositions(const std::optional<ParcelFeatures>& features) {
  std::vector<Parcel> parcels;
  if (features) {
    RETURN_IF_FAILED(FindParcels(*features, parcels));
  } else {
    RETURN_IF_FAILED(AllParcels(parcels));
  }
  for (const Parcel& parcel : parcels) {
    Table& table = *lines_[parcel.type];
    std::vector<int64_t> line_ids;
    RETURN_IF_FAILED(LinesOf(parcel, line_ids));
    for (int64_t id : line_ids) {
      Row row;
      RETURN_IF_FAILED(table.GetRow(id, row));
      Point first, last, middle;
      RETURN_IF_FAILED(ShapeOf(row, table).EndPoints(first, last));
      RETURN_IF_FAILED(ShapeOf(row, table).PointAlong(0.5, middle));
      // A step to the left of the line's direction, a little more than the tolerance.
      const double length = std::hypot(last.x - first.x, last.y - first.y);
      const double step = std::max(definition_.xy_tolerance * 10, length / 1000);
      const Point left{middle.x - (last.y - first.y) / length * step, middle.y + (last.x - first.x) / length * step};
      bool inside = false;
      RETURN_IF_FAILED(parcel.shape.Contains(Geometry::FromPoint(left, parcel.shape.GetSpatialReference()), inside));
      At(row, table, kLabelPosition) = inside ? kLabelLeft : kLabelRight;
      RETURN_IF_FAILED(table.UpdateRow(row));
    }
  }
  return S_OK;
}

HRESULT ParcelFabric::Build(const Geometry& requested, const GUID& record) {
  if (!IsZero(record)) RETURN_IF_FAILED(RequireRecord(record, "record"));
  Geometry extent;
  RETURN_IF_FAILED(InFabric(requested, extent));
  for (size_t type = 0; type < polygons_.size(); ++type) {
    std::vector<Geometry> faces;
    RETURN_IF_FAILED(OpenFaces(type, extent, faces));
    for (const Geometry& face : faces) {
      int64_t made = 0;
      RETURN_IF_FAILED(InsertParcel(type, face, record, "", {}, made));
    }
    std::vector<Geometry> lines;
    const Envelope window = extent.Extent();
    RETURN_IF_FAILED(ActiveLines(type, extent.IsEmpty() ? nullptr : &window, lines));
    for (const Geometry& line : lines) RETURN_IF_FAILED(WriteCornerPoints(line));
  }
  return S_OK;
}

}  // namespace zandrel
