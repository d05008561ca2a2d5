#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geometry/projection.h"
#include "platform/raster/raster_dataset.h"
#include "platform/stocktools/raster/raster_task.h"
#include "platform/stocktools/raster/row_blocks.h"
#include "platform/stocktools/raster/value_shapes.h"
#include "platform/stocktools/raster/zonal_statistics.h"

namespace zandrel {
namespace {

// A table of rows in a GeoPackage of its own name in the output workspace, whose path the output parameter gets as
// "<file>/<table>". The rows are written into a work file beside that one, which takes its place only once the table
// is whole: a run that fails or is cancelled, also one that overwrites an earlier output, leaves that output as it
// was and nothing beside it.
class TableOutput {
 public:
  TableOutput() = default;
  TableOutput(const TableOutput&) = delete;
  TableOutput& operator=(const TableOutput&) = delete;
  ~TableOutput() {
    if (work_.IsEmpty()) return;
    const PreservedErrorInfo failure;
    Close();
    IgnoreFailure(work_.Delete());
  }

  HRESULT Create(const FileSystemPath& file, std::string_view name, const Fields& fields) {
    // The work file of a run that was killed goes first; its name ends as the output's, by which its format is known.
    const FileSystemPath work = file.Parent() / (file.FileName() + ".new.gpkg");
    RETURN_IF_FAILED(work.Delete());
    work_ = work;
    RETURN_IF_FAILED(Workspace::Create(WorkspaceKind::kGeoPackage, work_, workspace_));
    RETURN_IF_FAILED(workspace_->CreateTable(name, fields, table_));
    target_ = file;
    path_ = (file / std::string(name)).Text();
    return S_OK;
  }
  Table& Rows() { return *table_; }
  // Puts the whole table in the output's place, and gives its path for the output parameter.
  HRESULT Commit(std::string& path) {
    Close();
    RETURN_IF_FAILED(work_.MoveTo(target_, FileSystemPath::IfExists::kReplace));
    work_ = {};
    path = path_;
    return S_OK;
  }

 private:
  // The GeoPackage is closed before its file is moved or deleted.
  void Close() {
    table_.reset();
    workspace_.reset();
  }

