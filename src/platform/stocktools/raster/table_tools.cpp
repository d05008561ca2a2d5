#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "platform/framework/text/text.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geometry/projection.h"
#include "platform/stocktools/raster/raster_task.h"
#include "platform/stocktools/raster/value_shapes.h"

namespace zandrel {
namespace {

// A table of rows in a GeoPackage of its own name in the output workspace, whose path the output parameter gets as
// "<file>/<table>".
class TableOutput {
 public:
  HRESULT Create(const FileSystemPath& file, std::string_view name, const Fields& fields) {
    RETURN_IF_FAILED(Workspace::Create(WorkspaceKind::kGeoPackage, file, workspace_));
    RETURN_IF_FAILED(workspace_->CreateTable(name, fields, table_));
    path_ = (file / std::string(name)).Text();
    return S_OK;
  }
  Table& Rows() { return *table_; }
  const std::string& Path() const { return path_; }

 private:
  WorkspacePtr workspace_;
  TablePtr table_;
  std::string path_;
};

HRESULT SetField(Table& table, Row& row, std::string_view field, FieldValue value) {
  const int index = table.FindField(field);
  if (index < 0) return Fail(E_UNEXPECTED, "The output table has no field '{}'.", field);
  row[index] = std::move(value);
  return S_OK;
}

struct ZoneStatistics {
  int64_t count = 0;
  double minimum = std::numeric_limits<double>::infinity();
  double maximum = -std::numeric_limits<double>::infinity();
  double sum = 0;
  double sum_of_squares = 0;

  void Add(double value) {
    ++count;
    minimum = std::min(minimum, value);
    maximum = std::max(maximum, value);
    sum += value;
    sum_of_squares += value * value;
  }
  double Mean() const { return sum / static_cast<double>(count); }
  double StandardDeviation() const {
    return std::sqrt(std::max(0.0, sum_of_squares / static_cast<double>(count) - Mean() * Mean()));
  }
};

// A zone's row of statistics, AREA in square units of the grid.
HRESULT AddZoneRow(const std::string& zone_field, const FieldValue& zone, const ZoneStatistics& statistics,
                   double cell_area, Table& table) {
  Row row = table.NewRow();
  RETURN_IF_FAILED(SetField(table, row, zone_field, zone));
  RETURN_IF_FAILED(SetField(table, row, "COUNT", statistics.count));
  RETURN_IF_FAILED(SetField(table, row, "AREA", static_cast<double>(statistics.count) * cell_area));
  RETURN_IF_FAILED(SetField(table, row, "MIN", statistics.minimum));
  RETURN_IF_FAILED(SetField(table, row, "MAX", statistics.maximum));
  RETURN_IF_FAILED(SetField(table, row, "RANGE", statistics.maximum - statistics.minimum));
  RETURN_IF_FAILED(SetField(table, row, "MEAN", statistics.Mean()));
  RETURN_IF_FAILED(SetField(table, row, "STD", statistics.StandardDeviation()));
  RETURN_IF_FAILED(SetField(table, row, "SUM", statistics.sum));
  return table.InsertRow(row);
}

// The statistics of a value raster's cells in each zone of a zone raster or of polygons.
class ZonalStatisticsAsTable final : public RasterTaskTool {
 public:
  static constexpr std::string_view kName = "ZonalStatisticsAsTable";

  static constexpr ParameterPosition kInputZoneRasterOrFeatures{0, "inputZoneRasterOrFeatures"};
  static constexpr ParameterPosition kZoneField{1, "zoneField"};
  static constexpr ParameterPosition kInputValueRaster{2, "inputValueRaster"};
  static constexpr ParameterPosition kStatisticType{3, "statisticType"};
  static constexpr ParameterPosition kIgnoreNoData{4, "ignoreNoData"};
  static constexpr ParameterPosition kProcessAsMultidimensional{5, "processAsMultidimensional"};
  static constexpr ParameterPosition kOutputName{6, "outputName"};
  static constexpr ParameterPosition kContext{7, "context"};
  static constexpr ParameterPosition kOutputTable{8, "outputTable"};

  ZonalStatisticsAsTable()
      : RasterTaskTool(kName, "Statistics of a raster's cells by zone",
                       {{kInputZoneRasterOrFeatures, Use::kRequired},
                        {kZoneField},
                        {kInputValueRaster, Use::kRequired},
                        {kStatisticType},
                        {kIgnoreNoData},
                        {kProcessAsMultidimensional},
                        {kOutputName, Use::kRequired},
                        {kContext},
                        {kOutputTable, Use::kOutput}}) {}

