/*
 * Creates a parcel fabric from a JSON definition and, when line JSON is given too, draws those
 * lines under a new record, builds the fabric and marks its fixed points. The tool class only
 * declares the parameters and hands the values to Create, which parses both JSON texts before it
 * opens the workspace. Create makes the fabric first and then runs AddLines inside one edit
 * session; a failure there ends in an abort and the deletion of the fabric.
 */
#include <fmt/format.h>

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/data/json.h"
#include "platform/geodatabase/parcels/parcel_fabric.h"
#include "platform/geodatabase/table.h"
#include "platform/stocktools/geodatabase_input.h"
#include "platform/stocktools/stock_tool.h"

namespace zandrel {
namespace {

// The numbers are places in the value array, counted from 0. Create and Parameters() share these
// constants, so a changed number moves the parameter in both.
constexpr ParameterPosition kWorkspace{0, "in_workspace"};
constexpr ParameterPosition kDefinition{1, "in_definition"};
constexpr ParameterPosition kLines{2, "in_lines"};
constexpr ParameterPosition kFabricName{3, "out_fabric_name"};
constexpr ParameterPosition kRecord{4, "out_record"};

// Lines of a parcel type: {"record": "<name>", "lines": [{"type", "from": [x, y], "to": [x, y], "direction",
// "distance"}], "fixedPoints": [[x, y]]}. The record is made, the lines added under it, and the fabric built.
HRESULT AddLines(ParcelFabric& fabric, Workspace& workspace, const JsonObject& json, GUID& record) {
  std::string record_name;
  RETURN_IF_FAILED(json.Require("record", record_name));
  // The record comes first because its GUID goes into each line's CreatedByRecord and into the
  // build.
  RETURN_IF_FAILED(fabric.AddRecord(record_name, record));
  std::optional<JsonArray> lines, fixed;
  RETURN_IF_FAILED(json.Read("lines", lines));
  RETURN_IF_FAILED(json.Read("fixedPoints", fixed));
  auto point = [](const JsonValue& value, Point& at) {
    const std::optional<JsonArray> pair = value.AsArray();
    if (!pair || pair->Size() != 2 || !(*pair)[0].IsNumber() || !(*pair)[1].IsNumber()) {
      return Fail(E_INVALIDARG, "A point of the lines is no pair of numbers.");
    }
    at = {*(*pair)[0].AsDouble(), *(*pair)[1].AsDouble()};
    return S_OK;
  };
  // An absent list counts as an empty one: the loop is skipped, yet the record is still made and
  // the fabric built.
  for (const JsonValue& element : lines.value_or(JsonArray())) {
    const std::optional<JsonObject> line = element.AsObject();
    if (!line) return Fail(E_INVALIDARG, "A line of the fabric is no object.");
    std::string type;
    RETURN_IF_FAILED(line->Require("type", type));
    const auto found = std::find_if(fabric.Definition().types.begin(), fabric.Definition().types.end(),
                                    [&](const ParcelType& each) { return EqualsNoCase(each.name, type); });
    if (found == fabric.Definition().types.end())
      return Fail(E_INVALIDARG, "The fabric has no parcel type '{}'.", type);
    Point from, to;
    RETURN_IF_FAILED(point((*line)["from"], from));
    RETURN_IF_FAILED(point((*line)["to"], to));
    TablePtr table;
    RETURN_IF_FAILED(workspace.OpenTable(found->lines, table));
    Row row = table->NewRow();
    Geometry shape;
    // From [1.5, 2.5] to [4.5, 6.5] becomes "LINESTRING (1.5 2.5, 4.5 6.5)", read in the fabric's
    // own reference.
    RETURN_IF_FAILED(Geometry::FromWkt(fmt::format("LINESTRING ({} {}, {} {})", from.x, from.y, to.x, to.y),
                                       fabric.Definition().reference, shape));
    row[table->ShapeIndex()] = shape;
    row[table->FindField("CreatedByRecord")] = ToString(record);
    // Both are optional: where the line gives no number, the field keeps what NewRow put there.
    for (const char* field : {"direction", "distance"}) {
      const std::optional<double> value = (*line)[field].AsDouble();
      if (value) row[table->FindField(field)] = *value;
    }
    RETURN_IF_FAILED(table->InsertRow(row));
  }
  // The build has to come before the fixed points: this function inserts only lines, and the loop
  // below fails for a place without a point row.
  RETURN_IF_FAILED(fabric.Build({}, record));
  TablePtr points;
  RETURN_IF_FAILED(workspace.OpenTable(fabric.Definition().points, points));
  for (const JsonValue& element : fixed.value_or(JsonArray())) {
    Point at;
    RETURN_IF_FAILED(point(element, at));
    const double tolerance = fabric.Definition().xy_tolerance;
    int64_t count = 0;
    // Points are matched by a box, not by equal coordinates. With a tolerance of 0.001, [10, 20]
    // searches from (9.999, 19.999) to (10.001, 20.001), and each point found is marked as fixed.
    RETURN_IF_FAILED(points->UpdateRows(
        {.geometry = Geometry::FromEnvelope({at.x - tolerance, at.y - tolerance, at.x + tolerance, at.y + tolerance})},
        {{"IsFixed", int64_t{1}}}, Stamping::kStamp, count));
    if (count == 0) return Fail(E_INVALIDARG, "No point of the fabric lies at ({}, {}) to be fixed.", at.x, at.y);
  }
  return S_OK;
}

// The definition of docs/formats.md; the lines are optional.
HRESULT Create(IArray& values) {
  JsonObject json;
  RETURN_IF_FAILED(ReadDefinition(values, kDefinition, "parcel fabric", json));
  ParcelFabricDefinition definition;
  RETURN_IF_FAILED(ParcelFabricDefinitionFromJson(json, definition));
  const std::string lines = GetTextValue(values, kLines);
  JsonObject lines_json;
  // Parsed before the workspace is opened, so that unreadable text fails with nothing made yet. An
  // empty text means no lines and skips the edit session below.
  if (!lines.empty() && FAILED(JsonObject::Parse(lines, lines_json))) {
    return Fail(E_INVALIDARG, "The lines are not a JSON object.");
  }
  WorkspacePtr workspace;
  RETURN_IF_FAILED(OpenGeodatabase(GetTextValue(values, kWorkspace), workspace));
  ParcelFabricPtr fabric;
  RETURN_IF_FAILED(ParcelFabric::Create(workspace, definition, fabric));
  if (!lines.empty()) {
    // The lines go in whole, or the fabric goes away again: a failed run leaves nothing.
    EditSession editing;
    GUID record;
    // Each step runs only if the one before succeeded. An early return here would skip the
    // clean-up and leave the fabric behind.
    HRESULT hr = editing.Start(*workspace);
    if (SUCCEEDED(hr)) hr = AddLines(*fabric, *workspace, lines_json, record);
    if (SUCCEEDED(hr)) hr = editing.Save();
    if (FAILED(hr)) {
      // The fabric was created before the session started, so it is deleted in a step of its own
      // after the abort. A failed deletion is ignored, and the caller gets the code of the step
      // that failed first.
      editing.Abort();
      IgnoreFailure(fabric->Delete());
      return hr;
    }
    // Set only when lines were given, since no record is made without them.
    SetValue(values, kRecord, ToString(record));
  }
  SetValue(values, kFabricName, definition.name);
  return S_OK;
}

// Makes a parcel fabric in an enterprise geodatabase, and may draw its first lines under a record.
class CreateParcelFabric final : public StockTool {
 public:
  static constexpr std::string_view kName = "CreateParcelFabric";

  CreateParcelFabric() : StockTool(kName, "Create a parcel fabric") {}

 private:
  HRESULT Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages&) override { return Create(values); }

  std::vector<Parameter> Parameters() const override {
    return {
        // Hidden, since a connection string can hold a password.
        {kWorkspace, {.display_name = "Enterprise Geodatabase"}, GPDataType::kHiddenString},
        {kDefinition, {.display_name = "Parcel Fabric Definition"}},
        {kLines, {.display_name = "Lines", .direction = GPDirection::kInput, .kind = GPParameterKind::kOptional}},
        {kFabricName,
         {.display_name = "Parcel Fabric Name", .direction = GPDirection::kOutput, .kind = GPParameterKind::kDerived}},
        {kRecord, {.display_name = "Record", .direction = GPDirection::kOutput, .kind = GPParameterKind::kDerived}},
    };
  }
};

const StockToolRegistration<CreateParcelFabric> registration;

}  // namespace
}  // namespace zandrel