  FileSystemPath target_;
  FileSystemPath work_;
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

// How many zone features are read between two looks for a cancel.
constexpr size_t kFeaturesBetweenLooks = 4096;

// One text for each zone value, found in a map, so that each feature's zone is not looked for among all those before
// it: values of other kinds stay apart, as they do when compared, and 0 is one zone whatever its sign.
std::string ZoneKey(const FieldValue& value) {
  if (const auto* integer = std::get_if<int64_t>(&value)) return "i" + std::to_string(*integer);
  if (const auto* number = std::get_if<double>(&value)) return fmt::format("d{}", *number + 0.0);
  if (const auto* text = std::get_if<std::string>(&value)) return "s" + *text;
  return "n";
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
  // Zones as numbers in cells, a band of rows at a time, and what each number stands for: itself for a zone raster,
  // the zone field's value of the polygons otherwise. The polygons are read once and burnt into each band.
  HRESULT ReadZones(const CellGrid& grid, ZoneCells& zones, std::map<double, FieldValue>& names, Field& field) const {
    if (NamesRaster(kInputZoneRasterOrFeatures)) {
      FileSystemPath path;
      RETURN_IF_FAILED(RasterInput(kInputZoneRasterOrFeatures, path));
      zones = [path](const CellGrid& rows, Cells& cells) { return ReadCells(path, rows, cells); };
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
    auto shapes = std::make_shared<std::vector<ValueShape>>();
    const int shape = features.table->ShapeIndex();
    std::map<std::string, double> numbers;  // Of the zones, by `ZoneKey` of their values.
    const HRESULT read = cursor.ForEach([&](const Row& row) {
      if (shapes->size() % kFeaturesBetweenLooks == 0) RETURN_IF_FAILED(CheckCancel());
      const auto* geometry = std::get_if<Geometry>(&row[shape]);
      if (!geometry || geometry->IsEmpty() || std::holds_alternative<std::monostate>(row[index])) return S_OK;
      const auto [found, is_new] = numbers.try_emplace(ZoneKey(row[index]), static_cast<double>(names.size() + 1));
      if (is_new) names.emplace(found->second, row[index]);
      shapes->push_back({*geometry, found->second});
      return S_OK;
    });
    RETURN_IF_FAILED(read);
    zones = [shapes](const CellGrid& rows, Cells& cells) { return BurnShapes(*shapes, rows, cells); };
    return S_OK;
  }

  // The rows of the table, one for each zone, in a GeoPackage that stays only when every row is in it and the run
  // goes on.
  HRESULT WriteTable(const Field& zone_field, const std::map<double, FieldValue>& names, const ZoneTotals& totals,
                     double cell_area) {
    FileSystemPath file;
    RETURN_IF_FAILED(OutputPath(kOutputName, ".gpkg", file));
    TableOutput output;
    Fields fields = {zone_field};
    for (const char* statistic : {"COUNT", "AREA", "MIN", "MAX", "RANGE", "MEAN", "STD", "SUM"}) {
      fields.push_back({statistic, std::string_view(statistic) == "COUNT" ? FieldType::kInteger : FieldType::kDouble});
    }
    RETURN_IF_FAILED(output.Create(file, file.BaseName(), fields));
    const bool ignore_no_data = Flag(kIgnoreNoData, true);
    for (const auto& [zone, zone_statistics] : totals.statistics) {
      RETURN_IF_FAILED(CheckCancel());
      if (!ignore_no_data && totals.touching_no_data.contains(zone)) continue;
      const auto named = names.find(zone);
      RETURN_IF_FAILED(AddZoneRow(zone_field.name,
                                  named != names.end() ? named->second : FieldValue(static_cast<int64_t>(zone)),
                                  zone_statistics, cell_area, output.Rows()));
    }
    RETURN_IF_FAILED(CheckCancel());
    std::string table;
    RETURN_IF_FAILED(output.Commit(table));
    SetOutput(kOutputTable, table);
    return S_OK;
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
    ZoneCells zones;
    std::map<double, FieldValue> names;
    Field zone_field;
    RETURN_IF_FAILED(ReadZones(grid, zones, names, zone_field));
    ZoneTotals totals;
    RETURN_IF_FAILED(GatherZoneStatistics(
        value_path, grid, zones, settings_.cells_per_block, kMaxZones, [&] { return CheckCancel(); }, totals));
    return WriteTable(zone_field, names, totals, grid.CellWidth() * grid.CellHeight());
  }
};

// The fields of the samples: the location's ID and place, then a column for each band of each raster, whose names
// `columns` gets in the same order.
Fields SampleFields(const std::vector<FileSystemPath>& rasters, const std::vector<RasterInfo>& infos,
                    std::vector<std::string>& columns) {
  Fields fields = {{"LocationID", FieldType::kInteger}, {"X", FieldType::kDouble}, {"Y", FieldType::kDouble}};
  for (size_t i = 0; i < rasters.size(); ++i) {
    for (int band = 0; band < infos[i].band_count; ++band) {
      std::string column = rasters[i].BaseName();
      if (infos[i].band_count > 1) column += fmt::format("_Band_{}", band + 1);
      columns.push_back(column);
      fields.push_back({column, FieldType::kDouble});
    }
  }
  return fields;
}

// A location with a shape, and the cells under it: a value for each column, NaN for no data or outside its raster.
struct SampleLocation {
  FieldValue id;
  Point at;
  std::vector<double> values;
};

// Where a location lies in a raster: its cell, in the raster's own spatial reference.
struct LocatedCell {
  int row = 0;
  int column = 0;
  size_t location = 0;
};

CellGrid OwnGrid(const RasterInfo& info) { return {info.extent, info.width, info.height}; }

// The cells of the locations that lie in `info`'s raster, ordered by row so that each band of rows finds its own.
HRESULT LocateIn(const RasterInfo& info, const std::vector<Geometry>& shapes, std::vector<LocatedCell>& cells) {
  const CellGrid grid = OwnGrid(info);
  cells.clear();
  for (size_t l = 0; l < shapes.size(); ++l) {
    Geometry point = shapes[l];
    RETURN_IF_FAILED(Project(shapes[l], info.extent.spatial_reference, point));
    const Envelope projected = point.Extent();
    LocatedCell cell{.location = l};
    if (grid.Locate({projected.xmin, projected.ymin}, cell.column, cell.row)) cells.push_back(cell);
  }
  std::ranges::stable_sort(cells, {}, &LocatedCell::row);
  return S_OK;
}

HRESULT InsertSample(const SampleLocation& location, const std::vector<std::string>& columns, Table& table) {
  Row row = table.NewRow();
  if (const auto* integer = std::get_if<int64_t>(&location.id)) {
    RETURN_IF_FAILED(SetField(table, row, "LocationID", *integer));
  } else if (const auto* number = std::get_if<double>(&location.id)) {
    RETURN_IF_FAILED(SetField(table, row, "LocationID", static_cast<int64_t>(*number)));
  }
  RETURN_IF_FAILED(SetField(table, row, "X", location.at.x));
  RETURN_IF_FAILED(SetField(table, row, "Y", location.at.y));
  for (size_t column = 0; column < columns.size(); ++column) {
    if (!IsNoData(location.values[column]))
      RETURN_IF_FAILED(SetField(table, row, columns[column], location.values[column]));
  }
  return table.InsertRow(row);
}

// The cells of rasters at points: one row for each point, with a column for each band of each raster. Each raster is
// read a band of rows at a time, and only the locations are held.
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
  // The locations with a shape, in the order of their rows, without values yet, and their shapes.
  HRESULT ReadLocations(size_t column_count, std::vector<SampleLocation>& locations,
                        std::vector<Geometry>& shapes) const {
    TaskFeatures features;
    RETURN_IF_FAILED(FeatureInput(kInLocationData, features));
    const std::string id_field = Text(kUniqueIdField);
    const int id_index = id_field.empty() ? features.table->ObjectIdIndex() : features.table->FindField(id_field);
    if (id_index < 0) return Fail(E_INVALIDARG, "The inLocationData have no field '{}'.", id_field);
    Cursor cursor;
    RETURN_IF_FAILED(features.table->Search({}, cursor));
    const int shape_index = features.table->ShapeIndex();
    return cursor.ForEach([&](const Row& row) {
      const auto* shape = std::get_if<Geometry>(&row[shape_index]);
      if (!shape || shape->IsEmpty()) return S_OK;
      const Envelope at = shape->Extent();
      locations.push_back({row[id_index], {at.xmin, at.ymin}, std::vector<double>(column_count, std::nan(""))});
      shapes.push_back(*shape);
      return S_OK;
    });
  }

  // The cells under the locations of one raster's bands, from column `first_column` on.
  HRESULT SampleRaster(const FileSystemPath& raster, const RasterInfo& info, const std::vector<Geometry>& shapes,
                       size_t first_column, std::vector<SampleLocation>& locations) const {
    std::vector<LocatedCell> located;
    RETURN_IF_FAILED(LocateIn(info, shapes, located));
    auto next = located.begin();
    return ForEachRowBlock(
        OwnGrid(info), settings_.cells_per_block, [&] { return CheckCancel(); },
        [&](const CellGrid& rows, int first_row) {
          if (next == located.end() || next->row >= first_row + rows.height) return S_OK;
          Cells cells;
          RETURN_IF_FAILED(ReadCells(raster, rows, cells));
          for (; next != located.end() && next->row < first_row + rows.height; ++next) {
            for (int band = 0; band < cells.BandCount(); ++band) {
              locations[next->location].values[first_column + band] =
                  cells.At(band, next->column, next->row - first_row);
            }
          }
          return S_OK;
        });
  }

  HRESULT Compute() override {
    if (const std::string type = Text(kResamplingType); !type.empty() && !EqualsNoCase(type, "NEAREST")) {
      return Fail(E_NOTIMPL, "Sample takes the nearest cell; the resamplingType '{}' is not computed here.", type);
    }
    std::vector<FileSystemPath> rasters;
    RETURN_IF_FAILED(RasterInputs(kInRasters, rasters));
    if (rasters.empty()) return Fail(E_INVALIDARG, "The inRasters name no raster.");
    std::vector<RasterInfo> infos;
    for (const FileSystemPath& raster : rasters) {
      RasterDataset dataset;
      RETURN_IF_FAILED(dataset.Open(raster));
      infos.push_back(dataset.Info());
    }
    std::vector<std::string> columns;
    const Fields fields = SampleFields(rasters, infos, columns);
    std::vector<SampleLocation> locations;
    std::vector<Geometry> shapes;
    RETURN_IF_FAILED(ReadLocations(columns.size(), locations, shapes));
    size_t first_column = 0;
    for (size_t i = 0; i < rasters.size(); ++i) {
      RETURN_IF_FAILED(SampleRaster(rasters[i], infos[i], shapes, first_column, locations));
      first_column += infos[i].band_count;
    }

    FileSystemPath file;
    RETURN_IF_FAILED(OutputPath(kOutputName, ".gpkg", file));
    TableOutput output;
    RETURN_IF_FAILED(output.Create(file, file.BaseName(), fields));
    for (const SampleLocation& location : locations) {
      RETURN_IF_FAILED(InsertSample(location, columns, output.Rows()));
    }
    RETURN_IF_FAILED(CheckCancel());
    std::string table;
    RETURN_IF_FAILED(output.Commit(table));
    SetOutput(kOutputTable, table);
    return S_OK;
  }
};

const StockToolRegistration<ZonalStatisticsAsTable> zonal_statistics_as_table;
const StockToolRegistration<Sample> sample;

}  // namespace
}  // namespace zandrel