 private:
  // Zones as numbers in cells, and what each number stands for: itself for a zone raster, the zone field's value of
  // the polygons otherwise.
  HRESULT ReadZones(const CellGrid& grid, Cells& zones, std::map<double, FieldValue>& names, Field& field) const {
    if (NamesRaster(kInputZoneRasterOrFeatures)) {
      FileSystemPath path;
      RETURN_IF_FAILED(RasterInput(kInputZoneRasterOrFeatures, path));
      RETURN_IF_FAILED(ReadCells(path, grid, zones));
      field = {"Value", FieldType::kInteger};
      return S_OK;
    }
    TaskFeatures features;
    RETURN_IF_FAILED(FeatureInput(kInputZoneRasterOrFeatures, features));
    const std::string zone_field = Text(kZoneField);
    const int index = features.table->FindField(zone_field);
    if (zone_field.empty() || index < 0) {
      return Fail(E_INVALIDARG, "The zone features have no zoneField '{}'.", zone_field);
    }
    field = {features.table->GetFields()[index].name,
             features.table->GetFields()[index].type == FieldType::kString ? FieldType::kString : FieldType::kDouble};
    QueryFilter filter;
    filter.output_spatial_reference = grid.extent.spatial_reference;
    Cursor cursor;
    RETURN_IF_FAILED(features.table->Search(filter, cursor));
    std::vector<ValueShape> shapes;
    const int shape = features.table->ShapeIndex();
    RETURN_IF_FAILED(cursor.ForEach([&](const Row& row) {
      const auto* geometry = std::get_if<Geometry>(&row[shape]);
      if (!geometry || geometry->IsEmpty() || std::holds_alternative<std::monostate>(row[index])) return S_OK;
      double number = static_cast<double>(names.size() + 1);
      for (const auto& [key, value] : names) {
        if (value == row[index]) number = key;
      }
      names.emplace(number, row[index]);
      shapes.push_back({*geometry, number});
      return S_OK;
    }));
    return BurnShapes(shapes, grid, zones);
  }

  HRESULT Compute() override {
    if (Flag(kProcessAsMultidimensional, false)) {
      return Fail(E_NOTIMPL,
                  "ZonalStatisticsAsTable does not process slices here; leave processAsMultidimensional "
                  "false.");
    }
    FileSystemPath value_path;
    RETURN_IF_FAILED(RasterInput(kInputValueRaster, value_path));
    CellGrid grid;
    RETURN_IF_FAILED(GridOf(value_path, grid));
    Cells values;
    RETURN_IF_FAILED(ReadCells(value_path, grid, values));
    Cells zones;
    std::map<double, FieldValue> names;
    Field zone_field;
    RETURN_IF_FAILED(ReadZones(grid, zones, names, zone_field));
    const bool ignore_no_data = Flag(kIgnoreNoData, true);
    std::map<double, ZoneStatistics> statistics;
    std::map<double, bool> touches_no_data;
    for (size_t i = 0; i < zones.bands[0].size(); ++i) {
      const double zone = zones.bands[0][i];
      if (IsNoData(zone)) continue;
      const double value = values.bands[0][i];
      if (IsNoData(value)) {
        touches_no_data[zone] = true;
        continue;
      }
      statistics[zone].Add(value);
    }
    FileSystemPath file;
    RETURN_IF_FAILED(OutputPath(kOutputName, ".gpkg", file));
    TableOutput output;
    const std::string name = file.BaseName();
    Fields fields = {zone_field};
    for (const char* statistic : {"COUNT", "AREA", "MIN", "MAX", "RANGE", "MEAN", "STD", "SUM"}) {
      fields.push_back({statistic, std::string_view(statistic) == "COUNT" ? FieldType::kInteger : FieldType::kDouble});
    }
    RETURN_IF_FAILED(output.Create(file, name, fields));
    const double cell_area = grid.CellWidth() * grid.CellHeight();
    for (const auto& [zone, zone_statistics] : statistics) {
      if (!ignore_no_data && touches_no_data[zone]) continue;
      const auto named = names.find(zone);
      RETURN_IF_FAILED(AddZoneRow(zone_field.name,
                                  named != names.end() ? named->second : FieldValue(static_cast<int64_t>(zone)),
                                  zone_statistics, cell_area, output.Rows()));
    }
    SetOutput(kOutputTable, output.Path());
    return S_OK;
  }
};

// The fields of the samples: the location's ID and place, then a column for each band of each raster, whose names
// `columns` gets in the same order.
Fields SampleFields(const std::vector<FileSystemPath>& rasters, const std::vector<Cells>& cells,
                    std::vector<std::string>& columns) {
  Fields fields = {{"LocationID", FieldType::kInteger}, {"X", FieldType::kDouble}, {"Y", FieldType::kDouble}};
  for (size_t i = 0; i < rasters.size(); ++i) {
    for (int band = 0; band < cells[i].BandCount(); ++band) {
      std::string column = rasters[i].BaseName();
      if (cells[i].BandCount() > 1) column += fmt::format("_Band_{}", band + 1);
      columns.push_back(column);
      fields.push_back({column, FieldType::kDouble});
    }
  }
  return fields;
}

// The row of one location: its ID, its place and the cells under it, in each raster's own spatial reference. A
// location without a shape has none, and a cell of no data or outside its raster stays null.
HRESULT SampleAt(const FieldValue& shape_value, const FieldValue& id, const std::vector<Cells>& cells,
                 const std::vector<std::string>& columns, Table& table) {
  const auto* shape = std::get_if<Geometry>(&shape_value);
  if (!shape || shape->IsEmpty()) return S_OK;
  Row row = table.NewRow();
  if (const auto* integer = std::get_if<int64_t>(&id)) {
    RETURN_IF_FAILED(SetField(table, row, "LocationID", *integer));
  } else if (const auto* number = std::get_if<double>(&id)) {
    RETURN_IF_FAILED(SetField(table, row, "LocationID", static_cast<int64_t>(*number)));
  }
  const Envelope at = shape->Extent();
  RETURN_IF_FAILED(SetField(table, row, "X", at.xmin));
  RETURN_IF_FAILED(SetField(table, row, "Y", at.ymin));
  size_t column = 0;
  for (const Cells& raster : cells) {
    Geometry point = *shape;
    RETURN_IF_FAILED(Project(*shape, raster.grid.extent.spatial_reference, point));
    const Envelope projected = point.Extent();
    int c = 0;
    int r = 0;
    const bool inside = raster.grid.Locate({projected.xmin, projected.ymin}, c, r);
    for (int band = 0; band < raster.BandCount(); ++band, ++column) {
      const double value = inside ? raster.At(band, c, r) : std::nan("");
      if (!IsNoData(value)) RETURN_IF_FAILED(SetField(table, row, columns[column], value));
    }
  }
  return table.InsertRow(row);
}

// The cells of rasters at points: one row for each point, with a column for each band of each raster.
class Sample final : public RasterTaskTool {
 public:
  static constexpr std::string_view kName = "Sample";

