/*
 * Exports a list of tables into one workbook, a sheet for each entry of the JSON specification.
 * WriteWorkbook parses the specification and the reference, opens the workbook, has WriteSheet
 * fill it table by table, and commits at the end. WriteSheet fixes the columns first and then
 * streams the rows through a cursor, so the cells of each row must come in the order in which the
 * columns were added.
 */
#include "platform/com/error_info.h"
#include "platform/geoprocessing/parameter_values.h"
#include "platform/stocktools/stock_tool.h"
#include "platform/stocktools/table_view.h"
#include "platform/stocktools/workbook.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kExportSpec{0, "export_spec"};
constexpr ParameterPosition kWkid{1, "wkid"};
constexpr ParameterPosition kWorkbook{2, "out_workbook"};

bool FitsACell(FieldType type) {
  return type != FieldType::kGeometry && type != FieldType::kBlob && type != FieldType::kRaster;
}

HRESULT WriteSheet(const JsonObject& spec, const SpatialReference& reference, Workbook& workbook) {
  std::string path;
  TablePtr table;
  RETURN_IF_FAILED(spec.Require("path", path));
  RETURN_IF_FAILED(OpenTableParameter(path, table));

  // A point's coordinates are read from shapes that the search is asked to give in this reference.
  QueryFilter filter{.where = spec["where"].Text(), .output_spatial_reference = reference};
  Fields columns;
  std::vector<int> sources;
  for (const Field& field : table->GetFields()) {
    if (!FitsACell(field.type)) continue;
    columns.push_back(field);
    // These are positions in the table's row, not in the sheet. For fields ID, Shape and Name the
    // sheet has two columns, and the sources are 0 and 2.
    sources.push_back(table->FindField(field.name));
    filter.sub_fields.push_back(field.name);
  }
  // Coordinates are written unless the specification turns them off, and only for a table of
  // points.
  const bool has_coordinates =
      spec["includeGeometry"].AsBool().value_or(true) && table->GetGeometryDef().type == GeometryType::kPoint;
  const int shape = has_coordinates ? table->ShapeIndex() : -1;
  if (has_coordinates) {
    // Added after the table's own fields, since the row callback appends x and y last.
    columns.push_back({spec["xColumnName"].AsString().value_or("x"), FieldType::kDouble});
    columns.push_back({spec["yColumnName"].AsString().value_or("y"), FieldType::kDouble});
    // The loop above passed over the shape as unfit for a cell, so it has to be asked for here.
    filter.sub_fields.push_back(table->GetFields()[shape].name);
  }

  Cursor rows;
  RETURN_IF_FAILED(table->Search(filter, rows));
  RETURN_IF_FAILED(workbook.AddSheet(spec["targetName"].AsString().value_or(table->StoredName()), columns));
  Row cells;
  return rows.ForEach([&](Row& row) {
    cells.clear();
    // Moving is possible because each field is used once; the shape is not among the sources and
    // is still whole when it is read below.
    for (const int source : sources) cells.push_back(std::move(row[source]));
    // A null or empty point adds no cells. The row is then two cells shorter, and the others keep
    // their columns because the coordinates come last.
    if (const auto* point = has_coordinates ? std::get_if<Geometry>(&row[shape]) : nullptr;
        point && !point->IsEmpty()) {
      // The extent of a point has no width or height, so its lower corner is the point itself.
      const Envelope position = point->Extent();
      cells.insert(cells.end(), {position.xmin, position.ymin});
    }
    return workbook.AddRow(cells);
  });
}

// Writes tables as the sheets of one workbook. Its "exportSpec" is
// {"tables": [{"path", "targetName", "where", "includeGeometry", "xColumnName", "yColumnName"}]}. A point becomes two
// columns, in the spatial reference that the tool is given; other shapes and blobs are left out.
class TablesToExcelServer final : public StockTool {
 public:
  static constexpr std::string_view kName = "TablesToExcelServer";

  TablesToExcelServer() : StockTool(kName, "Write tables into a workbook") {}

 private:
  HRESULT Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages& messages) override {
    return WriteWorkbook(values, messages);
  }

  std::vector<Parameter> Parameters() const override {
    return {
        {kExportSpec, {.display_name = "Tables to export"}},
        {kWkid, {.display_name = "Spatial reference of the coordinates"}, GPDataType::kLong},
        {kWorkbook, {.display_name = "Workbook", .direction = GPDirection::kOutput}, GPDataType::kFile},
    };
  }

  static HRESULT WriteWorkbook(IArray& values, IGPMessages& messages) {
    JsonObject spec;
    JsonArray tables;
    SpatialReference reference;
    RETURN_IF_FAILED(JsonObject::Parse(GetTextValue(values, kExportSpec), spec));
    RETURN_IF_FAILED(spec.Require("tables", tables));
    // A parameter without a value is passed on as 0.
    RETURN_IF_FAILED(SpatialReference::FromWkid(GetLongValue(values, kWkid).value_or(0), reference));

    Workbook workbook;
    RETURN_IF_FAILED(workbook.Open(GetTextValue(values, kWorkbook)));
    // The first table that fails ends the run before Commit is reached.
    for (const JsonValue& table : tables) RETURN_IF_FAILED(WriteSheet(table.Members(), reference, workbook));
    // Asked after the last sheet, so one warning gives the count for the whole workbook.
    if (workbook.CutTexts() > 0) {
      messages.AddWarning(fmt::format("{} texts were too long for a cell, and were cut.", workbook.CutTexts()));
    }
    return workbook.Commit();
  }
};

const StockToolRegistration<TablesToExcelServer> kRegistration;

}  // namespace
}  // namespace zandrel