  static constexpr ParameterPosition kInRasters{0, "inRasters"};
  static constexpr ParameterPosition kInLocationData{1, "inLocationData"};
  static constexpr ParameterPosition kResamplingType{2, "resamplingType"};
  static constexpr ParameterPosition kUniqueIdField{3, "uniqueIdField"};
  static constexpr ParameterPosition kOutputName{4, "outputName"};
  static constexpr ParameterPosition kContext{5, "context"};
  static constexpr ParameterPosition kOutputTable{6, "outputTable"};

  Sample()
      : RasterTaskTool(kName, "The cells of rasters at points",
                       {{kInRasters, Use::kRequired},
                        {kInLocationData, Use::kRequired},
                        {kResamplingType},
                        {kUniqueIdField},
                        {kOutputName, Use::kRequired},
                        {kContext},
                        {kOutputTable, Use::kOutput}}) {}

 private:
  HRESULT Compute() override {
    if (const std::string type = Text(kResamplingType); !type.empty() && !EqualsNoCase(type, "NEAREST")) {
      return Fail(E_NOTIMPL, "Sample takes the nearest cell; the resamplingType '{}' is not computed here.", type);
    }
    std::vector<FileSystemPath> rasters;
    RETURN_IF_FAILED(RasterInputs(kInRasters, rasters));
    if (rasters.empty()) return Fail(E_INVALIDARG, "The inRasters name no raster.");
    std::vector<Cells> cells(rasters.size());
    for (size_t i = 0; i < rasters.size(); ++i) RETURN_IF_FAILED(ReadCells(rasters[i], cells[i]));
    TaskFeatures locations;
    RETURN_IF_FAILED(FeatureInput(kInLocationData, locations));
    const std::string id_field = Text(kUniqueIdField);
    const int id_index = id_field.empty() ? locations.table->ObjectIdIndex() : locations.table->FindField(id_field);
    if (id_index < 0) return Fail(E_INVALIDARG, "The inLocationData have no field '{}'.", id_field);

    std::vector<std::string> columns;
    const Fields fields = SampleFields(rasters, cells, columns);
    FileSystemPath file;
    RETURN_IF_FAILED(OutputPath(kOutputName, ".gpkg", file));
    TableOutput output;
    RETURN_IF_FAILED(output.Create(file, file.BaseName(), fields));
    Cursor cursor;
    RETURN_IF_FAILED(locations.table->Search({}, cursor));
    const int shape_index = locations.table->ShapeIndex();
    RETURN_IF_FAILED(cursor.ForEach([&](const Row& location) {
      return SampleAt(location[shape_index], location[id_index], cells, columns, output.Rows());
    }));
    SetOutput(kOutputTable, output.Path());
    return S_OK;
  }
};

const StockToolRegistration<ZonalStatisticsAsTable> zonal_statistics_as_table;
const StockToolRegistration<Sample> sample;

}  // namespace
}  // namespace zandrel
